#pragma once
// File plumbing of the file formats: a source read in whole chunks and a target that is
// written whole or not at all (base/atomic_file.h), with the cipher's messages.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/job_progress.h"
#include "base/unique_fd.h"

namespace varnock::detail {

class ChunkSource {
  public:
    // Throws EFileError "<name>: Input file not found <path>: <reason>" when the path cannot be
    // opened, and "<name>: Input file is not a regular file: <path>" for a FIFO, device or
    // socket. A read that fails throws EInOutError "<platform text> <path>: <reason>".
    // progress, when given, hears of the bytes read.
    ChunkSource(const std::string& path, std::string_view name, JobProgress* progress = nullptr);
    ChunkSource(const ChunkSource&) = delete;
    ChunkSource& operator=(const ChunkSource&) = delete;

    // Fills buf with up to max bytes (fewer only at the end); throws EInOutError on failure.
    std::size_t Read(std::uint8_t* buf, std::size_t max);
    // The bytes that Read(buf + i * chunk, chunk) for i = 0, 1, ... would give until max bytes
    // or the end, in as few calls to the system as it takes. max is a multiple of chunk.
    std::size_t ReadChunks(std::uint8_t* buf, std::size_t max, std::size_t chunk);
    // True once everything the file held when opened has been read, or a read came up short.
    bool AtEnd() const { return at_end_; }
    // The source's permission bits, which its target takes.
    mode_t Mode() const { return mode_; }
    // The size the file had when it was opened.
    std::uint64_t Size() const { return size_; }

  private:
    std::string path_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;
    mode_t mode_ = 0600;
    bool at_end_ = false;
    ByteMeter meter_{nullptr, 0};
};

// An unfinished target is removed when it goes; an existing target stays as it was.
class AtomicTarget {
  public:
    // Creates the file in the target's folder; throws EFileError "<name>: Could not open
    // output file <target>: <reason>" when it cannot or when the target is a folder, FIFO, device
    // or socket, and EFileExists under kKeepExisting when something is at the target's name.
    AtomicTarget(const std::string& target, std::string_view name,
                 TargetRule rule = TargetRule::kReplace);
    AtomicTarget(const AtomicTarget&) = delete;
    AtomicTarget& operator=(const AtomicTarget&) = delete;

    // Throws EFileError "<name>: Error writing output file <target>: <reason>" when not all
    // bytes are stored.
    void Write(const std::uint8_t* data, std::size_t n);
    // Flushes to the disk, gives the file mode and puts it at the target's name; throws
    // EInOutError on failure (EFileExists when kKeepExisting finds the name taken).
    void Commit(mode_t mode);

  private:
    std::string target_;
    std::string name_;
    TargetRule rule_;
    AtomicFile file_;
};

}  // namespace varnock::detail
