#include "upload/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

#include "files/folder_of.h"
#include "files/unique_fd.h"

namespace varnock {

namespace {

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int NotRegularError(const struct stat& st) {
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

}  // namespace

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

    const std::string folder = FolderOf(target);
    const std::string base = target.substr(target.rfind('/') + 1);
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/." + base + "." + std::to_string(random() % 1000000000u) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    UniqueFd file(fd);

    auto fail = [&temp](int error) {
        ::unlink(temp.c_str());
        return error;
    };
    if (exists && keep_existing_mode && ::fchmod(file.get(), existing.st_mode & 07777) != 0) {
        return fail(errno);
    }
    if (!WriteAll(file.get(), data) || ::fsync(file.get()) != 0) return fail(errno);
    if (::close(file.Release()) != 0) return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    // Make the rename itself durable; a failure here loses nothing already in place.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return 0;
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
