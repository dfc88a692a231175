#pragma once
// A program on a pseudo-terminal of its own (standard input, output and error), for the cases
// that depend on a terminal: hidden passwords, progress bars, quoted names.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace varnock::test {

class PtyProgram {
  public:
    explicit PtyProgram(const std::vector<std::string>& args) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~PtyProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;

    // Reads until text appears on the screen (or 10 s pass); true when it did.
    bool WaitFor(const std::string& text) {
        for (int i = 0; i < 100 && screen.find(text) == std::string::npos; ++i) ReadSome(100);
        return screen.find(text) != std::string::npos;
    }
    void Type(const std::string& line) { (void)!write(master_, line.data(), line.size()); }
    void Signal(int sig) const { kill(pid_, sig); }
    // Whether the terminal echoes what is typed (its settings outlive the program).
    bool Echoing() const {
        termios settings{};
        return tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }
    // Reads the rest of the screen and waits for the end: the exit status, or -1 when the
    // program ended by a signal (see status).
    int Finish() {
        while (ReadSome(10000)) {
        }
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string screen;  // everything the program wrote, as the terminal got it
    int status = 0;      // as waitpid gives it, after Finish

  private:
    bool ReadSome(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        screen.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    int master_ = -1;
    pid_t pid_ = -1;
};

}  // namespace varnock::test
