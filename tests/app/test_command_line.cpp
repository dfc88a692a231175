// The window program's --help and --version, answered before Qt starts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/support/command_line.h"
#include "support/temp_dir.h"
#include "varnock/version.h"

namespace varnock {
namespace {

// An empty status means no info option was answered and the window should open.
struct Answer {
    std::optional<int> status;
    std::string out;
};

// Adds the program name as argv[0] and captures what would be printed in a string.
Answer Answered(std::vector<const char*> args) {
    args.insert(args.begin(), "varnock");
    std::ostringstream out;
    const std::optional<int> status =
        AnswerInfoOption(static_cast<int>(args.size()), args.data(), out);
    return {status, out.str()};
}

TEST(WindowCommandLine, VersionPrintsNameAndVersion) {
    const Answer answer = Answered({"--version"});
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.out, std::string(kAppTitle) + "\n");
}

TEST(WindowCommandLine, HelpPrintsAShortUsage) {
    for (const char* flag : {"--help", "-h"}) {
        const Answer answer = Answered({"-platform", "offscreen", flag});
        EXPECT_EQ(answer.status, 0) << flag;
        // rfind at position 0 checks that the output starts with the usage line.
        EXPECT_EQ(answer.out.rfind("Usage: varnock ", 0), 0u) << answer.out;
        EXPECT_NE(answer.out.find("--version"), std::string::npos) << answer.out;
    }
}

TEST(WindowCommandLine, OtherArgumentsOpenTheWindow) {
    for (const auto& args :
         {std::vector<const char*>{}, {"-platform", "offscreen"}, {"file.txt"}}) {
        const Answer answer = Answered(args);
        EXPECT_FALSE(answer.status.has_value());
        EXPECT_EQ(answer.out, "");
    }
}

// Files handed over by a file manager or typed in a terminal: the page they go to, made
// absolute, a missing one named and left out, and what is refused.
TEST(WindowCommandLine, FilesGoToThePageTheOptionNames) {
    test::TempDir dir;
    // The names cover a plain file, one that looks like an option and one with a space.
    for (const char* name : {"a.txt", "-dash", "b c"}) test::WriteFile(dir / name, "x");
    struct Case {
        std::vector<const char*> args;
        FilesPage page;
        bool chosen;
        std::vector<std::string> files;
        std::vector<std::string> missing;
    };
    const std::string a = dir / "a.txt";
    // Relative names resolve against dir, and duplicates stay ("./a.txt" and a give {a, a}). An
    // option may follow the files, and the same option twice is accepted. After "--", "-dash" is a
    // file; "gone" does not exist and is reported and left out.
    const Case cases[] = {
        {{}, FilesPage::kEncrypt, false, {}, {}},
        {{"a.txt"}, FilesPage::kEncrypt, false, {a}, {}},
        {{"--shred", "./a.txt", a.c_str()}, FilesPage::kShred, true, {a, a}, {}},
        {{"b c", "--stamp"}, FilesPage::kTimestamp, true, {dir / "b c"}, {}},
        {{"--upload", "--upload"}, FilesPage::kUpload, true, {}, {}},
        {{"--encrypt", "--", "-dash", "gone"},
         FilesPage::kEncrypt,
         true,
         {dir / "-dash"},
         {"varnock: gone: No such file or directory"}},
    };
    for (const Case& c : cases) {
        std::vector<const char*> args = c.args;
        args.insert(args.begin(), "varnock");
        const auto parsed = ParseOpenFiles(static_cast<int>(args.size()), args.data(), dir.path());
        ASSERT_TRUE(std::holds_alternative<OpenFiles>(parsed)) << std::get<std::string>(parsed);
        const auto& open = std::get<OpenFiles>(parsed);
        // The argument count tells the failing case apart.
        EXPECT_EQ(open.page, c.page) << args.size();
        EXPECT_EQ(open.page_chosen, c.chosen);
        EXPECT_EQ(open.files, c.files);
        EXPECT_EQ(open.missing, c.missing);
    }
    // Two different page options conflict, and a name starting with a dash before "--" is an
    // unknown option.
    for (const auto& [args, error] :
         {std::pair{std::vector<const char*>{"varnock", "--shred", "--upload"},
                    "choose one of --shred, --encrypt, --stamp and --upload"},
          std::pair{std::vector<const char*>{"varnock", "-dash"}, "unknown option '-dash'"}}) {
        const auto parsed = ParseOpenFiles(static_cast<int>(args.size()), args.data(), dir.path());
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_EQ(std::get<std::string>(parsed), error);
    }
}

// The window ignores SIGXFSZ, so that a file size limit (ulimit -f) is a failed write its
// jobs report, not the end of the program in the middle of a file.
TEST(WindowProgram, IgnoresTheFileSizeSignal) {
    // An ignored signal stays ignored across fork and exec, so the default is restored first. The
    // child then shows the ignore only if the program sets it itself.
    signal(SIGXFSZ, SIG_DFL);  // what the program inherits
    const pid_t child = fork();
    // The child silences its output, runs offscreen, limits file size to 20000 bytes and starts
    // the window program; 127 is its exit if exec fails.
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        rlimit limit{20000, 20000};
        setrlimit(RLIMIT_FSIZE, &limit);
        execl(VARNOCK_WINDOW, VARNOCK_WINDOW, static_cast<char*>(nullptr));
        _exit(127);
    }
    // Its main() sets it first thing; wait until the program is past exec.
    bool ignored = false;
    bool running = true;
    // Polls about every millisecond, up to 10000 times, until the signal shows as ignored or the
    // child has ended.
    for (int i = 0; i < 10000 && !ignored && running; ++i) {
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigIgn:", 0) == 0) {
                // SigIgn is a hexadecimal mask in which signal n is bit n - 1.
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                ignored = (mask >> (SIGXFSZ - 1) & 1) != 0;
            }
        }
        // WNOHANG gives 0 while the child still runs and reaps it once it has ended.
        running = waitpid(child, nullptr, WNOHANG) == 0;
        if (!ignored) usleep(1000);
    }
    // The window never exits by itself, so it is killed and reaped to leave no process behind.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(ignored);
}

}  // namespace
}  // namespace varnock
