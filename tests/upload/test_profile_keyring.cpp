// Profiles whose password is in the keyring: a real GNOME Keyring on a bus of its own, uploads
// to pyftpdlib on 127.0.0.1, stores in temporary folders. What the keyring holds is read back
// with secret-tool.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/error_of.h"
#include "support/file_size_limit.h"
#include "support/pyftpd.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "upload/ftp/ftp_client.h"
#include "upload/job/upload_job.h"
#include "upload/profiles/desktop_keyring.h"
#include "upload/profiles/profile_store.h"
#include "upload/profiles/scrambler.h"

namespace varnock {
namespace {

using test::ErrorOf;
using test::PyFtpd;
using test::ReadFile;
using test::TempDir;

std::string Scrambled(std::string password) {
    ScramblePassword(password);
    return password;
}

FtpProfile Profile(const std::string& name, const std::string& port, const std::string& user,
                   const std::string& password, bool keyring) {
    FtpProfile profile{name, name, "127.0.0.1", port, user, password};
    if (keyring) profile.PasswordStore = kPasswordStoreKeyring;
    return profile;
}

class ProfileKeyringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!gnome_.ok()) GTEST_SKIP() << gnome_.why();
        canonical_ = std::filesystem::canonical(dir_.path()).string() + "/ftpsettings.ini";
    }

    // The profiles this store has entries for, sorted; other stores' entries are left out.
    std::vector<std::string> Entries() const {
        std::vector<std::string> profiles;
        for (const std::string& entry : gnome_.Entries()) {
            if (entry.rfind(canonical_ + " ", 0) == 0)
                profiles.push_back(entry.substr(canonical_.size() + 1));
        }
        return profiles;
    }
    std::optional<std::string> Kept(const std::string& profile) const {
        return gnome_.Lookup(canonical_, profile);
    }

    UploadResult Upload(const std::string& profile, const std::vector<std::string>& files,
                        Keyring* keyring) {
        FtpClient client;
        UploadHooks hooks;
        hooks.keyring = keyring;
        return UploadFiles(UploadTransports(client), store_, profile, "", files, hooks);
    }

    const test::GnomeKeyring& gnome_ = test::SharedKeyring();
    DesktopKeyring keyring_;
    TempDir dir_;
    std::string store_ = dir_ / "ftpsettings.ini";
    std::string canonical_;
};

// The section keeps its five keys with an empty password and says where it is, so the file
// still reads by the old rules (with an empty password); the upload logs in with the keyring's.
TEST_F(ProfileKeyringTest, AddLeavesNoPasswordInTheFileAndUploadsWithTheKeyrings) {
    const std::string password = " k3y \"ring\"=pw ";
    const TempDir root;
    const PyFtpd server(root.path(), "anna", password);
    if (!server.ok()) GTEST_SKIP() << "no local FTP server: " << server.why();
    const std::string port = std::to_string(server.port());

    AddProfile(store_, Profile("Office", port, "anna", password, true), &keyring_);
    const std::string file = ReadFile(store_);
    EXPECT_EQ(file, "[Office]\nProfile Name=Office\nServer=127.0.0.1\nPort=" + port +
                        "\nUsername=anna\nPassword=\nPassword Store=Keyring\n");
    EXPECT_EQ(file.find("k3y"), std::string::npos);
    EXPECT_EQ(file.find(Scrambled(password).substr(1, 6)), std::string::npos);
    EXPECT_EQ(Kept("office"), password);
    EXPECT_EQ(ReadProfile(store_, "Office", "21").Password, "");

    test::WriteFile(dir_ / "a.txt", "keyring upload\n");
    EXPECT_EQ(ErrorOf([&] { return Upload("office", {dir_ / "a.txt"}, &keyring_); }), "");
    EXPECT_EQ(ReadFile(root.path() + "/a.txt"), "keyring upload\n");

    // An entry gone from the keyring stops the job before it connects: never an empty
    // password sent in its place.
    ASSERT_EQ(
        gnome_.Session({"secret-tool", "clear", "store", canonical_, "profile", "office"}).status,
        0);
    server.ClearLog();
    EXPECT_EQ(ErrorOf([&] { return Upload("Office", {dir_ / "a.txt"}, &keyring_); }),
              "The keyring has no password for profile \"Office\".");
    EXPECT_EQ(server.Log(), "");
}

TEST_F(ProfileKeyringTest, MigrateMovesEveryPasswordAndUploadsStillWork) {
    const TempDir root_a, root_b;
    const PyFtpd server_a(root_a.path(), "anna", "pass-a");
    const PyFtpd server_b(root_b.path(), "bob", "pass b");
    if (!server_a.ok() || !server_b.ok()) GTEST_SKIP() << "no local FTP server";
    const std::string port_a = std::to_string(server_a.port());
    const std::string port_b = std::to_string(server_b.port());
    FtpProfile passive = Profile("B", port_b, "bob", "pass b", false);
    passive.Mode = kModePassive;
    AddProfile(store_, Profile("A", port_a, "anna", "pass-a", false));
    AddProfile(store_, passive);
    AddProfile(store_, Profile("Empty", "21", "nobody", "", false));
    AddProfile(store_, Profile("Kept", port_a, "anna", "pass-a", true), &keyring_);

    EXPECT_EQ(MovePasswordsToKeyring(store_, keyring_), (std::vector<std::string>{"A", "B"}));
    const std::string file = ReadFile(store_);
    EXPECT_EQ(file, "[A]\nProfile Name=A\nServer=127.0.0.1\nPort=" + port_a +
                        "\nUsername=anna\nPassword=\nPassword Store=Keyring\n\n"
                        "[B]\nProfile Name=B\nServer=127.0.0.1\nPort=" +
                        port_b +
                        "\nUsername=bob\nPassword=\nTransfer Mode=Passive\n"
                        "Password Store=Keyring\n\n"
                        "[Empty]\nProfile Name=Empty\nServer=127.0.0.1\nPort=21\n"
                        "Username=nobody\nPassword=\n\n"
                        "[Kept]\nProfile Name=Kept\nServer=127.0.0.1\nPort=" +
                        port_a + "\nUsername=anna\nPassword=\nPassword Store=Keyring\n");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a", "b", "kept"}));
    EXPECT_EQ(Kept("a"), "pass-a");
    EXPECT_EQ(Kept("b"), "pass b");

    test::WriteFile(dir_ / "m.txt", "migrated\n");
    for (const char* profile : {"A", "B", "Kept"}) {
        EXPECT_EQ(ErrorOf([&] { return Upload(profile, {dir_ / "m.txt"}, &keyring_); }), "")
            << profile;
    }
    EXPECT_EQ(ReadFile(root_b.path() + "/m.txt"), "migrated\n");

    EXPECT_TRUE(MovePasswordsToKeyring(store_, keyring_).empty());
    EXPECT_EQ(ReadFile(store_), file);
}

TEST_F(ProfileKeyringTest, RenameMovesTheEntryAndDeleteRemovesIt) {
    // Another store with a profile of the same name: its entry is never touched.
    const TempDir other_dir;
    const std::string other = other_dir / "ftpsettings.ini";
    AddProfile(other, Profile("A", "21", "u", "other store", true), &keyring_);

    AddProfile(store_, Profile("A", "21", "u", "pass-a", true), &keyring_);
    AddProfile(store_, Profile("C", "21", "u", "pass-c", true), &keyring_);
    AddProfile(store_, Profile("S", "21", "u", "pass-s", false), &keyring_);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a", "c"}));

    UpdateProfile(store_, "A", Profile("Renamed", "21", "u", "", false), &keyring_);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"c", "renamed"}));
    EXPECT_EQ(Kept("renamed"), "pass-a");
    EXPECT_EQ(ReadProfile(store_, "Renamed", "").PasswordStore, kPasswordStoreKeyring);
    // Letter case alone names the same section, and the same entry.
    UpdateProfile(store_, "Renamed", Profile("RENAMED", "21", "u", "", false), &keyring_);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"c", "renamed"}));

    // A scrambled profile renamed over one in the keyring: that one's entry goes with it.
    UpdateProfile(store_, "S", Profile("C", "21", "u", "", false), &keyring_);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"renamed"}));
    EXPECT_EQ(ReadProfile(store_, "C", "").Password, "pass-s");
    // An edit that asks for the keyring moves the scrambled password there.
    UpdateProfile(store_, "C", Profile("C", "2121", "u", "", true), &keyring_);
    EXPECT_EQ(Kept("c"), "pass-s");
    EXPECT_EQ(ReadFile(store_).find(Scrambled("pass-s")), std::string::npos);
    // Added again without the keyring, the profile takes its entry away.
    AddProfile(store_, Profile("C", "21", "u", "pass-c2", false), &keyring_);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"renamed"}));

    DeleteProfile(store_, "renamed", &keyring_);
    DeleteProfile(store_, "C", &keyring_);
    EXPECT_TRUE(Entries().empty());
    EXPECT_TRUE(ListProfileNames(store_).empty());
    EXPECT_EQ(gnome_.Lookup(std::filesystem::canonical(other).string(), "a"), "other store");
}

// A profile kept in the keyring whose entry the running keyring does not hold (one started
// without the login keyring, or the entry removed): renaming, editing and uploading it are
// errors that write nothing, so neither the file loses the password's place nor is the real
// entry left behind under the old name.
TEST_F(ProfileKeyringTest, AMissingEntryIsAnErrorAndNothingIsWritten) {
    AddProfile(store_, Profile("A", "21", "u", "pass-a", true), &keyring_);
    AddProfile(store_, Profile("B", "21", "u", "pass-b", true), &keyring_);
    ASSERT_EQ(gnome_.Session({"secret-tool", "clear", "store", canonical_, "profile", "a"}).status,
              0);
    const std::string file = ReadFile(store_);
    const std::string missing = "The keyring has no password for profile \"A\".";
    const struct {
        std::string what;
        std::function<void()> change;
    } cases[] = {
        {"rename",
         [&] { UpdateProfile(store_, "A", Profile("C", "21", "u", "", false), &keyring_); }},
        {"rename over another",
         [&] { UpdateProfile(store_, "A", Profile("B", "21", "u", "", false), &keyring_); }},
        {"edit",
         [&] { UpdateProfile(store_, "A", Profile("A", "2121", "v", "", false), &keyring_); }},
        {"edit, keyring asked",
         [&] { UpdateProfile(store_, "A", Profile("a", "21", "u", "", true), &keyring_); }},
        {"upload",
         [&] {
             const UploadResult r = Upload("A", {}, &keyring_);
             if (r.report) throw std::runtime_error(r.report->text);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorOf(c.change), missing);
        EXPECT_EQ(ReadFile(store_), file);
        EXPECT_EQ(Entries(), std::vector<std::string>{"b"});
        EXPECT_EQ(Kept("b"), "pass-b");
    }
    // Deleting it needs no password.
    DeleteProfile(store_, "A", &keyring_);
    EXPECT_EQ(ListProfileNames(store_), std::vector<std::string>{"B"});
}

// Each change that needs the keyring: when the file cannot be written after the keyring was,
// the keyring is put back as it was; when the keyring fails, the file is not written.
TEST_F(ProfileKeyringTest, AFailureOnEitherSideChangesNeither) {
    AddProfile(store_, Profile("A", "21", "u", "pass-a", true), &keyring_);
    AddProfile(store_, Profile("S", "21", "u", "pass-s", false), &keyring_);
    const std::string file = ReadFile(store_);
    const test::GnomeKeyring bus_only(false);
    ASSERT_TRUE(bus_only.ok()) << bus_only.why();

    const auto profile = [](const std::string& name, const std::string& password, bool keyring) {
        return Profile(name, "21", "u", password, keyring);
    };
    struct Case {
        std::string what;
        std::function<void(Keyring&)> change;
        std::string keyring_failure;  // the error when no Secret Service answers
    };
    const std::string none = ": no Secret Service is running";
    const std::vector<Case> cases = {
        {"add to the keyring",
         [&](Keyring& k) { AddProfile(store_, profile("N", "pass-n", true), &k); },
         "The keyring did not take the password of profile \"N\"" + none},
        {"add again, a new password",
         [&](Keyring& k) { AddProfile(store_, profile("a", "new", true), &k); },
         "The keyring did not take the password of profile \"a\"" + none},
        {"add again, scrambled",
         [&](Keyring& k) { AddProfile(store_, profile("A", "new", false), &k); },
         "The keyring did not remove the password of profile \"A\"" + none},
        {"rename", [&](Keyring& k) { UpdateProfile(store_, "A", profile("B", "", false), &k); },
         "The keyring did not give the password of profile \"A\"" + none},
        {"edit into the keyring",
         [&](Keyring& k) { UpdateProfile(store_, "S", profile("S", "", true), &k); },
         "The keyring did not take the password of profile \"S\"" + none},
        {"delete", [&](Keyring& k) { DeleteProfile(store_, "A", &k); },
         "The keyring did not remove the password of profile \"A\"" + none},
        {"migrate", [&](Keyring& k) { MovePasswordsToKeyring(store_, k); },
         "The keyring did not take the password of profile \"S\"" + none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const test::FileSizeLimit limit(0);
            ASSERT_TRUE(limit.ok());
            EXPECT_EQ(ErrorOf([&] { c.change(keyring_); }), "Unable to write to " + store_);
        }
        {
            const test::ScopedSessionBus bus(bus_only.address());
            EXPECT_EQ(ErrorOf([&] { c.change(keyring_); }), c.keyring_failure);
        }
        EXPECT_EQ(ReadFile(store_), file);
        EXPECT_EQ(Entries(), std::vector<std::string>{"a"});
        EXPECT_EQ(Kept("a"), "pass-a");
    }
    // And the job asks the keyring that is not there.
    const test::ScopedSessionBus bus(bus_only.address());
    EXPECT_EQ(ErrorOf([&] { return Upload("A", {}, &keyring_); }),
              "The keyring did not give the password of profile \"A\"" + none);
}

// A store without the new key, written and read as it always was: with no session bus at all
// every change and an upload work, and the file is byte for byte what the old rules make.
TEST_F(ProfileKeyringTest, AStoreWithoutTheKeyNeverNeedsTheKeyring) {
    const TempDir root;
    const PyFtpd server(root.path(), "anna", "plain-pw");
    if (!server.ok()) GTEST_SKIP() << "no local FTP server: " << server.why();
    const std::string port = std::to_string(server.port());
    const std::string old_rules = "[Old]\nProfile Name=Old\nServer=127.0.0.1\nPort=" + port +
                                  "\nUsername=anna\nPassword=" + Scrambled("plain-pw") + "\n";
    test::WriteFile(store_, old_rules + "[Gone]\nProfile Name=Gone\nServer=s\nPort=21\n");

    const test::ScopedSessionBus bus(test::NoSessionBus());
    ASSERT_NE(keyring_.WhyUnavailable(), "");
    AddProfile(store_, Profile("New", port, "anna", "plain-pw", false), &keyring_);
    UpdateProfile(store_, "New", Profile("Newer", port, "anna", "", false), &keyring_);
    DeleteProfile(store_, "Gone", &keyring_);
    EXPECT_EQ(ReadFile(store_), old_rules +
                                    "[Newer]\nProfile Name=Newer\nServer=127.0.0.1\nPort=" + port +
                                    "\nUsername=anna\nPassword=" + Scrambled("plain-pw") + "\n");
    test::WriteFile(dir_ / "o.txt", "old rules\n");
    for (const char* name : {"Old", "Newer"}) {
        EXPECT_EQ(ErrorOf([&] { return Upload(name, {dir_ / "o.txt"}, &keyring_); }), "") << name;
    }
    EXPECT_TRUE(Entries().empty());
}

}  // namespace
}  // namespace varnock
