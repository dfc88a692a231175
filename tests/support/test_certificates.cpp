/*
 * Makes a throwaway authority and a server certificate it signs by running openssl twice, then
 * reads the server certificate's SHA-256 fingerprint. Any failure stores why_ and returns early,
 * leaving fingerprint_ empty and ok() false. TrustOnly sets SSL_CERT_FILE for its lifetime and
 * restores the earlier value afterwards.
 */
#include "support/test_certificates.h"

#include <stdlib.h>

#include <iterator>
#include <vector>

#include "support/process.h"

namespace varnock::test {

TestCertificates::TestCertificates(const std::string& names) {
    // Options shared by both commands: a new P-256 key, written without a passphrase (-nodes), and
    // two days of validity.
    const std::string ec[] = {"-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes",  "-days", "2"};
    std::vector<std::string> ca = {"openssl", "req", "-x509"};
    ca.insert(ca.end(), std::begin(ec), std::end(ec));
    // Self-signed, because no -CA is given.
    ca.insert(ca.end(),
              {"-keyout", Ca() + ".key", "-out", Ca(), "-subj", "/CN=Varnock Test Authority"});
    std::vector<std::string> server = {"openssl", "req", "-x509"};
    server.insert(server.end(), std::begin(ec), std::end(ec));
    // -CA and -CAkey make req -x509 sign the server certificate with the authority's key instead
    // of its own.
    server.insert(server.end(),
                  {"-CA", Ca(), "-CAkey", Ca() + ".key", "-keyout", Key(), "-out", Certificate(),
                   "-subj", "/CN=Varnock Test Server", "-addext", "subjectAltName=" + names});
    // The authority is made first; the server command reads its files.
    for (const auto& command : {ca, server}) {
        const ProcessResult r = RunProcess(command, "");
        if (r.status != 0) {
            why_ = "openssl could not make a certificate: " + r.err;
            return;
        }
    }
    const ProcessResult print = RunProcess(
        {"openssl", "x509", "-in", Certificate(), "-noout", "-fingerprint", "-sha256"}, "");
    // openssl prints "sha256 Fingerprint=AB:CD:..."; the text after '=' with trailing newlines
    // removed is kept.
    const auto equals = print.out.find('=');
    if (print.status != 0 || equals == std::string::npos) {
        why_ = "openssl did not print the fingerprint: " + print.err;
        return;
    }
    fingerprint_ = print.out.substr(equals + 1);
    while (!fingerprint_.empty() && fingerprint_.back() == '\n') fingerprint_.pop_back();
    WriteFile(Pem(), ReadFile(Certificate()) + ReadFile(Key()));
}

TrustOnly::TrustOnly(const std::string& ca_file) {
    // An unset and an empty SSL_CERT_FILE both leave old_ empty, and the destructor then unsets
    // the variable.
    if (const char* old = getenv("SSL_CERT_FILE")) old_ = old;
    setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
}

TrustOnly::~TrustOnly() {
    if (old_.empty()) {
        unsetenv("SSL_CERT_FILE");
    } else {
        setenv("SSL_CERT_FILE", old_.c_str(), 1);
    }
}

}  // namespace varnock::test
