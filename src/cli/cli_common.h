#pragma once
// What every command of varnock-cli shares: the global options, the exit statuses,
// the way messages reach the error stream, password input and the progress bar.

#include <CLI/CLI.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cli/run_cli.h"
#include "files/job_progress.h"
#include "files/job_report.h"
#include "varnock/version.h"

namespace varnock::cli {

enum ExitStatus : int { kExitDone = 0, kExitFailed = 1, kExitUsage = 2 };

struct Context {
    Io io;
    std::string store;  // --store: another profile file; empty means the default location
    int status = kExitDone;
};

// Prints "<caption>: <text>" on the error stream, as the window would show it in a box.
void Report(const Io& io, std::string_view caption, std::string_view text);

// The one place a job's report reaches the error stream: as Report, a kError report under
// kAppTitle with the full stop of the window's default error box.
void Report(const Io& io, const JobReport& report);
// Prints the outcome's report, if any; a job that failed ends the command with kExitFailed.
void Finish(Context& ctx, const JobOutcome& outcome);

// The password from --password-file FILE or, without it, from the first line of the input;
// the line end is not part of it. On a terminal it is typed without echo, after a prompt on
// the error stream, and asked twice when `confirm`. Throws std::runtime_error when no line
// can be read (an empty file, end of input, a read error) or the two differ.
std::string ReadPassword(const Io& io, const std::string& password_file, bool confirm = false);

// Draws "label [#####     ] done/total" on the error stream when it is a terminal and the
// job is long enough to be worth it; silent otherwise.
class ProgressBar {
  public:
    ProgressBar(const Io& io, std::string label, std::size_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void Update(std::size_t done);

  private:
    std::ostream& err_;
    std::string label_;
    std::size_t total_;
    bool enabled_;
    int last_width_ = -1;
};

// A job's progress drawn as a ProgressBar, made once the job knows its total.
class BarProgress : public JobProgress {
  public:
    BarProgress(const Io& io, std::string label) : io_(io), label_(std::move(label)) {}
    void OnDone(std::size_t done, std::size_t total) override {
        if (!bar_) bar_.emplace(io_, label_, total);
        bar_->Update(done);
    }
    // Ends the bar's line, before anything else is printed.
    void End() { bar_.reset(); }

  private:
    const Io& io_;
    std::string label_;
    std::optional<ProgressBar> bar_;
};

// Each group of commands adds itself to the app; its callbacks set ctx.status.
void AddFileCommands(CLI::App& app, Context& ctx);
void AddCryptCommand(CLI::App& app, Context& ctx);
void AddUploadCommands(CLI::App& app, Context& ctx);

}  // namespace varnock::cli
