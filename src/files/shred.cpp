#include "files/shred.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/error_text.h"
#include "base/path_parts.h"
#include "base/rename_no_replace.h"
#include "base/unique_fd.h"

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

// Writes count (at most kBatch) 4096-byte blocks of block from offset on in one system call,
// a gather over the one buffer: a call a block cost more than the writing. False with errno
// set when the system refuses.
constexpr std::size_t kBatch = 256;
bool WriteBlocks(int fd, const unsigned char* block, std::size_t count, std::int64_t offset,
                 ShredObserver* observer) {
    iovec iov[kBatch];
    for (std::size_t i = 0; i < count; ++i) {
        if (observer)
            observer->OnWrite(offset + static_cast<std::int64_t>(i * kShredBlock), block,
                              kShredBlock);
        iov[i] = {const_cast<unsigned char*>(block), kShredBlock};
    }
    const std::size_t total = count * kShredBlock;
    std::size_t done = 0;
    while (done < total) {
        const std::size_t into = done % kShredBlock;
        const off_t at = static_cast<off_t>(offset) + static_cast<off_t>(done);
        // A block cut short is finished alone, then the gather goes on.
        const ssize_t n =
            into != 0 ? pwrite(fd, block + into, kShredBlock - into, at)
                      : pwritev(fd, iov, static_cast<int>((total - done) / kShredBlock), at);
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

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The errors with which the system refuses to delete (or move) an entry of a folder.
bool RefusesDelete(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == EBUSY;
}

// The folder of path, open to name its entries, and the entry's name in it.
class Entry {
  public:
    explicit Entry(const std::string& path)
        : path_(path),
          name_(BareFileName(path)),
          dir_(::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

    bool ok() const { return dir_.get() >= 0 && !name_.empty(); }
    const std::string& name() const { return name_; }

    bool Stat(const std::string& name, struct stat& st) const {
        return ::fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    // Moves the entry to a fresh hidden name, never over anything; 0 or the errno.
    int MoveAside() {
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            aside_ = FreshName();
            error = Move(name_, aside_);
        }
        if (error != 0) aside_.clear();
        return error;
    }
    // Gives the entry its name back unless something took the name; 0 or the errno.
    int PutBack() {
        const int error = Move(aside_, name_);
        if (error == 0) aside_.clear();
        return error;
    }
    bool aside() const { return !aside_.empty(); }
    const std::string& aside_name() const { return aside_; }
    // The path the entry is at now.
    std::string Where() const {
        if (aside_.empty()) return path_;
        const std::string folder = FolderOf(path_);
        return (folder == "/" ? "" : folder) + "/" + aside_;
    }
    // Deletes the entry where it is now; 0 or the errno.
    int Remove() {
        const std::string& now = aside_.empty() ? name_ : aside_;
        if (::unlinkat(dir_.get(), now.c_str(), 0) != 0) return errno;
        aside_.clear();
        return 0;
    }
    // True when the entry where it is now is still the file st describes.
    bool StillIs(const struct stat& st) const {
        struct stat now {};
        return Stat(aside_.empty() ? name_ : aside_, now) && SameFile(now, st);
    }

  private:
    static std::string FreshName() {
        static constexpr char kLetters[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::random_device random;
        std::string name = ".varnock-";
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        return name;
    }
    int Move(const std::string& from, const std::string& to) {
        return RenameNoReplaceAt(dir_.get(), from, dir_.get(), to) ? 0 : errno;
    }

    std::string path_;
    std::string name_;
    UniqueFd dir_;
    std::string aside_;
};

// Deletes an entry that is not overwritten (a link, an empty or special file) only if the
// name still leads to what was looked at. Returns as Unlink.
int RemoveUnopened(const std::string& path, const struct stat& seen) {
    Entry entry(path);
    if (!entry.ok()) return Unlink(path);
    const int moved = entry.MoveAside();
    if (moved != 0) return RefusesDelete(moved) ? moved : Unlink(path);
    if (!entry.StillIs(seen)) {
        if (entry.PutBack() != 0) throw FileReplacedError(entry.Where());
        throw FileReplacedError(path);
    }
    return entry.Remove();
}

// How a job wants the file that cannot be deleted handled.
enum class Undeletable {
    kOverwrite,  // overwrite it all the same; the failed delete is returned
    kRefuse,     // raise CannotDeleteFileError before anything is written
};

// Returns as Unlink: a path that could not be deleted is no failure of the job.
int Wipe(const std::string& path, int passes, ShredObserver* observer, const FileIdentity* read,
         JobProgress* progress = nullptr, Undeletable undeletable = Undeletable::kOverwrite) {
    if (read != nullptr && !IsUnchanged(path, *read)) throw FileChangedError(path);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno;  // missing: the delete would fail anyway
    // Only a regular file with data is ever opened. A link goes, its target stays; an empty
    // file, a device, FIFO or socket is only removed; a folder is left (unlink refuses it).
    if (S_ISDIR(st.st_mode)) return Unlink(path);
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
        const int error = RemoveUnopened(path, st);
        if (error != 0 && undeletable == Undeletable::kRefuse)
            throw CannotDeleteFileError(path, error);
        return error;
    }
    RefuseHardLinked(path, st);
    if (passes < 0) passes = 1;
    UniqueFd fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) throw CannotOpenFileError(path, errno);
    struct stat opened;
    if (fstat(fd.get(), &opened) != 0) throw CannotOpenFileError(path, errno);
    // The entry may have been swapped since lstat: overwrite it only if it is still a
    // regular file with one name, and only as far as it reaches now.
    if (!S_ISREG(opened.st_mode)) {
        fd.Reset();
        return RemoveUnopened(path, opened);
    }
    RefuseHardLinked(path, opened);
    if (read != nullptr && !read->Matches(opened)) throw FileChangedError(path);
    // Off its name before the first byte is written: what takes the name meanwhile is not
    // the file deleted at the end. The move is refused exactly when the delete would be.
    Entry entry(path);
    const int moved = entry.ok() ? entry.MoveAside() : ENOENT;
    if (moved != 0 && RefusesDelete(moved) && undeletable == Undeletable::kRefuse)
        throw CannotDeleteFileError(path, moved);
    if (moved == 0 && !entry.StillIs(opened)) {
        // Swapped between the open and the move: that newcomer goes back, untouched.
        if (entry.PutBack() != 0) throw FileReplacedError(entry.Where());
        if (read != nullptr) throw FileChangedError(path);
        throw FileReplacedError(path);
    }
    if (observer) observer->OnOpen();
    {
        std::array<unsigned char, kShredBlock> buffer;
        buffer.fill(kShredFill);
        const std::int64_t size = opened.st_size;
        const std::int64_t full = size / static_cast<std::int64_t>(kShredBlock);
        const std::size_t rest = static_cast<std::size_t>(size % kShredBlock);
        // A pass that did not reach the disk leaves the data there: the file is kept at its
        // name, so the user knows it was not shredded.
        auto fail = [&path, &entry] {
            const int error = errno;
            if (entry.aside() && entry.PutBack() != 0)
                throw ShredWriteError(path, error, entry.Where());
            throw ShredWriteError(path, error);
        };
        ByteMeter meter(progress,
                        static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(passes));
        for (int pass = 0; pass < passes; ++pass) {
            std::int64_t offset = 0;
            for (std::int64_t b = 0; b < full;) {
                const std::int64_t now =
                    std::min<std::int64_t>(full - b, static_cast<std::int64_t>(kBatch));
                if (!WriteBlocks(fd.get(), buffer.data(), static_cast<std::size_t>(now), offset,
                                 observer))
                    fail();
                offset += now * static_cast<std::int64_t>(kShredBlock);
                meter.Add(static_cast<std::uint64_t>(now) * kShredBlock);
                b += now;
            }
            if (rest != 0 && !WriteAt(fd.get(), buffer.data(), rest, offset, observer)) fail();
            meter.Add(rest);
            if (!FlushToDisk(fd.get(), observer)) fail();
        }
    }
    // Only the file that was shredded is deleted; whatever stands at its name is left.
    if (!entry.ok() || !entry.StillIs(opened)) {
        throw FileReplacedError(entry.ok() ? entry.Where() : path);
    }
    fd.Reset();
    const int error = entry.Remove();
    if (error != 0 && undeletable == Undeletable::kRefuse) throw CannotDeleteFileError(path, error);
    return error;
}

}  // namespace

CannotOpenFileError::CannotOpenFileError(const std::string& path, int error)
    : std::runtime_error("Cannot open file " + QuotedName(path) + ": " + std::strerror(error)),
      path_(path) {}

HardLinkedFileError::HardLinkedFileError(const std::string& path, unsigned long links)
    : std::runtime_error("Cannot shred a file with " + std::to_string(links) +
                         " hard links: " + QuotedName(path)) {}

ShredWriteError::ShredWriteError(const std::string& path, int error, const std::string& kept_as)
    : std::runtime_error("Cannot write file " + QuotedName(path) + ": " + std::strerror(error) +
                         (kept_as.empty() ? "" : "; it is kept as " + QuotedName(kept_as))) {}

FileChangedError::FileChangedError(const std::string& path)
    : std::runtime_error("File changed while it was read: " + QuotedName(path)) {}

FileReplacedError::FileReplacedError(const std::string& path)
    : std::runtime_error("File replaced while it was shredded: " + QuotedName(path)) {}

CannotDeleteFileError::CannotDeleteFileError(const std::string& path, int error)
    : std::runtime_error("Cannot delete file " + QuotedName(path) + ": " + std::strerror(error)) {}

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

void WipeAndDeleteIfUnchanged(const std::string& path, const FileIdentity& read,
                              ShredObserver* observer) {
    Wipe(path, 1, observer, &read, nullptr, Undeletable::kRefuse);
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
