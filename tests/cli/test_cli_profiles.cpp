// varnock-cli profiles: the store operations from the command line. The commands run in
// this process, but for the writers at once and the user who may not read the store, which
// need processes of their own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "cli_test_util.h"
#include "support/non_regular_files.h"
#include "upload/profiles/ini_file.h"
#include "upload/profiles/profile_store.h"

namespace varnock {
namespace {

using test::ProcessResult;
using test::TempDir;

class CliProfilesTest : public ::testing::Test {
  protected:
    // Puts --store first so each command acts on this test's own store; input is what the command
    // reads as standard input, such as the password line a profile add asks for.
    ProcessResult Cli(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--store", store_});
        return test::RunCliInProcess(args, input);
    }
    // Declared before store_, so the directory exists when store_ is built from it: members are
    // set up in the order they are declared.
    TempDir dir_;
    std::string store_ = dir_ / "ftpsettings.ini";
};

TEST_F(CliProfilesTest, AddShowListEditDelete) {
    auto r = Cli({"profiles", "add", "Home", "--server", "ftp.example.org", "--port", "2121",
                  "--user", "anna"},
                 " pass word\"\r\nsecond line\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadProfile(store_, "Home", "21").Password, " pass word\"");
    // A password file gives its first line without the newline, so "other\n" is stored as "other".
    test::WriteFile(dir_ / "pw", "other\n");
    r = Cli({"profiles", "add", "Work", "--server", "w", "--port", "990", "--user", "bob",
             "--password-file", dir_ / "pw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadProfile(store_, "Work", "21").Password, "other");

    // "home" finds "Home", so lookup ignores letter case, and show never prints the password.
    r = Cli({"profiles", "show", "home"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Profile Name: Home\nServer: ftp.example.org\nPort: 2121\nUsername: anna\n"
              "Transfer Mode: Active\nSecurity: Plain\n");
    EXPECT_EQ(r.out.find("pass"), std::string::npos);

    r = Cli({"profiles", "edit", "Home", "--name", "Home2", "--server", "s", "--port", "21",
             "--user", "u"});
    EXPECT_EQ(r.status, 0) << r.err;
    // After the rename, Home2 is listed after Work, so the renamed profile does not keep its first
    // place.
    EXPECT_EQ(Cli({"profiles", "list"}).out, "Work\nHome2\n");
    EXPECT_EQ(ReadProfile(store_, "Home2", "21").Password, " pass word\"");

    // Delete also ignores case. Deleting a name that is not there still exits 0.
    EXPECT_EQ(Cli({"profiles", "delete", "work"}).status, 0);
    EXPECT_EQ(Cli({"profiles", "delete", "nobody"}).status, 0);
    EXPECT_EQ(Cli({"profiles", "list"}).out, "Home2\n");
}

// --mode, --security and --certificate: stored as extra keys only when not the defaults,
// shown, kept by an edit that leaves them out, removed when set back.
TEST_F(CliProfilesTest, ModeSecurityAndCertificate) {
    // The same fingerprint in two spellings: 64 hex digits in mixed case as typed, and the
    // upper-case, colon-separated form the store keeps and show prints.
    const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    const std::string pinned =
        "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:"
        "DD:EE:FF";
    auto r = Cli({"profiles", "add", "Host", "--server", "ftp.example.org", "--port", "21",
                  "--user", "anna", "--mode", "Passive", "--security", "tls", "--certificate", hex},
                 "pw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The five base keys, with Password read back from the file rather than spelled out, so the
    // comparisons below do not depend on how the password is written.
    const std::string five =
        "[Host]\nProfile Name=Host\nServer=ftp.example.org\nPort=21\n"
        "Username=anna\nPassword=" +
        IniDocument::Parse(test::ReadFile(store_)).ReadString("Host", "Password", "") + "\n";
    // Non-default keys follow Password in this order. "tls" is written as "Explicit TLS", and
    // "Passive" is capitalised.
    EXPECT_EQ(test::ReadFile(store_), five +
                                          "Transfer Mode=Passive\nSecurity=Explicit TLS\n"
                                          "Certificate=" +
                                          pinned + "\n");
    r = Cli({"profiles", "show", "Host"});
    EXPECT_EQ(r.out,
              "Profile Name: Host\nServer: ftp.example.org\nPort: 21\nUsername: anna\n"
              "Transfer Mode: Passive\nSecurity: Explicit TLS\nCertificate: " +
                  pinned + "\n");

    // Left out, they stay; set back to the defaults, their keys go.
    const std::vector<std::string> edit = {
        "profiles",        "edit",   "Host", "--name", "Host", "--server",
        "ftp.example.org", "--port", "21",   "--user", "anna"};
    // An edit that names none of the three options leaves the file byte for byte as it was.
    EXPECT_EQ(Cli(edit).status, 0);
    EXPECT_EQ(test::ReadFile(store_), five +
                                          "Transfer Mode=Passive\nSecurity=Explicit TLS\n"
                                          "Certificate=" +
                                          pinned + "\n");
    std::vector<std::string> back = edit;
    // Active is the default and an empty --certificate removes the pin, so both keys go while
    // Security stays.
    back.insert(back.end(), {"--mode", "active", "--certificate", ""});
    EXPECT_EQ(Cli(back).status, 0);
    EXPECT_EQ(test::ReadFile(store_), five + "Security=Explicit TLS\n");
    // back now carries all three defaults, so only the five base keys are left.
    back.insert(back.end(), {"--security", "plain"});
    EXPECT_EQ(Cli(back).status, 0);
    EXPECT_EQ(test::ReadFile(store_), five);

    struct Refusal {
        std::vector<std::string> options;
        std::string err;
    };
    // Each refusal is a usage error with status 2. The store is plain again at this point, so
    // pinning a certificate without --security tls is refused, unlike case 6 below, where the
    // stored TLS allows it.
    const std::vector<Refusal> refusals = {
        {{"--mode", "sideways"}, "--mode: sideways not in {active,passive}"},
        {{"--security", "ssl"}, "--security: ssl not in {plain,tls}"},
        {{"--security", "tls", "--certificate", "AB:CD"}, "'AB:CD' is not a SHA-256 fingerprint"},
        {{"--certificate", hex}, "a pinned certificate needs --security tls"},
    };
    for (const Refusal& refusal : refusals) {
        std::vector<std::string> args = edit;
        args.insert(args.end(), refusal.options.begin(), refusal.options.end());
        r = Cli(args);
        EXPECT_EQ(r.status, 2) << refusal.options[0];
        EXPECT_NE(r.err.find(refusal.err), std::string::npos) << r.err;
    }
    // None of the refused edits wrote anything.
    EXPECT_EQ(test::ReadFile(store_), five);

    // A value the program never writes is named, not taken for a default.
    test::WriteFile(store_, five + "Transfer Mode=Sideways\n");
    // An unknown stored value is an error with status 1 that names the value and the profile, not
    // a silent fall back to Active.
    r = Cli({"profiles", "show", "Host"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Varnock 1.03: 'Sideways' is not a valid Transfer Mode in profile Host.\n");
}

// --protocol sftp: port 22 unless given, a password may be empty (key or agent), --host-key
// and --identity-file stored and shown, a fingerprint that is none refused.
TEST_F(CliProfilesTest, SftpProfiles) {
    // 43 characters follow the prefix; "SHA256:short" below has only 5 and is refused.
    const std::string key = "SHA256:" + std::string(42, 'x') + "Q";
    // The protocol name is matched in any case. No --port is given, so show reports 22, and the
    // empty input line is taken as an empty password.
    auto r = Cli(
        {"profiles", "add", "Ssh", "--server", "ssh.example.org", "--user", "anna", "--protocol",
         "SFTP", "--host-key", key, "--identity-file", "/home/anna/.ssh/id_ed25519"},
        "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    r = Cli({"profiles", "show", "Ssh"});
    // An SFTP profile shows Protocol, Host Key and Identity File where an FTP one shows Transfer
    // Mode and Security.
    EXPECT_EQ(r.out,
              "Profile Name: Ssh\nServer: ssh.example.org\nPort: 22\nUsername: anna\n"
              "Protocol: SFTP\nHost Key: " +
                  key + "\nIdentity File: /home/anna/.ssh/id_ed25519\n");
    const std::string text = test::ReadFile(store_);
    // The SFTP keys are written right after the empty Password key.
    EXPECT_NE(text.find("Password=\nProtocol=SFTP\nHost Key=" + key +
                        "\nIdentity File=/home/anna/.ssh/id_ed25519\n"),
              std::string::npos)
        << text;
    r = Cli({"profiles", "add", "Bad", "--server", "s", "--user", "u", "--protocol", "sftp",
             "--host-key", "SHA256:short"},
            "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("'SHA256:short' is not a SHA256 host key fingerprint"), std::string::npos)
        << r.err;
    // An FTP profile still needs its password.
    r = Cli({"profiles", "add", "Ftp", "--server", "s", "--user", "u"}, "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::ReadFile(store_), text);
}

// An edit changes what it is given and keeps the rest: --name only renames, and a profile
// named in another letter case keeps its own spelling.
TEST_F(CliProfilesTest, EditKeepsWhatItIsNotGiven) {
    const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    auto r = Cli({"profiles", "add", "Home", "--server", "ftp.example.org", "--port", "2121",
                  "--user", "anna", "--mode", "passive", "--security", "tls"},
                 "secret\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string stored = test::ReadFile(store_);
    ASSERT_NE(stored.find("Transfer Mode=Passive\n"), std::string::npos) << stored;

    // The full profile as first stored. Each case below changes only the field its option names,
    // and compares whole profiles with ==.
    const FtpProfile home = ReadProfile(store_, "Home", "");
    struct Case {
        std::vector<std::string> options;
        FtpProfile expected;
    };
    // Eight cases, each starting from a copy of home.
    std::vector<Case> cases(8, Case{{}, home});
    cases[0].options = {};
    cases[1].options = {"--mode", "active"};
    cases[1].expected.Mode = std::nullopt;  // the default leaves the file
    cases[2].options = {"--name", "Home2"};
    // A rename changes both the section name and the Profile Name key.
    cases[2].expected.Name = cases[2].expected.ProfileName = "Home2";
    cases[3].options = {"--server", "s2"};
    cases[3].expected.Server = "s2";
    cases[4].options = {"--port", "2222"};
    cases[4].expected.Port = "2222";
    cases[5].options = {"--user", "bob"};
    cases[5].expected.Username = "bob";
    // The stored security lets a certificate be pinned without --security.
    cases[6].options = {"--certificate", hex};
    // NormalizeFingerprint returns an optional; here it holds the colon form that the edit is
    // expected to store.
    cases[6].expected.Certificate = *NormalizeFingerprint(hex);
    // As the upload's message on an unknown host key suggests.
    const std::string key = "SHA256:" + std::string(42, 'x') + "Q";
    cases[7].options = {"--host-key", key};
    cases[7].expected.HostKey = key;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "nothing given" : c.options[0]);
        // Each case starts again from the same file, so no case sees the one before it.
        test::WriteFile(store_, stored);
        // The lower-case "home" also checks that the profile keeps its own spelling, "Home", when
        // it is not renamed.
        std::vector<std::string> args = {"profiles", "edit", "home"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        r = Cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Exactly one profile remains, so --name moves the profile rather than copying it.
        EXPECT_EQ(ListProfileNames(store_), std::vector<std::string>{c.expected.Name});
        EXPECT_EQ(ReadProfile(store_, c.expected.Name, ""), c.expected);
        EXPECT_EQ(ReadProfile(store_, c.expected.Name, "").Password, "secret");
    }
    test::WriteFile(store_, stored);
    EXPECT_EQ(Cli({"profiles", "edit", "Home"}).status, 0);
    EXPECT_EQ(test::ReadFile(store_), stored);
    EXPECT_EQ(Cli({"profiles", "edit", "Home", "--mode", "active"}).status, 0);
    std::string active = stored;
    // 22 is the length of "Transfer Mode=Passive\n": 14 for the key and "=", 7 for the value, 1
    // for the newline. Removing it leaves the file that setting the default should give.
    active.erase(active.find("Transfer Mode=Passive\n"), 22);
    EXPECT_EQ(test::ReadFile(store_), active);

    // A section without a port reads as the default port, and still does after an edit.
    test::WriteFile(store_, "[Old]\nProfile Name=Old\nServer=s\nUsername=u\nPassword=x\n");
    // Changing only the user writes back no Port key, so a store without one still has none after
    // the edit.
    r = Cli({"profiles", "edit", "Old", "--user", "v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadFile(store_),
              "[Old]\nProfile Name=Old\nServer=s\nUsername=v\nPassword=x\n");
    EXPECT_EQ(ReadProfile(store_, "Old", "21").Port, "21");
}

// Status 1 is a refusal of the data, such as an empty password, an empty server, a missing profile
// or a control character. Status 2 is a usage error, such as the --password option, which is not
// accepted.
TEST_F(CliProfilesTest, RefusalsAndTheirStatus) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"profiles", "add", "A", "--server", "s", "--port", "21", "--user", "u"},
         "\n",
         1,
         "Information Incomplete: You must fill in all fields to create a profile.\n"},
        {{"profiles", "add", "A", "--server", "", "--port", "21", "--user", "u"},
         "pw\n",
         1,
         "Information Incomplete: You must fill in all fields to create a profile.\n"},
        {{"profiles", "show", "Missing"},
         "",
         1,
         "Varnock 1.03: There is no profile named 'Missing' in " + store_ + ".\n"},
        {{"profiles", "edit", "Missing", "--name", "X", "--server", "s", "--port", "1", "--user",
          "u"},
         "",
         1,
         "Varnock 1.03: There is no profile named 'Missing' in " + store_ + ".\n"},
        {{"profiles", "add", "A", "--server", "s\r", "--port", "21", "--user", "u"},
         "pw\n",
         1,
         "Varnock 1.03: Invalid character in server.\n"},
        {{"profiles", "add", "A", "--password", "pw"}, "", 2, ""},
    };
    for (const auto& c : cases) {
        const auto r = Cli(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[2] << ": " << r.err;
        // An empty err means only the status is checked.
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // No case, refused or not, left a profile in the store.
    EXPECT_TRUE(ListProfileNames(store_).empty());
}

// The port is a whole number from 1 to 65535 when the command line writes it; a bad one is a
// usage error and nothing is written. An empty one is left to the "fill in all fields" rule.
TEST_F(CliProfilesTest, PortIsCheckedWhenWritten) {
    struct Case {
        std::string port;
        int status;
    };
    // 0 and 65536 are out of range and 99999999999 far beyond it. "21.5", "0x15", "abc", "-5" and
    // " 21" are not plain decimal whole numbers. "" fails with status 1 under the fill-in rule
    // instead of the port check.
    const std::vector<Case> cases = {
        {"1", 0},           {"21", 0},   {"65535", 0}, {"0", 2},    {"-5", 2},  {"65536", 2},
        {"99999999999", 2}, {"21.5", 2}, {"abc", 2},   {"0x15", 2}, {" 21", 2}, {"", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("port '" + c.port + "'");
        unlink(store_.c_str());  // each case starts without a store
        auto r =
            Cli({"profiles", "add", "A", "--server", "s", "--port", c.port, "--user", "u"}, "pw\n");
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2) {
            EXPECT_NE(r.err.find("--port"), std::string::npos) << r.err;
        }
        EXPECT_EQ(ListProfileNames(store_).size(), c.status == 0 ? 1u : 0u);

        // B is stored with port 21 so the edit below can be checked against it.
        AddProfile(store_, {"B", "B", "s", "21", "u", "pw"});
        r = Cli({"profiles", "edit", "B", "--name", "B", "--server", "s", "--port", c.port,
                 "--user", "u"});
        // Edit does not apply the fill-in rule to the port. An empty --port is accepted, and the
        // profile then reads back with an empty port. A refused port leaves "21".
        EXPECT_EQ(r.status, c.status == 1 ? 0 : c.status) << r.err;
        EXPECT_EQ(ReadProfile(store_, "B", "").Port, c.status == 2 ? "21" : c.port);
    }
}

// Twenty writers at once, half of them through a link to the store: every profile is kept,
// the link stays a link, and nothing is left beside the store.
TEST_F(CliProfilesTest, ConcurrentAddsKeepEveryProfile) {
    const std::string link = dir_ / "link.ini";
    // The link target is relative, so it resolves inside dir_.
    ASSERT_EQ(symlink("ftpsettings.ini", link.c_str()), 0);
    constexpr int kWriters = 20;
    std::vector<ProcessResult> results(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        // Separate processes, not in-process runs, so the writes really contend. Even writers use
        // the store path and odd ones the link.
        writers.emplace_back([&, i] {
            results[i] = test::RunProcess(
                {test::CliPath(), "--store", i % 2 == 0 ? store_ : link, "profiles", "add",
                 "P" + std::to_string(i), "--server", "s", "--port", "21", "--user", "u"},
                "pw\n");
        });
    }
    for (auto& writer : writers) writer.join();
    for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;
    // All 20 profiles present means no writer's update was lost to another's.
    EXPECT_EQ(ListProfileNames(store_).size(), static_cast<std::size_t>(kWriters));
    struct stat st {};
    // lstat looks at the link itself, so a link replaced by a regular file would fail S_ISLNK.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Only the store and the link remain, so no temporary or lock file was left behind.
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"ftpsettings.ini", "link.ini"}));
}

// A store or list that is a FIFO or a device is refused at once and left as it is.
TEST_F(CliProfilesTest, SpecialFilesAsStoreOrListAreRefused) {
    const TempDir stores;
    test::WriteFile(stores / "one.ini", "[A]\r\nServer=127.0.0.1\r\n");
    std::string why_not;
    // why_not is filled when not every kind of special file could be made. Then dir_ is expected
    // to hold one special file instead of two, and the test skips after checking those it made.
    for (const auto& special : test::MakeSpecialFiles(dir_.path(), why_not)) {
        SCOPED_TRACE(special.kind);
        struct Case {
            std::vector<std::string> args;
            std::string err;
        };
        // Readers report "Unable to read", writers report "Unable to write to", and a special
        // --list file is reported as "Cannot open file".
        const std::vector<Case> cases = {
            {{"--store", special.path, "profiles", "list"}, "Unable to read " + special.path},
            {{"--store", special.path, "profiles", "show", "A"}, "Unable to read " + special.path},
            {{"--store", special.path, "profiles", "add", "A", "--server", "s", "--port", "21",
              "--user", "u"},
             "Unable to write to " + special.path},
            {{"--store", special.path, "profiles", "delete", "A"},
             "Unable to write to " + special.path},
            {{"--store", special.path, "upload", "--profile", "A"},
             "Unable to read " + special.path},
            {{"--store", stores / "one.ini", "upload", "--profile", "A", "--list", special.path},
             "Cannot open file " + special.path},
        };
        for (const auto& c : cases) {
            // The in-process runner is called directly because --store differs from case to case.
            const auto r = test::RunCliInProcess(c.args, "pw\n");
            EXPECT_EQ(r.status, 1) << c.args[2] << " " << c.args[3];
            EXPECT_EQ(r.err, "Varnock 1.03: " + c.err + ".\n");
        }
        struct stat st {};
        ASSERT_EQ(lstat(special.path.c_str(), &st), 0);
        // The special file was not replaced by a regular file.
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
    EXPECT_EQ(dir_.Entries().size(), why_not.empty() ? 2u : 1u) << "a file was left";
    if (!why_not.empty()) GTEST_SKIP() << why_not;
}

// A store that exists but cannot be read is an error, not an empty store. Root reads
// anything, so the case runs as "nobody".
TEST_F(CliProfilesTest, UnreadableStoreIsAnErrorForListAndShow) {
    if (const std::string why = test::WhyNotAsNobody(); !why.empty()) GTEST_SKIP() << why;
    AddProfile(store_, {"A", "A", "s", "21", "u", "pw"});
    // The directory can be entered by anyone, but the 0600 store can be read only by its owner, so
    // the nobody run reaches the file and is denied reading it.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(store_.c_str(), 0600), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, std::vector<std::string>{"show", "A"}}) {
        std::vector<std::string> argv = {test::CliPath(), "--store", store_, "profiles"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = test::RunProcess(test::AsNobody(argv), "");
        EXPECT_EQ(r.status, 1) << args[0];
        // Nothing is printed before the error, so an unreadable store is not shown as an empty
        // list.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Varnock 1.03: Unable to read " + store_ + ".\n");
    }
}

// Root adding a profile to another user's store leaves it that user's, who can still read
// every profile in it.
TEST(CliProfiles, RootKeepsAnotherUsersStoreTheirs) {
    if (const std::string why = test::WhyNotAsNobody(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    // The directory goes to uid and gid 65534 so the AsNobody runs can create the store there. The
    // checks below expect those same ids on the store.
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    const std::string store = dir / "ftpsettings.ini";
    auto add_as_nobody = [&](const char* name) {
        return test::RunProcess(
            test::AsNobody({test::CliPath(), "--store", store, "profiles", "add", name, "--server",
                            "s", "--port", "21", "--user", "u"}),
            "pw\n");
    };
    const ProcessResult mine = add_as_nobody("Mine");
    // Exit statuses 126 and 127 mean the program could not be run at all under that account, so
    // the test is skipped rather than failed.
    if (mine.status == 126 || mine.status == 127) GTEST_SKIP() << "nobody cannot run the tool";
    ASSERT_EQ(mine.status, 0) << mine.err;
    // Runs in this process, as the test's own user, against the store nobody created.
    const ProcessResult root =
        test::RunCliInProcess({"--store", store, "profiles", "add", "Root", "--server", "s",
                               "--port", "21", "--user", "u"},
                              "pw\n");
    ASSERT_EQ(root.status, 0) << root.err;
    struct stat st {};
    ASSERT_EQ(stat(store.c_str(), &st), 0);
    // Root's write kept the store's owner, group and 0600 mode. The 07777 mask drops the file-type
    // bits before comparing.
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const ProcessResult listed = test::RunProcess(
        test::AsNobody({test::CliPath(), "--store", store, "profiles", "list"}), "");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "Mine\nRoot\n");
    EXPECT_EQ(add_as_nobody("Later").status, 0);
}

}  // namespace
}  // namespace varnock
