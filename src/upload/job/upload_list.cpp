/*
 * Reads, writes and filters upload lists. SaveUploadList joins the entries with CR LF and replaces
 * the file in one step. ReadUploadList reads the file and hands the text to ParseUploadList.
 * LoadUploadList passes the parsed entries through KeepExisting, which drops each entry whose path
 * does not exist and counts it for RemovedEntriesMessage.
 */
#include "upload/job/upload_list.h"

#include <stdexcept>
#include <utility>

#include "base/atomic_file.h"
#include "files/scan.h"

namespace varnock {

void SaveUploadList(const std::string& path, const std::vector<std::string>& entries) {
    std::string text;
    for (const auto& entry : entries) {
        text += entry;
        // Each entry, the last one included, gets its own CR LF, so a non-empty list always ends
        // with one.
        text += "\r\n";
    }
    if (ReplaceFileAtomically(path, text, 0666, true) != 0) {
        throw std::runtime_error("Cannot create file " + path);
    }
}

std::vector<std::string> ReadUploadList(const std::string& path) {
    std::string text;
    if (!ReadWholeFile(path, text)) throw std::runtime_error("Cannot open file " + path);
    return ParseUploadList(std::move(text));
}

std::vector<std::string> ParseUploadList(std::string text) {
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);

    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            entries.push_back(text.substr(start));
            break;
        }
        entries.push_back(text.substr(start, end - start));
        start = end + 1;
        // A CR directly followed by LF ends a single line, while a lone CR or LF ends one line on
        // its own. So "a\r\rb" gives "a", "" and "b", and a final "a\n" gives only "a" with no
        // empty entry after it.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return entries;
}

LoadedUploadList LoadUploadList(const std::string& path) {
    return KeepExisting(ReadUploadList(path));
}

LoadedUploadList KeepExisting(std::vector<std::string> entries) {
    LoadedUploadList result;
    for (auto& entry : entries) {
        if (PathExists(entry)) {
            result.entries.push_back(std::move(entry));
        } else {
            ++result.removed;
        }
    }
    return result;
}

std::string RemovedEntriesMessage(std::size_t removed) {
    return std::to_string(removed) +
           "files in the filelist do not exist. These entries have been removed from the list.";
}

}  // namespace varnock
