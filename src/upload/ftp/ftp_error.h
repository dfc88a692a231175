#pragma once
// The failures of the FTP client. Each carries the message the user is shown.

#include <stdexcept>
#include <string>
#include <utility>

namespace varnock {

class FtpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The job was told to stop (Ctrl-C in varnock-cli) while the client waited.
class FtpCancelled : public FtpError {
  public:
    FtpCancelled() : FtpError("Upload cancelled") {}
};

// A TLS failure that is not a plain socket error; reason() is OpenSSL's short text.
class TlsError : public FtpError {
  public:
    explicit TlsError(std::string reason)
        : FtpError("TLS failure: " + reason), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

// The server's certificate was refused: reason() says why, fingerprint() is the certificate's
// SHA-256 fingerprint ("AB:CD:..."), which the user may pin to accept exactly it.
class FtpCertificateError : public FtpError {
  public:
    FtpCertificateError(std::string reason, std::string fingerprint)
        : FtpError("The server's certificate was refused (" + reason + "); SHA-256 fingerprint " +
                   fingerprint),
          reason_(std::move(reason)),
          fingerprint_(std::move(fingerprint)) {}
    const std::string& reason() const { return reason_; }
    const std::string& fingerprint() const { return fingerprint_; }

  private:
    std::string reason_;
    std::string fingerprint_;
};

// "Socket Error # <errno>\n<the system's text>".
std::string SocketErrorText(int error);
[[noreturn]] void ThrowSocketError(int error);

}  // namespace varnock
