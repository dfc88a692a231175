#pragma once
// File plumbing of EncryptFileTo / DecryptFileTo: a source read in whole chunks and a target
// that is written to a temporary file beside it and renamed into place only when complete.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/unique_fd.h"

namespace varnock::detail {

class ChunkSource {
  public:
    // Throws EFileError "<name>: Input file not found" when the path cannot be opened.
    ChunkSource(const std::string& path, std::string_view name);
    ChunkSource(const ChunkSource&) = delete;
    ChunkSource& operator=(const ChunkSource&) = delete;

    // Fills buf with up to max bytes (fewer only at the end); throws EInOutError on failure.
    std::size_t Read(std::uint8_t* buf, std::size_t max);
    // True once everything the file held when opened has been read, or a read came up short.
    bool AtEnd() const { return at_end_; }

  private:
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;
    bool regular_ = false;
    bool at_end_ = false;
};

class AtomicTarget {
  public:
    // Creates the temporary file in the target's folder; throws EFileError
    // "<name>: Could not open output file" when it cannot.
    AtomicTarget(const std::string& target, std::string_view name);
    // Removes the temporary file unless Commit succeeded; an existing target stays as it was.
    ~AtomicTarget();
    AtomicTarget(const AtomicTarget&) = delete;
    AtomicTarget& operator=(const AtomicTarget&) = delete;

    // Throws EFileError "<name>: Error writing output file" when not all bytes are stored.
    void Write(const std::uint8_t* data, std::size_t n);
    // Flushes to the disk, closes and renames over the target; throws EInOutError on failure.
    void Commit();

  private:
    void Discard() noexcept;

    std::string target_;
    std::string temp_;
    std::string name_;
    UniqueFd fd_;
    bool committed_ = false;
};

}  // namespace varnock::detail
