#pragma once
// A small FTP client for uploads: log in, change folder, store files in active mode.
//
// One object can live as long as the window that owns it and serve many jobs. It is either
// idle or connected; on_connected fires as soon as the TCP connection stands, on_disconnected
// when it is closed again (never from the destructor). A failed login closes the connection
// before the error is raised; a refused command or a failed store leaves it open. When the
// control connection itself breaks (the server closed it, a socket error, an over-long reply
// line) it is closed at once, since nothing more can be said over it.
//
// A connection on which nothing moves for the time limit (60 seconds unless set) fails with
// the socket error of ETIMEDOUT: connecting, every reply, the wait for the server's data
// connection (refused peers do not stretch it) and every send.
//
// Every failure is raised as FtpError with the message the user is shown:
//   the server's reply line, "Cannot open file <path>" (also for anything but a regular
//   file, refused before anything is sent for it), "Socket Error # <errno>\n<text>",
//   "Connection Closed Gracefully.", "Invalid character in <what>" (CR, LF or NUL in an
//   argument; nothing is sent), "Already connected.", "Not connected.".

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

#include "files/unique_fd.h"

namespace varnock {

class FtpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct FtpEvents {
    std::function<void()> on_connected;
    std::function<void()> on_disconnected;
};

class FtpClient {
  public:
    FtpClient() = default;
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    void SetEvents(FtpEvents events) { events_ = std::move(events); }
    // How long any one wait of the client may last; a positive time.
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(60);

    // Opens the connection (IPv4; a host name is resolved first) and logs in with binary
    // transfers set. While a connection is open it raises "Already connected." and leaves
    // that connection as it is.
    void Connect(const std::string& host, int port, const std::string& user,
                 const std::string& password);
    // "CWD <folder>", also with an empty folder; only 250 is accepted.
    void ChangeDir(const std::string& folder);
    // Stores the local file under remote_name (replacing a remote file of that name).
    // Returns after the server confirmed the transfer.
    void Store(const std::string& local_path, const std::string& remote_name);
    // Sends "ABOR" and reads no reply; no data connection outlives Store.
    void Abort();
    // Closes the control connection without "QUIT"; harmless when idle.
    void Disconnect() noexcept;
    // Ends a job from outside: Abort then Disconnect, errors ignored.
    void Cancel() noexcept;
    bool Connected() const { return control_.get() >= 0; }

    // The longest reply line the client reads before it gives up on the server.
    static constexpr std::size_t kMaxReplyLine = 64 * 1024;

  private:
    struct Reply {
        int code = 0;
        std::string last_line;
    };

    void CloseControl() noexcept;
    [[noreturn]] void FailControl(const std::string& message);
    void RequireConnected() const;
    void SendCommand(const std::string& line);
    std::string ReadLine();
    Reply ReadReply();
    Reply Expect(std::initializer_list<int> accepted);
    void Command(const std::string& line, std::initializer_list<int> accepted);
    void Login(const std::string& user, const std::string& password);
    bool HasReplyLine() const;  // a complete, non-empty line is waiting
    void ReceiveSome();
    UniqueFd AcceptDataConnection(int listener);

    FtpEvents events_;
    UniqueFd control_;
    std::string in_;  // bytes received on the control connection, not yet read as lines
    in_addr local_address_{};
    in_addr peer_address_{};
    std::chrono::milliseconds timeout_ = kDefaultTimeout;
};

// Raises FtpError "Invalid character in <what>" when text holds CR, LF or NUL.
void CheckFtpArgument(const std::string& text, const char* what);

}  // namespace varnock
