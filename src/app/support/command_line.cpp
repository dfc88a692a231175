/*
 * Answers --help and --version by scanning the raw arguments. Otherwise it sorts the arguments
 * into a page choice and files. Each file path is made absolute against the given working
 * directory and checked with lstat. It then lands on the files list or, with the system's error
 * text, on the missing list.
 */
#include "app/support/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "varnock/version.h"

namespace varnock {

namespace {

constexpr std::string_view kUsage =
    "Usage: varnock [--shred|--encrypt|--stamp|--upload] [--] [FILE...] [Qt options]\n"
    "       varnock --help|--version\n"
    "Opens the window for batch rename, time stamps, shredding, encryption and FTP upload,\n"
    "with the FILEs on the list of the page chosen (the Encrypt page when none is); nothing\n"
    "starts by itself. The same jobs run from a terminal with varnock-cli (see\n"
    "varnock-cli --help).\n"
    "\n"
    "Options:\n"
    "  -h,--help    Print this help message and exit\n"
    "  --version    Print the name and version and exit\n"
    "  --shred      Open the Shred page with the FILEs\n"
    "  --encrypt    Open the Encrypt page with the FILEs\n"
    "  --stamp      Open the Timestamp page with the FILEs\n"
    "  --upload     Open the Upload page with the FILEs\n"
    "\n"
    "Qt's own options are understood too, such as -platform NAME.\n";

struct PageOption {
    std::string_view name;
    FilesPage page;
};
// Options are matched by exact text; any option not in this table is an error in ParseOpenFiles.
constexpr PageOption kPageOptions[] = {{"--shred", FilesPage::kShred},
                                       {"--encrypt", FilesPage::kEncrypt},
                                       {"--stamp", FilesPage::kTimestamp},
                                       {"--upload", FilesPage::kUpload}};

// For example, cwd "/home/u" and "./docs/a.txt" give "/home/u/docs/a.txt". An absolute path, or
// any path when cwd is empty, comes back unchanged.
std::string Absolute(std::string_view path, const std::string& cwd) {
    if (cwd.empty() || (!path.empty() && path.front() == '/')) return std::string(path);
    // Leading "./" parts, and the slashes after them, are dropped while more than two characters
    // remain, so "././a" becomes "a" but a bare "./" is kept.
    while (path.size() > 2 && path.substr(0, 2) == "./") {
        path.remove_prefix(2);
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    }
    std::string absolute = cwd;
    if (absolute.empty() || absolute.back() != '/') absolute.push_back('/');
    absolute.append(path);
    return absolute;
}

}  // namespace

std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::ostream& out) {
    // The first of --help, -h or --version anywhere in the arguments decides the answer.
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

std::variant<OpenFiles, std::string> ParseOpenFiles(int argc, const char* const* argv,
                                                    const std::string& cwd) {
    OpenFiles open;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Only the first "--" ends the options; any later one is taken as a file.
        if (!options_end && arg == "--") {
            options_end = true;
            continue;
        }
        // A lone "-" is not an option here and is looked up as a file.
        if (!options_end && arg.size() > 1 && arg.front() == '-') {
            const PageOption* chosen = nullptr;
            for (const PageOption& option : kPageOptions) {
                if (arg == option.name) chosen = &option;
            }
            if (chosen == nullptr) return "unknown option '" + std::string(arg) + "'";
            // Naming the same page twice is accepted.
            if (open.page_chosen && open.page != chosen->page) {
                return "choose one of --shred, --encrypt, --stamp and --upload";
            }
            open.page = chosen->page;
            open.page_chosen = true;
            continue;
        }
        if (arg.empty()) continue;
        std::string path = Absolute(arg, cwd);
        struct stat st {};
        // lstat is used, so a dangling symbolic link still counts as present.
        if (::lstat(path.c_str(), &st) != 0) {
            // The message names the argument as given, not the absolute path.
            open.missing.push_back("varnock: " + std::string(arg) + ": " + std::strerror(errno));
            continue;
        }
        open.files.push_back(std::move(path));
    }
    return open;
}

}  // namespace varnock
