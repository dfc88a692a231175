// scan, rename, stamp and shred: the file jobs of the window's first pages.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/ascii.h"
#include "cli/commands.h"
#include "cli/file_list.h"
#include "cli/job_scope.h"
#include "cli/output.h"
#include "cli/terminal_text.h"
#include "files/rename.h"
#include "files/scan.h"
#include "files/shred.h"
#include "files/stamp.h"

namespace varnock::cli {

namespace {

// With --verbose, "<what>NAME" for each of the first `done` files that is not among those
// left as they were.
void TellDone(Context& ctx, std::string_view what, const std::vector<std::string>& files,
              std::size_t done, const std::vector<PathFailure>& left) {
    // For each of the first `done` files, `left` is searched in full. For example, with files a,
    // b, c, done 2 and b left, only "stamped a" is told.
    if (!ctx.verbose) return;
    for (std::size_t i = 0; i < std::min(done, files.size()); ++i) {
        const bool was_left = std::any_of(left.begin(), left.end(),
                                          [&](const PathFailure& f) { return f.path == files[i]; });
        if (!was_left) Tell(ctx, std::string(what) + ShownName(ctx, files[i]));
    }
}

// The chunk gets 4096 bytes of spare room, so the path that crosses this size usually fits without
// reallocating.
constexpr std::size_t kChunk = 1 << 16;  // output is written in blocks of this size

// The default mask is shown in the help through capture_default_str.
struct ScanArgs {
    std::string folder;
    std::string mask = "*.*";
    bool recursive = false;
    bool null = false;
};

// Ends the walk once the output is closed or full: nobody reads the rest.
struct OutputFailed {};

void AddScan(CLI::App& app, Context& ctx) {
    auto args = std::make_shared<ScanArgs>();
    CLI::App* cmd = app.add_subcommand("scan", "List the files of FOLDER that match the mask");
    cmd->add_option("FOLDER", args->folder, "Start folder")->required();
    cmd->add_option("--mask", args->mask, "One mask or several separated by \";\"")
        ->capture_default_str();
    cmd->add_flag("--recursive", args->recursive, "Also scan every sub-folder");
    cmd->add_flag("-0,--null", args->null, "End each path with a NUL byte instead of a line end");
    cmd->footer(
        "Paths go out as they are, one a line; on a terminal a name with control characters is "
        "quoted as $'...'.");
    cmd->callback([args, &ctx] {
        // A missing folder prints nothing to the output, only the report and kExitFailed.
        if (!FolderExists(args->folder)) {
            Report(ctx.io, kDirectoryErrorCaption, kFolderMissingText);
            ctx.status = kExitFailed;
            return;
        }
        // Raw bytes, one path a line: names that are not UTF-8 come out as they are. The
        // paths go out as they are found, so a huge tree needs no list in memory.
        std::ostream& out = ctx.io.out;
        const char end = args->null ? '\0' : '\n';
        // With -0 nothing is ever quoted, so NUL-separated output keeps each path's bytes exact
        // even on a terminal.
        const bool quote = ctx.io.out_is_terminal && !args->null;
        std::string chunk;
        chunk.reserve(kChunk + 4096);
        // errno is cleared first, because a stream failure need not set it; EIO stands in when it
        // did not. The throw leaves ForEachFile at once, and EndOutput reports the kept error.
        auto write = [&ctx, &out, &chunk] {
            errno = 0;
            if (!out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())).flush()) {
                ctx.out_error = errno != 0 ? errno : EIO;
                throw OutputFailed{};
            }
            chunk.clear();
        };
        try {
            ForEachFile(args->folder, args->mask, args->recursive,
                        [&](const std::string& folder, const std::string& name) {
                            // Quoting covers folder and name together, so the whole path shows as
                            // one $'...' word.
                            if (quote) {
                                chunk.append(QuoteName(folder + name));
                            } else {
                                chunk.append(folder).append(name);
                            }
                            chunk.push_back(end);
                            // On a terminal each line shows as it is found.
                            if (chunk.size() >= kChunk || quote) write();
                        });
            // Sends the rest, fewer than 64 KiB; when nothing is left it still flushes.
            write();
        } catch (const OutputFailed&) {
            // EndOutput reports it.
        }
    });
}

struct RenameArgs {
    std::string folder;
    std::string method;
    std::string text;
    std::string mask = "*.*";
    bool recursive = false;
    bool dry_run = false;
    bool no_undo = false;
};

// With --dry-run only a plan is printed; otherwise the job runs with a journal unless --no-undo,
// so that undo can revert it.
void AddRename(CLI::App& app, Context& ctx) {
    auto args = std::make_shared<RenameArgs>();
    CLI::App* cmd = app.add_subcommand("rename", "Rename the files of FOLDER that match the mask");
    cmd->add_option("FOLDER", args->folder, "Start folder")->required();
    cmd->add_option("--method", args->method, "ext: change the extension, prefix, suffix")
        ->required()
        ->check(CLI::IsMember({"ext", "prefix", "suffix"}));
    cmd->add_option("--text", args->text, "New extension (without its dot), prefix or suffix")
        ->required();
    cmd->add_option("--mask", args->mask, "One mask or several separated by \";\"")
        ->capture_default_str();
    cmd->add_flag("--recursive", args->recursive, "Include sub-folders");
    cmd->add_flag("--dry-run", args->dry_run,
                  "Print what would be renamed (old -> new, [why not]) and change nothing");
    cmd->add_flag("--no-undo", args->no_undo,
                  "Rename without a journal: this run and the ones before cannot be undone");
    cmd->footer(
        "Every run is written to a journal in $XDG_STATE_HOME/varnock (~/.local/state/varnock); "
        "\"varnock-cli undo\" reverts the last run. A run that cannot be journalled renames "
        "nothing unless --no-undo is given.");
    cmd->callback([args, &ctx] {
        static const std::map<std::string, TRenameMethod> methods{
            {"ext", rmChangeExt}, {"prefix", rmAddPrefix}, {"suffix", rmAddSuffix}};
        // The IsMember check leaves only these three method names, so methods.at always finds one.
        RenameRequest request{args->folder, args->mask, args->recursive, methods.at(args->method),
                              args->text};
        if (args->dry_run) {
            const RenamePlan plan = PlanRename(request);
            for (const PlannedRename& row : plan.rows) {
                std::string line = ShownName(ctx, row.from) + " -> " + ShownName(ctx, row.to);
                if (row.status != PlanStatus::kOk)
                    line.append(" [").append(PlanStatusText(row.status)).append("]");
                PrintLine(ctx, line);
            }
            // The summary only appears when the folder was scanned. For example, 5 rows with 3 ok
            // print "would rename 3, would fail 2".
            if (plan.scan.Scanned()) {
                const std::size_t ok = plan.Count(PlanStatus::kOk);
                PrintLine(ctx, "Files found: " + std::to_string(plan.rows.size()) +
                                   "; would rename " + std::to_string(ok) + ", would fail " +
                                   std::to_string(plan.rows.size() - ok));
            }
            Finish(ctx, plan.scan);
            return;
        }
        JobScope job(ctx, "Renaming");
        const std::string folder = RenameJournalFolder();
        std::optional<RenameJournal> journal;
        // The journal is created only without --no-undo; RunRenameJob receives null otherwise.
        if (!args->no_undo) journal.emplace(folder);
        const RenameResult result = RunRenameJob(request, {}, &job, journal ? &*journal : nullptr);
        // A run without a journal is recorded in the journal folder, but only when it renamed at
        // least one file.
        if (!journal && result.renamed > 0) RecordRunWithoutJournal(folder);
        job.Finish(result);
        // The hint follows Finish, so it comes after the job's own report.
        if (result.outcome == RenameOutcome::kJournalFailed) {
            Report(ctx.io, "Warning", "Run it again with --no-undo to rename without undo.");
        }
        if (result.Scanned()) Inform(ctx, "Files found: " + std::to_string(result.found));
    });
}

// YYYY-MM-DD, digits only.
std::chrono::year_month_day ParseDate(const std::string& text) {
    int y = 0;
    unsigned m = 0, d = 0;
    char rest = 0;
    const bool digits = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                        text.find_first_not_of("0123456789-") == std::string::npos;
    // The first check demands length 10, dashes at positions 4 and 7 and nothing but digits and
    // dashes; sscanf must then fill exactly three fields. Since the length is fixed, %c can never
    // match, and its only role is to catch text left over.
    if (!digits || std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &rest) != 3) {
        throw CLI::ValidationError("--date", "expected YYYY-MM-DD, got '" + text + "'");
    }
    const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{m},
                                           std::chrono::day{d}};
    // A form that scans but names no real day, such as month 02 with day 30, fails ok() here.
    if (!date.ok()) throw CLI::ValidationError("--date", "no such day: '" + text + "'");
    return date;
}

// The time stays text here and goes to RunStampJob unparsed.
struct StampArgs {
    std::string date;
    std::string time;
    std::string scope;
    std::vector<std::string> files;
    FileListArgs list;
};

void AddStamp(CLI::App& app, Context& ctx) {
    auto args = std::make_shared<StampArgs>();
    CLI::App* cmd = app.add_subcommand(
        "stamp",
        "Set the times of FILE... to a local date and time (Linux keeps no settable creation "
        "time: that part of a scope changes nothing)");
    cmd->add_option("--date", args->date, "YYYY-MM-DD")->required();
    cmd->add_option("--time", args->time, "H:MM:SS, local time")->required();
    cmd->add_option("--scope", args->scope, "Which times to set")
        ->required()
        ->check(CLI::IsMember({"creation", "creation-write", "creation-write-access"}));
    cmd->add_option("FILE", args->files, "Files to change");
    AddFileListOptions(*cmd, args->list);
    cmd->callback([args, &ctx] {
        const std::vector<std::string> files = AllFiles(ctx.io, args->list, args->files, {});
        static const std::map<std::string, StampScope> scopes{
            {"creation", StampScope::kCreation},
            {"creation-write", StampScope::kCreationWrite},
            {"creation-write-access", StampScope::kCreationWriteAccess}};
        // The date is checked only after the file list has been read, so a bad --date still fails
        // before any file changes.
        const auto date = ParseDate(args->date);
        JobScope job(ctx, "Stamping");
        const StampJobResult result =
            RunStampJob(date, args->time, scopes.at(args->scope), files, &job);
        // Files whose times were not set are left out of the --verbose lines, and Finish below
        // reports them.
        TellDone(ctx, "stamped ", files, job.Done(), result.unchanged);
        if (!result.moved.empty() && !ctx.quiet) {
            // The window reads such a time the same way; the tool says what it set.
            job.EndBar();
            ctx.io.err << (ctx.io.err_is_terminal ? EscapeControls(result.moved) : result.moved)
                       << '\n';
        }
        // The window's page passes over these silently; a script needs to know.
        job.Finish(result, "Cannot set the times of", result.unchanged);
    });
}

struct ShredArgs {
    int passes = 1;
    bool yes = false;
    std::vector<std::string> files;
    FileListArgs list;
};

// Asks on the error stream, on one line as shells' tools do; an answer read from a pipe is not
// echoed, so the line is ended here.
bool AskedYes(Context& ctx, std::size_t count) {
    // A single file gets a fixed question; larger counts get ShredQuestion's text.
    const std::string question = count == 1
                                     ? std::string("Are you sure you want to shred this file?")
                                     : ShredQuestion(count);
    ctx.io.err << kShredCaption << ": " << question << " [y/N] " << std::flush;
    std::string answer;
    const bool answered = static_cast<bool>(std::getline(ctx.io.in, answer));
    // A terminal echoes the typed Enter, but a piped answer or end of input leaves the prompt's
    // line open, so it is ended here.
    if (!answered || !ctx.io.in_is_terminal) ctx.io.err << '\n' << std::flush;
    if (!answered) return false;  // no answer is "No"
    const auto first = answer.find_first_not_of(" \t\r");
    const auto last = answer.find_last_not_of(" \t\r");
    // Spaces, tabs and CR are trimmed and case is ignored, so " YES\r" counts as yes; an all-blank
    // answer is no.
    if (first == std::string::npos) return false;
    answer = ToLowerAscii(answer.substr(first, last - first + 1));
    return answer == "y" || answer == "yes";
}

void AddShred(CLI::App& app, Context& ctx) {
    auto args = std::make_shared<ShredArgs>();
    CLI::App* cmd = app.add_subcommand(
        "shred", "Overwrite FILE... with 0x2A, flushing every pass to the disk, then delete them");
    cmd->add_option("--passes", args->passes, "Times to overwrite (1 to 100)")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
    cmd->add_flag("-y,--yes", args->yes, "Do not ask before shredding");
    cmd->add_option("FILE", args->files, "Files to shred");
    AddFileListOptions(*cmd, args->list);
    cmd->callback([args, &ctx] {
        // Unless --yes is given, the answer is read from standard input, so the file list may not
        // come from there as well.
        const std::vector<std::string> files =
            AllFiles(ctx.io, args->list, args->files,
                     args->yes ? "" : "the answer to the question (give --yes)");
        if (!args->yes) {
            if (!AskedYes(ctx, files.size())) {
                // A declined prompt still fails the command, so a script can tell that nothing was
                // shredded.
                ctx.status = kExitFailed;  // nothing was shredded
                return;
            }
        }
        JobScope job(ctx, "Shredding");
        job.CountBytes(files);
        const ShredJobResult result = RunShredJob(files, args->passes, &job);
        // Counts from result.processed, not from the job's own count.
        TellDone(ctx, "shredded ", files, result.processed, result.not_deleted);
        job.Finish(result, "Cannot delete file", result.not_deleted);
    });
}

}  // namespace

// Rows the run never renamed are skipped silently. Other failures go to the error stream, escaped
// on a terminal; the status fails whenever anything went wrong or nothing was renamed back.
void AddUndo(CLI::App& app, Context& ctx) {
    auto dry_run = std::make_shared<bool>(false);
    CLI::App* cmd = app.add_subcommand("undo", "Rename back the files of the last rename run");
    cmd->add_flag("--dry-run", *dry_run, "Print what would be renamed back and change nothing");
    cmd->footer(
        "Only a file that is still the one the run renamed goes back, and never over a file that "
        "took its old name since; what is left can be tried again. A journal that is damaged, "
        "not a regular file, or not yours alone is refused.");
    cmd->callback([dry_run, &ctx] {
        const UndoResult result = UndoLastRename(RenameJournalFolder(), *dry_run);
        // The journal's own report is printed when there is one, else "Nothing to undo."
        if (!result.found) {
            if (result.report) {
                Report(ctx.io, *result.report);
            } else {
                Report(ctx.io, "Undo", "Nothing to undo.");
            }
            ctx.status = kExitFailed;
            return;
        }
        for (const UndoRow& row : result.rows) {
            if (row.status == UndoStatus::kOk) {
                const std::string line = ShownName(ctx, row.from) + " -> " + ShownName(ctx, row.to);
                // With --dry-run the rows are the command's output; otherwise they go out through
                // Inform.
                if (*dry_run) {
                    PrintLine(ctx, line);
                } else {
                    Inform(ctx, line);
                }
            } else if (row.status != UndoStatus::kNotRenamed) {
                // The whole line, paths included, is escaped on a terminal rather than each path
                // being quoted with ShownName.
                const std::string line = (*dry_run ? "Cannot undo " : "Could not undo ") +
                                         row.from + " -> " + row.to + ": " +
                                         UndoStatusText(row.status);
                ctx.io.err << (ctx.io.err_is_terminal ? EscapeControls(line) : line) << '\n';
            }
        }
        Inform(ctx, (*dry_run ? "Would rename back " : "Renamed back ") +
                        std::to_string(result.undone) + " of " +
                        std::to_string(result.rows.size()) + " files");
        if (result.report) Report(ctx.io, *result.report);
        // An undo that renamed nothing back did not do what was asked.
        if (result.failed > 0 || result.undone == 0 || result.report) ctx.status = kExitFailed;
    });
}

// CLI11 lists subcommands in the order they are added, so this order sets the help listing.
void AddFileCommands(CLI::App& app, Context& ctx) {
    AddScan(app, ctx);
    AddRename(app, ctx);
    AddUndo(app, ctx);
    AddStamp(app, ctx);
    AddShred(app, ctx);
}

}  // namespace varnock::cli
