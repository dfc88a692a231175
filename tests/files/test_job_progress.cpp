// The file jobs under a JobProgress: what they report, and a cancel that stops them between
// files with the files before done, the later ones untouched, and no report.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "files/rename.h"
#include "files/shred.h"
#include "files/stamp.h"
#include "files_fixture.h"
#include "support/file_times.h"
#include "support/recorded_progress.h"
#include "support/time_zone.h"

namespace varnock {
namespace {

using test::ReadFile;
using test::RecordedProgress;
using test::TempDir;
using test::WriteFile;
using Names = std::vector<std::string>;

TEST(JobProgress, CancelStopsEachJobBetweenFiles) {
    const test::ScopedTimeZone utc("UTC");
    struct Case {
        const char* job;
        // Runs the job over a, b and c of the folder; true when it says it was cancelled.
        std::function<bool(const TempDir&, RecordedProgress&)> run;
        Names after;
    };
    const std::vector<Case> cases = {
        {"shred",
         [](const TempDir& dir, RecordedProgress& p) {
             const ShredJobResult r = RunShredJob({dir / "a", dir / "b", dir / "c"}, 2, &p);
             EXPECT_EQ(r.processed, 1u);
             EXPECT_FALSE(r.report.has_value());
             return r.cancelled;
         },
         {"b", "c"}},
        {"rename",
         [](const TempDir& dir, RecordedProgress& p) {
             const RenameResult r =
                 RunRenameJob(RenameRequest{dir.path(), "*", false, rmAddPrefix, "x"}, {}, &p);
             EXPECT_EQ(r.outcome, RenameOutcome::kCancelled);
             EXPECT_FALSE(r.report.has_value());
             return r.cancelled;
         },
         {"b", "c", "xa"}},
        {"stamp",
         [](const TempDir& dir, RecordedProgress& p) {
             const JobOutcome r =
                 RunStampJob(std::chrono::year{2024} / 5 / 1, "12:00:00",
                             StampScope::kCreationWrite, {dir / "a", dir / "b", dir / "c"}, &p);
             EXPECT_FALSE(r.report.has_value());
             EXPECT_EQ(test::TimesOf(dir / "a").write.tv_sec, 1714564800);
             EXPECT_EQ(test::TimesOf(dir / "b").write.tv_sec, 1100000000);
             return r.cancelled;
         },
         {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        TempDir dir;
        for (const char* name : {"a", "b", "c"}) {
            WriteFile(dir / name, name);
            ASSERT_TRUE(test::SetTimes(dir / name));
        }
        RecordedProgress progress;
        progress.cancel_after = 1;
        EXPECT_TRUE(c.run(dir, progress));
        EXPECT_EQ(progress.files, Names{dir / "a"});
        EXPECT_EQ(dir.Entries(), c.after);
        EXPECT_EQ(ReadFile(dir / "b"), "b");
        EXPECT_EQ(ReadFile(dir / "c"), "c");
    }
}

// The shred's bytes count every pass, in steps, up to the whole.
TEST(JobProgress, ShredReportsTheBytesOfEveryPass) {
    TempDir dir;
    WriteFile(dir / "big", std::string(3 << 20, 'x'));
    RecordedProgress progress;
    ASSERT_FALSE(RunShredJob({dir / "big"}, 3, &progress).report.has_value());
    ASSERT_EQ(progress.bytes.size(), 9u);  // one a MiB
    for (std::size_t i = 0; i < progress.bytes.size(); ++i) {
        EXPECT_EQ(progress.bytes[i].first, (i + 1) << 20);
        EXPECT_EQ(progress.bytes[i].second, 9u << 20);
    }
}

}  // namespace
}  // namespace varnock
