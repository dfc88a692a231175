#include "cli/cli_common.h"

#include <string.h>  // explicit_bzero
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace varnock::cli {

void Report(std::string_view caption, std::string_view text) {
    std::cerr << caption << ": " << text << '\n';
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

std::string Prompted(const char* prompt) {
    // Echo goes off before the prompt shows, so nothing typed after it is ever echoed or
    // dropped by the switch.
    const NoEcho quiet;
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    std::optional<std::string> line = FirstLine(std::cin);
    if (!line) throw std::runtime_error("No password given on standard input");
    return std::move(*line);
}

}  // namespace

std::string ReadPassword(const std::string& password_file, bool confirm) {
    if (!password_file.empty()) {
        std::ifstream in(password_file, std::ios::binary);
        std::optional<std::string> line;
        if (in) line = FirstLine(in);
        if (!line) throw std::runtime_error("Cannot read a password from " + password_file);
        return std::move(*line);
    }
    if (isatty(STDIN_FILENO) != 1) {
        std::optional<std::string> line = FirstLine(std::cin);
        if (!line) throw std::runtime_error("No password given on standard input");
        return std::move(*line);
    }
    std::string password = Prompted("Password: ");
    if (confirm) {
        std::string again = Prompted("Repeat password: ");
        const bool same = again == password;
        explicit_bzero(again.data(), again.size());
        if (!same) {
            explicit_bzero(password.data(), password.size());
            throw std::runtime_error("Passwords do not match");
        }
    }
    return password;
}

namespace {
constexpr std::size_t kMinimumForBar = 64;
constexpr int kBarWidth = 30;
}  // namespace

ProgressBar::ProgressBar(std::string label, std::size_t total)
    : label_(std::move(label)), total_(total),
      enabled_(total >= kMinimumForBar && isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() {
    if (enabled_ && last_width_ >= 0) std::fputc('\n', stderr);
}

void ProgressBar::Update(std::size_t done) {
    if (!enabled_ || total_ == 0) return;
    const int width = static_cast<int>(done * kBarWidth / total_);
    if (width == last_width_ && done != total_) return;
    last_width_ = width;
    std::fprintf(stderr, "\r%s [%.*s%*s] %zu/%zu", label_.c_str(), width,
                 "##############################", kBarWidth - width, "", done, total_);
    std::fflush(stderr);
}

}  // namespace varnock::cli
