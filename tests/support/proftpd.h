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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "support/loopback.h"
#include "support/process.h"
#include "support/temp_dir.h"

extern char** environ;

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
    explicit Proftpd(const std::string& root, const Options& options = {})
        : root_(root), options_(options) {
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
        if (hash.status != 0 || hash.out.size() < 2) {
            why_ = "openssl passwd failed: " + hash.err;
            return;
        }
        std::ofstream(config_ / "passwd")
            << user_ << ":" << hash.out.substr(0, hash.out.find('\n')) << ":" << kUid << ":" << kUid
            << "::" << root_ << ":/bin/false\n";
        chmod((config_ / "passwd").c_str(), 0600);
        if (chown(root_.c_str(), kUid, kUid) != 0) {
            why_ = "cannot give " + root_ + " to uid " + std::to_string(kUid);
            return;
        }
        // The chroot's parents must be passable for the user.
        for (std::string folder = root_; folder.size() > 1;) {
            folder = folder.substr(0, folder.rfind('/'));
            if (folder.empty()) break;
            struct stat st {};
            if (stat(folder.c_str(), &st) == 0) chmod(folder.c_str(), (st.st_mode & 07777) | 0111);
        }
        if (!options_.display_connect.empty())
            std::ofstream(config_ / "connect.msg") << options_.display_connect;
        if (!options_.display_login.empty())
            std::ofstream(config_ / "login.msg") << options_.display_login;
        for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) Start();
        if (port_ == 0 && why_.empty())
            why_ = "proftpd did not start: " + ReadFile(config_ / "out") +
                   ReadFile(config_ / "system.log");
    }
    ~Proftpd() { Stop(); }
    Proftpd(const Proftpd&) = delete;
    Proftpd& operator=(const Proftpd&) = delete;

    bool ok() const { return port_ > 0; }
    const std::string& why() const { return why_; }
    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // Every command the clients sent, one a line, as ProFTPD logged them (PASS as
    // "PASS (hidden)").
    std::string Commands() const { return ReadFile(config_ / "commands"); }

  private:
    void Start() {
        const int port = FreeLoopbackPort(options_.ipv6);
        const std::string dir = config_.path();
        const std::string config = dir + "/proftpd.conf";
        std::ofstream settings(config);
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
        if (!options_.display_connect.empty())
            settings << "DisplayConnect " << dir << "/connect.msg\n";
        if (!options_.display_login.empty()) settings << "DisplayLogin " << dir << "/login.msg\n";
        if (!options_.certificate.empty()) {
            // TLSOptions stays without NoSessionReuseRequired: data connections must resume.
            settings << "ModulePath " << kPrefix << "/usr/lib/proftpd\nLoadModule mod_tls.c\n"
                     << "TLSEngine on\nTLSRequired on\nTLSProtocol TLSv1.2 TLSv1.3\n"
                     << "TLSECCertificateFile " << options_.certificate
                     << "\nTLSECCertificateKeyFile " << options_.key << "\nTLSVerifyClient off\n"
                     << "TLSLog " << dir << "/tls.log\n";
        }
        settings.close();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = dir + "/out";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string binary = Binary();
        const char* argv[] = {binary.c_str(), "-n", "-c", config.c_str(), nullptr};
        const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr,
                                   const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        if (AwaitListening(pid_, options_.ipv6, port)) {
            port_ = port;
            return;
        }
        Stop();
    }

    void Stop() { StopServer(pid_); }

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
