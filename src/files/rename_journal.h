#pragma once
// The rename journal: what each rename run did, so that the last run can be undone. One file
// per run in the journal folder, named by a sequence number (never by the clock); each rename
// is written to it, with the identity of the file renamed, before it is made (a killed process
// never hides a rename that happened), and the file reaches the disk once, when the run ends.
// Paths are stored byte for byte, escaped where needed. The folder and its journals must be
// the user's own and writable by nobody else; a run and an undo hold the folder's lock.

#include <sys/types.h>

#include <ctime>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace varnock {

// $XDG_STATE_HOME/varnock when that is an absolute path, else ~/.local/state/varnock.
std::string RenameJournalFolder();

// How many runs' journals are kept; older ones are removed as a new run ends.
inline constexpr std::size_t kJournalsKept = 10;

// The renamed file: its device and inode as the scan listed them. With the time the run
// started, it tells the file from one that took its name later (whose birth is after it),
// also when that one got the freed inode, and costs no system call a rename.
struct RenamedFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;  // 0: not known, never vouched for
};

// A point in time as the file system's clock gives it.
struct JournalTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

// The journal folder, opened when it is the user's own and nobody else may write to it.
class JournalFolder {
  public:
    // False with error() when the folder is refused or cannot be made; false with no error
    // when it is missing and create is not set.
    bool Open(const std::string& folder, bool create);
    // Waits for the run or undo that holds the folder, then holds it until this object goes.
    bool Lock();
    int fd() const { return dir_.get(); }
    const std::string& path() const { return folder_; }
    const std::string& error() const { return error_; }

  private:
    std::string folder_;
    std::string error_;
    UniqueFd dir_;
    UniqueFd lock_;
};

// One run's journal. Begin before the first rename; a run that renamed nothing leaves none.
class RenameJournal {
  public:
    explicit RenameJournal(std::string folder) : folder_path_(std::move(folder)) {}
    ~RenameJournal() { Finish(); }
    RenameJournal(const RenameJournal&) = delete;
    RenameJournal& operator=(const RenameJournal&) = delete;

    // Notes the run's start: called before the scan, so that the files it lists were all born
    // before it. Begin takes the time then when it was not noted.
    void NoteStart();
    // Checks the folder, takes its lock and makes the journal with room for its first lines.
    // False, with error(), when the run cannot be journalled: nothing may be renamed then.
    bool Begin();
    // Before a rename: it is about to happen. False, with error(), when the line cannot be
    // written: that rename must not be made.
    bool Intend(const std::string& from, const std::string& to, const RenamedFile& file);
    // After the rename Intend announced: it happened.
    void Renamed() { ++renamed_; }
    // After the rename Intend announced: it failed.
    void Failed(const std::string& from, const std::string& to);
    // Brings the journal to the disk (or removes it when nothing was renamed), removes the
    // journals beyond the last kJournalsKept and gives up the lock. False, with error(), when
    // the journal could not be saved.
    bool Finish();

    const std::string& path() const { return path_; }    // "" until Begin made the file
    const std::string& error() const { return error_; }  // why the last call failed
    std::size_t renamed() const { return renamed_; }

  private:
    bool Fail(const std::string& why);
    bool Grow(std::size_t needed);

    std::string folder_path_;
    JournalFolder folder_;
    std::string name_;
    std::string path_;
    std::string error_;
    std::string cwd_;   // what relative paths are relative to
    std::string line_;  // the line being written, kept for its memory
    UniqueFd fd_;
    void* map_ = nullptr;
    std::size_t mapped_ = 0;
    std::size_t used_ = 0;
    std::size_t renamed_ = 0;
    bool begun_ = false;
    timespec started_{};
};

// For a run made without a journal (the user chose to go on without undo): a journal that
// says so, so that undo never reaches past that run to an earlier one. Best effort.
void RecordRunWithoutJournal(const std::string& folder);

// The last run's renames not yet undone, in the order they were made.
struct JournalEntry {
    std::string from;  // the old name
    std::string to;    // the new name
    RenamedFile file;
    std::size_t row = 0;  // its place among the journal's renames
};

struct LastRunJournal {
    bool found = false;         // there is a last run that is not wholly undone
    bool unjournalled = false;  // the last run was made without a journal
    std::string name;           // its file in the folder
    JournalTime started;        // when the run began
    std::string path;
    std::vector<JournalEntry> entries;
    std::string error;          // why it cannot be used: the journal is refused or damaged
    std::size_t text_size = 0;  // its whole lines
};
LastRunJournal ReadLastRun(const JournalFolder& folder);

// Marks rows of the last run undone; with all, the whole journal, so that nothing of it is
// left to undo. False, with why, when the journal could not be changed.
bool MarkUndone(const JournalFolder& folder, const LastRunJournal& run,
                const std::vector<std::size_t>& rows, bool all, std::string& why);

// True when path (not followed) is still the file described: the same device and inode, and
// born no later than the run started (where the file system keeps birth times).
bool IsRenamedFile(const std::string& path, const RenamedFile& file, const JournalTime& started);

// A path as the journal keeps it, and back: bytes below 0x21, above 0x7e and "\" as \xHH.
std::string EscapePath(const std::string& path);
std::optional<std::string> UnescapePath(const std::string& text);

}  // namespace varnock
