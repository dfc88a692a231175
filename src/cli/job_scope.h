#pragma once
// The progress bar and the signals that cancel a job.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/job_progress.h"
#include "base/job_report.h"
#include "cli/output.h"

namespace varnock::cli {

// Draws "label [#####     ] done/total files" on the error stream when it is a terminal, with
// ", bytes done of total, rate, time left" when the bytes are known: at once from 64 files,
// else once the job has run half a second, then a few times a second. Silent off a terminal.
// Lines printed meanwhile (PrintLine) clear it and it is drawn again below them.
class ProgressBar final : public StatusLine {
  public:
    ProgressBar(Context& ctx, std::size_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    // bytes_total 0: the job's bytes are not known, and only files are shown.
    void Update(std::string_view label, std::size_t done, std::uint64_t bytes_done = 0,
                std::uint64_t bytes_total = 0);
    // Takes the bar off its line, and puts it back.
    void Hide() override;
    void Show() override;

  private:
    using Clock = std::chrono::steady_clock;
    Context& ctx_;
    std::size_t total_;
    bool enabled_;
    bool drawn_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_draw_{};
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
    // The sizes of the files the job is given, for the bar's bytes, time left and rate.
    void CountBytes(const std::vector<std::string>& files);
    void OnFile(std::size_t index, std::size_t total, const std::string& path) override;
    void OnBytes(std::uint64_t done, std::uint64_t total) override;
    void OnDone(std::size_t done, std::size_t total) override;

    // How many files the job reported done.
    std::size_t Done() const { return done_; }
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
    std::vector<std::uint64_t> sizes_;  // of each file, when counted
    std::uint64_t bytes_total_ = 0;
    std::uint64_t bytes_before_ = 0;   // of the files before the current one
    std::size_t current_ = 0;          // index of the current file
    std::uint64_t current_bytes_ = 0;  // done of the current file, scaled to its size
    void Draw(std::size_t files_done);
};

}  // namespace varnock::cli
