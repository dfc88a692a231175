#pragma once
// A scripted FTP peer on 127.0.0.1 for the replies a real server will not give. It accepts
// one control connection and runs the test's script over it on its own thread; the script
// reads the client's command lines and sends whatever replies and data connections it likes,
// in active or passive mode, and may switch the control and data connections to TLS with a
// ScriptedTls context. Mismatches are collected, never thrown across threads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varnock::test {

class ScriptedFtpServer;

// The server side of TLS for scripts: a certificate and key, and a session cache so that data
// connections can resume the control connection's session. `groups` (an OpenSSL list such as
// "P-256") limits the key exchange groups; retries() counts the HelloRetryRequests sent.
class ScriptedTls {
  public:
    ScriptedTls(const std::string& certificate, const std::string& key,
                const char* groups = nullptr) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        ok_ = ctx_ != nullptr &&
              SSL_CTX_use_certificate_chain_file(ctx_, certificate.c_str()) == 1 &&
              SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
              (groups == nullptr || SSL_CTX_set1_groups_list(ctx_, groups) == 1);
        static const unsigned char kContext[] = "varnock-test";
        if (!ok_) return;
        SSL_CTX_set_session_id_context(ctx_, kContext, sizeof kContext - 1);
        SSL_CTX_set_msg_callback(ctx_, &ScriptedTls::CountRetries);
        SSL_CTX_set_msg_callback_arg(ctx_, this);
    }
    ~ScriptedTls() { SSL_CTX_free(ctx_); }
    ScriptedTls(const ScriptedTls&) = delete;
    ScriptedTls& operator=(const ScriptedTls&) = delete;
    bool ok() const { return ok_; }
    SSL_CTX* get() const { return ctx_; }
    int retries() const { return retries_; }

  private:
    // A HelloRetryRequest is a ServerHello whose random is this fixed value.
    static void CountRetries(int write_p, int, int content_type, const void* buf, std::size_t len,
                             SSL*, void* arg) {
        static constexpr unsigned char kRetryRandom[32] = {
            0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
            0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
            0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
        // type (1 byte), length (3), version (2), random (32)
        const auto* message = static_cast<const unsigned char*>(buf);
        if (write_p == 1 && content_type == SSL3_RT_HANDSHAKE && len >= 38 &&
            message[0] == SSL3_MT_SERVER_HELLO &&
            std::memcmp(message + 6, kRetryRandom, sizeof kRetryRandom) == 0) {
            ++static_cast<ScriptedTls*>(arg)->retries_;
        }
    }

    SSL_CTX* ctx_ = nullptr;
    bool ok_ = false;
    std::atomic<int> retries_{0};
};

// One data connection as the script sees it, plain or TLS.
struct DataConnection {
    int fd = -1;
    SSL* ssl = nullptr;
    bool resumed = false;  // the TLS handshake resumed a session

    // Everything the client sends until it ends the connection; `clean` tells whether a TLS
    // client said close_notify first. Closes the connection.
    std::string ReceiveAll(bool* clean = nullptr) {
        std::string data;
        char chunk[65536];
        bool close_notify = false;
        for (;;) {
            const ssize_t n = ssl != nullptr ? SSL_read(ssl, chunk, sizeof chunk)
                                             : recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                close_notify = ssl != nullptr &&
                               SSL_get_error(ssl, static_cast<int>(n)) == SSL_ERROR_ZERO_RETURN;
                break;
            }
            data.append(chunk, static_cast<std::size_t>(n));
        }
        if (ssl != nullptr && close_notify) SSL_shutdown(ssl);
        if (clean != nullptr) *clean = close_notify;
        Close();
        return data;
    }
    void Close() {
        if (ssl != nullptr) SSL_free(ssl);
        ssl = nullptr;
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

class FtpSession {
  public:
    // Sends bytes as they are.
    void SendRaw(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ssl_ != nullptr
                    ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                    : send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    void Reply(const std::string& line) { SendRaw(line + "\r\n"); }

    // The next command line without its CR LF, or nothing when the client closed.
    std::optional<std::string> Read() {
        for (;;) {
            const auto lf = buffer_.find("\r\n");
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 2);
                Record(line);
                if (line.rfind("PORT ", 0) == 0) ParsePort(line.substr(5));
                return line;
            }
            char chunk[4096];
            const ssize_t n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                                              : recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed_cleanly_ = ssl_ != nullptr &&
                                  SSL_get_error(ssl_, static_cast<int>(n)) == SSL_ERROR_ZERO_RETURN;
                return std::nullopt;
            }
            RecordRaw(std::string(chunk, static_cast<std::size_t>(n)));
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Reads one command, notes a mismatch, and answers it.
    void Expect(const std::string& command, const std::string& reply) {
        const auto line = Read();
        if (line != command)
            Fail("expected '" + command + "', got '" + line.value_or("<closed>") + "'");
        if (!reply.empty()) Reply(reply);
    }

    // A plain successful login with user "anna" and password "secret".
    void Login() {
        Reply("220 scripted");
        Expect("user anna", "331 password please");
        Expect("pass secret", "230 logged in");
        Expect("type I", "200 binary");
        Expect("syst", "215 UNIX Type: L8");
    }

    // The same login over TLS: AUTH TLS first, PBSZ and PROT after the password.
    void TlsLogin(const ScriptedTls& tls) {
        Reply("220 scripted");
        StartTls(tls);
        Expect("user anna", "331 password please");
        Expect("pass secret", "230 logged in");
        Expect("PBSZ 0", "200 PBSZ=0");
        Expect("PROT P", "200 private");
        Expect("type I", "200 binary");
        Expect("syst", "215 UNIX Type: L8");
    }

    // EPSV answered with a new passive listener's port.
    void AnswerEpsv() {
        Expect("EPSV", "");
        Reply("229 Entering Extended Passive Mode (|||" + std::to_string(ListenPassive()) + "|)");
    }

    // Opens a data connection to the address of the last PORT, from the given local address.
    int ConnectData(const char* from = "127.0.0.1") {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&port_address_), sizeof port_address_) != 0) {
            Fail(std::string("data connection from ") + from + " failed");
            close(fd);
            return -1;
        }
        return fd;
    }

    // Whether a connection from the given local address to the last PORT's address is taken
    // (it is closed at once); unlike ConnectData, a refusal is no mismatch.
    bool TryConnectData(const char* from) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        const bool taken =
            bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            connect(fd, reinterpret_cast<sockaddr*>(&port_address_), sizeof port_address_) == 0;
        close(fd);
        return taken;
    }

    // Everything the client sends over a data connection, until it closes it.
    static std::string ReceiveAll(int fd) {
        std::string data;
        char chunk[65536];
        for (;;) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            data.append(chunk, static_cast<std::size_t>(n));
        }
        close(fd);
        return data;
    }

    // Waits for the client to close the control connection; anything it still sends is noted.
    void ExpectClose() {
        while (auto line = Read()) Fail("unexpected command after the end: '" + *line + "'");
    }
    // Whether the client has closed the control connection (or sent something unread).
    bool PeerClosed() const {
        pollfd p{fd_, POLLIN, 0};
        char byte;
        return poll(&p, 1, 0) == 1 && recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
    // After the control connection ended under TLS: whether the client said close_notify.
    bool ClosedCleanly() const { return closed_cleanly_; }

    // Answers "AUTH TLS" with 234 and takes the client's handshake.
    void StartTls(const ScriptedTls& tls) {
        Expect("AUTH TLS", "234 go ahead");
        ssl_ = SSL_new(tls.get());
        SSL_set_fd(ssl_, fd_);
        if (SSL_accept(ssl_) != 1) Fail("TLS handshake on the control connection failed");
    }

    // A listener on the control connection's own address for passive mode; its port.
    int ListenPassive() {
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
        passive_ = socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        reinterpret_cast<sockaddr_in*>(&local)->sin_port = 0;  // at the same place in v6
        if (bind(passive_, reinterpret_cast<sockaddr*>(&local), len) != 0 ||
            listen(passive_, 1) != 0 ||
            getsockname(passive_, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
            Fail("cannot listen for a passive data connection");
            return 0;
        }
        return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    }
    // The client's passive data connection (TLS when tls is given), or fd -1 after 20 s.
    DataConnection AcceptPassive(const ScriptedTls* tls = nullptr) {
        DataConnection data;
        pollfd p{passive_, POLLIN, 0};
        if (poll(&p, 1, 20000) == 1) data.fd = accept4(passive_, nullptr, nullptr, SOCK_CLOEXEC);
        close(passive_);
        passive_ = -1;
        if (data.fd < 0) {
            Fail("no passive data connection");
        } else if (tls != nullptr) {
            StartDataTls(data, *tls);
        }
        return data;
    }
    // The active data connection to the last PORT's address, as TLS.
    DataConnection ConnectDataTls(const ScriptedTls& tls) {
        DataConnection data;
        data.fd = ConnectData();
        if (data.fd >= 0) StartDataTls(data, tls);
        return data;
    }

    void Fail(const std::string& what);
    void Record(const std::string& line);
    void RecordRaw(const std::string& bytes);

  private:
    friend class ScriptedFtpServer;
    FtpSession(ScriptedFtpServer& server, int fd) : server_(server), fd_(fd) {}

    void ParsePort(const std::string& args) {
        unsigned a, b, c, d, p1, p2;
        if (std::sscanf(args.c_str(), "%u,%u,%u,%u,%u,%u", &a, &b, &c, &d, &p1, &p2) != 6) {
            Fail("bad PORT " + args);
            return;
        }
        port_address_ = {};
        port_address_.sin_family = AF_INET;
        port_address_.sin_addr.s_addr = htonl(a << 24 | b << 16 | c << 8 | d);
        port_address_.sin_port = htons(static_cast<std::uint16_t>(p1 * 256 + p2));
    }

    void StartDataTls(DataConnection& data, const ScriptedTls& tls) {
        data.ssl = SSL_new(tls.get());
        SSL_set_fd(data.ssl, data.fd);
        if (SSL_accept(data.ssl) != 1) {
            Fail("TLS handshake on the data connection failed");
            return;
        }
        data.resumed = SSL_session_reused(data.ssl) == 1;
    }

    ScriptedFtpServer& server_;
    int fd_;
    SSL* ssl_ = nullptr;
    bool closed_cleanly_ = false;
    int passive_ = -1;
    std::string buffer_;
    sockaddr_in port_address_{};
};

class ScriptedFtpServer {
  public:
    using Script = std::function<void(FtpSession&)>;

    explicit ScriptedFtpServer(Script script) : script_(std::move(script)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedFtpServer() {
        shutdown(listener_, SHUT_RDWR);
        {
            std::lock_guard lock(mutex_);
            if (connection_ >= 0) shutdown(connection_, SHUT_RDWR);
        }
        Finish();
        close(listener_);
    }
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    int port() const { return port_; }
    // Waits until the script has run to its end.
    void Finish() {
        if (thread_.joinable()) thread_.join();
    }
    std::vector<std::string> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    std::vector<std::string> failures() const {
        std::lock_guard lock(mutex_);
        return failures_;
    }
    // Every byte the client sent on the control connection (decrypted under TLS).
    std::string raw() const {
        std::lock_guard lock(mutex_);
        return raw_;
    }
    bool connected() const {
        std::lock_guard lock(mutex_);
        return was_connected_;
    }

  private:
    friend class FtpSession;

    void Run() {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        {
            std::lock_guard lock(mutex_);
            connection_ = fd;
            was_connected_ = true;
        }
        FtpSession session(*this, fd);
        script_(session);
        if (session.ssl_ != nullptr) SSL_free(session.ssl_);
        if (session.passive_ >= 0) close(session.passive_);
        std::lock_guard lock(mutex_);
        close(fd);
        connection_ = -1;
    }

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    int connection_ = -1;
    bool was_connected_ = false;
    std::vector<std::string> commands_;
    std::vector<std::string> failures_;
    std::string raw_;
};

inline void FtpSession::Fail(const std::string& what) {
    std::lock_guard lock(server_.mutex_);
    server_.failures_.push_back(what);
}

inline void FtpSession::Record(const std::string& line) {
    std::lock_guard lock(server_.mutex_);
    server_.commands_.push_back(line);
}

inline void FtpSession::RecordRaw(const std::string& bytes) {
    std::lock_guard lock(server_.mutex_);
    server_.raw_ += bytes;
}

}  // namespace varnock::test
