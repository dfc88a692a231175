#pragma once
// The three real FTP server families the tests run the same cases against: pyftpdlib, vsftpd
// and ProFTPD, each started on 127.0.0.1 or ::1 with a root folder of the test's, behind one
// interface. Commands() gives what each logged in one form: one command a line, its verb in
// upper case, the password as "PASS <password>".

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "support/proftpd.h"
#include "support/pyftpd.h"
#include "support/vsftpd.h"

namespace varnock::test {

enum class ServerFamily { kPyftpdlib, kVsftpd, kProftpd };

const char* FamilyName(ServerFamily family);

void PrintTo(ServerFamily family, std::ostream* out);

struct RealServerOptions {
    bool ipv6 = false;
    std::string certificate = "";  // with its key: explicit TLS required
    std::string key = "";
    std::string pem = "";  // the certificate and key in one file, for pyftpdlib
};

class RealFtpServer {
  public:
    virtual ~RealFtpServer() = default;
    virtual bool ok() const = 0;
    virtual std::string why() const = 0;
    virtual int port() const = 0;
    virtual std::string user() const = 0;
    virtual std::string password() const = 0;
    virtual std::string Commands() const = 0;
    // With TLS, where the server logs them: the handshakes that resumed a session, and those
    // that did not.
    virtual std::optional<std::pair<int, int>> TlsHandshakes() const { return std::nullopt; }

    // The command lines of a log, each as the server named it.
    static std::string Normalized(const std::string& log, const std::string& prefix = "");
};

template <typename Server>
class RealServerOf : public RealFtpServer {
  public:
    template <typename... Args>
    explicit RealServerOf(Args&&... args) : server_(std::forward<Args>(args)...) {}
    bool ok() const override { return server_.ok(); }
    std::string why() const override { return server_.why(); }
    int port() const override { return server_.port(); }
    std::string user() const override { return server_.user(); }
    std::string password() const override { return server_.password(); }
    std::string Commands() const override { return Normalized(server_.Commands()); }
    std::optional<std::pair<int, int>> TlsHandshakes() const override {
        if constexpr (requires { server_.TlsHandshakes(); }) return server_.TlsHandshakes();
        return std::nullopt;
    }

  private:
    Server server_;
};

// The server of the family serving root; ok() false (why() says why) when it cannot start.
std::unique_ptr<RealFtpServer> StartServer(ServerFamily family, const std::string& root,
                                           const RealServerOptions& options = {});

}  // namespace varnock::test
