#pragma once
// TLS for the FTP client, on the client's non-blocking sockets.
//
// One TlsContext serves one FTP session: its control connection and every data connection.
// It holds the certificate rules and the server's latest TLS session, which each data
// connection offers for resumption (servers such as vsftpd refuse a data connection that
// does not resume the control connection's session).
//
// The implementation (src/tls, over OpenSSL) is a module loaded with the first context, so
// that the programs start without loading OpenSSL.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "upload/ftp/net_io.h"

namespace varnock {

// TLS over one connected, non-blocking socket that the caller keeps owning.
class TlsLink {
  public:
    virtual ~TlsLink() = default;

    // The client's side of the handshake. A refused certificate raises FtpCertificateError
    // (the handshake ends with an alert, so nothing can be sent after it), any other failure
    // TlsError, a broken connection included.
    virtual void Handshake(const WaitRules& rules) = 0;
    // Whether the handshake resumed an earlier session.
    virtual bool Resumed() const = 0;

    // Writes all of data (TlsError, or the socket's error when the connection breaks).
    virtual void WriteAll(std::string_view data, const WaitRules& rules) = 0;

    enum class Status { kData, kClosed, kWantRead, kWantWrite };
    struct ReadResult {
        Status status;
        std::size_t size = 0;
    };
    // One read that never waits. kClosed for the peer's close_notify and for the end of the
    // connection without one (servers often skip it; FTP replies are whole lines anyway).
    virtual ReadResult ReadSome(char* buffer, std::size_t size) = 0;
    // Decrypted bytes wait inside the link, which poll() on the socket cannot see.
    virtual bool Pending() const = 0;

    // Sends close_notify if that can be done at once; never waits, never raises. Nothing is
    // sent after a fatal failure of the link.
    virtual void SendCloseNotify() noexcept = 0;
    // Sends close_notify, waiting while the socket cannot take it (TlsError, or the socket's
    // error when the connection breaks), so that the socket may be half-closed after it.
    virtual void CloseNotify(const WaitRules& rules) = 0;
};

class TlsContext {
  public:
    virtual ~TlsContext() = default;
    // resume: offer the context's latest session.
    virtual std::unique_ptr<TlsLink> Link(int fd, bool resume) = 0;
};

// host: the server as the profile names it (a name or a literal address), which the
// certificate must match. pinned: a SHA-256 fingerprint ("AB:CD:...") that alone is accepted,
// chain and name unchecked; empty for the system's trusted authorities. TlsError when TLS
// cannot be set up, the module not loading included.
std::unique_ptr<TlsContext> MakeTlsContext(const std::string& host, const std::string& pinned);

}  // namespace varnock
