#include "cli/password.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <istream>
#include <optional>
#include <stdexcept>

#include "base/secret.h"

namespace varnock::cli {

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

std::string Prompted(const Io& io, const std::string& prompt) {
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

std::string ReadPassphrase(const Io& io, const std::string& key_file) {
    if (io.in_is_terminal) return Prompted(io, "Passphrase for " + key_file + ": ");
    std::optional<std::string> line = FirstLine(io.in);
    if (!line) throw std::runtime_error("No passphrase given on standard input");
    return std::move(*line);
}

}  // namespace varnock::cli
