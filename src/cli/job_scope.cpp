#include "cli/job_scope.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>

#include "base/temp_cleanup.h"
#include "cli/terminal_text.h"

namespace varnock::cli {

namespace {

constexpr std::size_t kMinimumForBar = 64;
constexpr int kBarWidth = 30;

// Whether a bar's line is open on the terminal, for the signal handler that ends the process.
volatile sig_atomic_t bar_drawn = 0;

}  // namespace

ProgressBar::ProgressBar(Context& ctx, std::size_t total)
    : ctx_(ctx), total_(total), enabled_(total >= kMinimumForBar && ctx.io.err_is_terminal) {
    if (enabled_) ctx_.bar = this;
}

ProgressBar::~ProgressBar() {
    if (!enabled_) return;
    ctx_.bar = nullptr;
    if (last_width_ >= 0) ctx_.io.err << '\n' << std::flush;
    bar_drawn = 0;
}

void ProgressBar::Update(std::string_view label, std::size_t done) {
    if (!enabled_ || total_ == 0) return;
    const int width = static_cast<int>(std::min(done, total_) * kBarWidth / total_);
    if (width == last_width_ && label == label_ && done != total_) return;
    last_width_ = width;
    label_ = label;
    line_ = label_;
    line_ += " [";
    line_.append(static_cast<std::size_t>(width), '#');
    line_.append(static_cast<std::size_t>(kBarWidth - width), ' ');
    line_ += "] " + std::to_string(done) + "/" + std::to_string(total_);
    ctx_.io.err << '\r' << line_ << "\033[K" << std::flush;
    bar_drawn = 1;
}

void ProgressBar::Hide() {
    if (last_width_ >= 0) ctx_.io.err << "\r\033[K" << std::flush;
}

void ProgressBar::Show() {
    if (last_width_ >= 0) ctx_.io.err << line_ << std::flush;
}

namespace {

// The first SIGINT, SIGTERM or SIGHUP cancels the job and makes a pipe readable; a second
// hands the signal on to the handlers that were there before (the clean-up of temporary
// files, then the default: the process ends). One job runs at a time.
class SignalCancel {
  public:
    explicit SignalCancel(JobProgress* progress) {
        InstallTempFileCleanup();
        signal_ = 0;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        read_end_ = fds[0];
        write_end_ = fds[1];
        progress_.store(progress);
        struct sigaction action {};
        action.sa_handler = &SignalCancel::OnSignal;
        sigemptyset(&action.sa_mask);
        for (const int sig : kSignals) sigaddset(&action.sa_mask, sig);
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            struct sigaction& old = old_[i];
            ::sigaction(kSignals[i], nullptr, &old);
            // A signal ignored when we began (nohup, a background job) stays ignored.
            installed_[i] =
                old.sa_handler != SIG_IGN && ::sigaction(kSignals[i], &action, nullptr) == 0;
        }
    }
    ~SignalCancel() {
        if (read_end_ < 0) return;
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            if (installed_[i]) ::sigaction(kSignals[i], &old_[i], nullptr);
        }
        progress_.store(nullptr);
        const int write_end = write_end_;
        write_end_ = -1;
        ::close(write_end);
        ::close(read_end_);
    }
    SignalCancel(const SignalCancel&) = delete;
    SignalCancel& operator=(const SignalCancel&) = delete;

    int fd() const { return read_end_; }
    static int Received() { return signal_; }

  private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

    static void OnSignal(int sig) {
        const int saved = errno;
        if (signal_ != 0) {
            if (bar_drawn != 0 && ::write(STDERR_FILENO, "\n", 1) < 0) {
                // Nothing more can be done for the terminal.
            }
            for (std::size_t i = 0; i < kSignals.size(); ++i) {
                if (installed_[i]) ::sigaction(kSignals[i], &old_[i], nullptr);
            }
            ::raise(sig);  // taken by the old handler once this one returns
            errno = saved;
            return;
        }
        signal_ = sig;
        if (JobProgress* progress = progress_.load()) progress->Cancel();
        const char byte = 1;
        if (write_end_ >= 0 && ::write(write_end_, &byte, 1) < 0) {
            // The pipe is full: the job has been told already.
        }
        errno = saved;
    }

    // The handler can reach nothing else.
    static inline volatile sig_atomic_t write_end_ = -1;
    static inline volatile sig_atomic_t signal_ = 0;
    static inline std::atomic<JobProgress*> progress_{nullptr};
    static inline std::array<struct sigaction, 3> old_{};
    static inline std::array<bool, 3> installed_{};
    int read_end_ = -1;
};

std::optional<SignalCancel> signal_cancel;  // the JobScope's, while it lives

}  // namespace

JobScope::JobScope(Context& ctx, std::string label) : ctx_(ctx), label_(std::move(label)) {
    ctx_.changes_files = true;
    signal_cancel.emplace(this);
    previous_pipe_ = ::signal(SIGPIPE, SIG_IGN);
}

JobScope::~JobScope() {
    bar_.reset();
    signal_cancel.reset();
    ::signal(SIGPIPE, previous_pipe_);
}

int JobScope::StopFd() const {
    return signal_cancel ? signal_cancel->fd() : -1;
}

void JobScope::OnFile(std::size_t index, std::size_t total, const std::string& path) {
    total_ = total;
    current_label_ = label_of_ ? label_of_(path) : label_;
    if (!bar_) bar_.emplace(ctx_, total);
    bar_->Update(current_label_, index);
}

void JobScope::OnDone(std::size_t done, std::size_t total) {
    done_ = done;
    total_ = total;
    if (!bar_) bar_.emplace(ctx_, total);
    bar_->Update(current_label_.empty() ? label_ : current_label_, done);
}

void JobScope::Finish(const JobOutcome& outcome, std::string_view what,
                      const std::vector<PathFailure>& paths) {
    bar_.reset();
    ReportPaths(ctx_, what, paths);
    const int sig = SignalCancel::Received();
    const std::string counts = std::to_string(done_) + " of " + std::to_string(total_) + " files.";
    if (outcome.report) {
        Report(ctx_.io, *outcome.report);
    } else if (outcome.cancelled || (sig != 0 && done_ < total_)) {
        Report(ctx_.io, kAppTitle, "Cancelled after " + counts);
    } else if (sig != 0) {
        // A script must tell a job a late signal found done from one stopped half-way.
        Report(ctx_.io, kAppTitle, "Done " + counts);
    }
    if (sig != 0) {
        ctx_.status = kExitSignal + sig;
    } else if (outcome.Failed()) {
        ctx_.status = kExitFailed;
    }
}

}  // namespace varnock::cli
