/*
 * Builds the texts of messages: QuotedName puts a path in quotes when it needs them, and
 * IoErrorText maps errno values to short phrases, with a numbered text for any other value.
 */
#include "base/error_text.h"

#include <cerrno>

namespace varnock {

std::string QuotedName(std::string_view path, bool always) {
    const bool blank = path.find_first_of(" \t") != std::string_view::npos;
    const bool punctuation =
        !path.empty() && std::string_view(".,;:!?'\"").find(path.back()) != std::string_view::npos;
    // An empty path is always quoted, so it shows as ''.
    if (!always && !blank && !punctuation && !path.empty()) return std::string(path);
    // Double quotes are used when the path holds an apostrophe, so it's. shows as "it's.".
    const char quote = path.find('\'') == std::string_view::npos ? '\'' : '"';
    std::string quoted(1, quote);
    quoted.append(path).push_back(quote);
    return quoted;
}

std::string IoErrorText(int err) {
    switch (err) {
        case ENOENT:
            return "File not found";
        case ENAMETOOLONG:
            return "Invalid filename";
        case EMFILE:
        case ENFILE:
            return "Too many open files";
        case EACCES:
        case EPERM:
        case EROFS:
            return "File access denied";
        case ENOSPC:
        case EDQUOT:
            return "Disk full";
        default:
            return "I/O error " + std::to_string(err);
    }
}

}  // namespace varnock
