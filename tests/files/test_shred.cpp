#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/temp_cleanup.h"
#include "files/shred.h"
#include "files_fixture.h"
#include "support/busy_file.h"
#include "support/file_size_limit.h"
#include "support/recorded_progress.h"

namespace varnock {
namespace {

using test::BusyFile;
using test::Exists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Records the call pattern; at each flush it reads the file back to show the pass is real.
class Recorder : public ShredObserver {
  public:
    explicit Recorder(std::string path) : path_(std::move(path)) {}
    void OnOpen() override { ++opens; }
    void OnWrite(std::int64_t offset, const unsigned char* data, std::size_t length) override {
        for (std::size_t i = 0; i < length; ++i) {
            if (data[i] != 0x2A) ++bad_bytes;
        }
        calls.push_back("w" + std::to_string(offset) + "+" + std::to_string(length));
    }
    void OnFlush() override {
        calls.push_back("flush");
        // The file is off its name while it is overwritten: the one hidden name in its folder.
        std::string now = ReadFile(path_);
        for (const std::string& name : test::Entries(path_.substr(0, path_.rfind('/')))) {
            if (name.starts_with(".varnock-"))
                now = ReadFile(path_.substr(0, path_.rfind('/') + 1) + name);
        }
        flushed_all_fill.push_back(now.find_first_not_of('\x2A') == std::string::npos);
        flushed_sizes.push_back(now.size());
    }

    int opens = 0;
    int bad_bytes = 0;
    std::vector<std::string> calls;
    std::vector<bool> flushed_all_fill;
    std::vector<std::size_t> flushed_sizes;

  private:
    std::string path_;
};

std::vector<std::string> Pass(std::vector<std::string> writes, int times) {
    std::vector<std::string> all;
    for (int i = 0; i < times; ++i) {
        all.insert(all.end(), writes.begin(), writes.end());
        all.push_back("flush");
    }
    return all;
}

TEST(WipeAndDelete, BlocksPlusRemainderFromOffsetZeroEachPassWithAFlush) {
    struct Case {
        std::size_t size;
        int passes;
        int expected_passes;
        std::vector<std::string> one_pass;
    };
    const Case cases[] = {
        {10000, 3, 3, {"w0+4096", "w4096+4096", "w8192+1808"}},
        {8192, 1, 1, {"w0+4096", "w4096+4096"}},
        {5, -5, 1, {"w0+5"}},
        {10000, 0, 0, {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string f = dir / "victim";
        WriteFile(f, std::string(c.size, 'q'));
        Recorder rec(f);
        WipeAndDeleteObserved(f, c.passes, &rec);
        EXPECT_EQ(rec.opens, 1) << c.size << "x" << c.passes;
        EXPECT_EQ(rec.calls, Pass(c.one_pass, c.expected_passes)) << c.size << "x" << c.passes;
        EXPECT_EQ(rec.bad_bytes, 0);
        for (bool all_fill : rec.flushed_all_fill) EXPECT_TRUE(all_fill);
        for (std::size_t size : rec.flushed_sizes) EXPECT_EQ(size, c.size);  // length kept
        EXPECT_FALSE(Exists(f));
    }
}

TEST(WipeAndDelete, EmptyMissingFolderLinkAndFifo) {
    TempDir dir;
    WriteFile(dir / "empty", "");
    Recorder rec(dir / "empty");
    WipeAndDeleteObserved(dir / "empty", 3, &rec);
    EXPECT_EQ(rec.opens, 0);  // deleted unopened
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_FALSE(Exists(dir / "empty"));

    EXPECT_NO_THROW(WipeAndDelete(dir / "missing", 1));

    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    WriteFile(dir / "folder/inside", "data");
    WipeAndDelete(dir / "folder", 1);
    EXPECT_EQ(ReadFile(dir / "folder/inside"), "data");

    WriteFile(dir / "target", "precious");
    ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
    Recorder link_rec(dir / "link");
    WipeAndDeleteObserved(dir / "link", 1, &link_rec);
    EXPECT_EQ(link_rec.opens, 0);
    EXPECT_FALSE(Exists(dir / "link"));
    EXPECT_EQ(ReadFile(dir / "target"), "precious");

    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    WipeAndDelete(dir / "fifo", 1);  // would hang if it were opened
    EXPECT_FALSE(Exists(dir / "fifo"));
}

TEST(WipeAndDelete, FileThatCannotBeOpenedIsLeftUntouched) {
    TempDir dir;
    const std::string f = dir / "in-use";
    BusyFile busy(f);
    if (!busy.busy()) GTEST_SKIP() << "this kernel lets a running program be opened for writing";
    const std::string before = ReadFile(f);
    try {
        WipeAndDelete(f, 1);
        ADD_FAILURE() << "no error";
    } catch (const CannotOpenFileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + f + ": Text file busy");
        EXPECT_EQ(e.path(), f);
    }
    EXPECT_EQ(ReadFile(f), before);
}

TEST(ShredJob, StopsAtTheRowThatCannotBeOpened) {
    TempDir dir;
    WriteFile(dir / "first", "1111");
    BusyFile busy(dir / "second");
    if (!busy.busy()) GTEST_SKIP() << "this kernel lets a running program be opened for writing";
    WriteFile(dir / "third", "3333");
    test::RecordedProgress progress;
    const ShredJobResult r =
        RunShredJob({dir / "first", dir / "second", dir / "third"}, 2, &progress);
    ASSERT_TRUE(r.report.has_value());
    EXPECT_EQ(r.processed, 1u);
    EXPECT_EQ(r.report->text, "Cannot open file " + (dir / "second") + ": Text file busy");
    EXPECT_FALSE(Exists(dir / "first"));
    EXPECT_TRUE(Exists(dir / "second"));
    EXPECT_EQ(ReadFile(dir / "third"), "3333");
    EXPECT_EQ(progress.DoneCounts(), std::vector<std::size_t>{1});
    EXPECT_EQ(progress.files, (std::vector<std::string>{dir / "first", dir / "second"}));
}

TEST(ShredJob, StopsAtAHardLinkedFileAndAtAPassThatFails) {
    TempDir dir;
    WriteFile(dir / "first", "1111");
    WriteFile(dir / "h1", "shared");
    ASSERT_EQ(link((dir / "h1").c_str(), (dir / "h2").c_str()), 0);
    ShredJobResult r = RunShredJob({dir / "first", dir / "h1", dir / "third"}, 1);
    ASSERT_TRUE(r.report.has_value());
    EXPECT_EQ(r.processed, 1u);
    EXPECT_EQ(r.report->text, "Cannot shred a file with 2 hard links: " + (dir / "h1"));
    EXPECT_EQ(ReadFile(dir / "h1"), "shared");
    EXPECT_EQ(ReadFile(dir / "h2"), "shared");

    // Writes past the size limit fail for real (EFBIG), also inside the file's length.
    WriteFile(dir / "big", std::string(100000, 'q'));
    {
        const test::FileSizeLimit limit(20000);
        ASSERT_TRUE(limit.ok());
        r = RunShredJob({dir / "big", dir / "h2"}, 1);
    }
    ASSERT_TRUE(r.report.has_value());
    EXPECT_EQ(r.processed, 0u);
    EXPECT_EQ(r.report->text, "Cannot write file " + (dir / "big") + ": " + std::strerror(EFBIG));
    EXPECT_EQ(ReadFile(dir / "big").size(), 100000u);  // kept, so it can be shredded again
    EXPECT_TRUE(Exists(dir / "h2"));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big", "h1", "h2"}));
}

TEST(WipeAndDelete, IfUnchangedLeavesAFileThatIsNoLongerTheOneRead) {
    TempDir dir;
    const std::string f = dir / "source";
    WriteFile(f, "what was read");
    const auto read = IdentityOf(f);
    ASSERT_TRUE(read.has_value());
    WriteFile(dir / "swap", "another file");
    ASSERT_EQ(rename((dir / "swap").c_str(), f.c_str()), 0);
    try {
        WipeAndDeleteIfUnchanged(f, *read);
        ADD_FAILURE() << "no error";
    } catch (const FileChangedError& e) {
        EXPECT_EQ(std::string(e.what()), "File changed while it was read: " + f);
    }
    EXPECT_EQ(ReadFile(f), "another file");
    const auto now = IdentityOf(f);
    WipeAndDeleteIfUnchanged(f, *now);
    EXPECT_FALSE(Exists(f));
}

// Takes the shredded file's name for another file once the shredder holds it open, before
// the first byte is written: what `mv other g` does while g is shredded.
class TakeTheName : public ShredObserver {
  public:
    TakeTheName(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}
    void OnOpen() override { EXPECT_EQ(rename(from_.c_str(), to_.c_str()), 0); }
    void OnWrite(std::int64_t, const unsigned char*, std::size_t) override {}
    void OnFlush() override {}

  private:
    std::string from_, to_;
};

TEST(WipeAndDelete, AFileThatTakesTheNameMeanwhileIsNeverTheOneDeleted) {
    TempDir dir;
    const std::string g = dir / "g";
    WriteFile(g, std::string(100000, 's'));
    WriteFile(dir / "other", "newcomer");
    TakeTheName take(dir / "other", g);
    WipeAndDeleteObserved(g, 2, &take);
    EXPECT_EQ(ReadFile(g), "newcomer");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g"});

    // A pass that fails then cannot give the file its name back: the message says where it is.
    WriteFile(g, std::string(100000, 's'));
    WriteFile(dir / "other", "second newcomer");
    TakeTheName again(dir / "other", g);
    std::string error;
    {
        const test::FileSizeLimit limit(20000);
        ASSERT_TRUE(limit.ok());
        try {
            WipeAndDeleteObserved(g, 1, &again);
        } catch (const ShredWriteError& e) {
            error = e.what();
        }
    }
    const std::vector<std::string> left = dir.Entries();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].substr(0, 9), ".varnock-");
    EXPECT_EQ(error, "Cannot write file " + g + ": " + std::strerror(EFBIG) + "; it is kept as " +
                         (dir / left[0]));
    EXPECT_EQ(ReadFile(dir / left[0]).size(), 100000u);
    EXPECT_EQ(ReadFile(g), "second newcomer");
}

TEST(TempFileCleanup, SignalsRemoveTheFilesStillTracked) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        WriteFile(dir / "tracked", "partial");
        WriteFile(dir / "released", "committed");
        const pid_t child = fork();
        if (child == 0) {
            TempFileCleanup tracked(dir / "tracked");
            { TempFileCleanup released(dir / "released"); }
            raise(sig);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig);
        EXPECT_FALSE(Exists(dir / "tracked")) << strsignal(sig);
        EXPECT_EQ(ReadFile(dir / "released"), "committed");
    }
}

TEST(ShredJob, GoesOverMissingRowsAndTheQuestion) {
    TempDir dir;
    WriteFile(dir / "a", "aaaa");
    WriteFile(dir / "b", "bbbb");
    const ShredJobResult r = RunShredJob({dir / "a", dir / "gone", dir / "b"}, 1);
    EXPECT_FALSE(r.report.has_value());
    EXPECT_EQ(r.processed, 3u);
    EXPECT_FALSE(Exists(dir / "a"));
    EXPECT_FALSE(Exists(dir / "b"));
    EXPECT_EQ(RunShredJob({}, 1).processed, 0u);
    EXPECT_EQ(ShredQuestion(0), "Are you sure you want to shred these 0 files?");
    EXPECT_EQ(ShredQuestion(12), "Are you sure you want to shred these 12 files?");
}

}  // namespace
}  // namespace varnock
