// The sshd fixture the SFTP tests stand on, driven by OpenSSH's own sftp: uploads with a key on
// both loopback families and through an agent, password and keyboard-interactive logins as
// the log records them, and a paused, resumed and ended server that leaves no process behind.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/pty_program.h"
#include "support/sshd.h"
#include "support/temp_dir.h"
#include "upload/upload_test_util.h"

namespace varnock {
namespace {

using test::MakeSshKey;
using test::PatternBytes;
using test::ProcessResult;
using test::ReadExistingFile;
using test::ReadFile;
using test::RunProcess;
using test::Sshd;
using test::SshdOptions;
using test::TempDir;
using test::WriteFile;

// A machine without root or sshd skips; any other start that fails is a fault.
#define REQUIRE_SERVER(server)                                                     \
    if (!(server).ok()) {                                                          \
        if ((server).unavailable()) GTEST_SKIP() << "no sshd: " << (server).why(); \
        FAIL() << "sshd did not start: " << (server).why();                        \
    }

// sftp to the server, trusting its host key only. args come before -b in the caller's list, so
// that a BatchMode=no there wins over the one -b implies.
std::vector<std::string> Sftp(const Sshd& server, const TempDir& local,
                              const std::vector<std::string>& args) {
    WriteFile(local / "known_hosts", server.KnownHostsLine() + "\n");
    std::vector<std::string> argv = {"/usr/bin/sftp",
                                     "-v",
                                     "-o",
                                     "UserKnownHostsFile=" + (local / "known_hosts"),
                                     "-o",
                                     "StrictHostKeyChecking=yes",
                                     "-P",
                                     std::to_string(server.port())};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(server.user() + "@[" + server.host() + "]");
    return argv;
}

std::string AuthorizedKey(Sshd& server, const TempDir& local) {
    const std::string key = MakeSshKey(local.path(), "id_ed25519", "");
    server.AuthorizeKey(ReadExistingFile(key + ".pub"));
    return key;
}

std::string Batch(const TempDir& local, const std::string& name) {
    WriteFile(local / name, PatternBytes(70000));
    WriteFile(local / "batch", "put " + (local / name) + " " + name + "\n");
    return local / "batch";
}

// ssh's messages end in "\r\n".
std::string Lines(std::string text) {
    std::erase(text, '\r');
    return text;
}

bool Has(const std::vector<std::string>& methods, const std::string& method) {
    return std::find(methods.begin(), methods.end(), method) != methods.end();
}

// The state letter of /proc/PID/stat, or 0 when the process is gone.
char State(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

class SshdFamilyTest : public ::testing::TestWithParam<bool> {};

TEST_P(SshdFamilyTest, KeyUploadArrivesWholeUnderTheKnownHostKey) {
    Sshd server(SshdOptions{.ipv6 = GetParam()});
    REQUIRE_SERVER(server);
    TempDir local;
    const std::string key = AuthorizedKey(server, local);
    const ProcessResult r = RunProcess(
        Sftp(server, local, {"-o", "BatchMode=yes", "-i", key, "-b", Batch(local, "data.bin")}),
        "");
    ASSERT_EQ(r.status, 0) << r.err << server.Log();
    EXPECT_EQ(ReadExistingFile(server.home() + "/data.bin"), PatternBytes(70000));
    EXPECT_NE(
        Lines(r.err).find("Server host key: ssh-ed25519 " + server.HostKeyFingerprint() + "\n"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(server.HostKeyFingerprint().rfind("SHA256:", 0), 0u);
    EXPECT_EQ(server.HostKeyFingerprint().find('='), std::string::npos);
    const std::vector<std::string> methods = server.AuthMethods();
    EXPECT_TRUE(Has(methods, "publickey"));
    EXPECT_FALSE(Has(methods, "password"));
    EXPECT_FALSE(Has(methods, "keyboard-interactive"));
}

INSTANTIATE_TEST_SUITE_P(Loopback, SshdFamilyTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Ipv6" : "Ipv4"; });

TEST(SshdFixtureTest, AgentKeyLogsIn) {
    Sshd server;
    REQUIRE_SERVER(server);
    test::SshAgent agent;
    ASSERT_TRUE(agent.ok()) << agent.why();
    TempDir local;
    ASSERT_TRUE(agent.Add(AuthorizedKey(server, local)));
    const ProcessResult r =
        RunProcess(Sftp(server, local,
                        {"-o", "BatchMode=yes", "-o", "IdentityAgent=" + agent.socket(), "-b",
                         Batch(local, "agent.bin")}),
                   "");
    ASSERT_EQ(r.status, 0) << r.err << server.Log();
    EXPECT_EQ(ReadExistingFile(server.home() + "/agent.bin"), PatternBytes(70000));
    EXPECT_NE(Lines(r.err).find(" agent\n"), std::string::npos)
        << r.err;  // "Offering public key: ..."
}

struct PasswordCase {
    const char* name;
    SshdOptions options;
    const char* method;
    const char* offered;   // as ssh -v reports the server's list
    const char* accepted;  // sshd's log line, before the user's name
    const char* prompt;    // how the one prompt ends
};

void PrintTo(const PasswordCase& c, std::ostream* out) {
    *out << c.name;
}

class SshdPasswordTest : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(SshdPasswordTest, LoginShowsInTheLog) {
    const PasswordCase& c = GetParam();
    Sshd server(c.options);
    REQUIRE_SERVER(server);
    TempDir local;
    WriteFile(local / "askpass", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (local / "prompts") +
                                     "'\nprintf '%s\\n' \"$VARNOCK_TEST_PASSWORD\"\n");
    ASSERT_EQ(chmod((local / "askpass").c_str(), 0700), 0);
    std::vector<std::string> argv = {"env", "SSH_ASKPASS=" + (local / "askpass"),
                                     "SSH_ASKPASS_REQUIRE=force",
                                     "VARNOCK_TEST_PASSWORD=" + server.password()};
    for (const std::string& arg :
         Sftp(server, local,
              {"-o", "BatchMode=no", "-o", std::string("PreferredAuthentications=") + c.method,
               "-o", "PubkeyAuthentication=no", "-b", Batch(local, "typed.bin")}))
        argv.push_back(arg);
    const ProcessResult r = RunProcess(argv, "");
    ASSERT_EQ(r.status, 0) << r.err << server.Log();
    EXPECT_EQ(ReadExistingFile(server.home() + "/typed.bin"), PatternBytes(70000));
    EXPECT_NE(
        Lines(r.err).find(std::string("Authentications that can continue: ") + c.offered + "\n"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(server.AuthMethods(), (std::vector<std::string>{"none", c.method}));
    EXPECT_NE(server.Log().find(c.accepted + server.user() + " from "), std::string::npos)
        << server.Log();
    const std::string prompts = ReadFile(local / "prompts");
    EXPECT_EQ(std::count(prompts.begin(), prompts.end(), '\n'), 1) << prompts;
    EXPECT_TRUE(prompts.ends_with(std::string(c.prompt) + "\n")) << prompts;
}

INSTANTIATE_TEST_SUITE_P(Methods, SshdPasswordTest,
                         ::testing::Values(PasswordCase{"Password",
                                                        {},
                                                        "password",
                                                        "publickey,password",
                                                        "Accepted password for ",
                                                        "'s password: "},
                                           PasswordCase{
                                               "KeyboardInteractive",
                                               {.password = false, .keyboard_interactive = true},
                                               "keyboard-interactive",
                                               "publickey,keyboard-interactive",
                                               "Accepted keyboard-interactive/pam for ",
                                               ") Password: "}),
                         [](const auto& p) { return p.param.name; });

// sshd names a connection's processes "sshd: USER [priv]", "sshd: USER@notty" and so on.
std::string SessionPattern(const std::string& user) {
    return "sshd: " + user + "[ @]";
}

// With a session open: Pause stops every process of the server's, Resume lets the session go
// on, and neither Kill nor the end of the fixture leaves a process or the user behind.
class SshdEndTest : public ::testing::TestWithParam<bool> {};

TEST_P(SshdEndTest, NoProcessOutlivesTheFixture) {
    const bool kill_first = GetParam();
    TempDir local;
    std::unique_ptr<test::PtyProgram> sftp;  // still connected when the fixture ends
    std::vector<pid_t> pids;
    std::string user;
    {
        Sshd server;
        REQUIRE_SERVER(server);
        user = server.user();
        WriteFile(local / "data.bin", PatternBytes(70000));
        sftp = std::make_unique<test::PtyProgram>(
            Sftp(server, local, {"-o", "BatchMode=yes", "-i", AuthorizedKey(server, local)}));
        ASSERT_TRUE(sftp->WaitFor("sftp>")) << sftp->screen << server.Log();
        EXPECT_EQ(RunProcess({"pgrep", "-f", SessionPattern(user)}, "").status, 0);
        pids = server.Processes();
        // The server, the connection's privileged half, the user's half and its sftp server.
        ASSERT_GE(pids.size(), 4u);
        server.Pause();
        for (const pid_t pid : pids) EXPECT_EQ(State(pid), 'T') << pid;
        server.Resume();
        for (const pid_t pid : pids) EXPECT_NE(State(pid), 'T') << pid;
        sftp->Type("put " + (local / "data.bin") + " data.bin\npwd\n");
        ASSERT_TRUE(sftp->WaitFor("Remote working directory")) << sftp->screen;
        EXPECT_EQ(ReadExistingFile(server.home() + "/data.bin"), PatternBytes(70000));
        if (kill_first) {
            server.Kill();
            EXPECT_TRUE(server.Processes().empty());
            sftp->Type("ls\n");
            EXPECT_NE(sftp->Finish(), 0) << sftp->screen;
        }
    }
    for (const pid_t pid : pids) {
        const char state = State(pid);
        EXPECT_TRUE(state == 0 || state == 'Z') << pid << " " << state;
    }
    EXPECT_EQ(RunProcess({"pgrep", "-f", SessionPattern(user)}, "").status, 1);
    EXPECT_EQ(getpwnam(user.c_str()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ends, SshdEndTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Killed" : "Destroyed"; });

}  // namespace
}  // namespace varnock
