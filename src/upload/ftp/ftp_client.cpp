#include "upload/ftp/ftp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/atomic_file.h"
#include "base/unique_fd.h"
#include "upload/ftp/tls_link.h"

namespace varnock {

namespace {

// Large enough to keep the system calls per file few, small enough to stay in the processor's
// cache between the read and the send (256 KiB sent faster than 64 KiB or 1 MiB, measured).
constexpr std::size_t kCopyChunk = 256u << 10;
constexpr std::size_t kReceiveChunk = 16 * 1024;

int ReplyCode(std::string_view line) {
    if (line.size() < 3) return 0;
    int code = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// Sends the file from its first byte to its end, as it is at the time of sending, over the
// non-blocking data socket: a server that stops reading for the time limit ends the transfer.
// Read and sent in large chunks rather than with sendfile: the kernel hands sendfile's data to
// the connection in page-sized pieces, which a server on the same machine receives markedly
// slower (measured with vsftpd and pyftpdlib), and over a network either way fills the link.
void SendFileContent(int file, int data, const WaitRules& rules, ByteMeter& meter) {
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        const ssize_t n = ::read(file, buffer.data(), buffer.size());
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowSocketError(errno);
        }
        SendAll(data, std::string_view(buffer.data(), static_cast<std::size_t>(n)), rules);
        meter.Add(static_cast<std::uint64_t>(n));
    }
}

// The socket the server's data connection of one transfer comes to, on the address of the
// control connection's own end.
UniqueFd ListenForData(NetAddress local) {
    UniqueFd listener(::socket(local.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) ThrowSocketError(errno);
    local.set_port(0);
    if (::bind(listener.get(), local.get(), local.length()) != 0 ||
        ::listen(listener.get(), 1) != 0) {
        ThrowSocketError(errno);
    }
    return listener;
}

std::string PortCommand(const NetAddress& address) {
    const std::uint32_t ip = address.Ipv4();
    const std::uint16_t port = address.port();
    return "PORT " + std::to_string((ip >> 24) & 0xFF) + "," + std::to_string((ip >> 16) & 0xFF) +
           "," + std::to_string((ip >> 8) & 0xFF) + "," + std::to_string(ip & 0xFF) + "," +
           std::to_string(port / 256) + "," + std::to_string(port % 256);
}

// RFC 2428: "EPRT |2|<address>|<port>|" for an IPv6 data address.
std::string EprtCommand(const NetAddress& address) {
    return "EPRT |2|" + address.HostText() + "|" + std::to_string(address.port()) + "|";
}

// Takes one waiting connection off the listener. Only the server may open the data
// connection: anyone else is turned away, and like a connection that vanished before it was
// taken, gives an empty owner.
UniqueFd AcceptFrom(int listener, const NetAddress& server) {
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    UniqueFd accepted(::accept4(listener, reinterpret_cast<sockaddr*>(&from), &from_len,
                                SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (accepted.get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) return UniqueFd();
        ThrowSocketError(errno);
    }
    const NetAddress peer = NetAddress::From(reinterpret_cast<const sockaddr*>(&from), from_len);
    if (!peer.SameHost(server)) return UniqueFd();
    return accepted;
}

// The port of "229 Entering Extended Passive Mode (|||<port>|)": four equal delimiters around
// empty network fields (RFC 2428), then the port.
std::optional<std::uint16_t> EpsvPort(std::string_view line) {
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 6) {
        return std::nullopt;
    }
    const std::string_view inner = line.substr(open + 1, close - open - 1);
    const char d = inner[0];
    if (d < 33 || d > 126 || inner[1] != d || inner[2] != d || inner.back() != d) {
        return std::nullopt;
    }
    const std::string_view digits = inner.substr(3, inner.size() - 4);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const int port = std::stoi(std::string(digits));
    if (port < 1 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

// The port of "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)"; the four address numbers are
// read only to find the port, never used.
std::optional<std::uint16_t> PasvPort(std::string_view line) {
    line.remove_prefix(std::min<std::size_t>(4, line.size()));
    for (std::size_t start = 0; start < line.size(); ++start) {
        if (line[start] < '0' || line[start] > '9') continue;
        if (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') continue;
        int numbers[6];
        std::size_t at = start;
        int count = 0;
        for (; count < 6; ++count) {
            const std::size_t end = line.find_first_not_of("0123456789", at);
            const std::size_t length = (end == std::string_view::npos ? line.size() : end) - at;
            if (length == 0 || length > 3) break;
            numbers[count] = std::stoi(std::string(line.substr(at, length)));
            if (numbers[count] > 255) break;
            at += length;
            if (count < 5) {
                if (at >= line.size() || line[at] != ',') break;
                ++at;
            }
        }
        if (count < 6) continue;
        const int port = numbers[4] * 256 + numbers[5];
        if (port < 1) return std::nullopt;
        return static_cast<std::uint16_t>(port);
    }
    return std::nullopt;
}

}  // namespace

void CheckFtpArgument(const std::string& text, const char* what) {
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        throw FtpError(std::string("Invalid character in ") + what);
    }
}

FtpClient::FtpClient() = default;
FtpClient::~FtpClient() = default;

void FtpClient::CloseControl(bool clean) noexcept {
    if (control_.get() < 0) return;
    if (control_tls_ && clean) control_tls_->SendCloseNotify();
    control_tls_.reset();
    tls_context_.reset();
    control_.Reset();
    in_.clear();
    if (events_.on_disconnected) events_.on_disconnected();
}

void FtpClient::FailControl(const std::string& message) {
    CloseControl(false);
    throw FtpError(message);
}

void FtpClient::RequireConnected() const {
    if (control_.get() < 0) throw FtpError("Not connected.");
}

void FtpClient::SendCommand(const std::string& line) {
    // Telnet's IAC: a 0xFF of a name is sent as two, so the server reads neither a Telnet
    // command nor another name out of it.
    std::string wire;
    wire.reserve(line.size() + 2);
    for (const char c : line) {
        wire += c;
        if (c == '\xFF') wire += c;
    }
    wire += "\r\n";
    try {
        if (control_tls_) {
            control_tls_->WriteAll(wire, Rules());
        } else {
            SendAll(control_.get(), wire, Rules());
        }
    } catch (const FtpCancelled&) {
        throw;
    } catch (const FtpError& e) {
        FailControl(e.what());
    }
}

std::string FtpClient::ReadLine(Clock::time_point deadline) {
    std::size_t scanned = 0;
    for (;;) {
        const auto lf = in_.find('\n', scanned);
        if (lf != std::string::npos) {
            if (lf > kMaxReplyLine) break;
            std::string line = in_.substr(0, lf);
            in_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (in_.size() > kMaxReplyLine) break;
        scanned = in_.size();
        ReceiveSome(deadline);
    }
    FailControl("The server sent a reply line longer than " + std::to_string(kMaxReplyLine) +
                " bytes");
}

FtpClient::Reply FtpClient::ReadReply() {
    return ReadReply(Clock::now() + timeout_);
}

// A reply's first line is read without the blanks around it, and empty lines before it are
// skipped. A multi-line reply ends only at a line that is its code followed by a blank
// (RFC 959, 4.2): the lines between may be empty, short, indented or begin with the code.
FtpClient::Reply FtpClient::ReadReply(Clock::time_point deadline) {
    std::string line;
    while (line.empty()) line = std::string(TrimBlanks(ReadLine(deadline)));
    if (line.size() >= 4 && line[3] == '-') {
        const std::string code = line.substr(0, 3);
        do {
            line = ReadLine(deadline);
        } while (!(line.size() >= 4 && line[3] == ' ' && EqualNoCase(line.substr(0, 3), code)));
        line = std::string(TrimBlanks(line));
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
                        const std::string& password, const FtpOptions& options) {
    if (control_.get() >= 0) throw FtpError("Already connected.");
    CheckFtpArgument(user, "user name");
    CheckFtpArgument(password, "password");
    if (port < 1 || port > 65535) ThrowSocketError(EINVAL);

    const std::vector<NetAddress> addresses = Resolve(host, port);
    int error = 0;
    UniqueFd fd = ConnectFirst(addresses, Rules(), error);
    if (fd.get() < 0) ThrowSocketError(error);
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    local_address_ = NetAddress::LocalOf(fd.get());
    peer_address_ = NetAddress::PeerOf(fd.get());
    options_ = options;
    epsv_refused_ = false;
    in_.clear();
    if (Tls()) tls_context_ = MakeTlsContext(BareHost(host), options.pinned_certificate);
    control_ = std::move(fd);
    if (events_.on_connected) events_.on_connected();

    try {
        Login(user, password);
    } catch (...) {
        CloseControl(true);
        throw;
    }
}

void FtpClient::Login(const std::string& user, const std::string& password) {
    // "120 Service ready in nnn minutes" may come first (RFC 959); the 220 must follow within
    // the time limit of one reply.
    const Clock::time_point deadline = Clock::now() + timeout_;
    Reply greeting = ReadReply(deadline);
    while (greeting.code == 120) greeting = ReadReply(deadline);
    if (greeting.code != 220) throw FtpError(greeting.last_line);
    if (Tls()) {
        Command("AUTH TLS", {234});
        StartControlTls();
    }
    SendCommand("user " + user);
    if (Expect({230, 331}).code == 331) Command("pass " + password, {230});
    if (Tls()) {
        // RFC 4217: no buffering of its own over TLS, and every data connection protected.
        Command("PBSZ 0", {200});
        Command("PROT P", {200});
    }
    Command("type I", {200});
    Command("syst", {200, 215, 500});
}

void FtpClient::StartControlTls() {
    // Bytes that came in the clear after "234" would be read as if protected.
    if (!in_.empty()) FailControl("The server sent data before the TLS handshake");
    control_tls_ = tls_context_->Link(control_.get(), false);
    try {
        control_tls_->Handshake(Rules());
    } catch (const FtpCertificateError&) {
        CloseControl(false);
        throw;
    } catch (const FtpCancelled&) {
        throw;
    } catch (const FtpError& e) {
        FailControl(e.what());
    }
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

bool FtpClient::ReceiveNow(short& wait_events) {
    char buffer[kReceiveChunk];
    wait_events = POLLIN;
    if (control_tls_) {
        TlsLink::ReadResult r{TlsLink::Status::kClosed};
        try {
            r = control_tls_->ReadSome(buffer, sizeof buffer);
        } catch (const FtpError& e) {
            FailControl(e.what());
        }
        switch (r.status) {
            case TlsLink::Status::kData:
                in_.append(buffer, r.size);
                return true;
            case TlsLink::Status::kClosed:
                FailControl("Connection Closed Gracefully.");
            case TlsLink::Status::kWantWrite:
                wait_events = POLLOUT;
                return false;
            case TlsLink::Status::kWantRead:
                return false;
        }
    }
    const ssize_t n = ::recv(control_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) FailControl("Connection Closed Gracefully.");
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return false;
        FailControl(SocketErrorText(errno));
    }
    in_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

void FtpClient::ReceiveSome(Clock::time_point deadline) {
    for (;;) {
        short events = POLLIN;
        if (ReceiveNow(events)) return;
        pollfd p{control_.get(), events, 0};
        int ready = 0;
        try {
            ready = PollUntil(&p, 1, deadline, Rules().stop_fd);
        } catch (const FtpCancelled&) {
            throw;
        } catch (const FtpError& e) {
            FailControl(e.what());
        }
        if (ready == 0) FailControl(SocketErrorText(ETIMEDOUT));
    }
}

bool FtpClient::WaitData(int fd, short events, Clock::time_point deadline, bool server_reply_ends) {
    for (;;) {
        if (HasReplyLine()) {
            if (server_reply_ends) throw FtpError(ReadReply().last_line);
            return false;
        }
        short control_events = POLLIN;
        if (control_tls_ && control_tls_->Pending()) {
            ReceiveNow(control_events);
            continue;
        }
        pollfd fds[2] = {{fd, events, 0}, {control_.get(), POLLIN, 0}};
        if (PollUntil(fds, 2, deadline, Rules().stop_fd) == 0) ThrowSocketError(ETIMEDOUT);
        if (fds[1].revents != 0) {
            // The server said something (or went away) while the data connection waits.
            if (!ReceiveNow(control_events) && fds[0].revents == 0) continue;
            if (HasReplyLine()) continue;
        }
        if (fds[0].revents != 0) return true;
    }
}

// Waits for the server's data connection; a reply on the control connection instead (or the
// server going away) ends the wait, and so does the time limit: one deadline for the whole
// wait, which peers that are turned away do not stretch.
UniqueFd FtpClient::AcceptDataConnection(int listener) {
    const Clock::time_point deadline = Clock::now() + timeout_;
    for (;;) {
        WaitData(listener, POLLIN, deadline, true);
        UniqueFd data = AcceptFrom(listener, peer_address_);
        if (data.get() >= 0) return data;
    }
}

UniqueFd FtpClient::OpenActiveListener() {
    UniqueFd listener = ListenForData(local_address_);
    const NetAddress at = NetAddress::LocalOf(listener.get());
    Command(at.family() == AF_INET ? PortCommand(at) : EprtCommand(at), {200});
    return listener;
}

std::uint16_t FtpClient::PassivePort() {
    if (!epsv_refused_) {
        SendCommand("EPSV");
        const Reply reply = ReadReply();
        if (reply.code == 229) {
            if (const auto port = EpsvPort(reply.last_line)) return *port;
            throw FtpError("Invalid passive mode reply: " + reply.last_line);
        }
        // As curl does: any other answer means PASV, for the rest of the session.
        epsv_refused_ = true;
    }
    SendCommand("PASV");
    const Reply reply = Expect({227});
    if (const auto port = PasvPort(reply.last_line)) return *port;
    throw FtpError("Invalid passive mode reply: " + reply.last_line);
}

// The data connection always goes to the control connection's peer: a PASV reply that names
// another address (a server behind NAT, or one that wants the data sent elsewhere) only
// gives the port.
UniqueFd FtpClient::OpenPassiveData() {
    NetAddress target = peer_address_;
    target.set_port(PassivePort());
    int error = 0;
    UniqueFd data = ConnectTo(target, Rules(), error);
    if (data.get() < 0) ThrowSocketError(error);
    return data;
}

void FtpClient::SendPlain(int file, int data, ByteMeter& meter) {
    SendFileContent(file, data, Rules(), meter);
}

void FtpClient::SendTls(int file, int data, const std::string& local_path, ByteMeter& meter) {
    try {
        const std::unique_ptr<TlsLink> link = tls_context_->Link(data, true);
        link->Handshake(Rules());
        std::vector<char> buffer(kCopyChunk);
        for (;;) {
            const ssize_t n = ::read(file, buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                ThrowSocketError(errno);
            }
            link->WriteAll(std::string_view(buffer.data(), static_cast<std::size_t>(n)), Rules());
            meter.Add(static_cast<std::uint64_t>(n));
        }
        // close_notify tells the server the file is whole, and the half-close tells a server
        // that waits for the end of the connection instead; then the server's reply on the
        // control connection ends the wait, not the end of the data connection (some servers
        // never close it first). Until then what comes on the data connection is read: the
        // server's new session tickets, which the next data connection needs (servers may
        // take each ticket once only). Closing without reading could reset the connection
        // before the server read it all.
        link->CloseNotify(Rules());
        ::shutdown(data, SHUT_WR);
        const Clock::time_point deadline = Clock::now() + timeout_;
        bool answered = false;
        char sink[kReceiveChunk];
        for (;;) {
            TlsLink::ReadResult r{TlsLink::Status::kClosed};
            try {
                r = link->ReadSome(sink, sizeof sink);
            } catch (const FtpCancelled&) {
                throw;
            } catch (const FtpError&) {
                return;  // all was sent; the transfer reply tells whether it arrived
            }
            if (r.status == TlsLink::Status::kData) continue;
            if (r.status == TlsLink::Status::kClosed || answered) return;
            const short events = r.status == TlsLink::Status::kWantWrite ? POLLOUT : POLLIN;
            answered = !WaitData(data, events, deadline, false);
        }
    } catch (const FtpCertificateError& e) {
        throw FtpError("TLS failure while sending " + local_path + ": " + e.reason());
    } catch (const TlsError& e) {
        throw FtpError("TLS failure while sending " + local_path + ": " + e.reason());
    }
}

void FtpClient::Store(const std::string& local_path, const std::string& remote_name) {
    RequireConnected();
    CheckFtpArgument(remote_name, "remote file name");

    // Checked before anything is sent for it: a folder would have the server truncate the
    // remote file of its name, and a FIFO or device would block or never end.
    UniqueFd file = OpenRegularFile(local_path);
    if (file.get() < 0) throw FtpError("Cannot open file " + local_path);
    struct stat st {};
    const std::uint64_t size =
        ::fstat(file.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    ByteMeter meter(progress_, size);

    UniqueFd data;
    if (options_.mode == TransferMode::kPassive) {
        data = OpenPassiveData();
        Command("STOR " + remote_name, {125, 150});
    } else {
        const UniqueFd listener = OpenActiveListener();
        Command("STOR " + remote_name, {125, 150});
        data = AcceptDataConnection(listener.get());
    }

    if (Tls()) {
        // TLS hands the socket one record at a time; Nagle would hold each back until the one
        // before it was acknowledged. (The plain path's large writes fare better with Nagle.)
        const int on = 1;
        ::setsockopt(data.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SendTls(file.get(), data.get(), local_path, meter);
    } else {
        SendPlain(file.get(), data.get(), meter);
    }
    data.Reset();
    file.Reset();

    if (Expect({225, 226, 250, 426}).code == 426) Expect({226});
}

void FtpClient::Abort() {
    RequireConnected();
    SendCommand("ABOR");
}

void FtpClient::Disconnect() noexcept {
    CloseControl(true);
}

void FtpClient::Cancel() noexcept {
    if (control_.get() < 0) return;
    // Cancel follows a stop: its own short exchange must not be stopped again.
    ignore_stop_ = true;
    try {
        Abort();
    } catch (...) {
        // The connection is closed next whatever the server made of the abort.
    }
    Disconnect();
    ignore_stop_ = false;
}

}  // namespace varnock
