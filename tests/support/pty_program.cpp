/*
 * Runs a program on a pseudo-terminal made by forkpty and collects all its output in screen by
 * polling the master side in ReadSome. WaitFor and Finish both read through ReadSome, and Type
 * writes to the master as typed input. Finish reaps the child, sets pid_ to -1 so the destructor
 * does not kill it again, and then drains the remaining output.
 */
#include "support/pty_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace varnock::test {

PtyProgram::PtyProgram(const std::vector<std::string>& args, const std::string& input_file,
                       const std::string& output_file) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
        // Any open or dup2 failure ends the child with 126. O_CLOEXEC closes the extra descriptor
        // at exec, while the dup2 copy stays open.
        const auto redirect = [](const std::string& path, int flags, int to) {
            const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, to) < 0) _exit(126);
        };
        if (!input_file.empty()) redirect(input_file, O_RDONLY, STDIN_FILENO);
        if (!output_file.empty())
            redirect(output_file, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv does no PATH search, so args[0] must be a path; 127 means the exec failed.
        execv(argv[0], argv.data());
        _exit(127);
    }
}

PtyProgram::~PtyProgram() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

bool PtyProgram::WaitFor(const std::string& text) {
    // At most 100 polls of up to 100 ms each, about 10 s when nothing arrives.
    for (int i = 0; i < 100 && screen.find(text) == std::string::npos; ++i) ReadSome(100);
    return screen.find(text) != std::string::npos;
}

void PtyProgram::Type(const std::string& line) {
    (void)!write(master_, line.data(), line.size());
}

void PtyProgram::Signal(int sig) const {
    kill(pid_, sig);
}

bool PtyProgram::Echoing() const {
    termios settings{};
    return tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

int PtyProgram::Finish(std::chrono::seconds limit) {
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    // With WNOHANG, waitpid returns 0 while the child still runs.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            killed = true;
            break;
        }
        // Once the program has closed the terminal this returns at once; the loop then only
        // waits for it to be reaped.
        if (!ReadSome(100)) usleep(1000);
    }
    pid_ = -1;
    // A zero timeout drains only what is already buffered.
    while (ReadSome(0)) {
    }
    // A signal death, including the kill on timeout, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PtyProgram::ReadSome(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen.append(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace varnock::test
