#pragma once
// What every command of varnock-cli shares: the global options, the exit statuses, the way
// messages reach the error stream and lines the output, password input, the progress bar and
// the signals that cancel a job.

#include <CLI/CLI.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_cli.h"
#include "files/job_progress.h"
#include "files/job_report.h"
#include "varnock/version.h"

namespace varnock::cli {

enum ExitStatus : int { kExitDone = 0, kExitFailed = 1, kExitUsage = 2, kExitSignal = 128 };

class ProgressBar;

struct Context {
    Io io;
    std::string store;  // --store: another profile file; empty means the default location
    int status = kExitDone;
    ProgressBar* bar = nullptr;  // the bar on the terminal now, which output lines go around
    int out_error = 0;           // errno of the first write to the output that failed
    bool changes_files = false;  // a closed output is then an error, not a quiet end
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
// The same for text that brings its own line ends.
void Print(Context& ctx, std::string_view text);
// Flushes the output. A failed write is reported ("Cannot write to standard output: <why>")
// and fails the command, except that a closed pipe ends a command that changes nothing
// quietly, as by SIGPIPE.
void EndOutput(Context& ctx);

// The password from --password-file FILE or, without it, from the first line of the input;
// the line end is not part of it. On a terminal it is typed without echo, after a prompt on
// the error stream, and asked twice when `confirm`. Throws std::runtime_error when no line
// can be read (an empty file, end of input, a read error) or the two differ.
std::string ReadPassword(const Io& io, const std::string& password_file, bool confirm = false);

// Draws "label [#####     ] done/total" on the error stream when it is a terminal and the
// job is long enough to be worth it; silent otherwise. Lines printed meanwhile (PrintLine)
// clear it and it is drawn again below them.
class ProgressBar {
  public:
    ProgressBar(Context& ctx, std::size_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void Update(std::string_view label, std::size_t done);
    // Takes the bar off its line, and puts it back.
    void Hide();
    void Show();

  private:
    Context& ctx_;
    std::size_t total_;
    bool enabled_;
    int last_width_ = -1;
    std::string label_;
    std::string line_;  // as last drawn
};

// What a command that changes files sets up around its job: the progress bar, labelled by
// what runs; Ctrl-C (SIGINT), SIGTERM and SIGHUP as a cancel (the job stops at its next safe
// point; a second signal ends the process at once, temporary files removed); and a closed
// output that does not stop the job half-way.
class JobScope : public JobProgress {
  public:
    JobScope(Context& ctx, std::string label);
    ~JobScope() override;
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;

    // The label for each file, in place of the fixed one.
    void LabelEachFile(std::function<std::string(const std::string& path)> label_of) {
        label_of_ = std::move(label_of);
    }
    // Readable once a signal came: for waits that a cancel must end.
    int StopFd() const;
    void OnFile(std::size_t index, std::size_t total, const std::string& path) override;
    void OnDone(std::size_t done, std::size_t total) override;

    // Ends the bar's line, so that lines of the command's own can follow it.
    void EndBar() { bar_.reset(); }
    // Ends the bar's line and prints the paths left as they were (see ReportPaths) and the
    // report; a cancel without one is "Cancelled after N of M files". A signal ends the
    // command with 128 + its number, after a line that says how far a job without a report
    // got: "Done N of M files." when it had done all, else "Cancelled after N of M files.".
    void Finish(const JobOutcome& outcome, std::string_view what = {},
                const std::vector<PathFailure>& paths = {});

  private:
    Context& ctx_;
    std::string label_;
    std::function<std::string(const std::string&)> label_of_;
    std::string current_label_;
    std::optional<ProgressBar> bar_;
    void (*previous_pipe_)(int) = nullptr;  // SIGPIPE's handler before the job
    std::size_t done_ = 0;
    std::size_t total_ = 0;
};

// Each group of commands adds itself to the app; its callbacks set ctx.status.
void AddFileCommands(CLI::App& app, Context& ctx);
void AddCryptCommand(CLI::App& app, Context& ctx);
void AddUploadCommands(CLI::App& app, Context& ctx);

}  // namespace varnock::cli
