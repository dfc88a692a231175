#include "cli/cli_common.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "cli/terminal_text.h"
#include "files/error_text.h"
#include "files/secret.h"
#include "files/temp_cleanup.h"

namespace varnock::cli {

void Report(const Io& io, std::string_view caption, std::string_view text) {
    if (io.err_is_terminal) {
        io.err << EscapeControls(caption) << ": " << EscapeControls(text) << '\n';
    } else {
        io.err << caption << ": " << text << '\n';
    }
}

void Report(const Io& io, const JobReport& report) {
    if (report.kind == ReportKind::kError) {
        Report(io, kAppTitle, WithFullStop(report.text));
    } else {
        Report(io, report.caption, report.text);
    }
}

void Finish(Context& ctx, const JobOutcome& outcome) {
    if (outcome.report) Report(ctx.io, *outcome.report);
    if (outcome.Failed()) ctx.status = kExitFailed;
}

void ReportPaths(Context& ctx, std::string_view what, const std::vector<PathFailure>& paths) {
    for (const PathFailure& failure : paths) {
        std::string text(what);
        text.append(" ").append(failure.path).append(": ").append(failure.reason);
        Report(ctx.io, kAppTitle, WithFullStop(text));
    }
    if (!paths.empty() && ctx.status == kExitDone) ctx.status = kExitFailed;
}

std::string ShownName(const Context& ctx, std::string_view path) {
    return ctx.io.out_is_terminal ? QuoteName(path) : std::string(path);
}

void Print(Context& ctx, std::string_view text) {
    if (ctx.out_error != 0) return;
    ProgressBar* const bar = ctx.io.out_is_terminal ? ctx.bar : nullptr;
    if (bar != nullptr) bar->Hide();
    std::ostream& out = ctx.io.out;
    errno = 0;
    if (!out.write(text.data(), static_cast<std::streamsize>(text.size())).flush()) {
        ctx.out_error = errno != 0 ? errno : EIO;
    }
    if (bar != nullptr) bar->Show();
}

void PrintLine(Context& ctx, std::string_view text, char end) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back(end);
    Print(ctx, line);
}

void EndOutput(Context& ctx) {
    if (ctx.out_error == 0) {
        errno = 0;
        if (!ctx.io.out.flush()) ctx.out_error = errno != 0 ? errno : EIO;
    }
    if (ctx.out_error == 0) return;
    if (ctx.out_error == EPIPE && !ctx.changes_files) {
        // The reader has what it wanted, as after "| head".
        if (ctx.status == kExitDone) ctx.status = kExitSignal + SIGPIPE;
        return;
    }
    Report(ctx.io, kAppTitle,
           std::string("Cannot write to standard output: ") + std::strerror(ctx.out_error) + ".");
    if (ctx.status == kExitDone) ctx.status = kExitFailed;
}

namespace {

// The first line, or nothing when the input ends or fails before one begins: an empty file
// must not become an empty password.
std::optional<std::string> FirstLine(std::istream& in) {
    std::string line;
    if (!std::getline(in, line) || in.bad()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Turns the terminal's echo off while it lives.
class NoEcho {
  public:
    NoEcho() {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        // A Ctrl-C at the prompt must not leave the terminal without echo: the handlers put
        // it back, then the signal ends the process as it would have.
        restore_ = saved_;
        struct sigaction action {};
        action.sa_handler = &NoEcho::OnSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], nullptr, &old_[i]);
            caught_[i] =
                old_[i].sa_handler == SIG_DFL && ::sigaction(kSignals[i], &action, nullptr) == 0;
        }
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            if (caught_[i]) ::sigaction(kSignals[i], &old_[i], nullptr);
        }
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

  private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

    static void OnSignal(int sig) {
        tcsetattr(STDIN_FILENO, TCSANOW, &restore_);
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }

    static inline termios restore_{};  // for the handler
    termios saved_{};
    bool active_ = false;
    std::array<struct sigaction, 3> old_{};
    std::array<bool, 3> caught_{};
};

std::string Prompted(const Io& io, const char* prompt) {
    // Echo goes off before the prompt shows, so nothing typed after it is ever echoed or
    // dropped by the switch.
    const NoEcho quiet;
    io.err << prompt << std::flush;
    std::optional<std::string> line = FirstLine(io.in);
    if (!line) throw std::runtime_error("No password given on standard input");
    return std::move(*line);
}

}  // namespace

std::string ReadPassword(const Io& io, const std::string& password_file, bool confirm) {
    if (!password_file.empty()) {
        std::ifstream in(password_file, std::ios::binary);
        std::optional<std::string> line;
        if (in) line = FirstLine(in);
        if (!line) throw std::runtime_error("Cannot read a password from " + password_file);
        return std::move(*line);
    }
    if (!io.in_is_terminal) {
        std::optional<std::string> line = FirstLine(io.in);
        if (!line) throw std::runtime_error("No password given on standard input");
        return std::move(*line);
    }
    std::string password = Prompted(io, "Password: ");
    if (confirm) {
        const SecretBytes first(std::move(password));
        const SecretBytes again(Prompted(io, "Repeat password: "));
        if (first.view() != again.view()) throw std::runtime_error("Passwords do not match");
        return std::string(first.view());
    }
    return password;
}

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
