#include "files/shred.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "files/unique_fd.h"

namespace varnock {

namespace {

// Writes all of data at offset; a failed write ends the block, as its outcome is ignored.
void WriteAt(int fd, const unsigned char* data, std::size_t length, std::int64_t offset,
             ShredObserver* observer) {
    if (observer) observer->OnWrite(offset, data, length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = pwrite(fd, data + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

CannotOpenFileError::CannotOpenFileError(const std::string& path)
    : std::runtime_error("Cannot open file " + path), path_(path) {}

void WipeAndDeleteObserved(const std::string& path, int passes, ShredObserver* observer) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;  // missing: the delete would fail anyway
    // Only a regular file with data is ever opened. A link goes, its target stays; an empty
    // file, a device, FIFO or socket is only removed; a folder is left (unlink refuses it).
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
        unlink(path.c_str());
        return;
    }
    if (passes < 0) passes = 1;
    UniqueFd fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) throw CannotOpenFileError(path);
    if (observer) observer->OnOpen();
    struct stat opened;
    // The entry may have been swapped since lstat: overwrite it only if it is still a
    // regular file, and only as far as it reaches now.
    if (fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode)) {
        std::array<unsigned char, kShredBlock> buffer;
        buffer.fill(kShredFill);
        const std::int64_t size = opened.st_size;
        const std::int64_t full = size / static_cast<std::int64_t>(kShredBlock);
        const std::size_t rest = static_cast<std::size_t>(size % kShredBlock);
        for (int pass = 0; pass < passes; ++pass) {
            std::int64_t offset = 0;
            for (std::int64_t b = 0; b < full; ++b) {
                WriteAt(fd.get(), buffer.data(), kShredBlock, offset, observer);
                offset += static_cast<std::int64_t>(kShredBlock);
            }
            if (rest != 0) WriteAt(fd.get(), buffer.data(), rest, offset, observer);
            if (observer) observer->OnFlush();
            fdatasync(fd.get());
        }
    }
    fd.Reset();
    unlink(path.c_str());
}

void WipeAndDelete(const std::string& path, int passes) {
    WipeAndDeleteObserved(path, passes, nullptr);
}

ShredJobResult RunShredJob(const std::vector<std::string>& paths, int passes,
                           const std::function<void(std::size_t, std::size_t)>& progress) {
    ShredJobResult result;
    for (const auto& path : paths) {
        try {
            WipeAndDelete(path, passes);
        } catch (const std::exception& e) {
            result.stopped = true;
            result.error = e.what();
            return result;
        }
        ++result.processed;
        if (progress) progress(result.processed, paths.size());
    }
    return result;
}

std::string ShredQuestion(std::size_t count) {
    return "Are you sure you want to shred these " + std::to_string(count) + " files?";
}

}  // namespace varnock
