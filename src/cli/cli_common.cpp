#include "cli/cli_common.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "files/error_text.h"
#include "files/secret.h"

namespace varnock::cli {

void Report(const Io& io, std::string_view caption, std::string_view text) {
    io.err << caption << ": " << text << '\n';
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
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

  private:
    termios saved_{};
    bool active_ = false;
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
}  // namespace

ProgressBar::ProgressBar(const Io& io, std::string label, std::size_t total)
    : err_(io.err),
      label_(std::move(label)),
      total_(total),
      enabled_(total >= kMinimumForBar && io.err_is_terminal) {}

ProgressBar::~ProgressBar() {
    if (enabled_ && last_width_ >= 0) err_ << '\n' << std::flush;
}

void ProgressBar::Update(std::size_t done) {
    if (!enabled_ || total_ == 0) return;
    const int width = static_cast<int>(done * kBarWidth / total_);
    if (width == last_width_ && done != total_) return;
    last_width_ = width;
    const char* const format = "\r%s [%.*s%*s] %zu/%zu";
    const char* const bar = "##############################";
    const int length = std::snprintf(nullptr, 0, format, label_.c_str(), width, bar,
                                     kBarWidth - width, "", done, total_);
    if (length <= 0) return;
    std::string line(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(line.data(), line.size(), format, label_.c_str(), width, bar, kBarWidth - width,
                  "", done, total_);
    line.pop_back();
    err_ << line << std::flush;
}

}  // namespace varnock::cli
