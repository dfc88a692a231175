/*
 * Helps start a real server on a loopback port of its own. FreeLoopbackPort asks the kernel for an
 * unused port, StartListening spawns the server and AwaitListening polls that port by connecting.
 * A pid passed by reference follows the server's state: it becomes -1 once the server has ended or
 * been stopped, so StopServer never signals a process twice.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace varnock::test {

// The address is zeroed first; for IPv4 a sockaddr_in is written into its start, and the rest
// stays zero.
sockaddr_in6 LoopbackAddress(bool ipv6, int port) {
    sockaddr_in6 address{};
    if (ipv6) {
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
    }
    return address;
}

// Binding to port 0 lets the kernel choose a port; the socket is closed again, so the port is only
// free at the moment of the call.
int FreeLoopbackPort(bool ipv6) {
    sockaddr_in6 address = LoopbackAddress(ipv6, 0);
    const int fd = socket(address.sin6_family, SOCK_STREAM, 0);
    socklen_t len = sizeof address;
    int port = 0;
    // If socket failed, fd is -1, bind fails and the result is 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) == 0) {
        port = ntohs(address.sin6_port);  // the same place in either family
    }
    close(fd);
    return port;
}

bool LoopbackAccepts(bool ipv6, int port) {
    sockaddr_in6 address = LoopbackAddress(ipv6, port);
    const int fd = socket(address.sin6_family, SOCK_STREAM, 0);
    // The connection is closed at once; only whether it was accepted counts.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

bool AwaitListening(pid_t& pid, bool ipv6, int port) {
    // 250 tries 20 ms apart give the five seconds at most.
    for (int i = 0; i < 250; ++i) {
        if (LoopbackAccepts(ipv6, port)) return true;
        // WNOHANG reaps a server that has already exited without blocking; the -1 keeps StopServer
        // from signalling a reaped pid.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        usleep(20000);
    }
    return false;
}

bool StartListening(pid_t& pid, const char* const* argv, const std::string& out, bool ipv6,
                    int port) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server's output file is created or truncated with mode 0600, and standard error is then
    // duplicated onto the same file.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc =
        posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid = -1;
        return false;
    }
    if (AwaitListening(pid, ipv6, port)) return true;
    StopServer(pid);
    return false;
}

void StopServer(pid_t& pid) {
    // Skipping 0 and -1 matters: kill(0) would signal the whole process group and kill(-1) every
    // process this user may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace varnock::test
