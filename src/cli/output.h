#pragma once
// What every command shares for its output: the exit statuses, the way messages reach the
// error stream and lines the output.

#include <string>
#include <string_view>
#include <vector>

#include "base/job_report.h"
#include "cli/io.h"
#include "varnock/version.h"

namespace varnock::cli {

enum ExitStatus : int { kExitDone = 0, kExitFailed = 1, kExitUsage = 2, kExitSignal = 128 };

// What is drawn on the error stream's last line (the progress bar): lines printed go around it.
class StatusLine {
  public:
    virtual void Hide() = 0;
    virtual void Show() = 0;

  protected:
    ~StatusLine() = default;
};

struct Context {
    Io io;
    std::string store;  // --store: another profile file; empty means the default location
    int status = kExitDone;
    StatusLine* bar = nullptr;   // the bar on the terminal now, which output lines go around
    int out_error = 0;           // errno of the first write to the output that failed
    bool changes_files = false;  // a closed output is then an error, not a quiet end
    bool quiet = false;          // --quiet: nothing but errors (and a question asked)
    bool verbose = false;        // --verbose: a line for each file acted on
};

// Prints "<caption>: <text>" on the error stream, as the window would show it in a box;
// on a terminal, control characters come out as escapes.
void Report(const Io& io, std::string_view caption, std::string_view text);

// The one place a job's report reaches the error stream: as Report, a kError report under
// kAppTitle with the full stop of the window's default error box.
void Report(const Io& io, const JobReport& report);
// Prints the outcome's report, if any; a job that failed ends the command with kExitFailed.
void Finish(Context& ctx, const JobOutcome& outcome);
// One error line a path, under kAppTitle ("Cannot delete file X: <reason>."), and kExitFailed
// when there is any.
void ReportPaths(Context& ctx, std::string_view what, const std::vector<PathFailure>& paths);

// A path as the output shows it: quoted on a terminal (see QuoteName), as it is elsewhere.
std::string ShownName(const Context& ctx, std::string_view path);
// Writes text and the end to the output and flushes, around the progress bar. After a failed
// write nothing more is written: the failure is kept in ctx.out_error for EndOutput, and the
// job goes on.
void PrintLine(Context& ctx, std::string_view text, char end = '\n');
// PrintLine for what a command tells besides its result (counts, names done): not --quiet.
void Inform(Context& ctx, std::string_view text);
// PrintLine for the line of a file acted on, with --verbose only.
void Tell(Context& ctx, std::string_view text);
// The same for text that brings its own line ends.
void Print(Context& ctx, std::string_view text);
// Flushes the output. A failed write is reported ("Cannot write to standard output: <why>")
// and fails the command, except that a closed pipe ends a command that changes nothing
// quietly, as by SIGPIPE.
void EndOutput(Context& ctx);

}  // namespace varnock::cli
