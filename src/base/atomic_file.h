#pragma once
// Files that are written whole or not at all: the data goes to a file beside the target, is
// flushed to the disk and only then takes the target's name, so a crash, a full disk or a
// kill never leaves half a file and an existing target stays as it was until then.
// Also the reading side of the small files so written: regular files only, read whole.

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/temp_cleanup.h"
#include "base/unique_fd.h"

namespace varnock {

// What a finished file may do to a file already at its name.
enum class TargetRule {
    kReplace,       // replace it
    kKeepExisting,  // keep it: the commit fails with EEXIST
};

// One file on its way to a target's name. It is unnamed (O_TMPFILE) where the file system
// allows, so nothing is left behind when the process is killed; elsewhere it is a hidden
// temporary name in the target's folder, removed on SIGINT, SIGTERM and SIGHUP. The file is
// removed unless Commit succeeded. Every step returns 0 or the errno of its failure.
class AtomicFile {
  public:
    // Test seam: false makes Open take the path of a file system without O_TMPFILE.
    static inline std::atomic<bool> unnamed_files_allowed{true};

    AtomicFile() = default;
    ~AtomicFile() { Discard(); }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the file in the folder of target, with create_mode less the umask. The target
    // itself is not looked at: what may be replaced is the caller's rule.
    int Open(const std::string& target, TargetRule rule, mode_t create_mode);
    int Write(const void* data, std::size_t n);
    // Gives the file exactly these permission bits, whatever the umask.
    int SetMode(mode_t mode);
    // Gives the file the owner and group of the file it replaces (root may; a user may keep
    // the group of a file of their own where they are in it). Refused (EPERM) when the
    // replaced file is another user's, which this user could not give back.
    int KeepOwner(const struct stat& replaced);
    // Flushes the file to the disk and puts it at the target's name, which then reaches the
    // disk too. Under kKeepExisting a file there (made there meanwhile too) gives EEXIST.
    int Commit();
    // Removes the file; an existing target stays as it was.
    void Discard() noexcept;

  private:
    int PutInPlace(const std::string& from);

    std::string target_;
    TargetRule rule_ = TargetRule::kReplace;
    UniqueFd fd_;
    std::string temp_;  // empty while the file has no name
    std::optional<TempFileCleanup> cleanup_;
};

// The file that a write to path changes: path itself, or the end of the chain of symbolic
// links at path, also when that end does not exist yet.
std::string WriteTarget(const std::string& path);

// Writes data to a new file beside path, flushes it to the disk and puts it at path. A
// symbolic link at path is written through (the link stays). An existing path that this
// process may not write is refused, as writing in place would be; so is one that is not a
// regular file (EISDIR for a folder, EINVAL otherwise), which is never opened.
// The new file gets `mode` (less the umask); with keep_existing_mode an existing file keeps
// its permission bits. An existing file keeps its owner and group (see AtomicFile::KeepOwner).
// Returns 0, or the errno of the step that failed; on failure the new file is gone and path is as
// it was.
int ReplaceFileAtomically(const std::string& path, std::string_view data, mode_t mode,
                          bool keep_existing_mode);

// Opens a regular file for reading. Anything else (a folder, FIFO, device or socket) gives
// -1 with errno EISDIR for a folder and EINVAL otherwise; a FIFO or device is never opened,
// and one put in the file's place meanwhile never blocks the open.
UniqueFd OpenRegularFile(const std::string& path);

// The whole content of a regular file. Returns false (errno set) when it cannot be opened or
// read, or is no regular file (see OpenRegularFile).
bool ReadWholeFile(const std::string& path, std::string& content);

}  // namespace varnock
