// varnock-cli crypt over the Encrypt job: the password's sources, the texts of its errors,
// and, in a process of the tool's own, the terminal prompt and the clean-up on a signal.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "crypto/crypto_test_util.h"
#include "support/pty_program.h"

namespace varnock {
namespace {

using test::RandomBytes;
using test::ReadExistingFile;
using test::WriteFile;
using TempDir = test::MemoryTempDir;

test::ProcessResult Cli(const std::vector<std::string>& args, const std::string& input) {
    return test::RunCliInProcess(args, input);
}

TEST(CryptCli, EncryptsDecryptsAndReportsErrors) {
    TempDir dir;
    TempDir keys;  // the password file lives elsewhere, so the job's folder holds only data
    WriteFile(keys / "pw", "open sesame\n");
    const std::string text = RandomBytes(20000, 5);
    WriteFile(dir / "f", text);
    auto r = Cli({"crypt", "--algorithm", "rc6", "--password-file", keys / "pw", dir / "f"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"f.!!!"}));
    r = Cli({"crypt", "--algorithm", "rc6", dir / "f.!!!"}, "not it\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Varnock 1.03: RC6: Wrong password or damaged file.\n");
    r = Cli({"crypt", "--algorithm", "rc6", dir / "f.!!!"}, "open sesame\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadExistingFile(dir / "f"), text);
    r = Cli({"crypt", "--algorithm", "blowfish", dir / "f"}, "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Varnock 1.03: Blowfish: Key must be between 1 and 56 bytes.\n");
    EXPECT_EQ(Cli({"crypt", "--algorithm", "rot13", dir / "f"}, "pw\n").status, 2);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"f", "f.!!!"}));
}

TEST(CryptCli, NoPasswordIsAnErrorEvenForDes) {
    TempDir dir;
    TempDir keys;
    WriteFile(keys / "empty", "");
    WriteFile(dir / "f", "plain");
    const struct {
        std::vector<std::string> option;
        std::string expected;
    } cases[] = {
        {{}, "No password given on standard input"},  // end of input before a line
        {{"--password-file", keys / "empty"}, "Cannot read a password from " + (keys / "empty")},
        {{"--password-file", keys.path()}, "Cannot read a password from " + keys.path()},
        {{"--password-file", "/dev/null"}, "Cannot read a password from /dev/null"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"crypt", "--algorithm", "des"};
        args.insert(args.end(), c.option.begin(), c.option.end());
        args.push_back(dir / "f");
        const std::string shown = c.option.empty() ? "" : c.option.back();
        const auto r = Cli(args, "");
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.err, "Varnock 1.03: " + c.expected + ".\n") << shown;
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"f"});
    }
    // An empty first line is a password the user gave: DES takes it.
    EXPECT_EQ(Cli({"crypt", "--algorithm", "des", dir / "f"}, "\n").status, 0);
}

// Ctrl-C at the prompt ends the program by the signal, nothing written, and the terminal
// echoes again.
TEST(CryptCli, CtrlCAtThePromptGivesTheEchoBack) {
    TempDir dir;
    WriteFile(dir / "f", "secret text");
    test::PtyProgram run({test::CliPath(), "crypt", "--algorithm", "twofish", dir / "f"});
    ASSERT_TRUE(run.WaitFor("Password: ")) << run.screen;
    EXPECT_FALSE(run.Echoing());
    run.Type("\x03");  // the terminal's interrupt character
    run.Finish();
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << run.status;
    EXPECT_TRUE(run.Echoing());
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"f"});
}

TEST(CryptCli, OnATerminalThePasswordIsHiddenAndAskedTwiceToEncrypt) {
    const std::string cli = test::CliPath();
    TempDir dir;
    WriteFile(dir / "f", "secret text");
    {
        test::PtyProgram run({cli, "crypt", "--algorithm", "twofish", dir / "f"});
        ASSERT_TRUE(run.WaitFor("Password: ")) << run.screen;
        run.Type("swordfish\n");
        ASSERT_TRUE(run.WaitFor("Repeat password: ")) << run.screen;
        run.Type("swordfisk\n");
        EXPECT_EQ(run.Finish(), 1);
        EXPECT_NE(run.screen.find("Passwords do not match."), std::string::npos) << run.screen;
        EXPECT_EQ(run.screen.find("swordfis"), std::string::npos) << run.screen;
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"f"});
    }
    {
        test::PtyProgram run({cli, "crypt", "--algorithm", "twofish", dir / "f"});
        ASSERT_TRUE(run.WaitFor("Password: "));
        run.Type("swordfish\n");
        ASSERT_TRUE(run.WaitFor("Repeat password: "));
        run.Type("swordfish\n");
        EXPECT_EQ(run.Finish(), 0) << run.screen;
        EXPECT_EQ(run.screen.find("swordfish"), std::string::npos) << run.screen;
    }
    {
        // Decrypting asks once.
        test::PtyProgram run({cli, "crypt", "--algorithm", "twofish", dir / "f.!!!"});
        ASSERT_TRUE(run.WaitFor("Password: "));
        run.Type("swordfish\n");
        EXPECT_EQ(run.Finish(), 0) << run.screen;
        EXPECT_EQ(run.screen.find("Repeat"), std::string::npos) << run.screen;
    }
    EXPECT_EQ(ReadExistingFile(dir / "f"), "secret text");
}

TEST(CryptCli, InterruptedDecryptLeavesNoFileBehind) {
    const std::string cli = test::CliPath();
    TempDir dir;
    TempDir keys;
    WriteFile(keys / "pw", "pw\n");
    // Large enough that the decryption is still running when the signal comes.
    WriteFile(dir / "big", std::string(256u << 20, 'x'));
    ASSERT_EQ(test::RunProcess({cli, "crypt", "--algorithm", "blowfish", "--password-file",
                                keys / "pw", dir / "big"},
                               "")
                  .status,
              0);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t child = fork();
        if (child == 0) {
            execl(cli.c_str(), cli.c_str(), "crypt", "--algorithm", "blowfish", "--password-file",
                  (keys / "pw").c_str(), (dir / "big.!!!").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Signal it once its target file is open.
        bool writing = false;
        for (int i = 0; i < 2000 && !writing; ++i) {
            std::error_code ignored;
            for (const auto& fd : std::filesystem::directory_iterator(
                     "/proc/" + std::to_string(child) + "/fd", ignored)) {
                const std::string target = std::filesystem::read_symlink(fd, ignored).string();
                if (target.rfind(dir.path() + "/", 0) == 0 &&
                    target.find("big.!!!") == std::string::npos)
                    writing = true;
            }
            if (!writing) usleep(1000);
        }
        kill(child, sig);
        int status = 0;
        waitpid(child, &status, 0);
        if (!writing) GTEST_SKIP() << "the decryption ended before it could be interrupted";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"big.!!!"}) << strsignal(sig);
    }
}

// A link in the list: encrypted and the link removed, and the file it leads to, still
// plaintext, is named; the command fails, so that a script does not take the secret as gone.
TEST(CryptCli, ALinkLeavesItsFileAsPlaintextAndSaysWhich) {
    TempDir dir;
    TempDir keys;
    WriteFile(keys / "pw", "pw\n");
    WriteFile(dir / "tgt", "the secret");
    ASSERT_EQ(symlink("tgt", (dir / "lnk").c_str()), 0);
    const auto r =
        Cli({"crypt", "--algorithm", "des", "--password-file", keys / "pw", dir / "lnk"}, "");
    EXPECT_EQ(r.status, 1);
    const std::string real = std::filesystem::canonical(dir / "tgt").string();
    EXPECT_EQ(r.err, "Warning: " + real + " was left as plaintext: only the link " + (dir / "lnk") +
                         " was removed\n");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"lnk.!!!", "tgt"}));
    EXPECT_EQ(ReadExistingFile(dir / "tgt"), "the secret");
}

// In a sticky folder another user's file may be written but not deleted: it is not
// overwritten either, and the command says why and that the encrypted copy was made.
TEST(CryptCli, ASourceThatCannotBeDeletedIsKeptWhole) {
    if (const std::string why = test::WhyNotAsNobody(); !why.empty()) GTEST_SKIP() << why;
    test::TempDir dir;  // on the disk, where /tmp is, like a shared folder
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    const std::string secret = dir / "secret";
    WriteFile(secret, "root's text, writable by all");
    ASSERT_EQ(chmod(secret.c_str(), 0666), 0);
    WriteFile(dir / "pw", "pw\n");
    ASSERT_EQ(chmod((dir / "pw").c_str(), 0644), 0);
    const test::ProcessResult r =
        test::RunProcess(test::AsNobody({test::CliPath(), "crypt", "--algorithm", "blowfish",
                                         "--password-file", dir / "pw", secret}),
                         "");
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "nobody cannot run the tool";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Varnock 1.03: Cannot delete file " + secret + ": Operation not permitted; '" +
                         secret + ".!!!' was made.\n");
    EXPECT_EQ(ReadExistingFile(secret), "root's text, writable by all");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"pw", "secret", "secret.!!!"}));
    std::filesystem::rename(secret + ".!!!", dir / "back.!!!");
    EXPECT_EQ(Cli({"crypt", "--algorithm", "blowfish", dir / "back.!!!"}, "pw\n").status, 0);
    EXPECT_EQ(ReadExistingFile(dir / "back"), "root's text, writable by all");
}

// Under a file size limit (ulimit -f) a write fails with EFBIG, reported like any failed
// write; the program is not ended by SIGXFSZ, and the source is kept.
TEST(CryptCli, AFileSizeLimitIsAWriteErrorNotASignal) {
    TempDir dir;
    TempDir keys;
    WriteFile(keys / "pw", "pw\n");
    const std::string text = RandomBytes(100000, 3);
    WriteFile(dir / "f", text);
    // The test runs with SIGXFSZ at its default, which the program inherits.
    ASSERT_EQ(signal(SIGXFSZ, SIG_DFL), SIG_DFL);
    const test::ProcessResult r =
        test::RunProcess({"/usr/bin/prlimit", "--fsize=20000", "--", test::CliPath(), "crypt",
                          "--algorithm", "twofish", "--password-file", keys / "pw", dir / "f"},
                         "");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Varnock 1.03: Twofish: Error writing output file '" + (dir / "f") +
                         ".!!!': File too large.\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"f"});
    EXPECT_EQ(ReadExistingFile(dir / "f"), text);
}

}  // namespace
}  // namespace varnock

namespace varnock {
namespace {

// The age format through the tool: keys from keygen, a password, --keep, and the options
// that belong to one format refused with the other.
TEST(CryptCli, AgeFormatWithKeysOrAPassword) {
    TempDir dir;
    TempDir keys;
    auto r = Cli({"keygen", "-o", keys / "id"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((keys / "id").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(r.err.starts_with("Public key: age1")) << r.err;
    const std::string recipient = r.err.substr(12, r.err.size() - 13);
    EXPECT_NE(ReadExistingFile(keys / "id").find("# public key: " + recipient + "\n"),
              std::string::npos);
    r = Cli({"keygen", "-o", keys / "id"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Varnock 1.03: Cannot write " + keys / "id" + ": the file exists.\n");

    const std::string text = RandomBytes(70000, 9);
    WriteFile(dir / "f", text);
    r = Cli({"crypt", "--format", "age", "-r", recipient, "--keep", dir / "f"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"f", "f.age"}));
    std::filesystem::remove(dir / "f");
    r = Cli({"crypt", "--format", "age", "-i", keys / "id", dir / "f.age"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadExistingFile(dir / "f"), text);
    std::filesystem::remove(dir / "f.age");

    WriteFile(keys / "pw", "open sesame\n");
    r = Cli({"crypt", "--format", "age", "--work-factor", "10", "--armor", "--password-file",
             keys / "pw", dir / "f"},
            "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"f.age"}));
    r = Cli({"crypt", "--format", "age", dir / "f.age"}, "not it\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Varnock 1.03: age: Wrong password.\n");
    r = Cli({"crypt", "--format", "age", "-i", keys / "id", dir / "f.age"}, "");
    EXPECT_EQ(r.err,
              "Varnock 1.03: age: The file is encrypted with a password, not to recipients.\n");
    r = Cli({"crypt", "--format", "age", dir / "f.age"}, "open sesame\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadExistingFile(dir / "f"), text);

    const struct {
        std::vector<std::string> args;
        const char* err;
    } usage[] = {
        {{"crypt", dir / "f"}, "--algorithm is required\n"},
        {{"crypt", "--algorithm", "des", "-i", keys / "id", dir / "f"},
         "--identity is for --format age\n"},
        {{"crypt", "--format", "age", "--algorithm", "des", dir / "f"},
         "--algorithm excludes --format\n"},
        {{"crypt", "--format", "age", "--work-factor", "23", dir / "f"}, "--work-factor: "},
    };
    for (const auto& u : usage) {
        r = Cli(u.args, "pw\n");
        EXPECT_EQ(r.status, 2) << u.err;
        EXPECT_TRUE(r.err.starts_with(u.err)) << r.err;
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"f", "f.age"}));
}

}  // namespace
}  // namespace varnock
