#include "base/rename_no_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace varnock {

bool RenameNoReplace(const std::string& from, const std::string& to) {
    return RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

bool RenameNoReplaceAt(int from_dir, const std::string& from, int to_dir, const std::string& to) {
    if (rename_noreplace_allowed) {
        if (renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    }
    // The file system cannot rename without replacing: a new link fails when the name is
    // taken, so nothing is ever replaced; then the old name goes.
    if (linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return false;
    if (unlinkat(from_dir, from.c_str(), 0) != 0) {
        const int error = errno;
        unlinkat(to_dir, to.c_str(), 0);
        errno = error;
        return false;
    }
    return true;
}

}  // namespace varnock
