/*
 * Starts any of the three server families behind the RealFtpServer interface and turns each
 * server's log into one comparable command list. StartServer picks the family; pyftpdlib goes
 * through a local wrapper and the other two through RealServerOf. Every Commands() result passes
 * through Normalized, which keeps the lines with a prefix, upper-cases the verb and hides the
 * password.
 */
#include "support/ftp_servers.h"

#include <cctype>
#include <sstream>

namespace varnock::test {
namespace {

// pyftpdlib's fixed account is "anna" with "pw-anna", and its log marks each command line with
// "CMD ".
class PyftpdServer : public RealFtpServer {
  public:
    PyftpdServer(const std::string& root, const RealServerOptions& options)
        : server_(root, "anna", "pw-anna", {options.ipv6 ? "::1" : "127.0.0.1", options.pem}) {}
    bool ok() const override { return server_.ok(); }
    std::string why() const override { return server_.why(); }
    int port() const override { return server_.port(); }
    std::string user() const override { return "anna"; }
    std::string password() const override { return "pw-anna"; }
    std::string Commands() const override { return Normalized(server_.Log(), "CMD "); }

  private:
    PyFtpd server_;
};

}  // namespace

const char* FamilyName(ServerFamily family) {
    switch (family) {
        case ServerFamily::kPyftpdlib:
            return "pyftpdlib";
        case ServerFamily::kVsftpd:
            return "vsftpd";
        case ServerFamily::kProftpd:
            return "ProFTPD";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

// GoogleTest finds this overload to print a parameterised test's family by name.
void PrintTo(ServerFamily family, std::ostream* out) {
    *out << FamilyName(family);
}

std::string RealFtpServer::Normalized(const std::string& log, const std::string& prefix) {
    std::istringstream in(log);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // rfind at position 0 tests "starts with"; the default empty prefix keeps every line.
        if (line.rfind(prefix, 0) != 0) continue;
        line.erase(0, prefix.size());
        // Only the text before the first space is upper-cased, so "user anna" becomes "USER anna"
        // and arguments keep their case.
        for (std::size_t i = 0; i < line.size() && line[i] != ' '; ++i)
            line[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
        // The password line always reads the same whatever was sent.
        if (line.rfind("PASS ", 0) == 0) line = "PASS <password>";
        out += line + "\n";
    }
    return out;
}

std::unique_ptr<RealFtpServer> StartServer(ServerFamily family, const std::string& root,
                                           const RealServerOptions& options) {
    switch (family) {
        case ServerFamily::kPyftpdlib:
            return std::make_unique<PyftpdServer>(root, options);
        case ServerFamily::kVsftpd:
            return std::make_unique<RealServerOf<Vsftpd>>(
                root, VsftpdOptions{options.ipv6, options.certificate, options.key});
        case ServerFamily::kProftpd:
            return std::make_unique<RealServerOf<Proftpd>>(
                root, ProftpdOptions{options.ipv6, options.certificate, options.key});
    }
    // Reached only for a family outside the enumerators; callers get no server at all.
    return nullptr;
}

}  // namespace varnock::test
