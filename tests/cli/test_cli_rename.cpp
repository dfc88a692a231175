// varnock-cli rename --dry-run and undo, over the journal every run writes.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_util.h"
#include "support/file_size_limit.h"
#include "support/file_times.h"
#include "support/state_home.h"

namespace varnock {
namespace {

using test::ProcessResult;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using Names = std::vector<std::string>;

ProcessResult Cli(const std::vector<std::string>& args) {
    return test::RunCliInProcess(args);
}

// Every name below folder, relative, sorted.
Names Tree(const std::string& folder) {
    Names names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(std::filesystem::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class RenameUndoTest : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::remove_all(test::JournalFolder()); }
    TempDir dir;
};

// The plan is printed with the reason for each file that would fail, and nothing changes:
// not a name, not a time.
TEST_F(RenameUndoTest, DryRunPrintsThePlanAndTouchesNothing) {
    WriteFile(dir / "report.txt", "r");
    WriteFile(dir / "report.bak", "keep");
    WriteFile(dir / "notes.txt", "n");
    for (const std::string& name : Tree(dir.path())) ASSERT_TRUE(test::SetTimes(dir / name));
    const ProcessResult r = Cli({"rename", dir.path(), "--method", "ext", "--text", "bak", "--mask",
                                 "*.txt;*.txt", "--dry-run"});
    EXPECT_EQ(r.status, 0);  // the plan was made, whatever it says
    EXPECT_EQ(r.out, dir / "notes.txt -> " + dir / "notes.bak\n" + dir / "report.txt -> " +
                         dir / "report.bak [target exists]\n" + dir / "notes.txt -> " +
                         dir / "notes.bak [two files to one name]\n" + dir / "report.txt -> " +
                         dir / "report.bak [target exists]\n" +
                         "Files found: 4; would rename 1, would fail 3\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Tree(dir.path()), (Names{"notes.txt", "report.bak", "report.txt"}));
    for (const std::string& name : Tree(dir.path()))
        EXPECT_EQ(test::TimesOf(dir / name).write.tv_sec, 1100000000) << name;
    EXPECT_FALSE(std::filesystem::exists(test::JournalFolder()));
}

// A run, then undo, gives every name back, also names that are not UTF-8 and names in
// sub-folders; a second undo finds nothing.
TEST_F(RenameUndoTest, UndoRestoresEveryName) {
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    const Names before = {"a.txt", "caf\xE9\xFF.txt", "sub", "sub/deep.txt"};
    for (const std::string& name : before) {
        if (name != "sub") WriteFile(dir / name, name);
    }
    ASSERT_EQ(Cli({"rename", dir.path(), "--method", "suffix", "--text", "_v2", "--mask", "*.txt",
                   "--recursive"})
                  .status,
              0);
    EXPECT_EQ(Tree(dir.path()),
              (Names{"a_v2.txt", "caf\xE9\xFF_v2.txt", "sub", "sub/deep_v2.txt"}));

    const ProcessResult preview = Cli({"undo", "--dry-run"});
    EXPECT_EQ(preview.status, 0);
    EXPECT_EQ(preview.out.substr(preview.out.rfind('\n', preview.out.size() - 2) + 1),
              "Would rename back 3 of 3 files\n");
    EXPECT_EQ(Tree(dir.path()),
              (Names{"a_v2.txt", "caf\xE9\xFF_v2.txt", "sub", "sub/deep_v2.txt"}));

    const ProcessResult undo = Cli({"undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(Tree(dir.path()), before);
    for (const std::string& name : before) {
        if (name != "sub") {
            EXPECT_EQ(ReadFile(dir / name), name);
        }
    }
    const ProcessResult again = Cli({"undo"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "Undo: Nothing to undo.\n");
}

// A file that took an old name since the run keeps it: that rename stays, is reported, and
// the others are undone.
TEST_F(RenameUndoTest, UndoNeverReplacesAFileThatAppeared) {
    WriteFile(dir / "a.txt", "a");
    WriteFile(dir / "b.txt", "b");
    ASSERT_EQ(Cli({"rename", dir.path(), "--method", "ext", "--text", "bak"}).status, 0);
    WriteFile(dir / "a.txt", "new a");
    const ProcessResult undo = Cli({"undo"});
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.err, "Could not undo " + dir / "a.bak -> " + dir / "a.txt: old name taken\n");
    EXPECT_EQ(undo.out, dir / "b.bak -> " + dir / "b.txt\nRenamed back 1 of 2 files\n");
    EXPECT_EQ(Tree(dir.path()), (Names{"a.bak", "a.txt", "b.txt"}));
    EXPECT_EQ(ReadFile(dir / "a.txt"), "new a");
    EXPECT_EQ(ReadFile(dir / "a.bak"), "a");
}

// A run killed part-way leaves a journal of what it did: undo renames exactly those back.
TEST_F(RenameUndoTest, UndoAfterARunKilledPartWay) {
    constexpr int kFiles = 20000;
    for (int i = 0; i < kFiles; ++i) WriteFile(dir / ("f" + std::to_string(i)), "");
    const std::string cli = test::CliPath();
    const char* argv[] = {cli.c_str(), "rename", dir.path().c_str(), "--method", "prefix", "--text",
                          "x",         nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ),
              0);
    // Killed once a good part is renamed; the journal is written as it goes.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t renamed = 0;
    while (std::chrono::steady_clock::now() < give_up) {
        renamed = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            renamed += e.path().filename().string()[0] == 'x';
        if (renamed >= 2000) break;
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const Names after_kill = Tree(dir.path());
    const auto renamed_now = static_cast<std::size_t>(std::count_if(
        after_kill.begin(), after_kill.end(), [](const std::string& n) { return n[0] == 'x'; }));
    if (WIFEXITED(status)) GTEST_SKIP() << "the run ended before it could be killed";
    ASSERT_GE(renamed_now, 2000u);

    const ProcessResult undo = Cli({"undo"});
    EXPECT_EQ(undo.status, 0) << undo.err.substr(0, 500);
    // The summary counts the journal's renames: those made, and at most one written down
    // just before the kill and never made.
    const std::string summary = undo.out.substr(undo.out.rfind('\n', undo.out.size() - 2) + 1);
    EXPECT_EQ(summary.rfind("Renamed back " + std::to_string(renamed_now) + " of ", 0), 0u)
        << summary;
    const Names after_undo = Tree(dir.path());
    EXPECT_EQ(after_undo.size(), static_cast<std::size_t>(kFiles));
    EXPECT_TRUE(std::none_of(after_undo.begin(), after_undo.end(),
                             [](const std::string& n) { return n[0] == 'x'; }));
}

// The journal folder's only journal (a test makes one run before it).
std::string OnlyJournal() {
    std::vector<std::string> journals;
    for (const auto& e : std::filesystem::directory_iterator(test::JournalFolder())) {
        if (e.path().filename().string().rfind("run-", 0) == 0) journals.push_back(e.path());
    }
    return journals.size() == 1 ? journals[0] : "";
}

// The tool as a process of its own, so that a journal that would hold it (a FIFO) fails the
// test instead of hanging it; XDG_STATE_HOME is the test program's own.
ProcessResult CliProcess(const std::vector<std::string>& args, const std::string& prefix = "") {
    std::string command = prefix + test::Quote(test::CliPath());
    for (const std::string& arg : args) command += " " + test::Quote(arg);
    return test::RunProcess({"/bin/sh", "-c", command}, "", std::chrono::seconds(20));
}

// A file that took a renamed file's new name since the run is not the one the run renamed:
// undo leaves it where it is, says so, and renames the others back.
TEST_F(RenameUndoTest, UndoRenamesBackOnlyTheFilesTheRunRenamed) {
    const struct {
        const char* what;
        void (*replace)(const std::string& path);
    } cases[] = {
        {"another file", [](const std::string& p) { WriteFile(p, "other"); }},
        {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
        {"a link", [](const std::string& p) { ASSERT_EQ(symlink("/etc/passwd", p.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        for (const bool moved : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (moved ? ", the file moved away" : ", removed"));
            std::filesystem::remove_all(test::JournalFolder());
            TempDir d;
            WriteFile(d / "g.txt", "g");
            WriteFile(d / "h.txt", "h");
            ASSERT_EQ(Cli({"rename", d.path(), "--method", "ext", "--text", "log"}).status, 0);
            // Removed, the file's inode is free for the newcomer to take.
            if (moved) {
                ASSERT_EQ(rename((d / "g.log").c_str(), (dir / "g.log").c_str()), 0);
            } else {
                ASSERT_EQ(unlink((d / "g.log").c_str()), 0);
            }
            c.replace(d / "g.log");
            const ProcessResult undo = Cli({"undo"});
            EXPECT_EQ(undo.status, 1);
            EXPECT_EQ(undo.err,
                      "Could not undo " + d / "g.log -> " + d / "g.txt: not the renamed file\n");
            EXPECT_EQ(undo.out, d / "h.log -> " + d / "h.txt\nRenamed back 1 of 2 files\n");
            EXPECT_EQ(d.Entries(), (Names{"g.log", "h.txt"}));
            std::filesystem::remove_all(dir / "g.log");
        }
    }
}

// An undo that could not rename everything back keeps the rest for the next undo, which
// tries only those; "Nothing to undo." once none is left.
TEST_F(RenameUndoTest, AnUndoThatPartlyFailedIsRetried) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(dir / name, name);
    ASSERT_EQ(Cli({"rename", dir.path(), "--method", "ext", "--text", "bak"}).status, 0);
    WriteFile(dir / "b.txt", "in the way");
    const ProcessResult first = Cli({"undo"});
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.out, dir / "c.bak -> " + dir / "c.txt\n" + dir / "a.bak -> " +
                             dir / "a.txt\nRenamed back 2 of 3 files\n");

    ASSERT_EQ(unlink((dir / "b.txt").c_str()), 0);
    const ProcessResult second = Cli({"undo"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, dir / "b.bak -> " + dir / "b.txt\nRenamed back 1 of 1 files\n");
    EXPECT_EQ(Tree(dir.path()), (Names{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(ReadFile(dir / "b.txt"), "b.txt");
    EXPECT_EQ(Cli({"undo"}).err, "Undo: Nothing to undo.\n");
}

// The same run made twice by mistake: the second renames nothing and leaves no journal, so
// undo still reverts the first.
TEST_F(RenameUndoTest, ARunThatRenamedNothingLeavesTheLastRunUndoable) {
    WriteFile(dir / "a.txt", "a");
    WriteFile(dir / "b.txt", "b");
    const std::vector<std::string> run = {"rename", dir.path(), "--method", "ext", "--text", "bak"};
    ASSERT_EQ(Cli(run).status, 0);
    EXPECT_EQ(Cli(run).status, 1);  // a.bak -> a.bak: every rename fails
    const ProcessResult undo = Cli({"undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out.substr(undo.out.rfind('\n', undo.out.size() - 2) + 1),
              "Renamed back 2 of 2 files\n");
    EXPECT_EQ(Tree(dir.path()), (Names{"a.txt", "b.txt"}));
}

// A journal that is not what a run writes is refused, by undo and by its preview: a message
// naming it, exit 1, no file renamed and the journal left as it is. A FIFO does not hold it.
TEST_F(RenameUndoTest, ADamagedOrStrangeJournalIsRefused) {
    const struct {
        const char* what;
        std::string (*damage)(const std::string& journal, const std::string& text);
        const char* message;
    } cases[] = {
        {"empty",
         [](const std::string& j, const std::string&) {
             WriteFile(j, "");
             return j;
         },
         "is damaged at its end."},
        {"without its header",
         [](const std::string& j, const std::string& t) {
             WriteFile(j, t.substr(t.find('\n') + 1));
             return j;
         },
         "is damaged at line 1."},
        {"a bad escape",
         [](const std::string& j, const std::string& t) {
             std::string bad = t;
             bad.replace(bad.rfind("a.bak"), 1, "\\xZZ");
             WriteFile(j, bad);
             return j;
         },
         "is damaged at line 3."},
        {"its last line cut short",
         [](const std::string& j, const std::string& t) {
             WriteFile(j, t.substr(0, t.size() - 5));
             return j;
         },
         "is damaged at its end."},
        {"a folder",
         [](const std::string& j, const std::string&) {
             unlink(j.c_str());
             mkdir(j.c_str(), 0700);
             return j;
         },
         "it is not a regular file."},
        {"a link",
         [](const std::string& j, const std::string&) {
             rename(j.c_str(), (j + ".real").c_str());
             symlink((j + ".real").c_str(), j.c_str());
             return j;
         },
         "it is not a regular file."},
        {"a FIFO",
         [](const std::string& j, const std::string&) {
             unlink(j.c_str());
             mkfifo(j.c_str(), 0600);
             return j;
         },
         "it is not a regular file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(test::JournalFolder());
        TempDir d;
        WriteFile(d / "a.txt", "a");
        WriteFile(d / "b.txt", "b");
        ASSERT_EQ(Cli({"rename", d.path(), "--method", "ext", "--text", "bak"}).status, 0);
        const std::string journal = OnlyJournal();
        ASSERT_NE(journal, "");
        c.damage(journal, ReadFile(journal));
        const Names folder_before = Tree(test::JournalFolder());
        for (const bool dry_run : {true, false}) {
            const ProcessResult undo =
                CliProcess(dry_run ? std::vector<std::string>{"undo", "--dry-run"}
                                   : std::vector<std::string>{"undo"});
            EXPECT_EQ(undo.status, 1) << undo.err;
            EXPECT_NE(undo.err.find(journal), std::string::npos) << undo.err;
            EXPECT_NE(undo.err.find(c.message), std::string::npos) << undo.err;
            EXPECT_EQ(undo.out, "");
        }
        EXPECT_EQ(Tree(d.path()), (Names{"a.bak", "b.bak"}));
        EXPECT_EQ(Tree(test::JournalFolder()), folder_before);  // not marked undone
    }
}

// The journal folder or journal of another user, or one that others may write to, is never
// used: a journal planted there could make undo move the user's files. Here another user
// (nobody) really made the journal, in a shared state folder.
TEST_F(RenameUndoTest, AJournalOfAnotherUserIsRefused) {
    const std::string why = test::WhyNotAsNobody();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir shared;
    ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    WriteFile(dir / "a.txt", "a");
    const std::string state = "XDG_STATE_HOME=" + shared.path() + " ";
    const ProcessResult planted =
        CliProcess({"rename", dir.path(), "--method", "ext", "--text", "bak"},
                   state + test::AsNobodyShellPrefix());
    ASSERT_EQ(planted.status, 0) << planted.err;
    WriteFile(dir / "b.txt", "root's");
    ASSERT_EQ(rename((dir / "a.bak").c_str(), (dir / "b.bak").c_str()), 0);
    const ProcessResult undo = CliProcess({"undo"}, state);
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.err, "Undo: Cannot use the journal folder " + shared.path() +
                            "/varnock: it belongs to another user.\n");
    EXPECT_EQ(Tree(dir.path()), (Names{"b.bak", "b.txt"}));

    // The user's own folder, with a journal that is not the user's, or one others may write.
    ASSERT_EQ(
        Cli({"rename", dir.path(), "--method", "ext", "--text", "log", "--mask", "*.txt"}).status,
        0);
    const std::string journal = OnlyJournal();
    ASSERT_EQ(chown(journal.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Cli({"undo"}).err,
              "Undo: Cannot use the journal " + journal + ": it belongs to another user.\n");
    ASSERT_EQ(chown(journal.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(journal.c_str(), 0666), 0);
    EXPECT_EQ(Cli({"undo"}).err,
              "Undo: Cannot use the journal " + journal + ": others can write to it.\n");
    ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
    ASSERT_EQ(chmod(test::JournalFolder().c_str(), 0777), 0);
    EXPECT_EQ(Cli({"undo"}).err, "Undo: Cannot use the journal folder " + test::JournalFolder() +
                                     ": others can write to it.\n");
    ASSERT_EQ(chmod(test::JournalFolder().c_str(), 0700), 0);
    EXPECT_EQ(Tree(dir.path()), (Names{"b.bak", "b.log"}));
}

// Which run is last is the journals' sequence, not the clock: a run made while the clock was
// a day ahead does not hide the run after it.
TEST_F(RenameUndoTest, TheLastRunIsTheLastMadeWhateverTheClockSaid) {
    const char* faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (access(faketime, R_OK) != 0) GTEST_SKIP() << faketime << " is missing (package faketime)";
    TempDir first, second;
    WriteFile(first / "a.txt", "a");
    WriteFile(second / "b.txt", "b");
    // A sanitizer build's runtime wants to be the first library loaded: told to let it be.
    const std::string ahead = "LD_PRELOAD=" + std::string(faketime) +
                              " FAKETIME=+1d ASAN_OPTIONS=verify_asan_link_order=0:" +
                              (getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") + " ";
    const ProcessResult date = test::RunShell(ahead + "date +%s");
    ASSERT_GT(std::stoll(date.out), time(nullptr) + 80000) << "the clock was not moved";
    ASSERT_EQ(
        CliProcess({"rename", first.path(), "--method", "ext", "--text", "bak"}, ahead).status, 0);
    ASSERT_EQ(CliProcess({"rename", second.path(), "--method", "ext", "--text", "bak"}).status, 0);
    const ProcessResult undo = Cli({"undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(Tree(second.path()), (Names{"b.txt"}));
    EXPECT_EQ(Tree(first.path()), (Names{"a.bak"}));
}

// Two undos at once take turns: one renames every file back, the other finds nothing left,
// and neither reports the other's renames as names taken.
TEST_F(RenameUndoTest, TwoUndosAtOnceTakeTurns) {
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) WriteFile(dir / ("f" + std::to_string(i) + ".txt"), "");
    ASSERT_EQ(Cli({"rename", dir.path(), "--method", "ext", "--text", "bak"}).status, 0);
    TempDir out;
    const std::string cli = test::Quote(test::CliPath());
    const ProcessResult both = test::RunShell(cli + " undo >" + out / "1" + " 2>&1 & " + cli +
                                              " undo >" + out / "2" + " 2>&1; wait");
    ASSERT_EQ(both.status, 0);
    const std::string a = ReadFile(out / "1"), b = ReadFile(out / "2");
    const std::string done =
        "Renamed back " + std::to_string(kFiles) + " of " + std::to_string(kFiles) + " files\n";
    const bool first_did = a.size() >= done.size() && a.substr(a.size() - done.size()) == done;
    EXPECT_EQ(first_did ? b : a, "Undo: Nothing to undo.\n");
    const std::string& did = first_did ? a : b;
    EXPECT_EQ(did.substr(did.size() - done.size()), done);
    EXPECT_EQ(did.find("taken"), std::string::npos);
    const Names names = Tree(dir.path());
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kFiles));
    EXPECT_TRUE(std::all_of(names.begin(), names.end(), [](const std::string& n) {
        return n.size() > 4 && n.substr(n.size() - 4) == ".txt";
    }));
}

// A run that cannot keep its journal (a full or read-only file system under the state
// folder) renames nothing unless the user gives --no-undo; a run made so is never reached
// past by undo.
TEST_F(RenameUndoTest, ARunThatCannotBeJournalledIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    TempDir state;
    const std::string mount_point = state / "fs";
    ASSERT_EQ(mkdir(mount_point.c_str(), 0700), 0);
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    const std::string env = "XDG_STATE_HOME=" + mount_point + " ";
    const std::string journals = mount_point + "/varnock";
    WriteFile(dir / "a.txt", "a");
    const std::vector<std::string> run = {"rename", dir.path(), "--method", "ext", "--text", "bak"};

    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "read-only" : "full");
        if (read_only) {
            ASSERT_EQ(mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                      0);
        }
        const ProcessResult refused = CliProcess(run, env);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err,
                  "Warning: Cannot write the rename journal in " + journals + ": " +
                      (read_only ? "Read-only file system" : "No space left on device") +
                      ". Nothing was renamed.\n"
                      "Warning: Run it again with --no-undo to rename without undo.\n");
        EXPECT_EQ(Tree(dir.path()), (Names{"a.txt"}));
    }
    ASSERT_EQ(mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT, nullptr), 0);
    std::vector<std::string> no_undo = run;
    no_undo.push_back("--no-undo");
    const ProcessResult went_on = CliProcess(no_undo, env);
    EXPECT_EQ(went_on.status, 0) << went_on.err;
    EXPECT_EQ(Tree(dir.path()), (Names{"a.bak"}));
    const ProcessResult undo = CliProcess({"undo"}, env);
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.err, "Undo: The last rename run was made without undo.\n");
    EXPECT_EQ(Tree(dir.path()), (Names{"a.bak"}));
}

// A journal that fails part-way (here a real file size limit) stops the run at that file and
// says so; the renames made so far are undone, and no more.
TEST_F(RenameUndoTest, AJournalThatFailsPartWayStopsTheRun) {
    const std::string stem(200, 'n');
    constexpr int kFiles = 3000;  // lines of about 500 bytes: more than 1 MiB of journal
    for (int i = 0; i < kFiles; ++i) WriteFile(dir / (stem + std::to_string(i)), "");
    ProcessResult stopped;
    {
        test::FileSizeLimit limit(1 << 20);
        ASSERT_TRUE(limit.ok());
        stopped = Cli({"rename", dir.path(), "--method", "prefix", "--text", "x"});
    }
    EXPECT_EQ(stopped.status, 1);
    const std::string journal = OnlyJournal();
    const std::string expected_start =
        "Warning: Cannot write the rename journal in " + test::JournalFolder() +
        ": File too large. The run stopped before " + dir.path() + "/";
    EXPECT_EQ(stopped.err.substr(0, expected_start.size()), expected_start) << stopped.err;
    EXPECT_NE(stopped.err.find("renamed so far can be undone."), std::string::npos);
    Names names = Tree(dir.path());
    const auto renamed = static_cast<std::size_t>(std::count_if(
        names.begin(), names.end(), [](const std::string& n) { return n[0] == 'x'; }));
    EXPECT_GT(renamed, 1000u);
    EXPECT_LT(renamed, static_cast<std::size_t>(kFiles));
    EXPECT_NE(stopped.err.find("; the " + std::to_string(renamed) + " file(s)"), std::string::npos);

    const ProcessResult undo = Cli({"undo"});
    EXPECT_EQ(undo.status, 0) << undo.err.substr(0, 300);
    EXPECT_EQ(
        undo.out.substr(undo.out.rfind('\n', undo.out.size() - 2) + 1),
        "Renamed back " + std::to_string(renamed) + " of " + std::to_string(renamed) + " files\n");
    names = Tree(dir.path());
    EXPECT_TRUE(
        std::none_of(names.begin(), names.end(), [](const std::string& n) { return n[0] == 'x'; }));
}

}  // namespace
}  // namespace varnock
