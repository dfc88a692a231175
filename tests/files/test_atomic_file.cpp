// Files written whole: every way a write can fail once the new file exists leaves the target
// as it was and no temporary file behind. Run over unnamed (O_TMPFILE) and named temporary
// files; the named path is taken through the seam, as no local file system here lacks
// O_TMPFILE.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "files_fixture.h"
#include "support/file_size_limit.h"
#include "support/programs.h"

namespace varnock {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using Names = std::vector<std::string>;

class AtomicFileTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { AtomicFile::unnamed_files_allowed = GetParam(); }
    void TearDown() override { AtomicFile::unnamed_files_allowed = true; }
    TempDir dir;
};

TEST_P(AtomicFileTest, CommitPutsTheWholeFileInPlace) {
    WriteFile(dir / "target", "old");
    AtomicFile file;
    ASSERT_EQ(file.Open(dir / "target", TargetRule::kReplace, 0600), 0);
    ASSERT_EQ(file.Write("new content", 11), 0);
    EXPECT_EQ(ReadFile(dir / "target"), "old");  // nothing shows before the commit
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_EQ(ReadFile(dir / "target"), "new content");
    EXPECT_EQ(dir.Entries(), Names{"target"});
}

// A write that fails part-way (a real one: the file size limit) is discarded.
TEST_P(AtomicFileTest, FailedWriteLeavesTheTargetAndNoTemporaryFile) {
    WriteFile(dir / "target", "old");
    {
        AtomicFile file;
        ASSERT_EQ(file.Open(dir / "target", TargetRule::kReplace, 0600), 0);
        test::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        const std::string big(8192, 'x');
        EXPECT_EQ(file.Write(big.data(), big.size()), EFBIG);
    }
    EXPECT_EQ(ReadFile(dir / "target"), "old");
    EXPECT_EQ(dir.Entries(), Names{"target"});

    test::FileSizeLimit limit(4096);
    EXPECT_EQ(ReplaceFileAtomically(dir / "target", std::string(8192, 'y'), 0600, true), EFBIG);
    EXPECT_EQ(ReadFile(dir / "target"), "old");
    EXPECT_EQ(dir.Entries(), Names{"target"});
}

// The commit itself fails: a file that appeared at the name under kKeepExisting, or a folder
// at the name under kReplace.
TEST_P(AtomicFileTest, FailedCommitLeavesWhatIsThereAndNoTemporaryFile) {
    {
        AtomicFile file;
        ASSERT_EQ(file.Open(dir / "target", TargetRule::kKeepExisting, 0600), 0);
        ASSERT_EQ(file.Write("new", 3), 0);
        WriteFile(dir / "target", "came meanwhile");
        EXPECT_EQ(file.Commit(), EEXIST);
    }
    EXPECT_EQ(ReadFile(dir / "target"), "came meanwhile");
    EXPECT_EQ(dir.Entries(), Names{"target"});

    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    WriteFile(dir / "folder/inside", "kept");
    {
        AtomicFile file;
        ASSERT_EQ(file.Open(dir / "folder", TargetRule::kReplace, 0600), 0);
        ASSERT_EQ(file.Write("new", 3), 0);
        EXPECT_EQ(file.Commit(), EISDIR);
    }
    EXPECT_EQ(ReadFile(dir / "folder/inside"), "kept");
    EXPECT_EQ(dir.Entries(), (Names{"folder", "target"}));
}

INSTANTIATE_TEST_SUITE_P(Temporary, AtomicFileTest, ::testing::Values(true, false),
                         [](const auto& test_param) {
                             return std::string(test_param.param ? "Unnamed" : "Named");
                         });

// A replaced file keeps its owner and group: root writing another user's file leaves it that
// user's. A user who may write another user's file but could not give it back is refused,
// and the file stays as it was.
TEST(ReplaceFileAtomically, KeepsTheOwnerAndGroupOfTheFileItReplaces) {
    if (const std::string why = test::WhyNotAsNobody(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string theirs = dir / "theirs";
    WriteFile(theirs, "nobody's");
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 0600), 0);
    ASSERT_EQ(ReplaceFileAtomically(theirs, "root wrote", 0600, false), 0);
    struct stat st {};
    ASSERT_EQ(stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(theirs), "root wrote");

    const std::string roots = dir / "roots";
    WriteFile(roots, "root's, writable by all");
    ASSERT_EQ(chmod(roots.c_str(), 0666), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(ReplaceFileAtomically(roots, "nobody wrote", 0666, true) == EPERM ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(stat(roots.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(ReadFile(roots), "root's, writable by all");
    EXPECT_EQ(test::Entries(dir.path()), (Names{"roots", "theirs"}));
}

}  // namespace
}  // namespace varnock
