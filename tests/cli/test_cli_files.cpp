// varnock-cli scan, rename, stamp and shred: exit statuses and the texts on standard error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "support/file_times.h"
#include "support/time_zone.h"
#include "varnock/version.h"

namespace varnock {
namespace {

using test::CliPath;
using test::Exists;
using test::ProcessResult;
using test::Quote;
using test::ReadFile;
using test::RunShell;
using test::TempDir;
using test::WriteFile;

// Runs the tool in this process with the given arguments and standard input. The default input is
// empty, so a prompt that reads standard input meets end of input straight away.
ProcessResult Cli(const std::vector<std::string>& args, const std::string& input = "") {
    return test::RunCliInProcess(args, input);
}

// The real program through the shell, for what needs a process of its own.
ProcessResult CliProcess(const std::string& args, const std::string& input = "",
                         const std::string& prefix = "") {
    // Only the program path is quoted here. The arguments go into the shell line as written, so
    // callers quote each path themselves with Quote. A non-empty prefix comes before the program,
    // as the runs with AsNobodyShellPrefix use it.
    return RunShell(prefix + Quote(CliPath()) + " " + args, input);
}

// The mask "*.TXT" matches both lowercase names, so matching ignores case. The 0xFF byte comes out
// unchanged in the path. "A…" is printed before "b…" here.
TEST(CliFiles, ScanPrintsRawPathsOneALine) {
    TempDir dir;
    WriteFile(dir / "b.txt", "");
    WriteFile(dir / "A\xFF.txt", "");
    const ProcessResult r = Cli({"scan", dir.path(), "--mask", "*.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir / "A\xFF.txt\n" + (dir / "b.txt\n"));

    // A missing folder is a runtime failure with status 1. A scan with no folder at all is a usage
    // error with status 2.
    const ProcessResult missing = Cli({"scan", dir / "missing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Directory Error: Chosen directory does not exist.\n");
    EXPECT_EQ(Cli({"scan"}).status, 2);
}

TEST(CliFiles, RenameMessagesAndStatuses) {
    TempDir dir;
    WriteFile(dir / "report.txt", "r");
    WriteFile(dir / "report.bak", "keep");
    WriteFile(dir / "notes.txt", "n");

    // Run in this order over the same folder: each row sees what the rows before it did.
    struct Run {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const std::vector<Run> runs = {
        {{"rename", dir.path(), "--method", "ext", "--text", "bak", "--mask", "*.txt"},
         1,
         "Files found: 2\n",
         "Warning: Could not rename 1 file(s). They may be in use or missing.\n"},
        {{"rename", dir.path(), "--method", "prefix", "--text", "x", "--mask", "*.zip"},
         0,
         "Files found: 0\n",
         "File Search: No matching files found.\n"},
        {{"rename", dir / "missing", "--method", "ext", "--text", "x"},
         1,
         "",
         "Directory Error: Chosen directory does not exist.\n"},
        {{"rename", dir.path(), "--method", "suffix", "--text", "_v2", "--mask", "notes.*"},
         0,
         "Files found: 1\n",
         ""},
        {{"rename", dir.path(), "--method", "prefix", "--text", "../", "--mask", "notes*"},
         1,
         "",
         "Warning: '../' cannot be part of a file name.\n"},
    };
    for (const Run& run : runs) {
        const ProcessResult r = Cli(run.args);
        EXPECT_EQ(r.status, run.status) << run.args[2] << " " << run.args[4];
        EXPECT_EQ(r.out, run.out) << run.args[2] << " " << run.args[4];
        EXPECT_EQ(r.err, run.err) << run.args[2] << " " << run.args[4];
    }
    // This is the end state of the rows above: report.txt stayed because its rename was refused,
    // and report.bak kept its contents.
    EXPECT_EQ(dir.Entries(),
              (std::vector<std::string>{"notes_v2.bak", "report.bak", "report.txt"}));
    EXPECT_EQ(ReadFile(dir / "report.bak"), "keep");
    EXPECT_EQ(ReadFile(dir / "notes_v2.bak"), "n");

    // An unknown method, or ext without --text, is a usage error with status 2, not a runtime
    // failure with status 1.
    EXPECT_EQ(Cli({"rename", dir.path(), "--method", "upper", "--text", "x"}).status, 2);
    EXPECT_EQ(Cli({"rename", dir.path(), "--method", "ext"}).status, 2);
}

TEST(CliFiles, StampRefusesABadTimeAndABadDate) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    // An hour of 24 gets past the argument check and fails later with status 1. Feb 30, and the
    // scope "write" on its own, are refused as usage with status 2.
    const ProcessResult bad = Cli({"stamp", "--date", "2024-05-01", "--time", "24:00:00", "--scope",
                                   "creation-write", dir / "f"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Varnock 1.03: '24:00:00' is not a valid time.\n");
    EXPECT_EQ(Cli({"stamp", "--date", "2024-02-30", "--time", "1:00:00", "--scope", "creation",
                   dir / "f"})
                  .status,
              2);
    EXPECT_EQ(
        Cli({"stamp", "--date", "2024-05-01", "--time", "1:00:00", "--scope", "write", dir / "f"})
            .status,
        2);

    // With UTC fixed, 2024-05-01 is 1714521600. Adding 14*3600 + 30*60 + 15 gives the 1714573815
    // checked below.
    const test::ScopedTimeZone utc("UTC");
    // The paths are handled in turn. f is stamped even though the later path is missing, and that
    // missing path alone makes the status 1.
    const ProcessResult ok = Cli({"stamp", "--date", "2024-05-01", "--time", "14:30:15", "--scope",
                                  "creation-write", dir / "f", dir / "gone"});
    // The file is done; the missing path is named and fails the command.
    EXPECT_EQ(ok.status, 1);
    EXPECT_EQ(ok.err, "Varnock 1.03: Cannot set the times of " + dir / "gone" +
                          ": No such file or directory.\n");
    struct stat st {};
    ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1714573815);

    // A fresh program reads the hour that the end of summer time repeats as its first
    // occurrence, as a long-running one does.
    const ProcessResult repeated = test::RunProcess(
        {"/usr/bin/env", "TZ=Europe/Berlin", CliPath(), "stamp", "--date", "2024-10-27", "--time",
         "2:30:00", "--scope", "creation-write", dir / "f"},
        "");
    // env sets TZ only for the child, so the test's own zone is left alone. In Berlin, 02:30
    // happens twice on 2024-10-27. The first time is summer time at UTC+2, which gives 00:30 UTC.
    EXPECT_EQ(repeated.status, 0) << repeated.err;
    ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1729989000);  // 00:30 UTC, 02:30 summer time
}

// Names from find -print0 through a pipe, or from a list file, after those given; a list read
// from standard input that a password or the question also needs is refused before anything
// is done.
TEST(CliFiles, FilesFromAListOrAPipe) {
    // "a\nb" holds a newline and "c\xff" a byte that is not UTF-8. Only NUL-separated lists (-0)
    // keep such names whole.
    TempDir dir;
    const std::vector<std::string> names = {"a\nb", "c\xff", "plain"};
    for (const std::string& name : names) WriteFile(dir / name, "x");
    // The folder and the tool's path are passed as $1 and $2, with "sh" as $0, so the shell never
    // reads them as command text. TZ=UTC applies only to the tool after the pipe.
    const auto piped = [&](const std::string& command) {
        return test::RunProcess(
            {"/bin/sh", "-c", "find \"$1\" -type f -print0 | TZ=UTC \"$2\" " + command, "sh",
             dir.path(), CliPath()},
            "");
    };

    const ProcessResult stamped =
        piped("stamp --date 2001-02-03 --time 4:05:06 --scope creation-write --files-from - -0");
    EXPECT_EQ(stamped.status, 0) << stamped.err;
    for (const std::string& name : names) {
        struct stat st {};
        ASSERT_EQ(stat((dir / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mtim.tv_sec, 981173106) << name;  // 2001-02-03 04:05:06 UTC
    }

    // Without -y, shred needs standard input for its question. Without --password-file, crypt
    // needs it for the password. So a list on "-" is refused with status 2, and the listing at 485
    // shows nothing was touched.
    for (const std::string& refused :
         {std::string("shred --files-from - -0"), std::string("crypt --algorithm des -0 "
                                                              "--files-from -")}) {
        const ProcessResult r = piped(refused);
        EXPECT_EQ(r.status, 2) << refused;
        EXPECT_NE(r.err.find("standard input cannot also carry"), std::string::npos) << r.err;
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>({"a\nb", "c\xff", "plain"}));

    // The list holds one name and then an empty line. The run still succeeds, and the name given
    // on the command line is encrypted as well.
    WriteFile(dir / "list", dir / "plain" + "\n\n");
    WriteFile(dir / "pw", "secret\n");
    const ProcessResult encrypted = Cli({"crypt", "--algorithm", "des", "--password-file",
                                         dir / "pw", "--files-from", dir / "list", dir / "c\xff"});
    EXPECT_EQ(encrypted.status, 0) << encrypted.err;
    EXPECT_TRUE(Exists(dir / "plain.!!!"));
    EXPECT_TRUE(Exists(dir / "c\xff.!!!"));

    // With -y, standard input is free for the list. find names every file in the folder, including
    // list, pw and the .!!! files, so the folder ends empty.
    const ProcessResult shredded = piped("shred -y --files-from - -0");  // all find lists
    EXPECT_EQ(shredded.status, 0) << shredded.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>());

    // A list file that cannot be read is a runtime failure with status 1. -0 without --files-from
    // is usage, status 2.
    EXPECT_EQ(Cli({"shred", "-y", "--files-from", dir / "missing-list"}).status, 1);
    EXPECT_EQ(Cli({"shred", "-y", "-0", dir / "x"}).status, 2);  // -0 is for --files-from
}

// --verbose says each file acted on, --quiet nothing but errors; not both.
TEST(CliFiles, VerboseNamesEachFileAndQuietOnlyErrors) {
    TempDir dir;
    WriteFile(dir / "a", "alpha");
    WriteFile(dir / "b c", "beta");
    WriteFile(dir / "pw", "pw\n");
    const std::string a = dir / "a";
    const std::string bc = dir / "b c";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The rows run in order over the same files. They encrypt a and "b c", decrypt a, stamp a, and
    // rename "b c.!!!" to a .x extension. undo then puts that name back, which is why the last row
    // can shred bc + ".!!!". -v works both before and after the command word.
    const Case cases[] = {
        {{"-v", "crypt", "--algorithm", "des", "--password-file", dir / "pw", a, bc},
         "encrypted " + a + " -> " + a + ".!!!\nencrypted " + bc + " -> " + bc + ".!!!\n"},
        {{"crypt", "--verbose", "--algorithm", "des", "--password-file", dir / "pw", a + ".!!!"},
         "decrypted " + a + ".!!! -> " + a + "\n"},
        {{"stamp", "-v", "--date", "2020-01-01", "--time", "1:00:00", "--scope", "creation-write",
          a},
         "stamped " + a + "\n"},
        {{"rename", "-q", dir.path(), "--mask", "*.!!!", "--method", "ext", "--text", "x"}, ""},
        {{"undo", "--quiet"}, ""},
        {{"-v", "shred", "-y", a, bc + ".!!!"}, "shredded " + a + "\nshredded " + bc + ".!!!\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Cli(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << ' ' << c.args[1] << '\n' << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0] << ' ' << c.args[1];
        EXPECT_EQ(r.err, "") << c.args[0] << ' ' << c.args[1];
    }
    // a was shredded in the last row, so it is written again. That way the quiet run has one real
    // file and one missing one. The error still shows under -q, and nothing goes to standard
    // output.
    WriteFile(a, "alpha");
    const ProcessResult quiet = Cli({"shred", "-q", "-y", a, dir / "gone"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "Varnock 1.03: Cannot delete file " + dir / "gone" +
                             ": No such file or directory.\n");
    // -q and -v together are refused as usage, status 2.
    EXPECT_EQ(Cli({"-q", "-v", "shred", "-y", a}).status, 2);
}

TEST(CliFiles, ShredAsksFirstAndNoAnswerIsNo) {
    TempDir dir;
    WriteFile(dir / "a", "secret");
    WriteFile(dir / "b", "secret");
    const std::vector<std::string> files = {dir / "a", dir / "b"};
    auto shred = [&files](std::vector<std::string> args) {
        args.insert(args.begin(), "shred");
        args.insert(args.end(), files.begin(), files.end());
        return args;
    };

    // With no input, the answer counts as no: status 1, and both files stay. Both here and with an
    // empty line, standard error holds the question followed by a newline. The wording changes for
    // one file against several.
    const ProcessResult eof = Cli(shred({}));
    EXPECT_EQ(eof.status, 1);
    EXPECT_EQ(eof.err,
              "Confirm Shreddings: Are you sure you want to shred these 2 files? [y/N] \n");
    EXPECT_TRUE(Exists(dir / "a"));
    const ProcessResult one = Cli({"shred", dir / "a"}, "\n");
    EXPECT_EQ(one.err, "Confirm Shreddings: Are you sure you want to shred this file? [y/N] \n");
    EXPECT_TRUE(Exists(dir / "a"));

    EXPECT_EQ(Cli(shred({}), "n\n").status, 1);
    EXPECT_TRUE(Exists(dir / "a"));

    // "Yes", in mixed case and as a whole word, is taken as yes. --passes 3 is accepted, and both
    // files go.
    const ProcessResult yes = Cli(shred({"--passes", "3"}), "Yes\n");
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_FALSE(Exists(dir / "a"));
    EXPECT_FALSE(Exists(dir / "b"));

    WriteFile(dir / "c", "secret");
    EXPECT_EQ(Cli({"shred", "-y", dir / "c"}).status, 0);
    EXPECT_FALSE(Exists(dir / "c"));

    // Zero passes, and shred with no files, are usage errors with status 2.
    EXPECT_EQ(Cli({"shred", "--yes", "--passes", "0", dir / "x"}).status, 2);
    EXPECT_EQ(Cli({"shred", "--yes"}).status, 2);
}

// What a script sees: the exit statuses and texts through the real program.
TEST(CliFiles, ExitStatusesOfTheProgram) {
    TempDir dir;
    WriteFile(dir / "a.txt", "");
    // Through a real shell, so the statuses are the process's own exit codes, as a script would
    // see them.
    const ProcessResult ok = CliProcess("scan " + Quote(dir.path()));
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, dir / "a.txt\n");

    const ProcessResult missing = CliProcess("scan " + Quote(dir / "missing"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Directory Error: Chosen directory does not exist.\n");

    const ProcessResult usage = CliProcess("scan");
    EXPECT_EQ(usage.status, 2);
}

// Before or after a command, --version prints the name and version the window shows, and
// runs nothing.
TEST(CliFiles, VersionPrintsNameAndVersion) {
    const std::string title(kAppTitle);
    // After a command word, --version still only prints. missing.txt is never shredded, which the
    // empty standard error and the status 0 show.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"shred", "--version", "missing.txt"}}) {
        const ProcessResult result = Cli(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, title + "\n");
        EXPECT_EQ(result.err, "");
    }
}

// As an unprivileged user a root-owned file cannot be opened for writing: the job stops at
// that row with the message, the file stays as it was and later rows are left alone.
TEST(CliFiles, ShredStopsAtAFileThatCannotBeOpened) {
    // A non-empty reason means the run as another user cannot be set up here, and the test is
    // skipped.
    if (const std::string why = test::WhyNotAsNobody(); !why.empty()) GTEST_SKIP() << why;
    const std::string nobody = test::AsNobodyShellPrefix();
    TempDir dir;
    // A folder open to all lets the other user delete its entries.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    WriteFile(dir / "first", "1111");
    WriteFile(dir / "locked", "root's");
    WriteFile(dir / "third", "3333");
    // first and third are given to uid and gid 65534. locked keeps the test's owner with 0644, so
    // it can be read but not opened for writing by that user. first is shredded, the job stops at
    // locked, and third is never reached.
    ASSERT_EQ(chown((dir / "first").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((dir / "third").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0644), 0);
    const ProcessResult r = CliProcess("shred --yes " + Quote(dir / "first") + " " +
                                           Quote(dir / "locked") + " " + Quote(dir / "third"),
                                       "", nobody);
    // 126 and 127 are the shell's statuses for a program it could not run, so the test skips
    // rather than fails.
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "nobody cannot run " << CliPath();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Varnock 1.03: Cannot open file " + (dir / "locked") + ": Permission denied.\n");
    EXPECT_FALSE(Exists(dir / "first"));
    EXPECT_EQ(ReadFile(dir / "locked"), "root's");
    EXPECT_EQ(ReadFile(dir / "third"), "3333");
}

// A folder the user may not read is skipped without a message; a read-only file keeps its
// times, and is named.
TEST(CliFiles, UnreadableFolderIsSkippedAndReadOnlyFileNamed) {
    if (const std::string why = test::WhyNotAsNobody(); !why.empty()) GTEST_SKIP() << why;
    const std::string nobody = test::AsNobodyShellPrefix();
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // closed is 0700, so the other user cannot list it. It is left out with no message and status
    // 0, while open/seen.txt is found.
    ASSERT_EQ(mkdir((dir / "closed").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "open").c_str(), 0755), 0);
    WriteFile(dir / "closed/hidden.txt", "");
    WriteFile(dir / "open/seen.txt", "");
    WriteFile(dir / "top.txt", "");
    const ProcessResult scan = CliProcess("scan --recursive " + Quote(dir.path()), "", nobody);
    if (scan.status == 126 || scan.status == 127) GTEST_SKIP() << "nobody cannot run the tool";
    EXPECT_EQ(scan.status, 0);
    EXPECT_EQ(scan.err, "");
    EXPECT_EQ(scan.out, dir / "top.txt\n" + (dir / "open/seen.txt\n"));

    // The checks below expect write time 1100000000 and access time 1000000000 after SetTimes. A
    // refused stamp must leave both as they were.
    ASSERT_TRUE(test::SetTimes(dir / "top.txt"));
    const ProcessResult stamp = CliProcess(
        "stamp --date 2024-05-01 --time 1:00:00 --scope "
        "creation-write-access " +
            Quote(dir / "top.txt"),
        "", nobody);
    // The file belongs to the test's user, not the one running the tool, so setting given times
    // fails with Permission denied.
    EXPECT_EQ(stamp.status, 1);
    EXPECT_EQ(stamp.err, "Varnock 1.03: Cannot set the times of " + dir / "top.txt" +
                             ": Permission denied.\n");
    struct stat st {};
    ASSERT_EQ(stat((dir / "top.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}

// The tool says when the time asked for does not exist on that day, and what it set; and a
// date the file system cannot keep leaves the file's times and names the path.
TEST(CliFiles, StampSaysWhatItSetAndWhatItCouldNot) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    {
        // In Berlin the clocks jump from 02:00 to 03:00 on 2024-03-31. The tool sets 03:30 summer
        // time, which is 01:30 UTC. It reports this on standard error without the program prefix,
        // and the status stays 0.
        const test::ScopedTimeZone berlin("Europe/Berlin");
        const ProcessResult r = Cli({"stamp", "--date", "2024-03-31", "--time", "2:30:00",
                                     "--scope", "creation-write", dir / "f"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "2:30:00 does not exist on 2024-03-31 in Europe/Berlin; set 03:30:00\n");
        struct stat st {};
        ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1711848600);  // 01:30 UTC, 03:30 summer time
    }
    struct statfs fs {};
    // The out-of-range dates below are only rejected by ext4, so any other file system skips the
    // rest.
    if (statfs(dir.path().c_str(), &fs) != 0 || fs.f_type != EXT4_SUPER_MAGIC)
        GTEST_SKIP() << dir.path() << " is not on ext4, which keeps no date before 1901";
    ASSERT_TRUE(test::SetTimes(dir / "f"));
    const test::ScopedTimeZone utc("UTC");
    // Both dates lie outside what the file system keeps. Each gives status 1 with the path named.
    // The write and access times stay at what SetTimes left.
    for (const char* date : {"1600-01-01", "9999-12-31"}) {
        const ProcessResult r = Cli({"stamp", "--date", date, "--time", "0:00:00", "--scope",
                                     "creation-write-access", dir / "f"});
        EXPECT_EQ(r.status, 1) << date;
        EXPECT_EQ(r.err, "Varnock 1.03: Cannot set the times of " + (dir / "f") +
                             ": The file system cannot keep this date.\n")
            << date;
        EXPECT_EQ(test::TimesOf(dir / "f").write.tv_sec, 1100000000) << date;
        EXPECT_EQ(test::TimesOf(dir / "f").access.tv_sec, 1000000000) << date;
    }
}

}  // namespace
}  // namespace varnock
