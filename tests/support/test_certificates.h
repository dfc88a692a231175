#pragma once
// Certificates made at run time with the openssl command: a throwaway authority and a server
// certificate it signed (for localhost, 127.0.0.1 and ::1 unless other names are given). The
// client trusts the authority only where a test points SSL_CERT_FILE at it; otherwise the
// server's certificate is an untrusted one. The fingerprint is taken as openssl prints it,
// independently of the client's own code.

#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace varnock::test {

class TestCertificates {
  public:
    explicit TestCertificates(
        const std::string& names = "DNS:localhost,IP:127.0.0.1,IP:0:0:0:0:0:0:0:1") {
        const std::string ec[] = {"-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes",  "-days", "2"};
        std::vector<std::string> ca = {"openssl", "req", "-x509"};
        ca.insert(ca.end(), std::begin(ec), std::end(ec));
        ca.insert(ca.end(),
                  {"-keyout", Ca() + ".key", "-out", Ca(), "-subj", "/CN=Varnock Test Authority"});
        std::vector<std::string> server = {"openssl", "req", "-x509"};
        server.insert(server.end(), std::begin(ec), std::end(ec));
        server.insert(server.end(), {"-CA", Ca(), "-CAkey", Ca() + ".key", "-keyout", Key(), "-out",
                                     Certificate(), "-subj", "/CN=Varnock Test Server", "-addext",
                                     "subjectAltName=" + names});
        for (const auto& command : {ca, server}) {
            const ProcessResult r = RunProcess(command, "");
            if (r.status != 0) {
                why_ = "openssl could not make a certificate: " + r.err;
                return;
            }
        }
        const ProcessResult print = RunProcess(
            {"openssl", "x509", "-in", Certificate(), "-noout", "-fingerprint", "-sha256"}, "");
        const auto equals = print.out.find('=');
        if (print.status != 0 || equals == std::string::npos) {
            why_ = "openssl did not print the fingerprint: " + print.err;
            return;
        }
        fingerprint_ = print.out.substr(equals + 1);
        while (!fingerprint_.empty() && fingerprint_.back() == '\n') fingerprint_.pop_back();
        WriteFile(Pem(), ReadFile(Certificate()) + ReadFile(Key()));
    }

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
    explicit TrustOnly(const std::string& ca_file) {
        if (const char* old = getenv("SSL_CERT_FILE")) old_ = old;
        setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
    }
    ~TrustOnly() {
        if (old_.empty()) {
            unsetenv("SSL_CERT_FILE");
        } else {
            setenv("SSL_CERT_FILE", old_.c_str(), 1);
        }
    }
    TrustOnly(const TrustOnly&) = delete;
    TrustOnly& operator=(const TrustOnly&) = delete;

  private:
    std::string old_;
};

}  // namespace varnock::test
