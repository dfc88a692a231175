// The window program's --help and --version, answered before Qt starts.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "varnock/version.h"

namespace varnock {
namespace {

struct Answer {
    std::optional<int> status;
    std::string out;
};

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

}  // namespace
}  // namespace varnock
