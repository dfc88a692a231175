#include "app/support/command_line.h"

#include <string_view>

#include "varnock/version.h"

namespace varnock {

namespace {

constexpr std::string_view kUsage =
    "Usage: varnock [--help] [--version] [Qt options]\n"
    "Opens the window for batch rename, time stamps, shredding, encryption and FTP upload.\n"
    "The same jobs run from a terminal with varnock-cli (see varnock-cli --help).\n"
    "\n"
    "Options:\n"
    "  -h,--help    Print this help message and exit\n"
    "  --version    Print the name and version and exit\n"
    "\n"
    "Qt's own options are understood too, such as -platform NAME.\n";

}  // namespace

std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::ostream& out) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            out << kUsage << std::flush;
            return 0;
        }
        if (arg == "--version") {
            out << kAppTitle << '\n' << std::flush;
            return 0;
        }
    }
    return std::nullopt;
}

}  // namespace varnock
