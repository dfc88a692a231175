#pragma once
// Certificates made at run time with the openssl command: a throwaway authority and a server
// certificate it signed (for localhost, 127.0.0.1 and ::1 unless other names are given). The
// client trusts the authority only where a test points SSL_CERT_FILE at it; otherwise the
// server's certificate is an untrusted one. The fingerprint is taken as openssl prints it,
// independently of the client's own code.

#include <string>

#include "support/temp_dir.h"

namespace varnock::test {

class TestCertificates {
  public:
    explicit TestCertificates(
        const std::string& names = "DNS:localhost,IP:127.0.0.1,IP:0:0:0:0:0:0:0:1");

    bool ok() const { return !fingerprint_.empty(); }
    const std::string& why() const { return why_; }
    // The authority's certificate: what SSL_CERT_FILE names to trust the server.
    std::string Ca() const { return dir_ / "ca.pem"; }
    std::string Certificate() const { return dir_ / "server.pem"; }
    std::string Key() const { return dir_ / "server.key"; }
    // Certificate and key in one file.
    std::string Pem() const { return dir_ / "server-with-key.pem"; }
    // "AB:CD:...", as `openssl x509 -fingerprint -sha256` prints it.
    const std::string& Fingerprint() const { return fingerprint_; }

  private:
    TempDir dir_{"varnock-certificates"};
    std::string why_;
    std::string fingerprint_;
};

// Points the client's trust at one file of authorities while it lives (SSL_CERT_FILE, which
// OpenSSL reads whenever the client sets up TLS).
class TrustOnly {
  public:
    explicit TrustOnly(const std::string& ca_file);
    ~TrustOnly();
    TrustOnly(const TrustOnly&) = delete;
    TrustOnly& operator=(const TrustOnly&) = delete;

  private:
    std::string old_;
};

}  // namespace varnock::test
