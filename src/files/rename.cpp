/*
 * Builds new names for a batch rename and serves three jobs: PlanRename previews a run,
 * RunRenameJob carries it out, and UndoLastRename reverses the last journalled run. The plan and
 * the run share Scan, which checks the folder and the text and collects the matching files, so
 * both see the same list in the same order and the same NewNameFor result for each file. The run
 * writes each rename to the RenameJournal before making it. The undo reads that journal back
 * through JournalFolder, ReadLastRun, IsRenamedFile and MarkUndone. Renames go through
 * RenameNoReplace, and a failed one is counted.
 */
#include "files/rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <unordered_set>

#include "base/path_parts.h"
#include "base/rename_no_replace.h"

namespace varnock {

// The extension position is found once; "d/a.txt" gives "d/a.md" for rmChangeExt with "md",
// "d/xa.txt" for rmAddPrefix with "x", and "d/a_1.txt" for rmAddSuffix with "_1". With no
// extension the stem is the whole path, so "d/a" with rmChangeExt and "md" gives "d/a.md".
std::string NewNameFor(const std::string& path, TRenameMethod method, const std::string& text) {
    const std::size_t ext = ExtensionStart(path);
    const std::string stem = path.substr(0, ext);  // whole path when there is no extension
    switch (method) {
        case rmChangeExt:
            return stem + "." + text;
        case rmAddPrefix: {
            const std::size_t name = NameStart(path);
            return path.substr(0, name) + text + path.substr(name);
        }
        case rmAddSuffix:
            return stem + text + (ext == std::string::npos ? std::string() : path.substr(ext));
    }
    // Reached only for a method value outside the three cases; the path comes back unchanged,
    // which the plan reports as kUnchanged.
    return path;
}

namespace {

// The checks and the scan a run and its plan share: the paths to rename, or nothing when the
// job stops before (result then carries its outcome and report).
std::optional<std::vector<ScannedFile>> Scan(const RenameRequest& request,
                                             const ScanTick& on_folder, RenameResult& result) {
    // Sets the outcome and a warning report on result for the early stops below.
    auto warn = [&result](RenameOutcome outcome, std::string caption, std::string text) {
        result.outcome = outcome;
        result.report = JobReport{ReportKind::kWarning, std::move(caption), std::move(text)};
        return result;
    };
    if (!FolderExists(request.folder)) {
        warn(RenameOutcome::kFolderMissing, kDirectoryErrorCaption, kFolderMissingText);
        return std::nullopt;
    }
    // A separator in the text would move files into another folder, or out of this one.
    if (request.text.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        // The needle above is built with an explicit length of 2, so it holds NUL as well as "/";
        // a plain literal would end at the NUL.
        warn(RenameOutcome::kInvalidText, "Warning",
             "'" + request.text + "' cannot be part of a file name.");
        return std::nullopt;
    }
    // Every new name comes from this list, so a renamed file is never met again.
    std::vector<ScannedFile> paths =
        CollectFileIds(request.folder, request.mask, request.recursive, on_folder);
    // found is set before the empty check, so kNoMatch leaves found at 0 while Scanned() stays
    // true.
    result.found = paths.size();
    if (paths.empty()) {
        result.outcome = RenameOutcome::kNoMatch;
        result.report =
            JobReport{ReportKind::kInformation, kFileSearchCaption, "No matching files found."};
        // Returning nothing tells both callers to stop with result as it stands.
        return std::nullopt;
    }
    return paths;
}

// lstat, so a symbolic link counts by itself, even one whose target is gone; any lstat failure,
// such as a folder that cannot be searched, reads as absent.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

const char* PlanStatusText(PlanStatus status) {
    switch (status) {
        case PlanStatus::kOk:
            return "ok";
        case PlanStatus::kUnchanged:
            return "unchanged";
        case PlanStatus::kTargetExists:
            return "target exists";
        case PlanStatus::kTwoToOne:
            return "two files to one name";
        case PlanStatus::kNameTooLong:
            return "name too long";
    }
    return "";
}

// Replays the run on paper in scan order: made and freed hold the names earlier kOk rows would
// create and vacate, and exists consults them before the disk. If one row moves a.txt to a.md, a
// later row aimed at a.txt finds it free, and a later row aimed at a.md gets kTwoToOne.
RenamePlan PlanRename(const RenameRequest& request, const ScanTick& on_folder) {
    RenamePlan plan;
    const std::optional<std::vector<ScannedFile>> paths = Scan(request, on_folder, plan.scan);
    // An early stop leaves rows empty; plan.scan then holds the outcome and report the run would
    // give.
    if (!paths) return plan;
    // The run's steps in its order: names it has made, and names it has freed.
    std::unordered_set<std::string> made, freed;
    auto exists = [&](const std::string& path) {
        if (made.count(path) != 0) return true;
        if (freed.count(path) != 0) return false;
        return Exists(path);
    };
    for (const ScannedFile& file : *paths) {
        const std::string& from = file.path;
        PlannedRename row{from, NewNameFor(from, request.method, request.text), PlanStatus::kOk};
        // The first matching check wins, so a row that is both unchanged and too long is
        // kUnchanged.
        if (row.to == row.from) {
            row.status = PlanStatus::kUnchanged;
        } else if (made.count(row.to) != 0) {
            row.status = PlanStatus::kTwoToOne;
        } else if (exists(row.to)) {
            row.status = PlanStatus::kTargetExists;
        } else if (row.to.size() >= PATH_MAX || row.to.size() - NameStart(row.to) > NAME_MAX) {
            row.status = PlanStatus::kNameTooLong;
        }
        // Only a rename whose source is still there, on disk or made earlier in the plan, changes
        // the replay; the erases keep each name in at most one of the two sets.
        if (row.status == PlanStatus::kOk && exists(row.from)) {
            made.insert(row.to);
            freed.erase(row.to);
            made.erase(row.from);
            freed.insert(row.from);
        }
        plan.rows.push_back(std::move(row));
    }
    return plan;
}

// Walks every row on each call and counts those with the given status.
std::size_t RenamePlan::Count(PlanStatus status) const {
    return static_cast<std::size_t>(std::count_if(
        rows.begin(), rows.end(), [status](const PlannedRename& r) { return r.status == status; }));
}

RenameResult RunRenameJob(const RenameRequest& request, const ScanTick& on_folder,
                          JobProgress* progress, RenameJournal* journal) {
    RenameResult result;
    // Noted before the scan, so the scan's duration counts towards Begin's wait for the coarse
    // clock to pass this time.
    if (journal != nullptr) journal->NoteStart();
    const std::optional<std::vector<ScannedFile>> scanned = Scan(request, on_folder, result);
    if (!scanned) return result;
    const std::vector<ScannedFile>& files = *scanned;
    auto warn = [&result](RenameOutcome outcome, std::string caption, std::string text) {
        result.outcome = outcome;
        result.report = JobReport{ReportKind::kWarning, std::move(caption), std::move(text)};
        return result;
    };
    // Begin comes after the scan, so a run that stops at the scan never opens or locks the journal
    // folder.
    if (journal != nullptr && !journal->Begin()) {
        result.journal_error = journal->error();
        return warn(RenameOutcome::kJournalFailed, "Warning",
                    journal->error() + " Nothing was renamed.");
    }
    // The journal reaches the disk however the run ends; a journal that cannot is said.
    auto finish = [&](RenameResult& r) {
        // Called on each exit after Begin. A Finish failure is reported only when no report
        // stands, so a kSomeFailed or kJournalStopped text wins, while a cancelled run, which has
        // none, turns into kJournalStopped.
        if (journal != nullptr && !journal->Finish() && !r.report) {
            warn(RenameOutcome::kJournalStopped, "Warning",
                 journal->error() + " The renames of this run cannot be undone.");
        }
        return r;
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& from = files[i].path;
        if (progress != nullptr) {
            // Cancel is asked only when progress is given, and before each file, so files 0 to i−1
            // stay renamed.
            if (progress->Cancelled()) {
                result.cancelled = true;
                result.outcome = RenameOutcome::kCancelled;
                return finish(result);
            }
            progress->OnFile(i, files.size(), from);
        }
        const std::string to = NewNameFor(from, request.method, request.text);
        // The "+" line goes down before the rename, so a crash between the two leaves a line the
        // undo finds unmade and reports as kNotRenamed.
        if (journal != nullptr &&
            !journal->Intend(from, to, RenamedFile{files[i].device, files[i].inode})) {
            warn(RenameOutcome::kJournalStopped, "Warning",
                 journal->error() + " The run stopped before " + from + "; the " +
                     std::to_string(result.renamed) + " file(s) renamed so far can be undone.");
            return finish(result);
        }
        // A failed rename is counted, and the journal gets a "-" line that takes back the "+" just
        // written.
        if (RenameNoReplace(from, to)) {
            ++result.renamed;
            if (journal != nullptr) journal->Renamed();
        } else {
            ++result.failed;
            if (journal != nullptr) journal->Failed(from, to);
        }
        // OnDone gets the count done so far: after the first file, 1 of N.
        if (progress != nullptr) progress->OnDone(i + 1, files.size());
    }
    // Reached only when the loop ends; a cancel or a journal stop returns earlier without this
    // warning, even with failures counted.
    if (result.failed > 0) {
        warn(RenameOutcome::kSomeFailed, "Warning",
             "Could not rename " + std::to_string(result.failed) +
                 " file(s). They may be in use or missing.");
    }
    return finish(result);
}

const char* UndoStatusText(UndoStatus status) {
    switch (status) {
        case UndoStatus::kOk:
            return "ok";
        case UndoStatus::kNotRenamed:
            return "not renamed";
        case UndoStatus::kMissing:
            return "new name missing";
        case UndoStatus::kTaken:
            return "old name taken";
        case UndoStatus::kFailed:
            return "failed";
        case UndoStatus::kReplaced:
            return "not the renamed file";
    }
    return "";
}

// Reads the last run's journal and walks its entries backwards, checking each file by device,
// inode and birth time before moving it back.
UndoResult UndoLastRename(const std::string& journal_folder, bool dry_run) {
    UndoResult result;
    auto refuse = [&result](std::string text) {
        result.report = JobReport{ReportKind::kWarning, "Undo", std::move(text)};
        return result;
    };
    JournalFolder folder;
    // create is false, so a missing folder is not made; Open then fails with an empty error.
    if (!folder.Open(journal_folder, false)) {
        if (folder.error().empty()) return result;  // no run was ever journalled
        return refuse(folder.error());
    }
    // A preview reads what is there; an undo waits for a run or undo under way.
    if (!dry_run && !folder.Lock()) return refuse(folder.error());
    // With the lock held, a run under way has finished before its journal is read.
    LastRunJournal run = ReadLastRun(folder);
    if (!run.error.empty()) return refuse(run.error);
    // No journal, or the last one marked undone: found stays false and there is no report.
    if (!run.found) return result;
    // A "!" journal means the last run cannot be undone, and older runs are not reached past it.
    if (run.unjournalled) return refuse("The last rename run was made without undo.");
    result.found = true;
    std::vector<std::size_t> done;
    // Last rename first, so that a name the run freed and took again comes back in order.
    for (auto entry = run.entries.rbegin(); entry != run.entries.rend(); ++entry) {
        // from and to are swapped: the undo moves the run's new name back to its old one.
        UndoRow row{entry->to, entry->from, UndoStatus::kOk};
        const bool new_there = Exists(row.from);
        const bool old_there = Exists(row.to);
        if (!new_there) {
            // Written down just before a crash and never made, or gone since.
            row.status = old_there && IsRenamedFile(row.to, entry->file, run.started)
                             ? UndoStatus::kNotRenamed
                             : UndoStatus::kMissing;
        } else if (!IsRenamedFile(row.from, entry->file, run.started)) {
            row.status = UndoStatus::kReplaced;  // never touched
        } else if (old_there) {
            row.status = UndoStatus::kTaken;  // never replaced
        } else if (!dry_run && !RenameNoReplace(row.from, row.to)) {
            // After a failed rename the old name is looked at again, since a file may have taken
            // it meanwhile.
            row.status = Exists(row.to) ? UndoStatus::kTaken : UndoStatus::kFailed;
        }
        if (row.status == UndoStatus::kOk) ++result.undone;
        // Journal row numbers of the rows that need nothing more; kNotRenamed counts, as there is
        // nothing to move back.
        if (row.status == UndoStatus::kOk || row.status == UndoStatus::kNotRenamed) {
            done.push_back(entry->row);
        } else {
            ++result.failed;
        }
        result.rows.push_back(std::move(row));
    }
    std::string why;
    // all is true when every remaining entry is done, which renames the journal to .undone;
    // otherwise the done rows get "u" lines, so a second undo retries just the rest. A dry run
    // marks nothing.
    if (!dry_run && !MarkUndone(folder, run, done, done.size() == run.entries.size(), why)) {
        result.report = JobReport{ReportKind::kWarning, "Undo", why};
    }
    return result;
}

}  // namespace varnock
