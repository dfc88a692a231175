#pragma once
// The batch renamer: new names by method, and the rename job over a folder scan.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/job_progress.h"
#include "base/job_report.h"
#include "files/rename_journal.h"
#include "files/scan.h"

namespace varnock {

enum TRenameMethod { rmChangeExt = 0, rmAddPrefix = 1, rmAddSuffix = 2 };

// The new full path for path (no file is touched). The extension starts at the last "."
// after the last "/" (a name starting with "." is all extension); the name is the text
// after the last "/".
//   rmChangeExt: path without its extension + "." + text
//   rmAddPrefix: folder + text + name
//   rmAddSuffix: path without its extension + text + extension
std::string NewNameFor(const std::string& path, TRenameMethod method, const std::string& text);

struct RenameRequest {
    std::string folder;
    std::string mask;
    bool recursive = false;
    TRenameMethod method = rmChangeExt;
    std::string text;
};

enum class RenameOutcome {
    kFolderMissing,   // nothing scanned, so no count of files found
    kInvalidText,     // the text holds "/" or NUL, which would move files; nothing scanned
    kNoMatch,         // found == 0
    kSomeFailed,      // failed > 0
    kCancelled,       // stopped between files on request
    kJournalFailed,   // the journal could not be made: nothing renamed
    kJournalStopped,  // the journal could not be written on: stopped before a file
    kDone,            // every file renamed, no message
};

// The job's counts; its report is what the window shows after it, exactly as it reads:
//   kFolderMissing -> warning "Directory Error", "Chosen directory does not exist."
//   kInvalidText   -> warning "Warning", "'<text>' cannot be part of a file name."
//   kNoMatch       -> information "File Search", "No matching files found."
//   kSomeFailed    -> warning "Warning", "Could not rename N file(s). They may be in use or
//                     missing."
//   kJournalFailed -> warning "Warning", "Cannot write the rename journal in F: <why>.
//                     Nothing was renamed."
//   kJournalStopped-> warning "Warning", the same first sentence, then "The run stopped
//                     before X; the N file(s) renamed so far can be undone."
//   kDone          -> nothing
struct RenameResult : JobOutcome {
    RenameOutcome outcome = RenameOutcome::kDone;
    std::size_t found = 0;      // files found (not renamed)
    std::size_t failed = 0;     // renames that failed
    std::size_t renamed = 0;    // renames made
    std::string journal_error;  // kJournalFailed: why, for a caller that offers to go on

    // False when the job stopped before the scan: `found` counts nothing.
    bool Scanned() const {
        return outcome != RenameOutcome::kFolderMissing && outcome != RenameOutcome::kInvalidText;
    }
};

// Runs the whole job. It never throws for a file that cannot be renamed: it counts it.
// on_folder is the scan's per-folder tick; progress follows each rename, and a cancel stops
// the job before the next one (kCancelled, no report: the renames done so far stand). With a
// journal, the run is refused when the journal cannot be made, each rename goes to it before
// it is made, and the run stops at a rename the journal cannot take; the job finishes it.
RenameResult RunRenameJob(const RenameRequest& request, const ScanTick& on_folder = {},
                          JobProgress* progress = nullptr, RenameJournal* journal = nullptr);

// What a run would do to each file, from the same scan and NewNameFor, in its order.
enum class PlanStatus {
    kOk,
    kUnchanged,     // the new name is the old one (the run counts it as failed)
    kTargetExists,  // a file of the new name is there (the run fails it, replaces nothing)
    kTwoToOne,      // an earlier file of this run takes the same new name
    kNameTooLong,   // longer than the file system allows
};
const char* PlanStatusText(PlanStatus status);  // "ok", "unchanged", "target exists", ...

struct PlannedRename {
    std::string from;
    std::string to;
    PlanStatus status = PlanStatus::kOk;
};

struct RenamePlan {
    RenameResult scan;  // outcome and report when the run would stop before renaming
    std::vector<PlannedRename> rows;
    std::size_t Count(PlanStatus status) const;
};

// The run's plan; it changes nothing. A plan without rows carries the run's own report.
RenamePlan PlanRename(const RenameRequest& request, const ScanTick& on_folder = {});

// Undoing the last run from its journal: each file back to its old name, last first, only
// when the new name still leads to the file the run renamed, never replacing a file that took
// the old name meanwhile.
enum class UndoStatus {
    kOk,
    kNotRenamed,  // the journal wrote it down but the run never made it
    kMissing,     // the renamed file is at neither name
    kTaken,       // a file has the old name now: both are kept
    kFailed,      // the rename back failed otherwise
    kReplaced,    // another file has the new name now: it is left alone
};
const char* UndoStatusText(UndoStatus status);

struct UndoRow {
    std::string from;  // the name the run gave
    std::string to;    // the name it had
    UndoStatus status = UndoStatus::kOk;
};

// The report is a refusal before anything was done (the journal or its folder; caption
// "Undo"), or the journal could not be marked after the renames back.
struct UndoResult : JobOutcome {
    bool found = false;  // there was a run to undo
    std::vector<UndoRow> rows;
    std::size_t undone = 0;
    std::size_t failed = 0;  // missing, taken or failed
};

// With dry_run, says what an undo would do and changes nothing; otherwise undoes and marks
// the rows done (renamed back, or never renamed) in the journal, so that a second undo
// retries only the others and finds nothing once none is left. An undo holds the journal
// folder's lock, so two at once take turns.
UndoResult UndoLastRename(const std::string& journal_folder, bool dry_run);

}  // namespace varnock
