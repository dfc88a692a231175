#include "crypto/cipher_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "crypto/cipher_errors.h"
#include "files/folder_of.h"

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

// The mode a newly created file gets: 0666 less the process's umask, read without
// changing it (umask() would be a write to process-wide state).
mode_t CreationMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            const unsigned long mask = std::strtoul(line.c_str() + 6, nullptr, 8);
            return static_cast<mode_t>(0666 & ~mask);
        }
    }
    return 0644;
}

}  // namespace

ChunkSource::ChunkSource(const std::string& path, std::string_view name)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_.get() < 0 || ::fstat(fd_.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        throw EFileError(Message(name, "Input file not found"));
    }
    regular_ = S_ISREG(st.st_mode);
    size_ = static_cast<std::uint64_t>(st.st_size);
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
    if (regular_ && pos_ >= size_) at_end_ = true;
    return got;
}

AtomicTarget::AtomicTarget(const std::string& target, std::string_view name)
    : target_(target), name_(name) {
    struct stat st {};
    if (target.empty() || (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        throw EFileError(Message(name, "Could not open output file"));
    std::string pattern = FolderOf(target) + "/.varnock-XXXXXX";
    fd_.Reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd_.get() < 0) throw EFileError(Message(name, "Could not open output file"));
    temp_ = std::move(pattern);
    ::fchmod(fd_.get(), CreationMode());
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

void AtomicTarget::Commit() {
    if (::fsync(fd_.get()) != 0) ThrowIo(errno);
    if (::close(fd_.Release()) != 0) ThrowIo(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) ThrowIo(errno);
    committed_ = true;
    // The rename itself must reach the disk before a caller may shred the source.
    const UniqueFd dir(::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace detail
}  // namespace varnock
