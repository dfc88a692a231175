#pragma once
// Replacing a whole file so that a crash or a full disk never leaves half of it.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "files/unique_fd.h"

namespace varnock {

// The file that a write to path changes: path itself, or the end of the chain of symbolic
// links at path, also when that end does not exist yet.
std::string WriteTarget(const std::string& path);

// Writes data to a new temporary file in the folder of path, flushes it to the disk and
// renames it over path. A symbolic link at path is written through (the link stays).
// An existing path that this process may not write is refused, as writing in place would be;
// so is one that is not a regular file (EINVAL), which is never opened.
// The new file gets `mode` (less the umask); with keep_existing_mode an existing file keeps
// its permission bits. Returns 0, or the errno of the step that failed; on failure the
// temporary file is gone and path is as it was.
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
