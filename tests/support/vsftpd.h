#pragma once
// A real vsftpd on 127.0.0.1 (or ::1) for the tests: a throwaway local user, chrooted to a
// folder of the test's, with the FTP exchange logged so a test can see what the client sent.
// With a certificate it requires explicit TLS for the login and every data connection, and
// keeps its default rule that a data connection must resume the control connection's TLS
// session (require_ssl_reuse). Making the user needs root; without it (or without
// /usr/sbin/vsftpd) ok() is false and why() says why.

#include <sys/types.h>

#include <string>
#include <utility>

#include "support/temp_dir.h"
#include "support/throwaway_user.h"

namespace varnock::test {

struct VsftpdOptions {
    bool ipv6 = false;             // listen on ::1 instead of 127.0.0.1
    std::string certificate = "";  // with its key: explicit TLS required
    std::string key = "";
};

class Vsftpd {
  public:
    static constexpr const char* kBinary = "/usr/sbin/vsftpd";

    using Options = VsftpdOptions;

    // Serves root (made readable and writable by the new user) to user() / password().
    explicit Vsftpd(const std::string& root, const Options& options = {});
    ~Vsftpd();
    Vsftpd(const Vsftpd&) = delete;
    Vsftpd& operator=(const Vsftpd&) = delete;

    bool ok() const { return port_ > 0; }
    const std::string& why() const { return why_; }
    int port() const { return port_; }
    const std::string& user() const { return user_.name(); }
    const std::string& password() const { return user_.password(); }
    // Every command the clients sent, one a line, as vsftpd logged them.
    std::string Commands() const;

    // With TLS: how many handshakes resumed a session, and how many did not (the control
    // connection's is one of those), as vsftpd logged them.
    std::pair<int, int> TlsHandshakes() const;

  private:
    void Start();
    void Stop();

    std::string root_;
    Options options_;
    TempDir config_{"varnock-vsftpd"};
    ThrowawayUser user_;  // gone after the server
    pid_t pid_ = -1;
    int port_ = 0;
    std::string why_;
};

}  // namespace varnock::test
