#pragma once
// A real ProFTPD 1.3.8 on 127.0.0.1 (or ::1) for the tests, in the foreground with a
// configuration of the test's own: a throwaway user of an AuthUserFile (the uid and gid of
// nobody), chrooted to a folder of the test's, every command logged so a test can see what
// the client sent. With a certificate it requires explicit TLS (mod_tls) for the login and
// every data connection, and keeps its default rule that a data connection must resume the
// control connection's TLS session. Optional DisplayConnect and DisplayLogin files put lines
// of the test's into the greeting and the login reply.
//
// Debian's proftpd-core cannot be installed beside vsftpd, so scripts/setup.sh unpacks it (and
// proftpd-mod-crypto, which holds mod_tls) into kPrefix. Without it, or without root (the
// server must change to the user's uid), ok() is false and why() says why.

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

namespace varnock::test {

struct ProftpdOptions {
    bool ipv6 = false;             // listen on ::1 instead of 127.0.0.1
    std::string certificate = "";  // with its key (EC): explicit TLS required
    std::string key = "";
    std::string display_connect = "";  // text of the DisplayConnect file (none when empty)
    std::string display_login = "";    // text of the DisplayLogin file (none when empty)
};

class Proftpd {
  public:
    static constexpr const char* kPrefix = "/opt/varnock-test-peers/proftpd";
    static constexpr uid_t kUid = 65534;  // nobody / nogroup

    using Options = ProftpdOptions;

    static std::string Binary() { return std::string(kPrefix) + "/usr/sbin/proftpd"; }

    // Serves root (given to the server's user) to user() / password().
    explicit Proftpd(const std::string& root, const Options& options = {});
    ~Proftpd();
    Proftpd(const Proftpd&) = delete;
    Proftpd& operator=(const Proftpd&) = delete;

    bool ok() const { return port_ > 0; }
    const std::string& why() const { return why_; }
    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // Every command the clients sent, one a line, as ProFTPD logged them (PASS as
    // "PASS (hidden)").
    std::string Commands() const;

  private:
    void Start();
    void Stop();

    std::string root_;
    Options options_;
    TempDir config_{"varnock-proftpd"};
    std::string user_;
    std::string password_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string why_;
};

}  // namespace varnock::test
