/*
 * Tests for reading, loading and saving upload list files in a temporary folder. ReadUploadList
 * splits a file into entries on CR, LF or CR LF and stops at the first zero byte. LoadUploadList
 * also drops entries that name nothing on disk and counts them. SaveUploadList writes each entry
 * followed by CR LF, keeps the target's permissions and writes through symlinks. Each failure is a
 * std::runtime_error that names the path, and FIFOs and devices are refused for both reading and
 * writing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/non_regular_files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "upload/job/upload_list.h"

namespace varnock {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using Entries = std::vector<std::string>;

TEST(UploadListRead, LineEndsZeroByteAndLastLine) {
    struct Case {
        std::string text;
        Entries entries;
    };
    // In "a\r\r\nb" the lone CR ends "a" and the CR LF then ends an empty line, which gives three
    // entries. "\n\r" likewise gives two empty entries. A zero byte ends the whole list even in
    // mid-line, so "b\0c" yields only "b".
    const std::vector<Case> cases = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"\n\r", {"", ""}},
        {std::string("a\nb\0c\nd", 7), {"a", "b"}},
        {std::string("\0a", 2), {}},
        {"/x y/\xff\xfe name\n", {"/x y/\xff\xfe name"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        WriteFile(dir / "list.txt", c.text);
        EXPECT_EQ(ReadUploadList(dir / "list.txt"), c.entries) << testing::PrintToString(c.text);
    }
}

class UploadListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"one", "two", "three"}) {
            WriteFile(dir_ / name, name);
            existing_.push_back(dir_ / name);
        }
    }
    TempDir dir_;
    Entries existing_;
    // This member is initialised after dir_ because members are built in declaration order, so the
    // list file sits beside the three existing files.
    std::string list_ = dir_ / "files.lst";
};

TEST_F(UploadListTest, MissingEntriesAreDroppedAndCounted) {
    const std::string missing = dir_ / "gone";
    struct Case {
        std::string text;
        Entries entries;
        std::size_t removed;
    };
    // In the third case the empty line between the two names is itself dropped and counted, so
    // removed is 1 even though neither named file is missing.
    const std::vector<Case> cases = {
        {missing + "\r\n" + existing_[0] + "\r\n" + existing_[1] + "\r\n",
         {existing_[0], existing_[1]},
         1},
        {missing + "\r\n" + missing + "x\r\n" + missing + "y", {}, 3},
        {existing_[0] + "\r\n\r\n" + existing_[1] + "\r\n", {existing_[0], existing_[1]}, 1},
        {existing_[0] + "\n" + existing_[1] + "\n" + existing_[2] + "\n", existing_, 0},
        {"", {}, 0},
    };
    for (const auto& c : cases) {
        WriteFile(list_, c.text);
        const LoadedUploadList loaded = LoadUploadList(list_);
        EXPECT_EQ(loaded.entries, c.entries) << c.text;
        EXPECT_EQ(loaded.removed, c.removed) << c.text;
    }
    EXPECT_EQ(RemovedEntriesMessage(1),
              "1files in the filelist do not exist. These entries have been removed from the "
              "list.");
}

// A symlink that points nowhere is kept, so an entry's existence is judged on the link itself and
// not on its target.
TEST_F(UploadListTest, DanglingLinkStillExists) {
    ASSERT_EQ(symlink((dir_ / "nowhere").c_str(), (dir_ / "link").c_str()), 0);
    WriteFile(list_, dir_ / "link");
    EXPECT_EQ(LoadUploadList(list_).entries, Entries{dir_ / "link"});
}

TEST_F(UploadListTest, SaveWritesCrLfAfterEveryEntryAndLoadsBack) {
    SaveUploadList(list_, existing_);
    EXPECT_EQ(ReadFile(list_),
              existing_[0] + "\r\n" + existing_[1] + "\r\n" + existing_[2] + "\r\n");
    const LoadedUploadList loaded = LoadUploadList(list_);
    EXPECT_EQ(loaded.entries, existing_);
    EXPECT_EQ(loaded.removed, 0u);

    // Saving over a longer file replaces it whole; an empty list gives 0 bytes.
    SaveUploadList(list_, {});
    EXPECT_EQ(ReadFile(list_), "");
    EXPECT_TRUE(LoadUploadList(list_).entries.empty());
    EXPECT_EQ(LoadUploadList(list_).removed, 0u);
}

// The save goes through the link: the link stays a link, and the target keeps mode 0640 and holds
// the new entry in place of "old".
TEST_F(UploadListTest, SaveKeepsPermissionsAndWritesThroughLinks) {
    WriteFile(list_, "old\r\n");
    ASSERT_EQ(chmod(list_.c_str(), 0640), 0);
    ASSERT_EQ(symlink(list_.c_str(), (dir_ / "alias").c_str()), 0);
    SaveUploadList(dir_ / "alias", {existing_[0]});
    struct stat st {};
    ASSERT_EQ(lstat((dir_ / "alias").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(list_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadFile(list_), existing_[0] + "\r\n");
}

TEST_F(UploadListTest, FailuresNameThePath) {
    const std::string nowhere = dir_ / "no/such/folder/list.txt";
    try {
        ReadUploadList(nowhere);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Cannot open file " + nowhere);
    }
    try {
        SaveUploadList(nowhere, existing_);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Cannot create file " + nowhere);
    }
    try {
        // A folder path fails with the same "Cannot create file" text as a path whose folders are
        // missing.
        SaveUploadList(dir_.path(), existing_);  // a folder cannot become a list file
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Cannot create file " + dir_.path());
    }
}

// A FIFO would block the open and a device would be read without end or replaced by a file:
// only regular files are read or written as lists.
TEST_F(UploadListTest, SpecialFilesAreNeitherReadNorReplaced) {
    std::string why_not;
    const auto specials = test::MakeSpecialFiles(dir_.path(), why_not);
    for (const auto& special : specials) {
        SCOPED_TRACE(special.kind);
        struct stat before {};
        ASSERT_EQ(lstat(special.path.c_str(), &before), 0);
        try {
            LoadUploadList(special.path);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "Cannot open file " + special.path);
        }
        try {
            SaveUploadList(special.path, existing_);
            ADD_FAILURE() << "written";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "Cannot create file " + special.path);
        }
        struct stat after {};
        ASSERT_EQ(lstat(special.path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    // Only the three files and the special files remain, so neither call left a temporary or
    // replacement file behind. The skip comes last so that the special kinds that could be made
    // are still checked.
    EXPECT_EQ(dir_.Entries().size(), existing_.size() + specials.size()) << "a file was left";
    if (!why_not.empty()) GTEST_SKIP() << why_not;
}

}  // namespace
}  // namespace varnock
