/*
 * Runs a ProFTPD server for the tests. The constructor checks what the server needs (the binary,
 * mod_tls when a certificate is given, and root) and writes a passwd file with a random user and
 * an openssl SHA-512 crypt hash into the temporary config folder. It then gives the served folder
 * to kUid, opens search bits on the folder's parents, and calls Start up to five times. Start
 * writes proftpd.conf for a newly picked loopback port and launches the server in the foreground;
 * port_ is set only on success, so any failure leaves it 0 with the reason in why_.
 */
#include "support/proftpd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "support/loopback.h"
#include "support/process.h"

namespace varnock::test {

Proftpd::Proftpd(const std::string& root, const Options& options) : root_(root), options_(options) {
    if (access(Binary().c_str(), X_OK) != 0) {
        why_ = Binary() + " is missing (scripts/setup.sh unpacks Debian's proftpd-core)";
        return;
    }
    if (!options_.certificate.empty() &&
        access((std::string(kPrefix) + "/usr/lib/proftpd/mod_tls.so").c_str(), R_OK) != 0) {
        why_ = "mod_tls is missing (scripts/setup.sh unpacks Debian's proftpd-mod-crypto)";
        return;
    }
    if (geteuid() != 0) {
        why_ = "ProFTPD can only change to its user's uid as root";
        return;
    }
    std::random_device random;
    user_ = "varnock" + std::to_string(random() % 1000000);
    password_ = "pw-" + std::to_string(random()) + "!";
    const ProcessResult hash = RunProcess({"openssl", "passwd", "-6", "-stdin"}, password_);
    // The hash must be at least one character plus the newline openssl ends it with; the newline
    // is cut off below.
    if (hash.status != 0 || hash.out.size() < 2) {
        why_ = "openssl passwd failed: " + hash.err;
        return;
    }
    // The home field is root_, so "DefaultRoot ~" chroots the user there; the /bin/false shell is
    // accepted because Start turns RequireValidShell off.
    std::ofstream(config_ / "passwd")
        << user_ << ":" << hash.out.substr(0, hash.out.find('\n')) << ":" << kUid << ":" << kUid
        << "::" << root_ << ":/bin/false\n";
    // Only the owner, root, can read the hash.
    chmod((config_ / "passwd").c_str(), 0600);
    if (chown(root_.c_str(), kUid, kUid) != 0) {
        why_ = "cannot give " + root_ + " to uid " + std::to_string(kUid);
        return;
    }
    // The chroot's parents must be passable for the user.
    for (std::string folder = root_; folder.size() > 1;) {
        // For root "/tmp/a/b" this sets search bits on "/tmp/a", then "/tmp", then gets "" and
        // stops, leaving "/" unchanged; the other mode bits are kept.
        folder = folder.substr(0, folder.rfind('/'));
        if (folder.empty()) break;
        struct stat st {};
        if (stat(folder.c_str(), &st) == 0) chmod(folder.c_str(), (st.st_mode & 07777) | 0111);
    }
    if (!options_.display_connect.empty())
        std::ofstream(config_ / "connect.msg") << options_.display_connect;
    if (!options_.display_login.empty())
        std::ofstream(config_ / "login.msg") << options_.display_login;
    // Each attempt picks a new port, so a port that cannot be used costs one attempt rather than
    // the server.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) Start();
    // The server's own output and system log go into the reason.
    if (port_ == 0 && why_.empty())
        why_ = "proftpd did not start: " + ReadFile(config_ / "out") +
               ReadFile(config_ / "system.log");
}

Proftpd::~Proftpd() {
    Stop();
}

// This is the ExtendedLog file, written with the "%r" format that Start configures.
std::string Proftpd::Commands() const {
    return ReadFile(config_ / "commands");
}

void Proftpd::Start() {
    const int port = FreeLoopbackPort(options_.ipv6);
    const std::string dir = config_.path();
    const std::string config = dir + "/proftpd.conf";
    std::ofstream settings(config);
    // SocketBindTight binds only DefaultAddress. AuthOrder limits logins to the passwd file, and
    // ExtendedLog with the "commands" format logs every command line.
    settings << "ServerType standalone\nServerName \"varnock test\"\nPort " << port
             << "\nDefaultAddress " << (options_.ipv6 ? "::1" : "127.0.0.1") << "\nUseIPv6 "
             << (options_.ipv6 ? "on" : "off") << "\nSocketBindTight on\nPidFile " << dir
             << "/pid\nScoreboardFile " << dir
             << "/scoreboard\nDelayTable none\nWtmpLog off\nUseReverseDNS off\n"
                "SystemLog "
             << dir << "/system.log\nAuthOrder mod_auth_file.c\nAuthUserFile " << dir
             << "/passwd\nAuthPAM off\nRequireValidShell off\nDefaultRoot ~\n"
                "AllowOverwrite on\nUmask 022\nLogFormat commands \"%r\"\nExtendedLog "
             << dir << "/commands ALL commands\n";
    if (!options_.display_connect.empty()) settings << "DisplayConnect " << dir << "/connect.msg\n";
    if (!options_.display_login.empty()) settings << "DisplayLogin " << dir << "/login.msg\n";
    if (!options_.certificate.empty()) {
        // TLSOptions stays without NoSessionReuseRequired: data connections must resume.
        settings << "ModulePath " << kPrefix << "/usr/lib/proftpd\nLoadModule mod_tls.c\n"
                 << "TLSEngine on\nTLSRequired on\nTLSProtocol TLSv1.2 TLSv1.3\n"
                 << "TLSECCertificateFile " << options_.certificate << "\nTLSECCertificateKeyFile "
                 << options_.key << "\nTLSVerifyClient off\n"
                 << "TLSLog " << dir << "/tls.log\n";
    }
    settings.close();
    const std::string binary = Binary();
    // "-n" keeps the server in the foreground, so pid_ is the server itself.
    const char* argv[] = {binary.c_str(), "-n", "-c", config.c_str(), nullptr};
    // port_ is set only when StartListening reports success, and it alone makes ok() true.
    if (StartListening(pid_, argv, dir + "/out", options_.ipv6, port)) port_ = port;
}

void Proftpd::Stop() {
    StopServer(pid_);
}

}  // namespace varnock::test
