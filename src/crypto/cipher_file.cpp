#include "crypto/cipher_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "crypto/cipher_errors.h"
#include "files/folder_of.h"
#include "files/rename.h"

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
            return "I/O error " + std::to_string(err);
    }
}

namespace detail {

namespace {

std::string Message(std::string_view name, std::string_view text) {
    std::string m(name);
    m += ": ";
    m += text;
    return m;
}

[[noreturn]] void ThrowIo(int err) {
    throw EInOutError(err, IoErrorText(err));
}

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

}  // namespace

ChunkSource::ChunkSource(const std::string& path, std::string_view name)
    // Non-blocking, so that a FIFO cannot hold the open until a writer comes.
    : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_.get() < 0 || ::fstat(fd_.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        throw EFileError(Message(name, "Input file not found"));
    }
    // A FIFO may never end and a device may never end or be destroyed by the shredding.
    if (!S_ISREG(st.st_mode)) throw EFileError(Message(name, "Input file is not a regular file"));
    size_ = static_cast<std::uint64_t>(st.st_size);
    mode_ = st.st_mode & 0777;
}

std::size_t ChunkSource::Read(std::uint8_t* buf, std::size_t max) {
    std::size_t got = 0;
    while (got < max) {
        const ssize_t r = ::read(fd_.get(), buf + got, max - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            ThrowIo(errno);
        }
        if (r == 0) {
            at_end_ = true;
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    pos_ += got;
    // Like the end-of-file test of the original: the end is where the file's size says,
    // so a file of a whole number of chunks pads within its last chunk.
    if (pos_ >= size_) at_end_ = true;
    return got;
}

AtomicTarget::AtomicTarget(const std::string& target, std::string_view name, TargetRule rule)
    : target_(target), name_(name), rule_(rule) {
    struct stat st {};
    const bool exists = !target.empty() && ::lstat(target.c_str(), &st) == 0;
    if (exists && rule == TargetRule::kKeepExisting) throw EFileExists(target);
    if (target.empty() || (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)))
        throw EFileError(Message(name, "Could not open output file"));
    const std::string folder = FolderOf(target);
    // An unnamed file leaves nothing behind when the process is killed; it is 0600 until
    // committed, whatever the umask.
    fd_.Reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd_.get() >= 0) return;
    std::string pattern = folder + "/.varnock-XXXXXX";
    fd_.Reset(::mkostemp(pattern.data(), O_CLOEXEC));  // 0600
    if (fd_.get() < 0) throw EFileError(Message(name, "Could not open output file"));
    temp_ = std::move(pattern);
    cleanup_.emplace(temp_);
}

AtomicTarget::~AtomicTarget() {
    if (!committed_) Discard();
}

void AtomicTarget::Discard() noexcept {
    fd_.Reset();
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicTarget::Write(const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd_.get(), data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw EFileError(Message(name_, "Error writing output file"));
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Moves the complete file from its temporary name to the target's.
void AtomicTarget::PutInPlace(const std::string& from) {
    if (rule_ == TargetRule::kReplace) {
        if (::rename(from.c_str(), target_.c_str()) != 0) ThrowIo(errno);
    } else if (!RenameNoReplace(from, target_)) {
        if (errno == EEXIST) throw EFileExists(target_);
        ThrowIo(errno);
    }
}

void AtomicTarget::Commit(mode_t mode) {
    if (::fsync(fd_.get()) != 0) ThrowIo(errno);
    ::fchmod(fd_.get(), mode);  // on failure it stays 0600, which hides nothing
    if (temp_.empty()) {
        if (rule_ == TargetRule::kKeepExisting) {
            // A link never replaces: a file made there meanwhile is kept.
            if (const int error = LinkUnnamed(fd_.get(), target_); error != 0) {
                if (error == EEXIST) throw EFileExists(target_);
                ThrowIo(error);
            }
        } else {
            // rename() replaces atomically, linkat() cannot: name it first, then move it.
            int error = EEXIST;
            for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
                temp_ = FreshName(FolderOf(target_));
                error = LinkUnnamed(fd_.get(), temp_);
            }
            if (error != 0) {
                temp_.clear();
                ThrowIo(error);
            }
            cleanup_.emplace(temp_);
            PutInPlace(temp_);
        }
        fd_.Reset();
    } else {
        if (::close(fd_.Release()) != 0) ThrowIo(errno);
        PutInPlace(temp_);
    }
    committed_ = true;
    cleanup_.reset();
    // The new name itself must reach the disk before a caller may shred the source.
    const UniqueFd dir(::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace detail
}  // namespace varnock
