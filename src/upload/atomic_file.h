#pragma once
// Replacing a whole file so that a crash or a full disk never leaves half of it.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace varnock {

// Writes data to a new temporary file in the folder of path, flushes it to the disk and
// renames it over path. A symbolic link at path is written through (the link stays).
// An existing path that this process may not write is refused, as writing in place would be.
// The new file gets `mode` (less the umask); with keep_existing_mode an existing file keeps
// its permission bits. Returns 0, or the errno of the step that failed; on failure the
// temporary file is gone and path is as it was.
int ReplaceFileAtomically(const std::string& path, std::string_view data, mode_t mode,
                          bool keep_existing_mode);

// The whole content of a file. Returns false (errno set) when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& content);

}  // namespace varnock
