#pragma once
// A real FTP server for the tests: Debian's pyftpdlib on 127.0.0.1 (or ::1), started through
// /usr/bin/python3 (the python3 on PATH may lack the module) and stopped with the object.
// Options make it require explicit TLS, name another address in PASV replies, refuse EPSV,
// and log what it saw (see ftp_server.py).

#include <sys/types.h>

#include <string>

namespace varnock::test {

struct PyFtpdOptions {
    std::string host = "127.0.0.1";
    std::string tls_pem = "";     // certificate and key: explicit TLS required
    std::string masquerade = "";  // the address PASV replies name
    bool no_epsv = false;
};

class PyFtpd {
  public:
    using Options = PyFtpdOptions;

    // Serves root to user/password. On failure, ok() is false and why() says what went wrong.
    PyFtpd(const std::string& root, const std::string& user, const std::string& password,
           const Options& options = {});
    ~PyFtpd();
    PyFtpd(const PyFtpd&) = delete;
    PyFtpd& operator=(const PyFtpd&) = delete;

    bool ok() const { return port_ > 0; }
    const std::string& why() const { return why_; }
    int port() const { return port_; }
    // What the server saw so far, one line each: "CMD <command>" (the password hidden),
    // "DATA PLAIN" or "DATA TLS reused=<0|1>"; each is written before the server answers.
    std::string Log() const;
    // Forgets what was logged so far.
    void ClearLog() const;

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
    std::string why_;
    std::string password_file_;
    std::string log_file_;
};

}  // namespace varnock::test
