#include "cli/cli_common.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace varnock::cli {

void Report(std::string_view caption, std::string_view text) {
    std::cerr << caption << ": " << text << '\n';
}

namespace {
std::string FirstLine(std::istream& in) {
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}
}  // namespace

std::string ReadPassword(const std::string& password_file) {
    if (!password_file.empty()) {
        std::ifstream in(password_file, std::ios::binary);
        if (!in) throw std::runtime_error("Cannot read password file " + password_file);
        return FirstLine(in);
    }
    if (!std::cin.good()) throw std::runtime_error("No password given on standard input");
    return FirstLine(std::cin);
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
