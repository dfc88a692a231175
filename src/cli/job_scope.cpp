#include "cli/job_scope.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>

#include "base/temp_cleanup.h"
#include "cli/terminal_text.h"

namespace varnock::cli {

namespace {

constexpr std::size_t kMinimumForBar = 64;  // files: a bar from the start
constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRedraw = std::chrono::milliseconds(200);
constexpr int kBarWidth = 30;

// Whether a bar's line is open on the terminal, for the signal handler that ends the process.
volatile sig_atomic_t bar_drawn = 0;

// "512 B", "1.5 KiB", "120.0 MiB", "1.0 GiB", as rsync --human-readable and curl count.
std::string HumanBytes(double bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

// "0:07", "12:34", "1:02:03".
std::string Duration(double seconds) {
    const auto total = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", total / 60, total % 60);
    }
    return text;
}

}  // namespace

ProgressBar::ProgressBar(Context& ctx, std::size_t total)
    : ctx_(ctx), total_(total), enabled_(ctx.io.err_is_terminal && !ctx.quiet) {
    if (enabled_) ctx_.bar = this;
}

ProgressBar::~ProgressBar() {
    if (!enabled_) return;
    ctx_.bar = nullptr;
    if (drawn_) ctx_.io.err << '\n' << std::flush;
    bar_drawn = 0;
}

void ProgressBar::Update(std::string_view label, std::size_t done, std::uint64_t bytes_done,
                         std::uint64_t bytes_total) {
    if (!enabled_ || total_ == 0) return;
    const Clock::time_point now = Clock::now();
    const bool last = done >= total_;
    // A short job draws nothing; a long one a few times a second, and its end.
    if (!drawn_ && total_ < kMinimumForBar && now - start_ < kQuietStart) return;
    if (drawn_ && !last && now - last_draw_ < kRedraw) return;
    last_draw_ = now;
    const double part =
        bytes_total > 0 ? static_cast<double>(bytes_done) / static_cast<double>(bytes_total)
                        : static_cast<double>(std::min(done, total_)) / static_cast<double>(total_);
    const int width = std::clamp(static_cast<int>(part * kBarWidth), 0, kBarWidth);
    line_ = label;
    line_ += " [";
    line_.append(static_cast<std::size_t>(width), '#');
    line_.append(static_cast<std::size_t>(kBarWidth - width), ' ');
    line_ += "] " + std::to_string(done) + "/" + std::to_string(total_);
    if (bytes_total > 0) {
        const double seconds = std::chrono::duration<double>(now - start_).count();
        line_ += " files, " + HumanBytes(static_cast<double>(bytes_done)) + " of " +
                 HumanBytes(static_cast<double>(bytes_total));
        if (seconds > 0 && bytes_done > 0) {
            const double rate = static_cast<double>(bytes_done) / seconds;
            line_ += ", " + HumanBytes(rate) + "/s";
            if (!last) {
                line_ +=
                    ", " + Duration(static_cast<double>(bytes_total - bytes_done) / rate) + " left";
            }
        }
    }
    ctx_.io.err << '\r' << line_ << "\033[K" << std::flush;
    drawn_ = true;
    bar_drawn = 1;
}

void ProgressBar::Hide() {
    if (drawn_) ctx_.io.err << "\r\033[K" << std::flush;
}

void ProgressBar::Show() {
    if (drawn_) ctx_.io.err << line_ << std::flush;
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

void JobScope::CountBytes(const std::vector<std::string>& files) {
    sizes_.clear();
    bytes_total_ = 0;
    for (const std::string& file : files) {
        struct stat st {};
        const std::uint64_t size = ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                                       ? static_cast<std::uint64_t>(st.st_size)
                                       : 0;
        sizes_.push_back(size);
        bytes_total_ += size;
    }
}

void JobScope::OnFile(std::size_t index, std::size_t total, const std::string& path) {
    total_ = total;
    current_label_ = label_of_ ? label_of_(path) : label_;
    if (index < current_) {
        current_ = 0;
        bytes_before_ = 0;
    }
    for (; current_ < index; ++current_) {
        if (current_ < sizes_.size()) bytes_before_ += sizes_[current_];
    }
    current_bytes_ = 0;
    Draw(index);
}

void JobScope::OnBytes(std::uint64_t done, std::uint64_t total) {
    if (current_ >= sizes_.size() || total == 0) return;
    // Shred's passes and a cipher's blocks count other bytes than the file's size: the share
    // of the file done is what counts.
    current_bytes_ = static_cast<std::uint64_t>(static_cast<unsigned __int128>(sizes_[current_]) *
                                                std::min(done, total) / total);
    Draw(current_);
}

void JobScope::OnDone(std::size_t done, std::size_t total) {
    done_ = done;
    total_ = total;
    if (current_ < sizes_.size()) current_bytes_ = sizes_[current_];
    Draw(done);
}

void JobScope::Draw(std::size_t files_done) {
    if (!bar_) bar_.emplace(ctx_, total_);
    bar_->Update(current_label_.empty() ? label_ : current_label_, files_done,
                 std::min(bytes_before_ + current_bytes_, bytes_total_), bytes_total_);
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
