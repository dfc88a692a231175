// The Secret Service backend against a real GNOME Keyring on a bus of its own: what it keeps is
// what secret-tool finds, and a desktop without a keyring gets its reason at once.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "keyring/secret_service_keyring.h"
#include "support/error_of.h"
#include "support/secret_service.h"

namespace varnock {
namespace {

using test::ErrorOf;
using test::SharedKeyring;

// Sets an environment variable (or removes it, for nullopt) until the end of the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SecretServiceKeyring, KeepsGivesAndRemovesExactBytes) {
    const test::GnomeKeyring& gnome = SharedKeyring();
    if (!gnome.ok()) GTEST_SKIP() << gnome.why();
    SecretServiceKeyring keyring;
    EXPECT_EQ(keyring.WhyUnavailable(), "");

    // Blanks at the ends, quotes, "=", DEL and bytes that are not UTF-8 come back as they were.
    const std::string password = " p\xe4ss=\"w'rd\x7f ";
    const KeyringEntry office{"/srv/one/ftpsettings.ini", "office"};
    const KeyringEntry other_store{"/srv/two/ftpsettings.ini", "office"};
    keyring.Store(office, "Varnock FTP profile \"Office\"", password);
    keyring.Store(other_store, "label", "second");
    std::string read;
    ASSERT_TRUE(keyring.Lookup(office, read));
    EXPECT_EQ(read, password);
    EXPECT_EQ(gnome.Lookup(office.store, "office"), password);

    keyring.Store(office, "label", "replaced");
    ASSERT_TRUE(keyring.Lookup(office, read));
    EXPECT_EQ(read, "replaced");
    EXPECT_EQ(gnome.Entries(), (std::vector<std::string>{"/srv/one/ftpsettings.ini office",
                                                         "/srv/two/ftpsettings.ini office"}))
        << "one entry each";

    keyring.Clear(office);
    keyring.Clear(office);  // none there is no error
    EXPECT_FALSE(keyring.Lookup(office, read));
    ASSERT_TRUE(keyring.Lookup(other_store, read)) << "another store's entry of the same name";
    EXPECT_EQ(read, "second");
    keyring.Clear(other_store);
    EXPECT_TRUE(gnome.Entries().empty());
}

// D-Bus takes only UTF-8: other bytes of a path or name are written as %XX, and so is "%",
// so two names never share an entry.
TEST(SecretServiceKeyring, NamesThatAreNotUtf8) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"Office", "Office"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"caf\xe9", "caf%E9"},
        {"caf%E9", "caf%25E9"},
        {"\xc3", "%C3"},
        {"a\xed\xa0\x80", "a%ED%A0%80"},       // a surrogate
        {"\xf4\x90\x80\x80", "%F4%90%80%80"},  // past U+10FFFF
        {"/tmp/\xff/ftpsettings.ini", "/tmp/%FF/ftpsettings.ini"},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyringAttributeText(c.bytes), c.text) << c.bytes;

    const test::GnomeKeyring& gnome = SharedKeyring();
    if (!gnome.ok()) GTEST_SKIP() << gnome.why();
    SecretServiceKeyring keyring;
    const KeyringEntry odd{"/tmp/\xff/ftpsettings.ini", "caf\xe9"};
    const KeyringEntry escaped{"/tmp/%FF/ftpsettings.ini", "caf%E9"};
    keyring.Store(odd, "caf\xe9 label", "pw1");
    keyring.Store(escaped, "label", "pw2");
    std::string read;
    ASSERT_TRUE(keyring.Lookup(odd, read));
    EXPECT_EQ(read, "pw1");
    ASSERT_TRUE(keyring.Lookup(escaped, read));
    EXPECT_EQ(read, "pw2");
    EXPECT_EQ(gnome.Lookup("/tmp/%FF/ftpsettings.ini", "caf%E9"), "pw1");
    keyring.Clear(odd);
    keyring.Clear(escaped);
}

// A desktop without a session bus, and one whose bus has no Secret Service: every call says
// so at once, and none starts anything.
TEST(SecretServiceKeyring, WithoutSecretServiceEveryCallSaysWhy) {
    const test::GnomeKeyring bus_only(false);
    if (!bus_only.ok()) GTEST_SKIP() << bus_only.why();
    const test::TempDir runtime("varnock-runtime");
    const struct {
        std::optional<std::string> address;
        std::string why;
    } cases[] = {
        {std::nullopt, "no D-Bus session bus"},
        {test::NoSessionBus(), "no D-Bus session bus"},
        {bus_only.address(), "no Secret Service is running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.value_or("(none)"));
        const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        const ScopedEnv display("DISPLAY", std::nullopt);
        const ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path());
        SecretServiceKeyring keyring;
        EXPECT_EQ(keyring.WhyUnavailable(), c.why);
        const KeyringEntry entry{"/srv/ftpsettings.ini", "office"};
        std::string read;
        EXPECT_EQ(ErrorOf([&] { keyring.Store(entry, "label", "pw"); }), c.why);
        EXPECT_EQ(ErrorOf([&] { keyring.Lookup(entry, read); }), c.why);
        EXPECT_EQ(ErrorOf([&] { keyring.Clear(entry); }), c.why);
    }
}

// Whether a Store has its default collection to go to: a keyring without one (GNOME Keyring
// never given a login password), one the bus would only start, a bus without a keyring and no
// bus at all give false, and asking starts nothing.
TEST(SecretServiceKeyring, DefaultCollectionIsSeenWithoutStartingAnything) {
    using Kind = test::SecretServiceKind;
    const test::GnomeKeyring& login = SharedKeyring();
    if (!login.ok()) GTEST_SKIP() << login.why();
    const test::GnomeKeyring no_default(Kind::kNoDefaultCollection);
    const test::GnomeKeyring activatable(Kind::kActivatable);
    const test::GnomeKeyring bus_only(Kind::kNone);
    for (const test::GnomeKeyring* gnome : {&no_default, &activatable, &bus_only}) {
        if (!gnome->ok()) GTEST_SKIP() << gnome->why();
    }
    // The case is real: storing to its default there fails as a Store would.
    const test::ProcessResult stored = no_default.Session(
        {"secret-tool", "store", "--label=x", "store", "/srv/ftpsettings.ini", "profile", "x"},
        "pw");
    EXPECT_NE(stored.status, 0);
    EXPECT_NE(stored.err.find("does not exist"), std::string::npos) << stored.err;

    const struct {
        const char* what;
        std::optional<std::string> address;
        std::string why;
        bool has_default;
    } cases[] = {
        {"login keyring", login.address(), "", true},
        {"no default collection", no_default.address(), "", false},
        {"activatable", activatable.address(), "", false},
        {"no Secret Service", bus_only.address(), "no Secret Service is running", false},
        {"no bus", test::NoSessionBus(), "no D-Bus session bus", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        SecretServiceKeyring keyring;
        EXPECT_EQ(keyring.WhyUnavailable(), c.why);
        EXPECT_EQ(keyring.HasDefaultCollection(), c.has_default);
    }
    EXPECT_FALSE(activatable.ServiceRuns()) << "asking started the keyring";
}

}  // namespace
}  // namespace varnock
