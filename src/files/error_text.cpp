/*
 * Maps an errno value from a file operation to the short message shown to the user, or a numbered
 * fallback for any other code.
 */
#include "files/error_text.h"

#include <cerrno>

namespace varnock {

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
            // Any other code keeps its number: err 5 gives "I/O error 5".
            return "I/O error " + std::to_string(err);
    }
}

}  // namespace varnock
