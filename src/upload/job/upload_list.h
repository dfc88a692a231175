#pragma once
// Upload list files: plain 8-bit text, one local path a line, nothing else.

#include <cstddef>
#include <string>
#include <vector>

#include "files/scan.h"  // kFileSearchCaption

namespace varnock {

// Every entry followed by CR LF; an empty list gives an empty file. The file is replaced
// atomically (an existing file keeps its permissions, a symbolic link is written through),
// so a failure leaves the old file whole. Raises std::runtime_error "Cannot create file <path>".
void SaveUploadList(const std::string& path, const std::vector<std::string>& entries);

// The entries of a list file: a line ends at CR, LF or CR LF; a last line without an end
// counts; the text ends at the first zero byte; an empty line is an empty entry.
// Raises std::runtime_error "Cannot open file <path>".
std::vector<std::string> ReadUploadList(const std::string& path);
// The same for the text of a list.
std::vector<std::string> ParseUploadList(std::string text);

struct LoadedUploadList {
    std::vector<std::string> entries;  // the entries that exist, in file order
    std::size_t removed = 0;           // entries dropped because nothing exists at their path
};

// ReadUploadList, then every entry checked once for an existing entry (a dangling symbolic
// link counts as existing; an empty line does not).
LoadedUploadList LoadUploadList(const std::string& path);
// The same check for entries already read.
LoadedUploadList KeepExisting(std::vector<std::string> entries);

// The text of the kFileSearchCaption box shown when removed > 0.
std::string RemovedEntriesMessage(std::size_t removed);

}  // namespace varnock
