/*
 * Tests renaming from the computed name to the files on disk. NewNameFor gives one file's new
 * path, and PlanRename predicts each rename's status before anything moves. RunRenameJob performs
 * the renames and returns counts and a report for the caller to show. A RenameJournal records a
 * run so UndoLastRename can reverse the latest, and a run is refused when its journal cannot be
 * written. RenameNoReplace, which never overwrites a taken name, is checked both through renameat2
 * and through link plus unlink.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <string>
#include <vector>

#include "base/rename_no_replace.h"
#include "files/rename.h"
#include "files_fixture.h"
#include "support/file_size_limit.h"
#include "support/recorded_progress.h"

namespace varnock {
namespace {

using test::Exists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Only the last path component is renamed. Its extension starts at its last dot, and a leading dot
// counts too, so ".profile" has an empty stem. rmChangeExt replaces the extension, or appends one
// when there is none. rmAddSuffix goes before the extension. The text is used verbatim, so ".bak"
// gives two dots.
TEST(NewNameFor, EdgeCases) {
    struct Case {
        const char* path;
        TRenameMethod method;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"/docs/report.txt", rmChangeExt, "bak", "/docs/report.bak"},
        {"/docs/archive.tar.gz", rmChangeExt, "bak", "/docs/archive.tar.bak"},
        {"/docs/README", rmChangeExt, "bak", "/docs/README.bak"},
        {"/docs/report.txt", rmChangeExt, ".bak", "/docs/report..bak"},
        {"/docs/report.txt", rmAddPrefix, "old_", "/docs/old_report.txt"},
        {"/docs/report.txt", rmAddSuffix, "_v2", "/docs/report_v2.txt"},
        {"/docs/notes.doc", rmAddSuffix, "_v2", "/docs/notes_v2.doc"},
        {"/docs/README", rmAddSuffix, "_v2", "/docs/README_v2"},
        {"/docs/.profile", rmChangeExt, "bak", "/docs/.bak"},
        {"/docs/.profile", rmAddSuffix, "_v2", "/docs/_v2.profile"},
        // A dot in a folder's name is no extension of the file.
        {"/my.docs/README", rmChangeExt, "bak", "/my.docs/README.bak"},
        {"/my.docs/README", rmAddSuffix, "_v2", "/my.docs/README_v2"},
        // "\" and ":" are ordinary characters of a name here.
        {"/docs/a\\b:c.txt", rmAddPrefix, "old_", "/docs/old_a\\b:c.txt"},
        {"rel/report.txt", rmAddPrefix, "old_", "rel/old_report.txt"},
        {"report.txt", rmAddPrefix, "old_", "old_report.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NewNameFor(c.path, c.method, c.text), c.expected)
            << c.path << " method " << c.method << " text " << c.text;
    }
}

class RenameJobTest : public ::testing::Test {
  protected:
    // Runs the job over the fixture's folder with no progress and no journal; it is non-recursive
    // unless asked otherwise.
    RenameResult Run(const std::string& mask, TRenameMethod method, const std::string& text,
                     bool recursive = false) {
        return RunRenameJob(RenameRequest{dir.path(), mask, recursive, method, text});
    }
    TempDir dir;
};

// A missing path, a path that is a plain file and an empty path all give the same kFolderMissing
// warning, and the plain file is left alone.
TEST_F(RenameJobTest, MissingFolderIsADirectoryError) {
    WriteFile(dir / "plain", "x");
    for (const std::string& folder : {dir / "missing", dir / "plain", std::string()}) {
        const RenameResult r = RunRenameJob(RenameRequest{folder, "*.*", false, rmChangeExt, "x"});
        EXPECT_EQ(r.outcome, RenameOutcome::kFolderMissing);
        const auto& m = r.report;
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->caption, "Directory Error");
        EXPECT_EQ(m->text, "Chosen directory does not exist.");
        EXPECT_EQ(m->kind, ReportKind::kWarning);
    }
    EXPECT_TRUE(Exists(dir / "plain"));
}

// A text holding '/' would move the file into another folder, and a NUL would cut the name short.
// Each is refused before any scan, so Scanned is false and nothing on disk changes.
TEST_F(RenameJobTest, TextThatWouldMoveFilesIsRefusedBeforeTheScan) {
    ASSERT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
    WriteFile(dir / "in/a.txt", "a");
    const struct {
        TRenameMethod method;
        // The text is a std::string so the NUL case keeps its three bytes; a C string would stop
        // at the NUL.
        std::string text;
    } cases[] = {{rmAddPrefix, "../"},
                 {rmAddSuffix, "/x"},
                 {rmChangeExt, "b/c"},
                 {rmAddPrefix, std::string("x\0y", 3)}};
    for (const auto& c : cases) {
        const RenameResult r =
            RunRenameJob(RenameRequest{dir / "in", "*.*", false, c.method, c.text});
        EXPECT_EQ(r.outcome, RenameOutcome::kInvalidText) << c.text;
        EXPECT_FALSE(r.Scanned());
        const auto& m = r.report;
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->caption, "Warning");
        // The report quotes the text exactly as given.
        EXPECT_EQ(m->text, "'" + c.text + "' cannot be part of a file name.");
        EXPECT_EQ(m->kind, ReportKind::kWarning);
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in"});
    EXPECT_EQ(ReadFile(dir / "in/a.txt"), "a");
}

// Finding nothing is reported as information rather than a warning, and found is zero.
TEST_F(RenameJobTest, NoMatchIsAFileSearchReportWithZeroFound) {
    WriteFile(dir / "a.doc", "x");
    const RenameResult r = Run("*.txt", rmChangeExt, "bak");
    EXPECT_EQ(r.outcome, RenameOutcome::kNoMatch);
    EXPECT_EQ(r.found, 0u);
    const auto& m = r.report;
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->caption, "File Search");
    EXPECT_EQ(m->text, "No matching files found.");
    EXPECT_EQ(m->kind, ReportKind::kInformation);
}

// report.txt's new name report.bak is taken, so that rename counts as a failure and both files
// keep their contents. other.txt is still renamed, so the run ends as kSomeFailed rather than
// stopping. found counts both matches.
TEST_F(RenameJobTest, ExistingTargetIsNeverReplacedAndCounted) {
    WriteFile(dir / "report.txt", "new");
    WriteFile(dir / "report.bak", "keep me");
    WriteFile(dir / "other.txt", "o");
    const RenameResult r = Run("*.txt", rmChangeExt, "bak");
    EXPECT_EQ(r.outcome, RenameOutcome::kSomeFailed);
    EXPECT_EQ(r.found, 2u);
    EXPECT_EQ(r.failed, 1u);
    EXPECT_EQ(ReadFile(dir / "report.bak"), "keep me");
    EXPECT_EQ(ReadFile(dir / "report.txt"), "new");
    EXPECT_EQ(ReadFile(dir / "other.bak"), "o");
    const auto& m = r.report;
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->caption, "Warning");
    EXPECT_EQ(m->text, "Could not rename 1 file(s). They may be in use or missing.");
    EXPECT_EQ(m->kind, ReportKind::kWarning);
}

// Each file matches both mask pieces, so it is found twice, giving 4. The first listing renames
// it, and the second finds the old name gone, so each file adds one failure, giving 2.
TEST_F(RenameJobTest, OverlappingMasksCountEveryFileOnceAsAFailure) {
    WriteFile(dir / "a.txt", "a");
    WriteFile(dir / "b.txt", "b");
    const RenameResult r = Run("*.txt;*.txt", rmAddSuffix, "_v2");
    EXPECT_EQ(r.found, 4u);
    EXPECT_EQ(r.failed, 2u);
    EXPECT_EQ(r.report->text, "Could not rename 2 file(s). They may be in use or missing.");
    EXPECT_EQ(ReadFile(dir / "a_v2.txt"), "a");
    EXPECT_EQ(ReadFile(dir / "b_v2.txt"), "b");
}

// The new names such as report_v2.txt also match "*.*", yet found stays 3, so no renamed file is
// met again during the walk.
TEST_F(RenameJobTest, RecursiveRenamesInPlaceAndNeverMeetsARenamedFileAgain) {
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    WriteFile(dir / "report.txt", "1");
    WriteFile(dir / "notes.doc", "2");
    WriteFile(dir / "sub/deep.txt", "3");
    test::RecordedProgress progress;
    const RenameResult r =
        RunRenameJob(RenameRequest{dir.path(), "*.*", true, rmAddSuffix, "_v2"}, {}, &progress);
    EXPECT_EQ(r.outcome, RenameOutcome::kDone);
    EXPECT_EQ(r.found, 3u);
    EXPECT_EQ(r.failed, 0u);
    EXPECT_FALSE(r.report.has_value());
    EXPECT_EQ(ReadFile(dir / "report_v2.txt"), "1");
    EXPECT_EQ(ReadFile(dir / "notes_v2.doc"), "2");
    EXPECT_EQ(ReadFile(dir / "sub/deep_v2.txt"), "3");
    // Progress gets the old paths in scan order: the parent's files sorted without regard to case
    // (notes before report), then the subfolder's.
    EXPECT_EQ(progress.files, (std::vector<std::string>{dir / "notes.doc", dir / "report.txt",
                                                        dir / "sub/deep.txt"}));
    // Each pair is (files done, total files), ticking after every file.
    EXPECT_EQ(progress.done,
              (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 3}, {3, 3}}));
}

// Names are handled as bytes, so a name that is not valid UTF-8 keeps its bytes after the prefix.
TEST_F(RenameJobTest, NameThatIsNotUtf8IsRenamed) {
    WriteFile(dir / "caf\xE9\xFF.txt", "bytes");
    const RenameResult r = Run("*.txt", rmAddPrefix, "old_");
    EXPECT_EQ(r.outcome, RenameOutcome::kDone);
    EXPECT_EQ(ReadFile(dir / "old_caf\xE9\xFF.txt"), "bytes");
}

// For each case the plan says what the run then does: the rows it calls ok are renamed, the
// others are not and are exactly the run's failures.
TEST(RenamePlan, MatchesWhatTheRunDoes) {
    struct Case {
        // An entry ending in '/' is made as a folder, and the others as files holding their own
        // name.
        std::vector<std::string> files;  // made first; "dir/" makes a folder
        std::string mask;
        TRenameMethod method;
        std::string text;
        bool recursive;
        // The expected plan rows in order, each as the new path relative to the folder and its
        // status.
        std::vector<std::pair<std::string, PlanStatus>> plan;  // new name (relative), status
    };
    // kUnchanged is a new name equal to the old one. kTwoToOne is a new name already claimed by an
    // earlier row. kNameTooLong: a prefix of 252 bytes plus "n.txt" makes a 257-byte name, over
    // the usual 255-byte limit for one name.
    const Case cases[] = {
        {{"report.txt", "archive.tar.gz", "README"},
         "*",
         rmChangeExt,
         "bak",
         false,
         {{"archive.tar.bak", PlanStatus::kOk},
          {"README.bak", PlanStatus::kOk},
          {"report.bak", PlanStatus::kOk}}},
        {{"report.txt"}, "*", rmChangeExt, ".bak", false, {{"report..bak", PlanStatus::kOk}}},
        {{"report.txt", "notes.doc"},
         "*.*",
         rmAddSuffix,
         "_v2",
         false,
         {{"notes_v2.doc", PlanStatus::kOk}, {"report_v2.txt", PlanStatus::kOk}}},
        {{".profile"}, "*", rmChangeExt, "bak", false, {{".bak", PlanStatus::kOk}}},
        {{".profile"}, "*", rmAddSuffix, "_v2", false, {{"_v2.profile", PlanStatus::kOk}}},
        {{"report.txt", "report.bak"},
         "*.txt",
         rmChangeExt,
         "bak",
         false,
         {{"report.bak", PlanStatus::kTargetExists}}},
        {{"a.txt"},
         "*.txt;*.txt",
         rmAddSuffix,
         "_v2",
         false,
         {{"a_v2.txt", PlanStatus::kOk}, {"a_v2.txt", PlanStatus::kTwoToOne}}},
        {{"a.txt"}, "*.txt", rmChangeExt, "txt", false, {{"a.txt", PlanStatus::kUnchanged}}},
        // Two files, one new name: the second finds it taken by the first.
        {{"a.txt", "a.doc"},
         "a.*",
         rmChangeExt,
         "bak",
         false,
         {{"a.bak", PlanStatus::kOk}, {"a.bak", PlanStatus::kTwoToOne}}},
        {{"sub/", "sub/deep.txt", "top.txt"},
         "*.txt",
         rmAddPrefix,
         "old_",
         true,
         {{"old_top.txt", PlanStatus::kOk}, {"sub/old_deep.txt", PlanStatus::kOk}}},
        {{"n.txt"},
         "*",
         rmAddPrefix,
         std::string(252, 'x'),
         false,
         {{std::string(252, 'x') + "n.txt", PlanStatus::kNameTooLong}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Only the first ten characters of the text go into the trace, so the 252-byte prefix
        // stays readable.
        SCOPED_TRACE(c.files.front() + " " + c.text.substr(0, 10));
        for (const std::string& f : c.files) {
            if (f.back() == '/') {
                ASSERT_EQ(mkdir((dir / f).c_str(), 0755), 0);
            } else {
                WriteFile(dir / f, f);
            }
        }
        const RenameRequest request{dir.path(), c.mask, c.recursive, c.method, c.text};
        // The plan and the run use the same request, and the plan is made first, while every file
        // is still in place.
        const RenamePlan plan = PlanRename(request);
        ASSERT_EQ(plan.rows.size(), c.plan.size());
        for (std::size_t i = 0; i < c.plan.size(); ++i) {
            EXPECT_EQ(plan.rows[i].to, dir / c.plan[i].first) << i;
            EXPECT_EQ(plan.rows[i].status, c.plan[i].second) << i;
        }
        const RenameResult run = RunRenameJob(request);
        // Every row the plan does not call kOk must be exactly one failure of the run.
        EXPECT_EQ(run.failed, plan.rows.size() - plan.Count(PlanStatus::kOk));
        for (const PlannedRename& row : plan.rows) {
            if (row.status == PlanStatus::kOk) {
                EXPECT_FALSE(Exists(row.from)) << row.from;
                EXPECT_TRUE(Exists(row.to)) << row.to;
            } else if (row.status != PlanStatus::kTwoToOne) {
                EXPECT_TRUE(Exists(row.from)) << row.from;
            }
        }
    }
}

// A journal that cannot be made (a real write limit here, a full disk elsewhere) refuses the
// run before its first rename, and leaves no journal an undo could take.
TEST(RenameJournal, RunIsRefusedWhenTheJournalCannotBeMade) {
    TempDir dir;
    for (const char* name : {"a.txt", "b.txt"}) WriteFile(dir / name, name);
    const std::string journals = dir / "journals";
    {
        // A 1024-byte file size limit makes writing the journal fail with EFBIG, which the report
        // shows as "File too large". The limit lasts only for this block.
        test::FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.ok());
        RenameJournal journal(journals);
        const RenameResult r = RunRenameJob(
            RenameRequest{dir.path(), "*.txt", false, rmChangeExt, "bak"}, {}, nullptr, &journal);
        EXPECT_EQ(r.outcome, RenameOutcome::kJournalFailed);
        EXPECT_EQ(r.renamed, 0u);
        ASSERT_TRUE(r.report.has_value());
        EXPECT_EQ(r.report->text, "Cannot write the rename journal in " + journals +
                                      ": File too large. Nothing was renamed.");
    }
    // Both files keep their old names, since the run stopped before its first rename.
    EXPECT_TRUE(Exists(dir / "a.txt") && Exists(dir / "b.txt"));
    // No journal was left behind, so there is nothing to undo.
    EXPECT_FALSE(UndoLastRename(journals, true).found);
}

// Journals are named by a sequence taken under the folder's lock: the next run is one past
// the highest, whatever the names' dates or order of making.
TEST(RenameJournal, RunsAreNumberedInOrder) {
    TempDir dir;
    const std::string journals = dir / "journals";
    for (int run = 0; run < 12; ++run) {
        // Each run adds one new .txt file. The earlier ones are .bak by then, so every run renames
        // exactly one file.
        WriteFile(dir / ("f" + std::to_string(run) + ".txt"), "");
        RenameJournal journal(journals);
        const RenameResult r = RunRenameJob(
            RenameRequest{dir.path(), "*.txt", false, rmChangeExt, "bak"}, {}, nullptr, &journal);
        EXPECT_EQ(r.renamed, 1u);
        EXPECT_TRUE(journal.Finish());
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(journals))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only runs 3 to 12 remain beside the lock file, so the two oldest of the twelve journals are
    // gone and ten are kept.
    std::vector<std::string> expected = {"lock"};
    for (int run = 3; run <= 12; ++run) {
        char name[64];
        // %010d zero-pads the run number to ten digits, so byte order is run order; run 3 is
        // run-0000000003.journal.
        std::snprintf(name, sizeof name, "run-%010d.journal", run);
        expected.push_back(name);
    }
    EXPECT_EQ(names, expected);
    // Undoing the latest run, which renamed f11.txt, gives one row whose target is the restored
    // name f11.txt.
    const UndoResult undo = UndoLastRename(journals, false);
    ASSERT_EQ(undo.rows.size(), 1u);
    EXPECT_EQ(undo.rows[0].to, dir / "f11.txt");
}

// Both ways of renaming: renameat2, and the link + unlink of file systems without
// RENAME_NOREPLACE (taken here through the seam; every local file system has the flag).
class RenameNoReplaceTest : public ::testing::TestWithParam<bool> {
  protected:
    // The switch is process-wide, so TearDown sets it back to true and later tests take the
    // renameat2 way.
    void SetUp() override { rename_noreplace_allowed = GetParam(); }
    void TearDown() override { rename_noreplace_allowed = true; }
    TempDir dir;
};

TEST_P(RenameNoReplaceTest, RefusesATakenName) {
    WriteFile(dir / "a", "a");
    WriteFile(dir / "b", "b");
    // A taken target gives false with errno EEXIST, and the target's contents stay as they were.
    EXPECT_FALSE(RenameNoReplace(dir / "a", dir / "b"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(dir / "b"), "b");
    // A missing source also fails.
    EXPECT_FALSE(RenameNoReplace(dir / "missing", dir / "c"));
    EXPECT_TRUE(RenameNoReplace(dir / "a", dir / "c"));
    EXPECT_EQ(ReadFile(dir / "c"), "a");
    // After the successful rename only the new name is left, under either way.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"b", "c"}));
}

// The job over either way: same counts, same files.
TEST_P(RenameNoReplaceTest, JobRenamesAndKeepsTakenNames) {
    WriteFile(dir / "report.txt", "new");
    WriteFile(dir / "report.bak", "keep me");
    WriteFile(dir / "other.txt", "o");
    const RenameResult r =
        RunRenameJob(RenameRequest{dir.path(), "*.txt", false, rmChangeExt, "bak"});
    EXPECT_EQ(r.found, 2u);
    EXPECT_EQ(r.failed, 1u);
    // report.txt stays beside the report.bak it could not take, and other.txt became other.bak.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"other.bak", "report.bak", "report.txt"}));
    EXPECT_EQ(ReadFile(dir / "report.bak"), "keep me");
}

INSTANTIATE_TEST_SUITE_P(Ways, RenameNoReplaceTest, ::testing::Values(true, false),
                         [](const auto& test_param) {
                             // Names the instances after the way they take: true is renameat2,
                             // false is link then unlink.
                             return std::string(test_param.param ? "Renameat2" : "LinkThenUnlink");
                         });

// When the old name cannot go, the new link is taken back: one name, the old one. Made real
// by a user who may link out of a folder but not remove from it.
TEST(RenameByLink, OldNameThatCannotGoLeavesOnlyTheOldName) {
    // Root is needed to switch to the unprivileged user 65534 in the child.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as the unprivileged user";
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "locked").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "open").c_str(), 0777), 0);
    WriteFile(dir / "locked/f", "data");
    // The file is made readable and writable by all, so the unprivileged user may make a new link
    // to it in the world-writable "open" folder.
    ASSERT_EQ(chmod((dir / "locked/f").c_str(), 0666), 0);
    // The top folder is made 0755 so the unprivileged user can reach both subfolders. "locked"
    // stays 0755 and owned by root, so removing its entry fails with EACCES.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string from = dir / "locked/f", to = dir / "open/g";
    const pid_t child = fork();
    if (child == 0) {
        // This is set only in the forked child, so it forces the link-then-unlink way there and
        // leaves the parent's switch untouched.
        rename_noreplace_allowed = false;
        // The group ids are dropped before the user id, because once the user id is no longer root
        // the group can no longer be changed.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
        // The exit code tells the parent the outcome, as listed in the message below.
        _exit(RenameNoReplace(from, to) ? 1 : (errno == EACCES ? 0 : 3));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: renamed, 2: cannot drop privileges, 3: other error";
    EXPECT_EQ(ReadFile(from), "data");
    // The link made in "open" was taken back after the unlink failed, leaving only the old name.
    EXPECT_FALSE(Exists(to));
}

}  // namespace
}  // namespace varnock
