/*
 * Runs programs for tests through posix_spawn with their standard streams on pipes. RunProcess
 * feeds input and drains both outputs together in one poll loop, so neither side can block the
 * other, and it kills the program at a deadline. RunWithClosedOutput instead gives the program a
 * standard output with no reader and collects its standard error from a file.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// The environment every spawned program inherits.
extern char** environ;

namespace varnock::test {

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::seconds limit) {
    // O_CLOEXEC keeps the pipe ends out of the child; only the copies made by dup2 onto 0, 1 and 2
    // survive exec.
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        // A failed pipe gives status -1 and empty output.
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH, so argv[0] may be a bare program name.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends; otherwise reading the output pipes would never reach end
    // of file after the program exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessResult result;
    if (rc != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        result.err = "cannot start " + argv[0];
        return result;
    }
    // Ignored for the whole test process, so writing to a program that exited early fails with
    // EPIPE instead of ending the test.
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    // A blocking write of a large input would wait for a program that waits for us to read
    // its output, past the time limit.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    // Empty input closes standard input at once, and the program reads end of file.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    // The loop runs until both standard output and standard error reach end of file.
    int open_outputs = 2;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    while (open_outputs > 0) {
        pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The timeout is the time left to the deadline in milliseconds, clamped to 0 once it has
        // passed.
        const int ready =
            poll(fds, in_fd >= 0 ? 3 : 2, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // No ready descriptor means the deadline passed; SIGKILL makes the status 128 + 9 = 137,
        // and the output read so far is kept.
        if (ready == 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // End of file or a read error closes that pipe; the -1 makes the next pass poll it as
            // ignored and keeps it from being closed again.
            if (n <= 0) {
                close(i == 0 ? out_pipe[0] : err_pipe[0]);
                (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
                --open_outputs;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
        // POLLOUT, POLLERR or POLLHUP all land here. A partial write advances written, EAGAIN
        // waits for the next poll, and any other error or the last byte closes standard input.
        if (in_fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN) || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    // After a kill or a poll error, the descriptors still open are closed here.
    if (in_fd >= 0) close(in_fd);
    for (const int fd : {out_pipe[0], err_pipe[0]}) {
        if (fd >= 0) close(fd);
    }
    int wstatus = 0;
    // Retried on EINTR so the child is always reaped.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A normal exit gives its code; a signal gives 128 plus its number.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (killed) result.err += "\n[killed after " + std::to_string(limit.count()) + " s]";
    return result;
}

// The pipe's read end is closed at once, so the program's first write to standard output meets a
// pipe with no reader.
Ended RunWithClosedOutput(const std::vector<std::string>& args, const std::string& err_file) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // The child's SIGPIPE goes back to its default action, because the test process itself may
    // ignore it, as RunProcess sets it.
    posix_spawnattr_setsigdefault(&attributes, &pipe_only);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fds[1]);
    Ended ended;
    // A spawn that failed returns status -1 and no error text.
    if (rc != 0) return ended;
    // The status is kept raw, for the test to inspect with WIFSIGNALED or WIFEXITED.
    waitpid(pid, &ended.status, 0);
    // Standard error is read back from the file only after the program has ended, so the whole
    // text is there.
    const int fd = open(err_file.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) {
        ended.err.append(buffer, static_cast<std::size_t>(n));
    }
    if (fd >= 0) close(fd);
    return ended;
}

}  // namespace varnock::test
