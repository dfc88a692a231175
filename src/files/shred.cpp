#include "files/shred.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "files/unique_fd.h"

namespace varnock {

namespace {

// Writes all of data at offset; false with errno set when the system refuses.
bool WriteAt(int fd, const unsigned char* data, std::size_t length, std::int64_t offset,
             ShredObserver* observer) {
    if (observer) observer->OnWrite(offset, data, length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = pwrite(fd, data + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The flush that ends a pass; the observer sees it made, so a pass without one is noticed.
bool FlushToDisk(int fd, ShredObserver* observer) {
    if (observer) observer->OnFlush();
    return fdatasync(fd) == 0;
}

void RefuseHardLinked(const std::string& path, const struct stat& st) {
    if (st.st_nlink > 1) throw HardLinkedFileError(path, static_cast<unsigned long>(st.st_nlink));
}

// Returns 0 once the path is gone, or the errno of the delete that failed.
int Unlink(const std::string& path) {
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

// Returns as Unlink: a path that could not be deleted is no failure of the job.
int Wipe(const std::string& path, int passes, ShredObserver* observer, const FileIdentity* read,
         JobProgress* progress = nullptr) {
    if (read != nullptr && !IsUnchanged(path, *read)) throw FileChangedError(path);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno;  // missing: the delete would fail anyway
    // Only a regular file with data is ever opened. A link goes, its target stays; an empty
    // file, a device, FIFO or socket is only removed; a folder is left (unlink refuses it).
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) return Unlink(path);
    RefuseHardLinked(path, st);
    if (passes < 0) passes = 1;
    UniqueFd fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) throw CannotOpenFileError(path);
    if (observer) observer->OnOpen();
    struct stat opened;
    // The entry may have been swapped since lstat: overwrite it only if it is still a
    // regular file with one name, and only as far as it reaches now.
    if (fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode)) {
        RefuseHardLinked(path, opened);
        if (read != nullptr && !read->Matches(opened)) throw FileChangedError(path);
        std::array<unsigned char, kShredBlock> buffer;
        buffer.fill(kShredFill);
        const std::int64_t size = opened.st_size;
        const std::int64_t full = size / static_cast<std::int64_t>(kShredBlock);
        const std::size_t rest = static_cast<std::size_t>(size % kShredBlock);
        // A pass that did not reach the disk leaves the data there: the file is kept, so the
        // user knows it was not shredded.
        auto fail = [&path] { throw ShredWriteError(path, errno); };
        ByteMeter meter(progress,
                        static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(passes));
        for (int pass = 0; pass < passes; ++pass) {
            std::int64_t offset = 0;
            for (std::int64_t b = 0; b < full; ++b) {
                if (!WriteAt(fd.get(), buffer.data(), kShredBlock, offset, observer)) fail();
                offset += static_cast<std::int64_t>(kShredBlock);
                meter.Add(kShredBlock);
            }
            if (rest != 0 && !WriteAt(fd.get(), buffer.data(), rest, offset, observer)) fail();
            meter.Add(rest);
            if (!FlushToDisk(fd.get(), observer)) fail();
        }
    }
    fd.Reset();
    return Unlink(path);
}

}  // namespace

CannotOpenFileError::CannotOpenFileError(const std::string& path)
    : std::runtime_error("Cannot open file " + path), path_(path) {}

HardLinkedFileError::HardLinkedFileError(const std::string& path, unsigned long links)
    : std::runtime_error("Cannot shred a file with " + std::to_string(links) +
                         " hard links: " + path) {}

ShredWriteError::ShredWriteError(const std::string& path, int error)
    : std::runtime_error("Cannot write file " + path + ": " + std::strerror(error)) {}

FileChangedError::FileChangedError(const std::string& path)
    : std::runtime_error("File changed while it was read: " + path) {}

void RefuseHardLinkedFile(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) RefuseHardLinked(path, st);
}

void WipeAndDeleteObserved(const std::string& path, int passes, ShredObserver* observer) {
    Wipe(path, passes, observer, nullptr);
}

void WipeAndDelete(const std::string& path, int passes) {
    Wipe(path, passes, nullptr, nullptr);
}

void WipeAndDeleteIfUnchanged(const std::string& path, const FileIdentity& read) {
    Wipe(path, 1, nullptr, &read);
}

ShredJobResult RunShredJob(const std::vector<std::string>& paths, int passes,
                           JobProgress* progress) {
    ShredJobResult result;
    for (const auto& path : paths) {
        if (progress != nullptr) {
            if (progress->Cancelled()) {
                result.cancelled = true;
                return result;
            }
            progress->OnFile(result.processed, paths.size(), path);
        }
        try {
            if (const int error = Wipe(path, passes, nullptr, nullptr, progress); error != 0)
                result.not_deleted.push_back({path, std::strerror(error)});
        } catch (const std::runtime_error& e) {
            result.report = JobReport::Error(e.what());
            return result;
        }
        ++result.processed;
        if (progress != nullptr) progress->OnDone(result.processed, paths.size());
    }
    return result;
}

std::string ShredQuestion(std::size_t count) {
    return "Are you sure you want to shred these " + std::to_string(count) + " files?";
}

}  // namespace varnock
