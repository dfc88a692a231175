// varnock-cli rename --dry-run and undo, over the journal every run writes.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_util.h"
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

}  // namespace
}  // namespace varnock
