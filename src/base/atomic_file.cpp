#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>

#include "base/path_parts.h"
#include "base/rename_no_replace.h"

namespace varnock {

namespace {

// A name in folder that nothing has yet: "<folder>/.varnock-XXXXXX".
std::string FreshName(const std::string& folder) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string name = folder + "/.varnock-";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
}

// Gives the unnamed file open at fd the name `name`; never replaces anything there.
// Returns 0 or the errno of the failure.
int LinkUnnamed(int fd, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int error = errno;
    if (error == EEXIST) return error;
    // Without /proc the descriptor itself can be linked, where the process may.
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return error;
}

int NotRegularError(const struct stat& st) {
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

}  // namespace

int AtomicFile::Open(const std::string& target, TargetRule rule, mode_t create_mode) {
    Discard();
    target_ = target;
    rule_ = rule;
    const std::string folder = FolderOf(target);
    if (unnamed_files_allowed) {
        fd_.Reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode));
        if (fd_.get() >= 0) return 0;
    }
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        std::string name = FreshName(folder);
        fd_.Reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         create_mode));
        if (fd_.get() >= 0) {
            temp_ = std::move(name);
            cleanup_.emplace(temp_);
            return 0;
        }
        error = errno;
    }
    return error;
}

void AtomicFile::Discard() noexcept {
    fd_.Reset();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    cleanup_.reset();
}

int AtomicFile::Write(const void* data, std::size_t n) {
    const auto* bytes = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd_.get(), bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        if (w == 0) return EIO;
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

int AtomicFile::SetMode(mode_t mode) {
    return ::fchmod(fd_.get(), mode) == 0 ? 0 : errno;
}

int AtomicFile::KeepOwner(const struct stat& replaced) {
    struct stat made {};
    if (::fstat(fd_.get(), &made) != 0) return errno;
    if (made.st_uid == replaced.st_uid && made.st_gid == replaced.st_gid) return 0;
    if (::fchown(fd_.get(), replaced.st_uid, replaced.st_gid) == 0) return 0;
    const int error = errno;
    // A file of one's own keeps its owner; a group this user is not in cannot be given, and
    // only the group changes, as with any editor.
    if (replaced.st_uid == made.st_uid) return 0;
    // Another user's file would become this user's, and its owner might no longer read it.
    return error;
}

int AtomicFile::PutInPlace(const std::string& from) {
    if (rule_ == TargetRule::kReplace)
        return ::rename(from.c_str(), target_.c_str()) == 0 ? 0 : errno;
    return RenameNoReplace(from, target_) ? 0 : errno;
}

int AtomicFile::Commit() {
    if (::fsync(fd_.get()) != 0) return errno;
    if (temp_.empty()) {
        if (rule_ == TargetRule::kKeepExisting) {
            // A link never replaces: a file made there meanwhile is kept.
            if (const int error = LinkUnnamed(fd_.get(), target_); error != 0) return error;
        } else {
            // rename() replaces atomically, linkat() cannot: name it first, then move it.
            int error = EEXIST;
            for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
                temp_ = FreshName(FolderOf(target_));
                error = LinkUnnamed(fd_.get(), temp_);
            }
            if (error != 0) {
                temp_.clear();
                return error;
            }
            cleanup_.emplace(temp_);
            if (const int put = PutInPlace(temp_); put != 0) return put;
        }
        fd_.Reset();
    } else {
        if (::close(fd_.Release()) != 0) return errno;
        if (const int put = PutInPlace(temp_); put != 0) return put;
    }
    temp_.clear();
    cleanup_.reset();
    // The new name itself must reach the disk, before a caller may shred a source; a failure
    // here loses nothing already in place.
    const UniqueFd dir(::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return 0;
}

std::string WriteTarget(const std::string& path) {
    std::string current = path;
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return current;
        link.resize(static_cast<std::size_t>(n));
        current = link.front() == '/' ? link : FolderOf(current) + "/" + link;
    }
    return current;
}

int ReplaceFileAtomically(const std::string& path, std::string_view data, mode_t mode,
                          bool keep_existing_mode) {
    const std::string target = WriteTarget(path);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // A link loop, or anything else that hides what is there, is not replaced blindly.
    if (!exists && errno != ENOENT) return errno;
    // A device or FIFO is never opened, nor replaced by a file.
    if (exists && !S_ISREG(existing.st_mode)) return NotRegularError(existing);
    if (exists) {
        // Renaming would get past a read-only file; refuse it as a write in place would.
        UniqueFd probe(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (probe.get() < 0) return errno;
    }
    AtomicFile file;
    if (const int error = file.Open(target, TargetRule::kReplace, mode); error != 0) return error;
    if (exists) {
        if (const int error = file.KeepOwner(existing); error != 0) return error;
    }
    if (exists && keep_existing_mode) {
        if (const int error = file.SetMode(existing.st_mode & 07777); error != 0) return error;
    }
    if (const int error = file.Write(data.data(), data.size()); error != 0) return error;
    return file.Commit();
}

UniqueFd OpenRegularFile(const std::string& path) {
    auto refuse = [](int error) {
        errno = error;
        return UniqueFd();
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return refuse(errno);
    if (!S_ISREG(st.st_mode)) return refuse(NotRegularError(st));
    // Without O_NONBLOCK a FIFO put in the file's place since the stat would block the open.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return file;
    if (::fstat(file.get(), &st) != 0) return refuse(errno);
    if (!S_ISREG(st.st_mode)) return refuse(NotRegularError(st));
    return file;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
    content.clear();
    const UniqueFd file = OpenRegularFile(path);
    if (file.get() < 0) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace varnock
