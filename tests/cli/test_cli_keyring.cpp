// varnock-cli with passwords in the keyring: --keyring, migrate, and what a desktop without a
// keyring, or with a locked one, is told. A real GNOME Keyring on a bus of its own, a real
// FTP server; the cases without a keyring run the real program with the session it would have.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "support/pyftpd.h"
#include "support/secret_service.h"
#include "upload/profiles/profile_store.h"
#include "upload/profiles/scrambler.h"

namespace varnock {
namespace {

using test::ProcessResult;
using test::TempDir;

class CliKeyringTest : public ::testing::Test {
  protected:
    ProcessResult Cli(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--store", store_});
        return test::RunCliInProcess(args, input);
    }
    std::string Canonical() const {
        return std::filesystem::canonical(dir_.path()).string() + "/ftpsettings.ini";
    }

    TempDir dir_;
    std::string store_ = dir_ / "ftpsettings.ini";
};

TEST_F(CliKeyringTest, AddEditMigrateDeleteAndUpload) {
    const test::GnomeKeyring& gnome = test::SharedKeyring();
    if (!gnome.ok()) GTEST_SKIP() << gnome.why();
    const TempDir root;
    const test::PyFtpd server(root.path(), "anna", "ring pw");
    if (!server.ok()) GTEST_SKIP() << "no local FTP server: " << server.why();
    const std::string port = std::to_string(server.port());
    const auto add = [&](const std::string& name, const std::vector<std::string>& more) {
        std::vector<std::string> args = {"profiles", "add", name,     "--server", "127.0.0.1",
                                         "--port",   port,  "--user", "anna"};
        args.insert(args.end(), more.begin(), more.end());
        return Cli(args, "ring pw\n");
    };
    const auto edit = [&](const std::string& from, const std::string& to,
                          const std::vector<std::string>& more) {
        std::vector<std::string> args = {"profiles",  "edit",   from, "--name", to,    "--server",
                                         "127.0.0.1", "--port", port, "--user", "anna"};
        args.insert(args.end(), more.begin(), more.end());
        return Cli(args);
    };
    std::string scrambled = "ring pw";
    ScramblePassword(scrambled);

    auto r = add("K", {"--keyring"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(gnome.Lookup(Canonical(), "k"), "ring pw");
    r = Cli({"profiles", "show", "K"});
    EXPECT_EQ(r.out, "Profile Name: K\nServer: 127.0.0.1\nPort: " + port +
                         "\nUsername: anna\nTransfer Mode: Active\nSecurity: Plain\n"
                         "Password Store: Keyring\n");
    test::WriteFile(dir_ / "k.txt", "via the keyring\n");
    r = Cli({"upload", "--profile", "K", dir_ / "k.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "k.txt\n");
    EXPECT_EQ(test::ReadFile(root.path() + "/k.txt"), "via the keyring\n");

    // Into the keyring by an edit, or all at once.
    ASSERT_EQ(add("E", {}).status, 0);
    ASSERT_EQ(add("M1", {}).status, 0);
    ASSERT_EQ(add("M2", {}).status, 0);
    EXPECT_EQ(edit("E", "E2", {"--keyring"}).status, 0);
    r = Cli({"profiles", "migrate"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "M1\nM2\n");
    EXPECT_EQ(Cli({"profiles", "migrate"}).out, "");
    EXPECT_EQ(test::ReadFile(store_).find(scrambled), std::string::npos);
    EXPECT_EQ(gnome.Entries(),
              (std::vector<std::string>{Canonical() + " e2", Canonical() + " k",
                                        Canonical() + " m1", Canonical() + " m2"}));

    // A rename moves the entry, a delete removes it.
    EXPECT_EQ(edit("K", "K2", {}).status, 0);
    r = Cli({"upload", "--profile", "K2", dir_ / "k.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    // --name alone renames and keeps the rest.
    r = Cli({"profiles", "edit", "K2", "--name", "K3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(gnome.Lookup(Canonical(), "k3"), "ring pw");
    r = Cli({"upload", "--profile", "K3", dir_ / "k.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"K3", "E2", "M1", "M2"}) {
        EXPECT_EQ(Cli({"profiles", "delete", name}).status, 0);
    }
    EXPECT_TRUE(gnome.Entries().empty());
}

// No session bus at all, and a bus on which no Secret Service answers: --keyring stops before
// the password is read, naming the profile, and nothing is written; so does migrate, and the
// upload of a profile kept there stops before it connects.
TEST_F(CliKeyringTest, WithoutSecretServiceTheKeyringCommandsFailAndWriteNothing) {
    const test::GnomeKeyring bus_only(false);
    if (!bus_only.ok()) GTEST_SKIP() << bus_only.why();
    test::WriteFile(store_,
                    "[Kept]\nProfile Name=Kept\nServer=127.0.0.1\nPort=21\nUsername=u\n"
                    "Password=\nPassword Store=Keyring\n"
                    "[Plain]\nProfile Name=Plain\nServer=127.0.0.1\nPort=21\nUsername=u\n"
                    "Password=abc\n");
    const std::string file = test::ReadFile(store_);
    const struct {
        std::vector<std::string> session;
        std::string why;
    } sessions[] = {
        {test::WithoutSessionBus(), "no D-Bus session bus"},
        {{"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + bus_only.address()},
         "no Secret Service is running"},
    };
    const struct {
        std::vector<std::string> args;
        std::string err;
    } commands[] = {
        {{"profiles", "add", "New", "--server", "s", "--port", "21", "--user", "u", "--keyring"},
         "The keyring did not take the password of profile \"New\": "},
        {{"profiles", "edit", "Plain", "--name", "Plain", "--server", "s", "--port", "21", "--user",
          "u", "--keyring"},
         "The keyring did not take the password of profile \"Plain\": "},
        {{"profiles", "migrate"}, "The keyring did not take the password of profile \"Plain\": "},
        {{"profiles", "delete", "Kept"},
         "The keyring did not remove the password of profile \"Kept\": "},
        {{"upload", "--profile", "Kept"},
         "The keyring did not give the password of profile \"Kept\": "},
    };
    for (const auto& session : sessions) {
        for (const auto& command : commands) {
            SCOPED_TRACE(session.why + ": " + command.args[0] + " " + command.args[1]);
            std::vector<std::string> argv = session.session;
            argv.insert(argv.end(), {test::CliPath(), "--store", store_});
            argv.insert(argv.end(), command.args.begin(), command.args.end());
            // No password given: the keyring's error comes before one is asked for.
            const ProcessResult r = test::RunProcess(argv, "");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "Varnock 1.03: " + command.err + session.why + ".\n");
            EXPECT_EQ(test::ReadFile(store_), file);
        }
    }
}

TEST_F(CliKeyringTest, ALockedKeyringIsNamed) {
    // A keyring of this test's own, since it stays locked: nobody can answer the prompt.
    const test::GnomeKeyring gnome;
    if (!gnome.ok()) GTEST_SKIP() << gnome.why();
    const auto cli = [&](const std::vector<std::string>& args, const std::string& input = "") {
        std::vector<std::string> argv = {test::CliPath(), "--store", store_};
        argv.insert(argv.end(), args.begin(), args.end());
        return gnome.Session(argv, input);
    };
    auto r = cli({"profiles", "add", "K", "--server", "127.0.0.1", "--port", "21", "--user", "u",
                  "--keyring"},
                 "pw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = test::ReadFile(store_);
    ASSERT_TRUE(gnome.Lock());

    r = cli({"upload", "--profile", "K"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Varnock 1.03: The keyring did not give the password of profile \"K\": the keyring "
              "is locked.\n");
    r = cli({"profiles", "add", "L", "--server", "s", "--port", "21", "--user", "u", "--keyring"},
            "pw\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Varnock 1.03: The keyring did not take the password of profile \"L\": the keyring "
              "is locked.\n");
    EXPECT_EQ(test::ReadFile(store_), file);
}

}  // namespace
}  // namespace varnock
