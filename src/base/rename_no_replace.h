#pragma once
// A rename that never replaces what is at the new name, also against a file created there
// meanwhile: renameat2(RENAME_NOREPLACE), or link + unlink where that is not supported.

#include <atomic>
#include <string>

namespace varnock {

bool RenameNoReplace(const std::string& from, const std::string& to);
// The same relative to folders open as descriptors (AT_FDCWD for the current folder).
bool RenameNoReplaceAt(int from_dir, const std::string& from, int to_dir, const std::string& to);
// Test seam: false makes RenameNoReplace take the path of a file system without
// RENAME_NOREPLACE.
inline std::atomic<bool> rename_noreplace_allowed{true};

}  // namespace varnock
