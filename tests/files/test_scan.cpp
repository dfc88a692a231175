/*
 * Tests the folder scan and its helpers. CollectFiles returns the paths of matching files, and
 * ForEachFile streams the same paths through a callback. Both take a mask of pieces separated by
 * ';' and an optional tick called for each folder read. The order is fixed: all matches of one
 * mask piece come before the next piece's, a folder's files come before its subfolders, and names
 * are sorted without regard to case, with ties broken by bytes. MatchesMask, CompareNoCase and the
 * single-path checks are tested on their own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/scan.h"
#include "files_fixture.h"

namespace varnock {
namespace {

using test::TempDir;
using test::WriteFile;
using Paths = std::vector<std::string>;

class ScanTest : public ::testing::Test {
  protected:
    void Make(const std::string& name, const std::string& data = "x") {
        WriteFile(dir / name, data);
    }
    void MakeDir(const std::string& name) { ASSERT_EQ(mkdir((dir / name).c_str(), 0755), 0); }
    // Builds the expected path the way the scan returns it: the start folder, one '/', then the
    // relative name.
    std::string P(const std::string& name) const { return dir.path() + "/" + name; }

    TempDir dir;
};

// A.txt sorts before b.txt although 'b' is a smaller byte than... rather, case is ignored in the
// order, and Sub comes before sub2. A non-recursive scan lists only the top folder's files.
TEST_F(ScanTest, ParentsFilesFirstThenSortedSubFoldersCaseInsensitively) {
    Make("b.txt");
    Make("A.txt");
    MakeDir("Sub");
    Make("Sub/a.txt");
    MakeDir("sub2");
    Make("sub2/Z.txt");
    EXPECT_EQ(CollectFiles(dir.path(), "*.*", true),
              (Paths{P("A.txt"), P("b.txt"), P("Sub/a.txt"), P("sub2/Z.txt")}));
    EXPECT_EQ(CollectFiles(dir.path(), "*.*", false), (Paths{P("A.txt"), P("b.txt")}));
}

// "a.txt" and "A.txt" tie when case is ignored, so byte order breaks the tie and 'A' (0x41) comes
// before 'a' (0x61).
TEST_F(ScanTest, NamesEqualButForCaseAreOrderedByBytes) {
    Make("a.txt");
    Make("A.txt");
    Make("\xC3\xA9.txt");  // é sorts after ASCII letters
    Make("Z.txt");
    EXPECT_EQ(CollectFiles(dir.path(), "*.txt", false),
              (Paths{P("A.txt"), P("a.txt"), P("Z.txt"), P("\xC3\xA9.txt")}));
}

TEST_F(ScanTest, SubFoldersAreVisitedInTheOrderOfTheirPaths) {
    MakeDir("a");
    MakeDir("a-b");
    Make("a/x");
    Make("a-b/x");
    // "a-b/x" sorts before "a/x" ("-" before "/"), so the scan agrees with a sorted list.
    EXPECT_EQ(CollectFiles(dir.path(), "*", true), (Paths{P("a-b/x"), P("a/x")}));
}

// A leading or trailing ';' adds an empty piece, which matches nothing. A repeated piece lists the
// same files again.
TEST_F(ScanTest, MaskPiecesListInTurnAndEmptyPiecesMatchNothing) {
    Make("one.txt");
    Make("two.TXT");
    Make("three.doc");
    const Paths once{P("one.txt"), P("two.TXT")};
    EXPECT_EQ(CollectFiles(dir.path(), "*.txt", false), once);
    EXPECT_EQ(CollectFiles(dir.path(), "*.txt;", false), once);
    EXPECT_EQ(CollectFiles(dir.path(), ";*.txt", false), once);
    EXPECT_EQ(CollectFiles(dir.path(), "", false), Paths{});
    EXPECT_EQ(CollectFiles(dir.path(), ";", false), Paths{});
    EXPECT_EQ(CollectFiles(dir.path(), "*.txt;*.TXT", false),
              (Paths{P("one.txt"), P("two.TXT"), P("one.txt"), P("two.TXT")}));
    // All matches of the first piece come first, also across folders.
    MakeDir("s");
    Make("s/x.doc");
    Make("s/y.txt");
    EXPECT_EQ(CollectFiles(dir.path(), "*.doc;*.txt", true),
              (Paths{P("three.doc"), P("s/x.doc"), P("one.txt"), P("two.TXT"), P("s/y.txt")}));
}

// The scan lists files, hidden files, links to files and dangling links, each under its own name.
// It does not list folders, links to folders or FIFOs, and it never enters a link, so the
// folder/up cycle is not followed.
TEST_F(ScanTest, WhatIsListedAndWhatIsNot) {
    Make("README");
    Make(".hidden");
    MakeDir("folder");
    Make("folder/inner.txt");
    ASSERT_EQ(symlink("README", (dir / "link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("folder", (dir / "link-to-folder").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // A link cycle: entering through links would never end.
    ASSERT_EQ(symlink("..", (dir / "folder/up").c_str()), 0);
    const Paths got = CollectFiles(dir.path(), "*.*", true);
    // Case is ignored, so README sorts after link-to-file ('r' after 'l'), and '.' puts .hidden
    // first.
    EXPECT_EQ(got, (Paths{P(".hidden"), P("dangling"), P("link-to-file"), P("README"),
                          P("folder/inner.txt")}));
}

// A trailing slash is not doubled, "/" stays as it is, and a relative folder gets one slash added.
// An empty start folder means the working directory.
TEST_F(ScanTest, StartFolderIsKeptAsGivenPlusOneSlash) {
    Make("f.txt");
    EXPECT_EQ(CollectFiles(dir.path() + "/", "*.*", false), Paths{P("f.txt")});
    EXPECT_EQ(NormalizeStartFolder("/"), "/");
    EXPECT_EQ(NormalizeStartFolder("rel/dir"), "rel/dir/");

    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // Both scans run inside the temp folder, and their results are checked only after changing
    // back to the old working directory.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    MakeDir("rel");
    WriteFile(dir / "rel/g.txt", "x");
    const Paths relative = CollectFiles("rel", "*.txt", false);
    const Paths current = CollectFiles("", "*.txt", false);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(relative, Paths{"rel/g.txt"});
    char real[4096];
    // The empty start folder yields the resolved absolute working directory, so the expected path
    // goes through realpath in case the temp path contains links.
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_EQ(current, Paths{std::string(real) + "/f.txt"});
}

// Links are never entered below the start folder, but a start folder reached through a link
// is the folder the user chose.
TEST_F(ScanTest, StartFolderThatIsALinkIsScanned) {
    MakeDir("real");
    WriteFile(dir / "real/a.txt", "a");
    ASSERT_EQ(symlink("real", (dir / "chosen").c_str()), 0);
    EXPECT_EQ(CollectFiles(dir / "chosen", "*.*", true), Paths{dir / "chosen/a.txt"});
}

// A missing folder gives an empty list. The tick fires once for each folder read, here 4, even
// with two mask pieces.
TEST_F(ScanTest, MissingStartFolderGivesNothingAndEachFolderTicksOnce) {
    EXPECT_EQ(CollectFiles(dir / "missing", "*.*", true), Paths{});
    MakeDir("a");
    MakeDir("a/b");
    MakeDir("c");
    int ticks = 0;
    CollectFiles(dir.path(), "*.txt;*.doc", true, [&ticks] { ++ticks; });
    EXPECT_EQ(ticks, 4);  // start, a, a/b, c: once each, whatever the number of masks
}

// The match is case-insensitive on ASCII, and '?' takes the high byte 0xE9 and the stray byte 0xFF
// as one character each.
TEST_F(ScanTest, NameThatIsNotUtf8IsFound) {
    const std::string name = "caf\xE9-\xFF.txt";
    Make(name);
    EXPECT_EQ(CollectFiles(dir.path(), "*.TXT", false), Paths{P(name)});
    EXPECT_EQ(CollectFiles(dir.path(), "caf?-?.txt", false), Paths{P(name)});
}

TEST_F(ScanTest, ForEachFileGivesTheSamePathsInTheSameOrder) {
    Make("b.txt");
    Make("A.doc");
    MakeDir("Sub");
    Make("Sub/c.txt");
    Make("Sub/d.doc");
    // Each non-empty mask piece is a walk of its own, with a tick for each folder it reads.
    const std::vector<std::pair<const char*, int>> walks = {
        {"*.*", 1}, {"*.txt", 1}, {"*.doc;*.txt", 2}, {"*.txt;;*.TXT", 2}, {"", 0}};
    // "pieces" is the number of non-empty mask pieces: each walks the tree once. A recursive walk
    // reads both the start folder and Sub, so it ticks twice per piece. The empty mask walks
    // nothing and never ticks.
    for (const auto& [mask, pieces] : walks) {
        for (bool recursive : {false, true}) {
            Paths streamed;
            int ticks = 0;
            ForEachFile(
                dir.path(), mask, recursive,
                [&streamed](const std::string& folder, const std::string& name) {
                    streamed.push_back(folder + name);
                },
                [&ticks] { ++ticks; });
            EXPECT_EQ(streamed, CollectFiles(dir.path(), mask, recursive))
                << mask << " " << recursive;
            EXPECT_EQ(ticks, pieces * (recursive ? 2 : 1)) << mask;
        }
    }
}

// "*.*" also matches a name with no dot, and "report.*" matches a bare "report". "?" is one UTF-8
// character or one stray byte. Case folding covers ASCII only, and an empty mask matches nothing,
// not even an empty name.
TEST(MatchesMask, Table) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    const Case cases[] = {
        {"report.txt", "*.txt", true},
        {"REPORT.TXT", "*.txt", true},
        {"report.txt.bak", "*.txt", false},
        {"report.txtx", "*.txt", false},
        {"README", "*.*", true},
        {"README", "*", true},
        {".profile", "*.*", true},
        {"report", "report.*", true},
        {"report.doc", "report.*", true},
        {"reporter", "report.*", false},
        {"a.txt", "?.txt", true},
        {"ab.txt", "?.txt", false},
        {".txt", "?.txt", false},
        {"\xC3\xA9.txt", "?.txt", true},          // one character of two bytes
        {"\xFF.txt", "?.txt", true},              // a stray byte is one character
        {"\xC3\xA9.txt", "\xC3\x89.TXT", false},  // no case folding beyond ASCII
        {"abcabcabd", "*abd", true},
        {"aXbXc", "a*b*c", true},
        {"abc", "a*b*c*d", false},
        {"", "*", true},
        {"x", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " / " << c.mask;
    }
}

TEST(CompareNoCase, Table) {
    // "abc" and "ABC" tie when case is ignored, and then byte order puts "ABC" first, so the
    // result is positive.
    EXPECT_EQ(CompareNoCase("abc", "ABC") > 0, true);  // equal but for case: by bytes
    EXPECT_LT(CompareNoCase("a", "B"), 0);
    EXPECT_LT(CompareNoCase("B", "c"), 0);
    EXPECT_LT(CompareNoCase("ab", "abc"), 0);
    EXPECT_EQ(CompareNoCase("same", "same"), 0);
    // 'Z' folds to 'z' (0x7A), which is below the byte 0xC9.
    EXPECT_LT(CompareNoCase("Z", "\xC9"), 0);
    EXPECT_LT(CompareNoCase("\xC9", "\xE9"), 0);  // bytes above 127 as themselves
    // '_' (0x5F) sorts before 'a' (0x61), but it would sort after 'A' (0x41), so letters are
    // folded to lower case.
    EXPECT_TRUE(LessNoCase("_", "a"));
}

// FolderExists follows links and is false for a plain file or an empty path. QueryFileSize gives a
// folder 0 and a missing path -1. It does not follow links: the dangling link's 7 is its own size,
// the length of its target text. A '?' in a path is taken literally.
TEST_F(ScanTest, FileChecks) {
    Make("file", "12345");
    MakeDir("folder");
    ASSERT_EQ(symlink("folder", (dir / "link-to-folder").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);

    EXPECT_TRUE(FolderExists(dir / "folder"));
    EXPECT_TRUE(FolderExists(dir / "link-to-folder"));
    EXPECT_FALSE(FolderExists(dir / "file"));
    EXPECT_FALSE(FolderExists(dir / "missing"));
    EXPECT_FALSE(FolderExists(""));

    EXPECT_EQ(QueryFileSize(dir / "file"), 5);
    EXPECT_EQ(QueryFileSize(dir / "folder"), 0);
    EXPECT_EQ(QueryFileSize(dir / "missing"), -1);
    EXPECT_EQ(QueryFileSize(dir / "fil?"), -1);     // no wildcards in file checks
    EXPECT_EQ(QueryFileSize(dir / "dangling"), 7);  // the link itself

    EXPECT_TRUE(PathExists(dir / "file"));
    EXPECT_TRUE(PathExists(dir / "folder"));
    EXPECT_TRUE(PathExists(dir / "dangling"));
    EXPECT_FALSE(PathExists(dir / "missing"));
}

TEST_F(ScanTest, SizesBeyondFourGibibytes) {
    const std::string path = dir / "sparse";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 5 GiB plus 3 bytes, made with ftruncate so no data is written; a size held in 32 bits would
    // be cut short.
    const off_t size = (off_t{5} << 30) + 3;
    const int rc = ftruncate(fd, size);
    close(fd);
    if (rc != 0) GTEST_SKIP() << "the file system here cannot hold a sparse 5 GiB file";
    EXPECT_EQ(QueryFileSize(path), static_cast<std::int64_t>(size));
}

}  // namespace
}  // namespace varnock
