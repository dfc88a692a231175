#pragma once
// Overwriting files with a fixed byte and deleting them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/file_identity.h"
#include "base/job_progress.h"
#include "base/job_report.h"

namespace varnock {

inline constexpr unsigned char kShredFill = 0x2A;
inline constexpr std::size_t kShredBlock = 4096;

// Thrown with the text "Cannot open file <path>: <reason>"; the file is left untouched.
class CannotOpenFileError : public std::runtime_error {
  public:
    CannotOpenFileError(const std::string& path, int error);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Raised before a byte is written when the file has other names, which overwriting would
// destroy too: "Cannot shred a file with N hard links: <path>".
class HardLinkedFileError : public std::runtime_error {
  public:
    HardLinkedFileError(const std::string& path, unsigned long links);
};

// Raised when a pass cannot be written or flushed: "Cannot write file <path>: <reason>".
// The file is left in place (or, when another file took its name meanwhile, where the
// message says: "...; it is kept as <name>").
class ShredWriteError : public std::runtime_error {
  public:
    ShredWriteError(const std::string& path, int error, const std::string& kept_as = {});
};

// Raised when the path no longer leads to the file a job read: "File changed while it was
// read: <path>". Nothing is written or deleted.
class FileChangedError : public std::runtime_error {
  public:
    explicit FileChangedError(const std::string& path);
};

// Raised when the name stopped leading to the file being shredded: "File replaced while it
// was shredded: <path>". The file now at that name is left as it is.
class FileReplacedError : public std::runtime_error {
  public:
    explicit FileReplacedError(const std::string& path);
};

// Raised by the Encrypt job's shredding, before anything is written, when the file cannot be
// deleted: "Cannot delete file <path>: <reason>".
class CannotDeleteFileError : public std::runtime_error {
  public:
    CannotDeleteFileError(const std::string& path, int error);
};

// Overwrites a regular file passes times (negative -> 1, 0 -> no overwrite) with 0x2A in
// 4096-byte blocks plus the remainder, each pass from offset 0 and flushed to the disk, then
// deletes it. An empty file, a folder or a missing path: only a delete is tried (a folder
// stays). A symbolic link is removed and what it points to is left alone; a device, FIFO or
// socket is removed without being opened. Throws CannotOpenFileError when a file with data
// cannot be opened for writing, HardLinkedFileError for one with more than one name, and
// ShredWriteError when a pass fails; in each case the file stays. Delete failures are not
// reported.
// Before the first pass the file is moved to a fresh hidden name in its folder, and that name
// is what is deleted: a file that takes the path's name meanwhile is never the one removed.
// Where that move is refused, the file is overwritten in place and deleted by its name only
// if the name still leads to it (FileReplacedError otherwise).
void WipeAndDelete(const std::string& path, int passes);

// Observer for tests; see ShredObserver below.
class ShredObserver;

// One pass, like WipeAndDelete, of a file a job has read: raises FileChangedError and leaves
// the file alone unless it is still the file `read` describes. A file that cannot be deleted
// raises CannotDeleteFileError, where it can be known before anything is written.
void WipeAndDeleteIfUnchanged(const std::string& path, const FileIdentity& read,
                              ShredObserver* observer = nullptr);

// Raises HardLinkedFileError for a regular file with more than one name, as WipeAndDelete
// would, so that a job can refuse it before it writes anything.
void RefuseHardLinkedFile(const std::string& path);

// Test seam: sees each write and flush as it is made (the file is still written for real).
class ShredObserver {
  public:
    virtual ~ShredObserver() = default;
    // The file is open and, where it could be moved, off its name; nothing is written yet.
    virtual void OnOpen() {}
    virtual void OnWrite(std::int64_t offset, const unsigned char* data, std::size_t length) = 0;
    virtual void OnFlush() = 0;
};

// WipeAndDelete with an observer (nullptr: the same as WipeAndDelete).
void WipeAndDeleteObserved(const std::string& path, int passes, ShredObserver* observer);

struct ShredJobResult : JobOutcome {
    std::size_t processed = 0;  // rows done; when stopped, the index of the row it stopped at
    // Rows done that are still there (missing, a folder, a delete refused), in order.
    std::vector<PathFailure> not_deleted;
};

// The shred job after the question was answered "Yes": WipeAndDelete of each path in order.
// It stops at the first row that raises; that error's message (e.g. "Cannot open file
// <path>") is the report, and later rows are not processed.
// progress follows each file and its passes' bytes; a cancel stops it before the next file
// (processed then counts the rows done).
ShredJobResult RunShredJob(const std::vector<std::string>& paths, int passes,
                           JobProgress* progress = nullptr);

// The question asked before the job: "Are you sure you want to shred these N files?"
std::string ShredQuestion(std::size_t count);
inline constexpr const char* kShredCaption = "Confirm Shreddings";

}  // namespace varnock
