#pragma once
// Folder scan and the small file checks every job uses. Paths are byte strings handed to the
// system unchanged; "/" is the only separator.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"  // CompareNoCase and LessNoCase: the order of every list

namespace varnock {

// Called once per folder visited, before it is read, so a window can handle its events.
using ScanTick = std::function<void()>;

// The full paths of the files under start_folder whose names match mask, in scan order:
// - start_folder is kept as given plus a trailing "/" (a relative one gives relative
//   results); an empty one means the current folder (absolute);
// - mask holds one or several masks separated by ";"; an empty piece matches nothing; the
//   results of each piece come after those of the piece before, so a file matched by two
//   pieces is listed twice;
// - a folder's own files (sorted) come before those of its sub-folders (sorted, visited
//   depth first when recursive);
// - regular files and links that do not lead to a folder (dangling ones too) are listed,
//   hidden ones included; folders, devices, FIFOs and sockets never; a scan never enters a
//   folder through a link; folders that cannot be read are skipped silently.
std::vector<std::string> CollectFiles(const std::string& start_folder, const std::string& mask,
                                      bool recursive, const ScanTick& on_folder = {});

// A path of a scan with the device and inode of the entry, as the folder listing gave them
// (no file is looked at for them).
struct ScannedFile {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
std::vector<ScannedFile> CollectFileIds(const std::string& start_folder, const std::string& mask,
                                        bool recursive, const ScanTick& on_folder = {});

// Receives one path of a scan in two parts: the folder (ending in "/") and the name.
using FileSink = std::function<void(const std::string& folder, const std::string& name)>;

// The same paths in the same order as CollectFiles, handed over one by one and not kept, for
// long lists written straight out. With several mask pieces the tree is walked once per piece.
void ForEachFile(const std::string& start_folder, const std::string& mask, bool recursive,
                 const FileSink& on_file, const ScanTick& on_folder = {});

// The start folder as CollectFiles uses it: "" -> the current folder; always ends in "/".
std::string NormalizeStartFolder(const std::string& start_folder);

// One mask (no ";") against one name: "*" any run, "?" one character (a whole UTF-8
// sequence when the bytes form one, else one byte), ASCII letters without regard to case,
// the whole name must match; a mask ending in ".*" also matches the name without that
// part, so "*.*" matches every name, one without a dot too.
bool MatchesMask(std::string_view name, std::string_view mask);

// True when path names an existing folder (links to folders included); "" gives false.
bool FolderExists(const std::string& path);

// The size of the entry itself (lstat, 64-bit); 0 for a folder; -1 when nothing is there.
std::int64_t QueryFileSize(const std::string& path);

// True for every existing entry (a dangling link too).
bool PathExists(const std::string& path);

// The box shown when a job's start folder is missing, in the window and the tool alike.
inline constexpr const char* kDirectoryErrorCaption = "Directory Error";
inline constexpr const char* kFolderMissingText = "Chosen directory does not exist.";

// The caption of the boxes that report what a search for files found (or did not).
inline constexpr const char* kFileSearchCaption = "File Search";

}  // namespace varnock
