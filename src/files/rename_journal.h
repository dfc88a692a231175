#pragma once
// The rename journal: what each rename run did, so that the last run can be undone. One file
// per run in the journal folder, named by the run's start time; each rename is written to it
// before it is made (a killed process never hides a rename that happened), and the file
// reaches the disk once, when the run ends. Paths are stored byte for byte, escaped where
// needed.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "files/unique_fd.h"

namespace varnock {

// $XDG_STATE_HOME/varnock when that is an absolute path, else ~/.local/state/varnock.
std::string RenameJournalFolder();

// How many runs' journals are kept; older ones are removed as a new run ends.
inline constexpr std::size_t kJournalsKept = 10;

// One run's journal, made on its first rename (a run that renames nothing leaves none).
class RenameJournal {
  public:
    explicit RenameJournal(std::string folder) : folder_(std::move(folder)) {}
    ~RenameJournal() { Finish(); }
    RenameJournal(const RenameJournal&) = delete;
    RenameJournal& operator=(const RenameJournal&) = delete;

    // Before a rename: it is about to happen. False when the journal cannot be written (the
    // rename may still go ahead; it just cannot be undone).
    bool Intend(const std::string& from, const std::string& to);
    // After a rename that failed: it did not happen.
    void Failed(const std::string& from, const std::string& to);
    // Flushes the journal to the disk and removes the journals beyond the last kJournalsKept.
    void Finish();
    // The journal's file, "" while nothing was written.
    const std::string& path() const { return path_; }

  private:
    bool Write(char kind, const std::string& from, const std::string& to);
    bool Open();
    bool Grow(std::size_t needed);

    std::string folder_;
    std::string path_;
    std::string cwd_;   // what relative paths are relative to
    std::string line_;  // the line being written, kept for its memory
    UniqueFd fd_;
    void* map_ = nullptr;
    std::size_t mapped_ = 0;
    std::size_t used_ = 0;
    bool failed_ = false;
};

// The renames of the last run not yet undone, in the order they were made; nothing when there
// is no such run. journal_path names its file.
struct JournalEntry {
    std::string from;  // the old name
    std::string to;    // the new name
};
std::optional<std::vector<JournalEntry>> LastRun(const std::string& folder,
                                                 std::string* journal_path = nullptr);

// Marks a journal as undone, so that the run before it becomes the last.
void MarkUndone(const std::string& journal_path);

// A path as the journal keeps it, and back: bytes below 0x21, above 0x7e and "\" as \xHH.
std::string EscapePath(const std::string& path);
std::optional<std::string> UnescapePath(const std::string& text);

}  // namespace varnock
