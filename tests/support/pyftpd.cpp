/*
 * Starts tests/support/ftp_server.py under /usr/bin/python3 with posix_spawn. The password goes
 * through a file beside root rather than the command line. The server's stdin is a pipe held open
 * for its whole life, and its stdout is a pipe read once for a "PORT <n>" line, which sets port_
 * and so ok(). The destructor closes stdin so the script ends, waits about 2 s, then kills it, and
 * removes the password and log files.
 */
#include "support/pyftpd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#ifndef VARNOCK_SOURCE_DIR
#error "VARNOCK_SOURCE_DIR must name the source tree"
#endif

extern char** environ;

namespace varnock::test {

PyFtpd::PyFtpd(const std::string& root, const std::string& user, const std::string& password,
               const Options& options) {
    const std::string python = "/usr/bin/python3";
    if (access(python.c_str(), X_OK) != 0) {
        why_ = python + " is missing";
        return;
    }
    // The file is a sibling of root, not inside it, so the server does not serve it.
    password_file_ = root + ".password";
    std::ofstream(password_file_) << password << '\n';
    int in_pipe[2], out_pipe[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 file actions give the
    // child its copies as 0 and 1.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    const std::string script = std::string(VARNOCK_SOURCE_DIR) + "/tests/support/ftp_server.py";
    log_file_ = root + ".log";
    std::vector<std::string> args = {python,   script,       "--root",          root,
                                     "--user", user,         "--password-file", password_file_,
                                     "--host", options.host, "--log",           log_file_};
    if (!options.tls_pem.empty()) args.insert(args.end(), {"--tls", options.tls_pem});
    if (!options.masquerade.empty()) {
        args.insert(args.end(), {"--masquerade", options.masquerade});
    }
    if (options.no_epsv) args.push_back("--no-epsv");
    std::vector<char*> argv;
    // The char pointers point into args, which stays alive until posix_spawn returns.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the child's ends here lets read see end of file if the child exits without writing.
    close(in_pipe[0]);
    close(out_pipe[1]);
    // The write end is kept even when the spawn fails, and the destructor closes it.
    stdin_ = in_pipe[1];
    if (rc != 0) {
        pid_ = -1;
        close(out_pipe[0]);
        why_ = "cannot start " + python;
        return;
    }
    std::string line;
    pollfd p{out_pipe[0], POLLIN, 0};
    // Each wait for output lasts up to 20 s, and reading stops at the first newline or at end of
    // file.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
        char c[64];
        const ssize_t n = read(out_pipe[0], c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<std::size_t>(n));
    }
    close(out_pipe[0]);
    // rfind with position 0 tests that the line starts with "PORT ", and stoi reads the number
    // after it.
    if (line.rfind("PORT ", 0) == 0) {
        port_ = std::stoi(line.substr(5));
    } else {
        why_ = "pyftpdlib did not start (is python3-pyftpdlib installed?)";
    }
}
PyFtpd::~PyFtpd() {
    if (stdin_ >= 0) close(stdin_);  // the server leaves when its input ends
    if (pid_ > 0) {
        int status = 0;
        // 100 checks 20 ms apart give the server about 2 s to exit before it is killed.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(20000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (!password_file_.empty()) unlink(password_file_.c_str());
    if (!log_file_.empty()) unlink(log_file_.c_str());
}
std::string PyFtpd::Log() const {
    std::ifstream in(log_file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void PyFtpd::ClearLog() const {
    // Opening with trunc empties the file; the stream closes at once.
    std::ofstream(log_file_, std::ios::trunc);
}

}  // namespace varnock::test
