#pragma once
// TLS for the FTP client, over OpenSSL, on the client's non-blocking sockets.
//
// One TlsContext serves one FTP session: its control connection and every data connection.
// It holds the certificate rules and the server's latest TLS session, which each data
// connection offers for resumption (servers such as vsftpd refuse a data connection that
// does not resume the control connection's session). With TLS 1.3 the session comes in a
// ticket after the handshake, so the latest one is taken from OpenSSL's new-session callback
// rather than from the connection.

#include <cstddef>
#include <string>
#include <string_view>

#include "upload/net_io.h"

struct ssl_ctx_st;
struct ssl_st;
struct ssl_session_st;
struct x509_store_ctx_st;

namespace varnock {

class TlsContext {
  public:
    // host: the server as the profile names it (a name or a literal address), which the
    // certificate must match. pinned: a SHA-256 fingerprint ("AB:CD:...") that alone is
    // accepted, chain and name unchecked; empty for the system's trusted authorities.
    TlsContext(std::string host, std::string pinned);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    const std::string& host() const { return host_; }

  private:
    friend class TlsLink;
    static int VerifyChain(x509_store_ctx_st* store, void* self);
    static int NewSession(ssl_st* ssl, ssl_session_st* session);

    ssl_ctx_st* ctx_ = nullptr;
    std::string host_;
    std::string pinned_;
    // Why the last certificate was refused, and its fingerprint; empty when none was.
    std::string refused_reason_;
    std::string refused_fingerprint_;
    ssl_session_st* latest_ = nullptr;
};

// TLS over one connected, non-blocking socket that the caller keeps owning.
class TlsLink {
  public:
    // resume: offer the context's latest session.
    TlsLink(TlsContext& context, int fd, bool resume);
    ~TlsLink();
    TlsLink(const TlsLink&) = delete;
    TlsLink& operator=(const TlsLink&) = delete;

    // The client's side of the handshake. A refused certificate raises FtpCertificateError
    // (the handshake ends with an alert, so nothing can be sent after it), any other failure
    // TlsError, a broken connection included.
    void Handshake(const WaitRules& rules);
    // Whether the handshake resumed an earlier session.
    bool Resumed() const;

    // Writes all of data (TlsError, or the socket's error when the connection breaks).
    void WriteAll(std::string_view data, const WaitRules& rules);

    enum class Status { kData, kClosed, kWantRead, kWantWrite };
    struct ReadResult {
        Status status;
        std::size_t size = 0;
    };
    // One read that never waits. kClosed for the peer's close_notify and for the end of the
    // connection without one (servers often skip it; FTP replies are whole lines anyway).
    ReadResult ReadSome(char* buffer, std::size_t size);
    // Decrypted bytes wait inside the link, which poll() on the socket cannot see.
    bool Pending() const;

    // Sends close_notify if that can be done at once; never waits, never raises. Nothing is
    // sent after a fatal failure of the link.
    void SendCloseNotify() noexcept;

  private:
    [[noreturn]] void Fail(int ssl_error, bool in_handshake = false);
    void WaitFor(int ssl_error, const WaitRules& rules);

    TlsContext& context_;
    ssl_st* ssl_ = nullptr;
    int fd_;
    bool broken_ = false;
    bool established_ = false;
};

// A certificate's SHA-256 fingerprint as "AB:CD:..." from its 32 bytes.
std::string FingerprintText(const unsigned char* digest, std::size_t size);

}  // namespace varnock
