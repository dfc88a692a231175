#pragma once
// The SSH side of an SFTP upload: key exchange, the server's host key, the login and one
// channel running the "sftp" subsystem. It lives in the module ssh.so (libssh2), loaded with
// the first SFTP connection so that neither program pays for it at start.
//
// Every call that waits does so on the socket through the rules (time limit, stop
// descriptor), as the FTP client's waits do; a failure raises FtpError with the library's
// words, FtpCancelled when the stop descriptor ended a wait.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "upload/ftp/ftp_error.h"
#include "upload/ftp/net_io.h"  // WaitRules

namespace varnock {

struct SshHostKey {
    std::string blob;                       // as the server sent it: its type, then its fields
    std::array<std::uint8_t, 32> sha256{};  // of the blob
};

// How a login attempt ended.
enum class SshAuth {
    kAccepted,
    kRefused,      // the server said no
    kUnavailable,  // nothing to try: no agent, no identity in it, or the file has no key
};

class SshLink {
  public:
    virtual ~SshLink() = default;
    SshLink(const SshLink&) = delete;
    SshLink& operator=(const SshLink&) = delete;

    // Host key algorithms to ask for first (those known_hosts holds for the server), before
    // the library's own order.
    virtual void PreferHostKeyTypes(const std::vector<std::string>& types) = 0;
    // The key exchange on the connected socket; nothing of the user's is sent yet.
    virtual SshHostKey Handshake(const WaitRules& rules) = 0;
    // The methods the server offers the user ("password", "publickey", ...).
    virtual std::vector<std::string> AuthMethods(const std::string& user,
                                                 const WaitRules& rules) = 0;
    virtual SshAuth AuthPassword(const std::string& user, std::string_view password,
                                 const WaitRules& rules) = 0;
    // Answers the server's one prompt with the password.
    virtual SshAuth AuthKeyboardInteractive(const std::string& user, std::string_view password,
                                            const WaitRules& rules) = 0;
    // A private key file in OpenSSH's or PEM form; a wrong passphrase raises SshKeyFileError.
    virtual SshAuth AuthKeyFile(const std::string& user, const std::string& path,
                                std::string_view passphrase, const WaitRules& rules) = 0;
    // Each identity of the agent at SSH_AUTH_SOCK in turn.
    virtual SshAuth AuthAgent(const std::string& user, const WaitRules& rules) = 0;
    // Opens the channel and starts the "sftp" subsystem on it.
    virtual void StartSftp(const WaitRules& rules) = 0;

    // The channel without waiting: bytes taken or given, 0 when it would block; Receive
    // returns -1 once the server closed the channel.
    virtual std::size_t TrySend(const char* data, std::size_t size) = 0;
    virtual std::ptrdiff_t TryReceive(char* buffer, std::size_t size) = 0;
    // Waits until the socket is ready for what the last call that would block needed.
    virtual void Wait(const WaitRules& rules) = 0;

    // Says goodbye to the server, every error ignored.
    virtual void Close() noexcept = 0;

    // For hashed known_hosts names.
    virtual std::array<std::uint8_t, 20> HmacSha1(std::string_view key,
                                                  std::string_view text) const = 0;

  protected:
    SshLink() = default;
};

// A wrong passphrase, or a file that holds no key the library reads.
class SshKeyFileError : public FtpError {
  public:
    using FtpError::FtpError;
};

// Loads ssh.so on first use and makes a link over the connected socket fd (which stays the
// caller's); FtpError when the module cannot be loaded.
std::unique_ptr<SshLink> MakeSshLink(int fd);

}  // namespace varnock
