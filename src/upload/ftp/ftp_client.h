#pragma once
// A small FTP client for uploads: log in, change folder, store files.
//
// One object can live as long as the window that owns it and serve many jobs. It is either
// idle or connected; on_connected fires as soon as the TCP connection stands, on_disconnected
// when it is closed again (never from the destructor). A failed login closes the connection
// before the error is raised; a refused command or a failed store leaves it open. When the
// control connection itself breaks (the server closed it, a socket or TLS error, an over-long
// reply line) it is closed at once, since nothing more can be said over it.
//
// With default options the exchange is the classic one: IPv4 or IPv6, active mode (PORT; EPRT
// when the control connection is IPv6), plain text. Passive mode asks EPSV, then PASV when the
// server refuses EPSV, and connects to the control connection's peer whatever address a PASV
// reply names. Explicit TLS secures the control connection (AUTH TLS) and every data
// connection (PBSZ 0, PROT P), each data connection resuming the control connection's session.
//
// A connection on which nothing moves for the time limit (60 seconds unless set) fails with
// the socket error of ETIMEDOUT: connecting, every reply, the wait for the data connection
// (refused peers do not stretch it), the TLS handshakes and every send. One reply may not
// take longer than the time limit in all, however slowly it trickles in (the greeting with
// any "120" replies before its "220" counts as one).
//
// Replies are read by RFC 959: a multi-line reply ("123-") ends only at a line that begins
// with its code and a blank, whatever the lines between hold. A 0xFF byte of a command's
// argument is sent doubled, as Telnet's NVT, which FTP runs over, asks (RFC 959, RFC 2640).
//
// Every failure is raised as FtpError with the message the user is shown:
//   the server's reply line, "Cannot open file <path>" (also for anything but a regular
//   file, refused before anything is sent for it), "Socket Error # <errno>\n<text>",
//   "Connection Closed Gracefully.", "Invalid character in <what>" (CR, LF or NUL in an
//   argument; nothing is sent), "Already connected.", "Not connected.", "TLS failure: <why>",
//   "TLS failure while sending <path>: <why>", "Invalid passive mode reply: <line>";
//   FtpCertificateError for a refused certificate and FtpCancelled when the stop descriptor
//   ended a wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/job_progress.h"
#include "base/unique_fd.h"
#include "upload/ftp/ftp_error.h"
#include "upload/ftp/net_io.h"

namespace varnock {

enum class TransferMode { kActive, kPassive };
enum class FtpSecurity { kPlain, kExplicitTls };

struct FtpOptions {
    TransferMode mode = TransferMode::kActive;
    FtpSecurity security = FtpSecurity::kPlain;
    // With TLS: the SHA-256 fingerprint ("AB:CD:...") of the one certificate to accept; empty
    // to check the certificate against the system's trusted authorities and the host name.
    std::string pinned_certificate;
};

class TlsContext;
class TlsLink;

struct FtpEvents {
    std::function<void()> on_connected;
    std::function<void()> on_disconnected;
};

class FtpClient {
  public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    void SetEvents(FtpEvents events) { events_ = std::move(events); }
    // How long any one wait of the client may last; a positive time.
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(60);

    // Any wait ends with FtpCancelled once stop_fd is readable (-1: none). The descriptor
    // stays the caller's; Cancel() does not wait on it.
    void SetStopFd(int stop_fd) { stop_fd_ = stop_fd; }
    // While set, Store tells it the bytes of the file sent so far (nullptr: none).
    void SetProgress(JobProgress* progress) { progress_ = progress; }

    // Opens the connection (a host name is resolved first, its IPv6 and IPv4 addresses tried
    // in the resolver's order) and logs in with binary transfers set, with TLS first when the
    // options ask for it. While a connection is open it raises "Already connected." and
    // leaves that connection as it is.
    void Connect(const std::string& host, int port, const std::string& user,
                 const std::string& password, const FtpOptions& options = {});
    // "CWD <folder>", also with an empty folder; only 250 is accepted.
    void ChangeDir(const std::string& folder);
    // Stores the local file under remote_name (replacing a remote file of that name).
    // Returns after the server confirmed the transfer.
    void Store(const std::string& local_path, const std::string& remote_name);
    // Sends "ABOR" and reads no reply; no data connection outlives Store.
    void Abort();
    // Closes the control connection without "QUIT" (with TLS, after close_notify); harmless
    // when idle.
    void Disconnect() noexcept;
    // Ends a job from outside: Abort then Disconnect, errors and the stop descriptor ignored.
    void Cancel() noexcept;
    bool Connected() const { return control_.get() >= 0; }

    // The longest reply line the client reads before it gives up on the server.
    static constexpr std::size_t kMaxReplyLine = 64 * 1024;

  private:
    struct Reply {
        int code = 0;
        std::string last_line;
    };

    WaitRules Rules() const { return {timeout_, ignore_stop_ ? -1 : stop_fd_}; }
    bool Tls() const { return options_.security == FtpSecurity::kExplicitTls; }
    // clean: with TLS, say close_notify first (never after the link failed).
    void CloseControl(bool clean) noexcept;
    [[noreturn]] void FailControl(const std::string& message);
    void RequireConnected() const;
    void SendCommand(const std::string& line);
    std::string ReadLine(Clock::time_point deadline);
    Reply ReadReply();
    Reply ReadReply(Clock::time_point deadline);
    Reply Expect(std::initializer_list<int> accepted);
    void Command(const std::string& line, std::initializer_list<int> accepted);
    void Login(const std::string& user, const std::string& password);
    void StartControlTls();
    bool HasReplyLine() const;  // a complete, non-empty line is waiting
    // One read of what the control connection has; false, with the events to wait for, when
    // nothing came.
    bool ReceiveNow(short& wait_events);
    void ReceiveSome(Clock::time_point deadline);
    // Waits for events on a data socket while watching the control connection: a reply
    // there ends the wait with the reply's line. `server_reply_ends` false: the reply just
    // ends the wait (returns false).
    bool WaitData(int fd, short events, Clock::time_point deadline, bool server_reply_ends);
    UniqueFd AcceptDataConnection(int listener);
    // Listens on the control connection's local address and tells the server (PORT, EPRT).
    UniqueFd OpenActiveListener();
    UniqueFd OpenPassiveData();
    std::uint16_t PassivePort();
    void SendPlain(int file, int data, ByteMeter& meter);
    void SendTls(int file, int data, const std::string& local_path, ByteMeter& meter);

    FtpEvents events_;
    UniqueFd control_;
    std::unique_ptr<TlsContext> tls_context_;
    std::unique_ptr<TlsLink> control_tls_;
    std::string in_;  // bytes received on the control connection, not yet read as lines
    NetAddress local_address_;
    NetAddress peer_address_;
    FtpOptions options_;
    bool epsv_refused_ = false;  // once refused, the session asks PASV only
    std::chrono::milliseconds timeout_ = kDefaultTimeout;
    int stop_fd_ = -1;
    JobProgress* progress_ = nullptr;
    bool ignore_stop_ = false;
};

// Raises FtpError "Invalid character in <what>" when text holds CR, LF or NUL.
void CheckFtpArgument(const std::string& text, const char* what);

}  // namespace varnock
