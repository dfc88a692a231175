/*
 * Starts a real vsftpd on loopback for a throwaway user chrooted to a folder of the test's. The
 * constructor makes the user with that folder as home, gives it the folder and makes its parents
 * passable, then calls Start up to five times, each writing a configuration for a new free port.
 * Commands and TlsHandshakes parse the server's protocol log in the config folder; the destructor
 * stops the server through StopServer.
 */
#include "support/vsftpd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/loopback.h"
#include "support/process.h"

namespace varnock::test {

Vsftpd::Vsftpd(const std::string& root, const Options& options) : root_(root), options_(options) {
    if (access(kBinary, X_OK) != 0) {
        why_ = std::string(kBinary) + " is missing (Debian package vsftpd)";
        return;
    }
    if (geteuid() != 0) {
        why_ = "a throwaway FTP user can only be made as root";
        return;
    }
    why_ = user_.Make(root_);
    if (!why_.empty()) return;
    // Handing the root to the user makes it writable for uploads.
    RunProcess({"chown", user_.name(), root_}, "");
    // The chroot's parents must be passable for the user.
    for (std::string folder = root_; folder.size() > 1;) {
        folder = folder.substr(0, folder.rfind('/'));
        if (folder.empty()) break;
        struct stat st {};
        if (stat(folder.c_str(), &st) == 0) chmod(folder.c_str(), (st.st_mode & 07777) | 0111);
    }
    // Start never sets why_, so a failure at each port uses all five attempts.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) Start();
    if (port_ == 0 && why_.empty())
        why_ = "vsftpd did not start: " + ReadFile(config_.path() + "/out");
}

Vsftpd::~Vsftpd() {
    Stop();
}

std::string Vsftpd::Commands() const {
    std::string commands;
    std::ifstream log(config_.path() + "/log");
    for (std::string line; std::getline(log, line);) {
        const std::string client = std::string("FTP command: Client \"") +
                                   (options_.ipv6 ? "::1" : "127.0.0.1") + "\", \"";
        const auto at = line.find(client);
        if (at == std::string::npos) continue;
        std::string command = line.substr(at + client.size());
        if (!command.empty() && command.back() == '"') command.pop_back();
        commands += command + "\n";
    }
    return commands;
}

// Every line holding "SSL version: " counts as one handshake: first when it also holds ",
// reused,", second otherwise.
std::pair<int, int> Vsftpd::TlsHandshakes() const {
    std::pair<int, int> counts;
    std::ifstream log(config_.path() + "/log");
    for (std::string line; std::getline(log, line);) {
        if (line.find("\"SSL version: ") == std::string::npos) continue;
        (line.find(", reused,") != std::string::npos ? counts.first : counts.second) += 1;
    }
    return counts;
}

void Vsftpd::Start() {
    const int port = FreeLoopbackPort(options_.ipv6);
    const std::string config = config_.path() + "/vsftpd.conf";
    std::ofstream settings(config);
    // Exactly one of listen and listen_ipv6 is YES, choosing the address family.
    settings << (options_.ipv6 ? "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n"
                               : "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n");
    // TLS is configured only when a certificate is given, and the key path is used as passed.
    if (!options_.certificate.empty()) {
        // require_ssl_reuse stays at its default, YES.
        settings << "ssl_enable=YES\nrsa_cert_file=" << options_.certificate
                 << "\nrsa_private_key_file=" << options_.key
                 << "\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\ndebug_ssl=YES\n";
    }
    // background=NO keeps vsftpd in the foreground, so the spawned pid is the server itself.
    settings << "listen_port=" << port << "\n"
             << "background=NO\nanonymous_enable=NO\nlocal_enable=YES\n"
                "write_enable=YES\nlocal_umask=022\nchroot_local_user=YES\n"
                "allow_writeable_chroot=YES\nconnect_from_port_20=NO\n"
                "seccomp_sandbox=NO\npam_service_name=vsftpd\n"
                "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
                "vsftpd_log_file="
             << config_.path() << "/log\n";
    settings.close();
    const char* argv[] = {kBinary, config.c_str(), nullptr};
    // port_ is set only when StartListening reports success; ok() depends on that alone.
    if (StartListening(pid_, argv, config_.path() + "/out", options_.ipv6, port)) port_ = port;
}

void Vsftpd::Stop() {
    StopServer(pid_);
}

}  // namespace varnock::test
