// varnock-cli profiles: the store operations from the command line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "upload/profile_store.h"

namespace varnock {
namespace {

using test::ProcessResult;
using test::TempDir;

class CliProfilesTest : public ::testing::Test {
  protected:
    ProcessResult Cli(std::vector<std::string> args, const std::string& input = "") {
        // Every call is pointed at this test's own temporary store; args is taken by value, so the
        // caller's list is not changed.
        args.insert(args.begin(), {VARNOCK_CLI, "--store", store_});
        return test::RunProcess(args, input);
    }
    TempDir dir_;
    // Declared after dir_, so the folder exists when this path is built from it.
    std::string store_ = dir_ / "ftpsettings.ini";
};

TEST_F(CliProfilesTest, AddShowListEditDelete) {
    // Only the first input line is the password: the CR is dropped, the leading space and the
    // quote are kept, and the second line is ignored.
    auto r = Cli({"profiles", "add", "Home", "--server", "ftp.example.org", "--port", "2121",
                  "--user", "anna"},
                 " pass word\"\r\nsecond line\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadProfile(store_, "Home", "21").Password, " pass word\"");
    test::WriteFile(dir_ / "pw", "other\n");
    // The password comes from a file without its line end, and a port of "abc" is still accepted.
    r = Cli({"profiles", "add", "Work", "--server", "w", "--port", "abc", "--user", "bob",
             "--password-file", dir_ / "pw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadProfile(store_, "Work", "21").Password, "other");

    // Lookup ignores letter case, and the output never shows the password.
    r = Cli({"profiles", "show", "home"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Profile Name: Home\nServer: ftp.example.org\nPort: 2121\nUsername: anna\n");
    EXPECT_EQ(r.out.find("pass"), std::string::npos);

    r = Cli({"profiles", "edit", "Home", "--name", "Home2", "--server", "s", "--port", "21",
             "--user", "u"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The renamed profile keeps its password and is listed after Work.
    EXPECT_EQ(Cli({"profiles", "list"}).out, "Work\nHome2\n");
    EXPECT_EQ(ReadProfile(store_, "Home2", "21").Password, " pass word\"");

    EXPECT_EQ(Cli({"profiles", "delete", "work"}).status, 0);
    // Deleting a profile that is not there still exits with 0.
    EXPECT_EQ(Cli({"profiles", "delete", "nobody"}).status, 0);
    EXPECT_EQ(Cli({"profiles", "list"}).out, "Home2\n");
}

TEST_F(CliProfilesTest, RefusalsAndTheirStatus) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err;
    };
    // Status 1 is a refused request and 2 a command line missing its options; an empty err leaves
    // the message unchecked.
    const std::vector<Case> cases = {
        {{"profiles", "add", "A", "--server", "s", "--port", "21", "--user", "u"},
         "\n",
         1,
         "Information Incomplete: You must fill in all fields to create a profile.\n"},
        {{"profiles", "add", "A", "--server", "", "--port", "21", "--user", "u"},
         "pw\n",
         1,
         "Information Incomplete: You must fill in all fields to create a profile.\n"},
        {{"profiles", "show", "Missing"},
         "",
         1,
         "Varnock 1.03: There is no profile named 'Missing' in " + store_ + ".\n"},
        {{"profiles", "edit", "Missing", "--name", "X", "--server", "s", "--port", "1", "--user",
          "u"},
         "",
         1,
         "Varnock 1.03: There is no profile named 'Missing' in " + store_ + ".\n"},
        {{"profiles", "add", "A", "--server", "s\r", "--port", "21", "--user", "u"},
         "pw\n",
         1,
         "Varnock 1.03: Invalid character in server.\n"},
        {{"profiles", "add", "A", "--password", "pw"}, "", 2, ""},
    };
    for (const auto& c : cases) {
        const auto r = Cli(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[2] << ": " << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // No refused command wrote a profile.
    EXPECT_TRUE(ListProfileNames(store_).empty());
}

}  // namespace
}  // namespace varnock
