#include "upload/ftp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "files/ascii.h"
#include "files/atomic_file.h"
#include "files/unique_fd.h"

namespace varnock {

namespace {

// Large chunks keep the number of system calls per file small.
constexpr std::size_t kCopyChunk = 1u << 20;
constexpr std::size_t kReceiveChunk = 16 * 1024;

using Clock = std::chrono::steady_clock;

std::string SocketErrorText(int error) {
    return "Socket Error # " + std::to_string(error) + "\n" + std::strerror(error);
}

[[noreturn]] void ThrowSocketError(int error) {
    throw FtpError(SocketErrorText(error));
}

// sendfile() offers no MSG_NOSIGNAL: hold SIGPIPE blocked for the transfer and swallow one
// that it raised, so a server dropping the data connection is an error, not the end of us.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard() {
        if (!was_pending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t pipe_only;
                sigemptyset(&pipe_only);
                sigaddset(&pipe_only, SIGPIPE);
                const timespec no_wait{};
                sigtimedwait(&pipe_only, nullptr, &no_wait);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t old_mask_{};
    bool was_pending_ = false;
};

int ReplyCode(std::string_view line) {
    if (line.size() < 3) return 0;
    int code = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// poll() until something is ready or the deadline has passed; returns 0 for the latter.
int PollUntil(pollfd* fds, nfds_t count, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int wait = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
        const int n = ::poll(fds, count, wait);
        if (n > 0) return n;
        if (n < 0 && errno != EINTR) ThrowSocketError(errno);
        if (n == 0 && Clock::now() >= deadline) return 0;
    }
}

// Waits until fd is ready for events; nothing for `timeout` is a socket error ETIMEDOUT.
void WaitReady(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    if (PollUntil(&p, 1, Clock::now() + timeout) == 0) ThrowSocketError(ETIMEDOUT);
}

UniqueFd ConnectTo(const std::string& host, int port, std::chrono::milliseconds timeout,
                   int& last_error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;  // PORT speaks IPv4 only
    hints.ai_socktype = SOCK_STREAM;
    if (host.empty()) throw FtpError("Cannot resolve an empty host name");
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        throw FtpError("Cannot resolve host name " + host + ": " + ::gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    last_error = ECONNREFUSED;
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        // Non-blocking for good: every wait on this socket is a poll with the time limit.
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd.get() < 0) {
            last_error = errno;
            continue;
        }
        sockaddr_in address{};
        std::memcpy(&address, a->ai_addr, sizeof address);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        if (errno == EINPROGRESS || errno == EINTR) {
            // The connection goes on in the background; wait for its outcome.
            pollfd p{fd.get(), POLLOUT, 0};
            if (PollUntil(&p, 1, Clock::now() + timeout) == 0) {
                last_error = ETIMEDOUT;
                continue;
            }
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len);
            if (error == 0) return fd;
            last_error = error;
            continue;
        }
        last_error = errno;
    }
    return UniqueFd();
}

void SendAll(int fd, std::string_view data, std::chrono::milliseconds timeout) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                WaitReady(fd, POLLOUT, timeout);
                continue;
            }
            ThrowSocketError(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Sends the file from its first byte to its end, as it is at the time of sending, over the
// non-blocking data socket: a server that stops reading for `timeout` ends the transfer.
void SendFileContent(int file, int data, std::chrono::milliseconds timeout) {
    SigpipeGuard guard;
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::sendfile(data, file, &offset, 0x7ffff000);
        if (n > 0) continue;
        if (n == 0) return;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            WaitReady(data, POLLOUT, timeout);
            continue;
        }
        if (errno != EINVAL && errno != ENOSYS) ThrowSocketError(errno);
        break;  // not a file sendfile can read: copy through a buffer
    }
    if (::lseek(file, offset, SEEK_SET) < 0 && offset != 0) ThrowSocketError(errno);
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        const ssize_t n = ::read(file, buffer.data(), buffer.size());
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowSocketError(errno);
        }
        SendAll(data, std::string_view(buffer.data(), static_cast<std::size_t>(n)), timeout);
    }
}

// The socket the server's data connection of one transfer comes to, on the address of the
// control connection's own end.
struct DataListener {
    UniqueFd fd;
    std::uint16_t port = 0;
};

DataListener ListenForData(in_addr local) {
    DataListener listener;
    listener.fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.fd.get() < 0) ThrowSocketError(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = local;
    address.sin_port = 0;
    socklen_t len = sizeof address;
    const int fd = listener.fd.get();
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
        ThrowSocketError(errno);
    }
    listener.port = ntohs(address.sin_port);
    return listener;
}

std::string PortCommand(in_addr address, std::uint16_t port) {
    const auto ip = ntohl(address.s_addr);
    return "PORT " + std::to_string((ip >> 24) & 0xFF) + "," + std::to_string((ip >> 16) & 0xFF) +
           "," + std::to_string((ip >> 8) & 0xFF) + "," + std::to_string(ip & 0xFF) + "," +
           std::to_string(port / 256) + "," + std::to_string(port % 256);
}

// Takes one waiting connection off the listener. Only the server may open the data
// connection: anyone else is turned away, and like a connection that vanished before it was
// taken, gives an empty owner.
UniqueFd AcceptFrom(int listener, in_addr server) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    UniqueFd accepted(::accept4(listener, reinterpret_cast<sockaddr*>(&from), &from_len,
                                SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (accepted.get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) return UniqueFd();
        ThrowSocketError(errno);
    }
    if (from.sin_family != AF_INET || from.sin_addr.s_addr != server.s_addr) return UniqueFd();
    return accepted;
}

}  // namespace

void CheckFtpArgument(const std::string& text, const char* what) {
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        throw FtpError(std::string("Invalid character in ") + what);
    }
}

FtpClient::~FtpClient() = default;

void FtpClient::CloseControl() noexcept {
    if (control_.get() < 0) return;
    control_.Reset();
    in_.clear();
    if (events_.on_disconnected) events_.on_disconnected();
}

void FtpClient::FailControl(const std::string& message) {
    CloseControl();
    throw FtpError(message);
}

void FtpClient::RequireConnected() const {
    if (control_.get() < 0) throw FtpError("Not connected.");
}

void FtpClient::SendCommand(const std::string& line) {
    std::string wire = line;
    wire += "\r\n";
    try {
        SendAll(control_.get(), wire, timeout_);
    } catch (const FtpError& e) {
        FailControl(e.what());
    }
}

std::string FtpClient::ReadLine() {
    std::size_t scanned = 0;
    for (;;) {
        const auto lf = in_.find('\n', scanned);
        if (lf != std::string::npos) {
            if (lf > kMaxReplyLine) break;
            std::string line = in_.substr(0, lf);
            in_.erase(0, lf + 1);
            return line;
        }
        if (in_.size() > kMaxReplyLine) break;
        scanned = in_.size();
        ReceiveSome();
    }
    FailControl("The server sent a reply line longer than " + std::to_string(kMaxReplyLine) +
                " bytes");
}

FtpClient::Reply FtpClient::ReadReply() {
    auto next_line = [this] {
        for (;;) {
            const std::string raw = ReadLine();
            const std::string_view line = TrimBlanks(raw);
            if (!line.empty()) return std::string(line);
        }
    };
    std::string line = next_line();
    if (line.size() >= 4 && line[3] == '-') {
        const std::string first = line;
        do {
            line = next_line();
        } while (line.size() >= 4 &&
                 !(EqualNoCase(line.substr(0, 3), first.substr(0, 3)) && line[3] == ' '));
    }
    return Reply{ReplyCode(line), line};
}

FtpClient::Reply FtpClient::Expect(std::initializer_list<int> accepted) {
    Reply reply = ReadReply();
    if (std::find(accepted.begin(), accepted.end(), reply.code) == accepted.end()) {
        throw FtpError(reply.last_line);
    }
    return reply;
}

void FtpClient::Command(const std::string& line, std::initializer_list<int> accepted) {
    SendCommand(line);
    Expect(accepted);
}

void FtpClient::Connect(const std::string& host, int port, const std::string& user,
                        const std::string& password) {
    if (control_.get() >= 0) throw FtpError("Already connected.");
    CheckFtpArgument(user, "user name");
    CheckFtpArgument(password, "password");
    if (port < 1 || port > 65535) ThrowSocketError(EINVAL);

    int error = 0;
    UniqueFd fd = ConnectTo(host, port, timeout_, error);
    if (fd.get() < 0) ThrowSocketError(error);
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_len = sizeof local;
    socklen_t peer_len = sizeof peer;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        ::getpeername(fd.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
        ThrowSocketError(errno);
    }
    local_address_ = local.sin_addr;
    peer_address_ = peer.sin_addr;
    in_.clear();
    control_ = std::move(fd);
    if (events_.on_connected) events_.on_connected();

    try {
        Login(user, password);
    } catch (...) {
        CloseControl();
        throw;
    }
}

void FtpClient::Login(const std::string& user, const std::string& password) {
    Expect({220});
    SendCommand("user " + user);
    if (Expect({230, 331}).code == 331) Command("pass " + password, {230});
    Command("type I", {200});
    Command("syst", {200, 215, 500});
}

void FtpClient::ChangeDir(const std::string& folder) {
    RequireConnected();
    CheckFtpArgument(folder, "folder");
    Command("CWD " + folder, {250});
}

bool FtpClient::HasReplyLine() const {
    const auto lf = in_.find('\n');
    return lf != std::string::npos && !TrimBlanks(std::string_view(in_).substr(0, lf)).empty();
}

void FtpClient::ReceiveSome() {
    for (;;) {
        pollfd p{control_.get(), POLLIN, 0};
        int ready = 0;
        try {
            ready = PollUntil(&p, 1, Clock::now() + timeout_);
        } catch (const FtpError& e) {
            FailControl(e.what());
        }
        if (ready == 0) FailControl(SocketErrorText(ETIMEDOUT));
        char buffer[kReceiveChunk];
        const ssize_t n = ::recv(control_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) FailControl("Connection Closed Gracefully.");
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            FailControl(SocketErrorText(errno));
        }
        in_.append(buffer, static_cast<std::size_t>(n));
        return;
    }
}

// Waits for the server's data connection; a reply on the control connection instead (or the
// server going away) ends the wait, and so does the time limit: one deadline for the whole
// wait, which peers that are turned away do not stretch.
UniqueFd FtpClient::AcceptDataConnection(int listener) {
    const Clock::time_point deadline = Clock::now() + timeout_;
    for (;;) {
        if (HasReplyLine()) throw FtpError(ReadReply().last_line);
        pollfd fds[2] = {{listener, POLLIN, 0}, {control_.get(), POLLIN, 0}};
        if (PollUntil(fds, 2, deadline) == 0) ThrowSocketError(ETIMEDOUT);
        if (fds[1].revents != 0) {
            ReceiveSome();
            continue;
        }
        if (fds[0].revents == 0) continue;
        UniqueFd data = AcceptFrom(listener, peer_address_);
        if (data.get() >= 0) return data;
    }
}

void FtpClient::Store(const std::string& local_path, const std::string& remote_name) {
    RequireConnected();
    CheckFtpArgument(remote_name, "remote file name");

    // Checked before anything is sent for it: a folder would have the server truncate the
    // remote file of its name, and a FIFO or device would block or never end.
    UniqueFd file = OpenRegularFile(local_path);
    if (file.get() < 0) throw FtpError("Cannot open file " + local_path);

    DataListener listener = ListenForData(local_address_);
    Command(PortCommand(local_address_, listener.port), {200});
    Command("STOR " + remote_name, {125, 150});
    UniqueFd data = AcceptDataConnection(listener.fd.get());
    listener.fd.Reset();

    SendFileContent(file.get(), data.get(), timeout_);
    data.Reset();
    file.Reset();

    if (Expect({225, 226, 250, 426}).code == 426) Expect({226});
}

void FtpClient::Abort() {
    RequireConnected();
    SendCommand("ABOR");
}

void FtpClient::Disconnect() noexcept {
    CloseControl();
}

void FtpClient::Cancel() noexcept {
    if (control_.get() < 0) return;
    try {
        Abort();
    } catch (...) {
        // The connection is closed next whatever the server made of the abort.
    }
    Disconnect();
}

}  // namespace varnock
