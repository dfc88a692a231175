#pragma once
// What names "the same file" between reading it and destroying it: a job shreds a source only
// if its path still leads to the file it read, unchanged.

#include <sys/stat.h>

#include <optional>
#include <string>

namespace varnock {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static FileIdentity Of(const struct stat& st) {
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    }
    bool Matches(const struct stat& st) const {
        return device == st.st_dev && inode == st.st_ino && size == st.st_size &&
               modified.tv_sec == st.st_mtim.tv_sec && modified.tv_nsec == st.st_mtim.tv_nsec;
    }
};

// The identity of what path leads to (links followed); nothing when it cannot be stat'ed.
inline std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity::Of(st);
}

// True when path still leads to the file `read` describes, unchanged.
inline bool IsUnchanged(const std::string& path, const FileIdentity& read) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && read.Matches(st);
}

}  // namespace varnock
