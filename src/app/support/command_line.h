#pragma once
// What the window's program takes from its command line: --help and --version, answered before
// Qt starts (so they work without a display), and the files a file manager or a terminal hands
// it, with the page to put them on.

#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace varnock {

// The exit status when the arguments ask for --help (or -h) or --version, after printing the
// answer to out; nothing when the window is to open.
std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::ostream& out);

enum class FilesPage { kEncrypt, kTimestamp, kShred, kUpload };

struct OpenFiles {
    FilesPage page = FilesPage::kEncrypt;
    bool page_chosen = false;
    // Absolute paths, as bytes, of those that exist.
    std::vector<std::string> files;
    // One line for each path that does not exist ("varnock: NAME: No such file or directory").
    std::vector<std::string> missing;
};

// Reads the arguments Qt left (its own options taken out): --shred, --encrypt, --stamp or
// --upload chooses the page, every other argument is a file (after "--" even one that begins
// with "-"). Files with no page option go to the Encrypt page, which encrypts a file and
// decrypts one it made. Relative paths are taken from cwd. An unknown option or two pages is
// an error, returned as its message.
std::variant<OpenFiles, std::string> ParseOpenFiles(int argc, const char* const* argv,
                                                    const std::string& cwd);

}  // namespace varnock
