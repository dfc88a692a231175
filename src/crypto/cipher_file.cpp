#include "crypto/cipher_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error_text.h"
#include "crypto/cipher_errors.h"

namespace varnock {

namespace detail {

namespace {

// "<first words> <file>: <the system's reason>".
std::string Naming(std::string_view text, const std::string& path, int err) {
    std::string m(text);
    m += ' ';
    m += QuotedName(path);
    m += ": ";
    m += std::strerror(err);
    return m;
}

[[noreturn]] void ThrowIo(int err, const std::string& path) {
    throw EInOutError(err, Naming(IoErrorText(err), path, err));
}

}  // namespace

ChunkSource::ChunkSource(const std::string& path, std::string_view name, JobProgress* progress)
    // Non-blocking, so that a FIFO cannot hold the open until a writer comes.
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_.get() < 0 || ::fstat(fd_.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = fd_.get() < 0 ? errno : EISDIR;
        throw EFileError(CipherMessage(name, Naming("Input file not found", path, err)));
    }
    // A FIFO may never end and a device may never end or be destroyed by the shredding.
    if (!S_ISREG(st.st_mode)) {
        throw EFileError(
            CipherMessage(name, "Input file is not a regular file: " + QuotedName(path)));
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    mode_ = st.st_mode & 0777;
    meter_ = ByteMeter(progress, size_);
}

std::size_t ChunkSource::Read(std::uint8_t* buf, std::size_t max) {
    std::size_t got = 0;
    while (got < max) {
        const ssize_t r = ::read(fd_.get(), buf + got, max - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            ThrowIo(errno, path_);
        }
        if (r == 0) {
            at_end_ = true;
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    pos_ += got;
    meter_.Add(got);
    // The end is where the file's size says, so a file of a whole number of chunks pads
    // within its last chunk.
    if (pos_ >= size_) at_end_ = true;
    return got;
}

std::size_t ChunkSource::ReadChunks(std::uint8_t* buf, std::size_t max, std::size_t chunk) {
    // Read one chunk at a time stops in the chunk where the size known at the open is
    // reached (or at a short read), so a file that grows meanwhile gives the same bytes.
    std::size_t limit = chunk;
    if (pos_ < size_) {
        const std::uint64_t left = size_ - pos_;
        limit = left >= max ? max : static_cast<std::size_t>((left + chunk - 1) / chunk * chunk);
    }
    return Read(buf, limit < max ? limit : max);
}

AtomicTarget::AtomicTarget(const std::string& target, std::string_view name, TargetRule rule)
    : target_(target), name_(name), rule_(rule) {
    struct stat st {};
    const bool exists = !target.empty() && ::lstat(target.c_str(), &st) == 0;
    if (exists && rule == TargetRule::kKeepExisting) throw EFileExists(target);
    // A link at the target's name is replaced, never written through.
    if (target.empty() || (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : target.empty() ? ENOENT : EINVAL;
        throw EFileError(CipherMessage(name, Naming("Could not open output file", target, err)));
    }
    // 0600 until committed, whatever the umask.
    if (const int err = file_.Open(target, rule, 0600); err != 0) {
        throw EFileError(CipherMessage(name, Naming("Could not open output file", target, err)));
    }
}

void AtomicTarget::Write(const std::uint8_t* data, std::size_t n) {
    if (const int err = file_.Write(data, n); err != 0)
        throw EFileError(CipherMessage(name_, Naming("Error writing output file", target_, err)));
}

void AtomicTarget::Commit(mode_t mode) {
    file_.SetMode(mode);  // on failure it stays 0600, which hides nothing
    if (const int error = file_.Commit(); error != 0) {
        if (error == EEXIST && rule_ == TargetRule::kKeepExisting) throw EFileExists(target_);
        ThrowIo(error, target_);
    }
}

}  // namespace detail
}  // namespace varnock
