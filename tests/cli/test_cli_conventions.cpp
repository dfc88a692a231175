// varnock-cli as a Unix tool: mistyped commands, help, names on a terminal, failures a script
// can see, closed and full outputs, and Ctrl-C.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "support/pty_program.h"

namespace varnock {
namespace {

using test::CliPath;
using test::ProcessResult;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

ProcessResult Cli(const std::vector<std::string>& args, const std::string& input = "") {
    return test::RunCliInProcess(args, input);
}

TEST(CliConventions, MistypedCommandsAndOptionsAreNamed) {
    const std::string more = "\nRun with --help for more information.\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"scna", "/tmp"}, "unknown command 'scna'; did you mean 'scan'?"},
        {{"--store", "x.ini", "uplaod"}, "unknown command 'uplaod'; did you mean 'upload'?"},
        {{"profiles", "lsit"}, "unknown command 'profiles lsit'; did you mean 'profiles list'?"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"help", "shredd"}, "unknown command 'shredd'; did you mean 'shred'?"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--verison"}, "unknown option '--verison'; did you mean '--version'?"},
        {{"scan", "--mak", "*.txt", "/tmp"}, "unknown option '--mak'; did you mean '--mask'?"},
        {{"scan", "/tmp", "--stor=x"}, "unknown option '--stor'; did you mean '--store'?"},
        {{"shred", "--pases", "3", "f"}, "unknown option '--pases'; did you mean '--passes'?"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Cli(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.err, c.err + more);
        EXPECT_EQ(r.out, "");
    }
}

TEST(CliConventions, UsageAndHelp) {
    // Alone, or a group without its command: the usage, as a wrong command line.
    const ProcessResult alone = Cli({});
    EXPECT_EQ(alone.status, 2);
    EXPECT_NE(alone.err.find("Usage: varnock-cli [OPTIONS] SUBCOMMAND"), std::string::npos);
    const ProcessResult group = Cli({"profiles"});
    EXPECT_EQ(group.status, 2);
    EXPECT_NE(group.err.find("Usage: varnock-cli profiles [OPTIONS] SUBCOMMAND"),
              std::string::npos);

    // help COMMAND is COMMAND --help.
    const std::vector<std::vector<std::string>> commands = {{}, {"scan"}, {"profiles", "add"}};
    for (const auto& command : commands) {
        std::vector<std::string> help = {"help"};
        help.insert(help.end(), command.begin(), command.end());
        std::vector<std::string> flag = command;
        flag.emplace_back("--help");
        const ProcessResult a = Cli(help);
        const ProcessResult b = Cli(flag);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.out, b.out);
        EXPECT_NE(a.out.find("Usage: varnock-cli"), std::string::npos);
    }

    // The four names, not CLI11's mapping to numbers; --store where profiles are read; what
    // "--" and "-" mean where files are named.
    const std::string crypt = Cli({"crypt", "--help"}).out;
    EXPECT_NE(crypt.find("--algorithm NAME:{blowfish,des,rc6,twofish}"), std::string::npos)
        << crypt;
    EXPECT_NE(crypt.find("--format FORMAT:{bang,age}"), std::string::npos) << crypt;
    EXPECT_EQ(crypt.find("->"), std::string::npos) << crypt;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"upload", "--help"}, {"profiles", "--help"}, {"profiles", "add", "--help"}}) {
        EXPECT_NE(Cli(args).out.find("--store FILE, before or after the command"),
                  std::string::npos)
            << args[0];
    }
    for (const char* command : {"scan", "rename", "stamp", "shred", "crypt"}) {
        EXPECT_NE(Cli({command, "--help"}).out.find("After \"--\" every argument is a file name"),
                  std::string::npos)
            << command;
    }
}

// Each command's help, found from the lists of the helps themselves, says each paragraph once
// and fits the terminal's width: 80 columns, or fewer when COLUMNS says so.
TEST(CliConventions, NoHelpRepeatsAParagraphOrPassesTheWidth) {
    const char* columns = std::getenv("COLUMNS");
    const std::string saved = columns != nullptr ? columns : "";
    std::vector<std::vector<std::string>> pending = {{}};
    std::vector<std::string> seen;
    setenv("COLUMNS", "80", 1);
    while (!pending.empty()) {
        const std::vector<std::string> command = pending.back();
        pending.pop_back();
        std::string shown;
        for (const std::string& word : command) shown += (shown.empty() ? "" : " ") + word;
        seen.push_back(shown);
        std::vector<std::string> args = command;
        args.emplace_back("--help");
        const ProcessResult r = Cli(args);
        ASSERT_EQ(r.status, 0) << shown << '\n' << r.err;

        std::vector<std::string> paragraphs;
        for (std::size_t at = 0; at < r.out.size();) {
            std::size_t end = r.out.find("\n\n", at);
            if (end == std::string::npos) end = r.out.size();
            std::string paragraph = r.out.substr(at, end - at);
            while (!paragraph.empty() && paragraph.front() == '\n') paragraph.erase(0, 1);
            while (!paragraph.empty() && paragraph.back() == '\n') paragraph.pop_back();
            if (!paragraph.empty()) {
                EXPECT_EQ(std::count(paragraphs.begin(), paragraphs.end(), paragraph), 0)
                    << "varnock-cli " << shown << " --help repeats:\n"
                    << paragraph;
                paragraphs.push_back(paragraph);
            }
            at = end + 2;
        }

        // Nor a line of one, should a note be run on to another (a note's lines start at the
        // margin; a short end of a description's line may well come twice).
        std::istringstream text(r.out);
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) {
            EXPECT_LE(line.size(), 80u) << "varnock-cli " << shown << " --help: " << line;
            if (line.empty() || line.front() == ' ') continue;
            EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 0)
                << "varnock-cli " << shown << " --help repeats: " << line;
            lines.push_back(line);
        }

        setenv("COLUMNS", "60", 1);
        const ProcessResult narrow = Cli(args);
        setenv("COLUMNS", "80", 1);
        std::istringstream narrow_text(narrow.out);
        for (std::string line; std::getline(narrow_text, line);) {
            // Only a word longer than the room left stays whole.
            EXPECT_TRUE(line.size() <= 60 || line.find(' ', 31) == std::string::npos)
                << "varnock-cli " << shown << " --help at 60 columns: " << line;
        }

        const std::size_t list = r.out.find("\nSubcommands:\n");
        if (list == std::string::npos) continue;
        std::istringstream names(r.out.substr(list + 14));
        for (std::string line; std::getline(names, line) && !line.empty();) {
            if (line.size() > 2 && line[2] == ' ') continue;  // a description's next line
            std::vector<std::string> nested = command;
            nested.push_back(line.substr(2, line.find(' ', 2) - 2));
            pending.push_back(nested);
        }
    }
    for (const char* command :
         {"scan", "rename", "undo", "stamp", "shred", "crypt", "keygen", "upload", "profiles",
          "profiles list", "profiles show", "profiles add", "profiles edit", "profiles delete",
          "profiles migrate"}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), command), seen.end()) << command;
    }
    if (columns != nullptr) {
        setenv("COLUMNS", saved.c_str(), 1);
    } else {
        unsetenv("COLUMNS");
    }
}

TEST(CliConventions, ScanEndsPathsWithNulOnRequest) {
    TempDir dir;
    WriteFile(dir / "a\nb.txt", "");
    const ProcessResult r = Cli({"scan", "-0", dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dir / "a\nb.txt" + std::string(1, '\0'));
    EXPECT_EQ(Cli({"scan", "--null", dir.path()}).out, r.out);
}

// The window passes over them silently; the tool names each one and fails.
TEST(CliConventions, PathsLeftAsTheyWereAreNamed) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    WriteFile(dir / "stamped", "x");
    const ProcessResult stamp =
        Cli({"stamp", "--date", "2024-05-01", "--time", "1:00:00", "--scope", "creation-write",
             dir / "missing", dir / "stamped", dir / "folder"});
    EXPECT_EQ(stamp.status, 1);
    EXPECT_EQ(stamp.err, "Varnock 1.03: Cannot set the times of " + dir / "missing" +
                             ": No such file or directory.\n"
                             "Varnock 1.03: Cannot set the times of " +
                             dir / "folder" + ": Is a directory.\n");
    struct stat st {};
    ASSERT_EQ(stat((dir / "stamped").c_str(), &st), 0);
    EXPECT_LT(st.st_mtime, 1800000000);

    // The creation time alone is never set on Linux: every path says so.
    const ProcessResult creation = Cli({"stamp", "--date", "2024-05-01", "--time", "1:00:00",
                                        "--scope", "creation", dir / "stamped"});
    EXPECT_EQ(creation.status, 1);
    EXPECT_EQ(creation.err, "Varnock 1.03: Cannot set the times of " + dir / "stamped" +
                                ": Linux keeps no settable creation time.\n");

    WriteFile(dir / "shredded", "x");
    const ProcessResult shred =
        Cli({"shred", "--yes", dir / "missing", dir / "shredded", dir / "folder"});
    EXPECT_EQ(shred.status, 1);
    EXPECT_EQ(shred.err, "Varnock 1.03: Cannot delete file " + dir / "missing" +
                             ": No such file or directory.\n"
                             "Varnock 1.03: Cannot delete file " +
                             dir / "folder" + ": Is a directory.\n");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"folder", "stamped"}));
}

TEST(CliConventions, UploadToAProfileThatIsNotThere) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    WriteFile(dir / "ftpsettings.ini", "[Home]\r\nServer=127.0.0.1\r\n");
    const ProcessResult r =
        Cli({"--store", dir / "ftpsettings.ini", "upload", "--profile", "Work", dir / "f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Varnock 1.03: There is no profile named 'Work' in " +
                         dir / "ftpsettings.ini" + ".\n");
}

TEST(CliConventions, FullOutputIsAnError) {
    TempDir dir;
    WriteFile(dir / "f", "");
    WriteFile(dir / "ftpsettings.ini", "[Home]\r\nServer=127.0.0.1\r\n");
    for (const std::string& args : std::vector<std::string>{
             "scan " + test::Quote(dir.path()), "--version", "help",
             "--store " + test::Quote(dir / "ftpsettings.ini") + " profiles list"}) {
        const ProcessResult r = test::RunShell(test::Quote(CliPath()) + " " + args + " >/dev/full");
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err,
                  "Varnock 1.03: Cannot write to standard output: No space left on device.\n")
            << args;
    }
}

TEST(CliConventions, ClosedOutputEndsAListQuietlyButNoJob) {
    TempDir dir;
    TempDir logs;
    for (int i = 0; i < 20; ++i) WriteFile(dir / ("f" + std::to_string(i) + ".txt"), "x");

    const test::Ended scan =
        test::RunWithClosedOutput({CliPath(), "scan", dir.path()}, logs / "err");
    EXPECT_TRUE(WIFSIGNALED(scan.status) && WTERMSIG(scan.status) == SIGPIPE) << scan.status;
    EXPECT_EQ(scan.err, "");

    // The rename goes to its end, then says the output was lost.
    const test::Ended rename = test::RunWithClosedOutput(
        {CliPath(), "rename", dir.path(), "--method", "ext", "--text", "bak"}, logs / "err");
    ASSERT_TRUE(WIFEXITED(rename.status)) << rename.status;
    EXPECT_EQ(WEXITSTATUS(rename.status), 1);
    EXPECT_EQ(rename.err, "Varnock 1.03: Cannot write to standard output: Broken pipe.\n");
    for (const std::string& name : dir.Entries()) EXPECT_TRUE(name.ends_with(".bak")) << name;
    EXPECT_EQ(dir.Entries().size(), 20u);
}

TEST(CliConventions, OnATerminalNamesAreQuoted) {
    TempDir dir;
    WriteFile(dir / "esc\033[31mred", "");
    WriteFile(dir / "new\nline", "");
    WriteFile(dir / "it's plain", "");
    test::PtyProgram run({CliPath(), "scan", dir.path()});
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_NE(run.screen.find("$'" + dir / "esc\\033[31mred'\r\n"), std::string::npos)
        << run.screen;
    EXPECT_NE(run.screen.find("$'" + dir / "new\\nline'\r\n"), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find(dir / "it's plain\r\n"), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find('\033'), std::string::npos) << run.screen;
}

// A bar is drawn from 64 files on.
std::vector<std::string> ManyFiles(const TempDir& dir, std::size_t size) {
    std::vector<std::string> files;
    for (int i = 0; i < 64; ++i) {
        files.push_back(dir / ("f" + std::to_string(100 + i)));
        WriteFile(files.back(), std::string(size, 'x'));
    }
    return files;
}

TEST(CliConventions, TheBarSaysWhatRuns) {
    TempDir dir;
    TempDir keys;
    WriteFile(keys / "pw", "pw\n");
    std::vector<std::string> args = {CliPath(), "crypt",           "--algorithm",
                                     "des",     "--password-file", keys / "pw"};
    std::vector<std::string> files = ManyFiles(dir, 100);
    std::vector<std::string> encrypt = args;
    encrypt.insert(encrypt.end(), files.begin(), files.end());
    test::PtyProgram encrypting(encrypt);
    EXPECT_EQ(encrypting.Finish(), 0) << encrypting.screen;
    const std::size_t end = encrypting.screen.find(
        "\rEncrypting [##############################] 64/64 files, 6.2 KiB of 6.2 KiB, ");
    ASSERT_NE(end, std::string::npos) << encrypting.screen;
    EXPECT_EQ(encrypting.screen.find("/s\033[K\r\n", end),
              encrypting.screen.find("\033[K", end) - 2)
        << encrypting.screen;

    std::vector<std::string> decrypt = args;
    for (const std::string& file : files) decrypt.push_back(file + ".!!!");
    test::PtyProgram decrypting(decrypt);
    EXPECT_EQ(decrypting.Finish(), 0) << decrypting.screen;
    EXPECT_NE(decrypting.screen.find("\rDecrypting [##############################] 64/64 files, "),
              std::string::npos)
        << decrypting.screen;
    EXPECT_EQ(decrypting.screen.find("Encrypting"), std::string::npos) << decrypting.screen;
}

// One large file: once the job has run half a second the bar shows the bytes done of all,
// the rate and the time left, and its end; off a terminal nothing is drawn.
TEST(CliConventions, OneLargeFileShowsItsBytesAndTheTimeLeft) {
    TempDir dir;
    const std::string big(24 << 20, 'x');
    WriteFile(dir / "big", big);
    // Forty flushed passes: long enough to be drawn before its end on any disk.
    test::PtyProgram run({CliPath(), "shred", "-y", "--passes", "40", dir / "big"});
    EXPECT_EQ(run.Finish(), 0) << run.screen;
    EXPECT_NE(run.screen.find("\rShredding ["), std::string::npos) << run.screen;
    const std::size_t during = run.screen.find("] 0/1 files, ");
    ASSERT_NE(during, std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find(" of 24.0 MiB, ", during), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("/s, ", during), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find(" left\033[K", during), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("] 1/1 files, 24.0 MiB of 24.0 MiB, "), std::string::npos)
        << run.screen;
    EXPECT_TRUE(run.screen.ends_with("/s\033[K\r\n")) << run.screen;

    WriteFile(dir / "big", big);
    const ProcessResult piped =
        test::RunProcess({CliPath(), "shred", "-y", "--passes", "40", dir / "big"}, "");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

// Ctrl-C stops the job between files, ends the bar's line, says how far it got and ends the
// program by the signal; the files after it are untouched.
TEST(CliConventions, CtrlCStopsBetweenFilesAndEndsTheBarsLine) {
    TempDir dir;
    // A hundred flushed passes a file: long enough for the signal to come during the first.
    const std::vector<std::string> files = ManyFiles(dir, 256 << 10);
    std::vector<std::string> args = {CliPath(), "shred", "--yes", "--passes", "100"};
    args.insert(args.end(), files.begin(), files.end());
    test::PtyProgram run(args);
    ASSERT_TRUE(run.WaitFor("Shredding [")) << run.screen;
    run.Signal(SIGINT);
    run.Finish();
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.screen;
    EXPECT_EQ(WTERMSIG(run.status), SIGINT);
    // The bar's line ends, then the last line says how far the job got.
    const std::size_t cancelled = run.screen.rfind("\033[K\r\nVarnock 1.03: Cancelled after ");
    ASSERT_NE(cancelled, std::string::npos) << run.screen;
    std::size_t done = 64;
    ASSERT_EQ(std::sscanf(run.screen.c_str() + cancelled,
                          "\033[K\r\nVarnock 1.03: Cancelled after %zu of 64 files.", &done),
              1)
        << run.screen;
    EXPECT_TRUE(run.screen.ends_with(" of 64 files.\r\n")) << run.screen;
    ASSERT_LT(done, 64u);
    const std::vector<std::string> left = dir.Entries();
    ASSERT_EQ(left.size(), 64 - done);
    for (std::size_t i = done; i < files.size(); ++i) {
        EXPECT_EQ(ReadFile(files[i]), std::string(256 << 10, 'x')) << files[i];
    }
}

// A signal during the last file: the job finishes it, then says so and ends by the signal,
// so that a script can tell it from a job stopped half-way.
TEST(CliConventions, ASignalDuringTheLastFileSaysAllWasDone) {
    TempDir dir;
    // Only the second file is ever opened (an empty one is only removed), and it takes long
    // enough for the signal to come while it is written.
    WriteFile(dir / "empty", "");
    WriteFile(dir / "large", std::string(16u << 20, 'x'));
    const std::string cli = CliPath();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        execl(cli.c_str(), cli.c_str(), "shred", "--yes", "--passes", "30", (dir / "empty").c_str(),
              (dir / "large").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bool writing = false;
    for (int i = 0; i < 5000 && !writing; ++i) {
        std::error_code ignored;
        for (const auto& fd : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(child) + "/fd", ignored)) {
            const std::string target = std::filesystem::read_symlink(fd, ignored).string();
            if (target.starts_with(dir.path() + "/.varnock-") || target == dir / "large") {
                writing = true;
            }
        }
        if (!writing) usleep(1000);
    }
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    if (!writing) GTEST_SKIP() << "the shred ended before it could be interrupted";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(ReadFile(dir / "err"), "Varnock 1.03: Done 2 of 2 files.\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"err"});
}

}  // namespace
}  // namespace varnock
