#pragma once
// A real OpenSSH sshd on 127.0.0.1 (or ::1) for the SFTP tests: a host key and configuration of
// its own, a throwaway local user whose home is a temporary folder, and sshd's DEBUG1 log, so a
// test can see which authentications a client tried. Making the user needs root; without it
// (or without /usr/sbin/sshd) ok() is false and why() says why. An ssh-agent of the test's own
// and a key maker go with it.
//
// The log line to look for: every authentication request, offered key or password included,
// shows as
//     debug1: userauth-request for user USER service ssh-connection method METHOD [preauth]
// with METHOD one of none (a client always starts with it), publickey,
// publickey-hostbound-v00@openssh.com (the signed request after a key was accepted), password
// or keyboard-interactive. AuthMethods() lists them in order. A key offered without a signature
// (OpenSSH's client asks so first) also shows as
// "userauth_pubkey: publickey test pkalg ... pkblob ED25519 SHA256:..."; the outcome as
// "Accepted publickey for USER", "Accepted password for USER",
// "Accepted keyboard-interactive/pam for USER" or "Failed ... for USER". A keyboard-interactive
// request is logged before the client answers the prompt: whether an answer was sent shows as
// "Postponed keyboard-interactive/pam", "Accepted ..." or "Failed keyboard-interactive/pam".
// The log starts with one connection that ends before the key exchange: the fixture's own
// check that the server listens.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/throwaway_user.h"

namespace varnock::test {

struct SshdOptions {
    bool ipv6 = false;     // listen on ::1 instead of 127.0.0.1
    bool password = true;  // PasswordAuthentication
    // KbdInteractiveAuthentication through PAM (UsePAM yes), which is how real servers offer
    // "keyboard-interactive" with one "Password: " prompt. With password false and this true
    // the server offers only publickey and keyboard-interactive.
    bool keyboard_interactive = false;
};

class Sshd {
  public:
    static constexpr const char* kBinary = "/usr/sbin/sshd";

    using Options = SshdOptions;

    explicit Sshd(const Options& options = {});
    ~Sshd();
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    bool ok() const { return port_ > 0; }
    const std::string& why() const { return why_; }
    // Not ok() for a reason of the machine's (no root, no sshd), for which a test skips; any
    // other reason is a fault of the fixture's or of sshd's.
    bool unavailable() const { return unavailable_; }
    std::string host() const { return options_.ipv6 ? "::1" : "127.0.0.1"; }
    int port() const { return port_; }
    const std::string& user() const { return user_.name(); }
    const std::string& password() const { return user_.password(); }
    // The user's home, where relative upload paths land.
    const std::string& home() const { return home_.path(); }

    // "ssh-ed25519 AAAA..." without a comment.
    const std::string& HostKeyLine() const { return host_key_line_; }
    // "SHA256:..." (no padding), as ssh-keygen -lf and ssh -v print it.
    const std::string& HostKeyFingerprint() const { return host_key_fingerprint_; }
    // The line OpenSSH writes to known_hosts for this server: "[127.0.0.1]:PORT ssh-ed25519 ...".
    std::string KnownHostsLine() const;

    // Appends a public key line ("ssh-ed25519 AAAA... comment") to the authorized keys.
    void AuthorizeKey(const std::string& public_key_line);

    // sshd's log so far (LogLevel DEBUG1).
    std::string Log() const;
    // The METHOD of every "userauth-request for user USER ... method METHOD" line, in order.
    std::vector<std::string> AuthMethods() const;

    // The server and every process it started for a connection (and any left of the user's).
    std::vector<pid_t> Processes() const;
    // Stops them all (SIGSTOP), returning once every one is stopped, for a stalled server.
    void Pause();
    void Resume();
    // Kills them all (SIGKILL), for a server that dies mid-transfer; returns once all are gone.
    void Kill();

  private:
    void Start();

    Options options_;
    TempDir config_{"varnock-sshd"};
    TempDir home_{"varnock-sshd-home"};
    ThrowawayUser user_;  // gone after the server
    uid_t uid_ = 0;
    std::string host_key_line_;
    std::string host_key_fingerprint_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool unavailable_ = false;
    std::string why_;
};

// A real ssh-agent listening on a socket in a folder of its own, stopped with the object.
class SshAgent {
  public:
    static constexpr const char* kBinary = "/usr/bin/ssh-agent";

    SshAgent();
    ~SshAgent();
    SshAgent(const SshAgent&) = delete;
    SshAgent& operator=(const SshAgent&) = delete;

    bool ok() const { return pid_ > 0; }
    const std::string& why() const { return why_; }
    // For SSH_AUTH_SOCK or ssh's IdentityAgent.
    const std::string& socket() const { return socket_; }
    // ssh-add of a key without a passphrase; false when ssh-add failed.
    bool Add(const std::string& key_file);

  private:
    TempDir dir_{"varnock-ssh-agent"};
    std::string socket_;
    pid_t pid_ = -1;
    std::string why_;
};

// Runs ssh-keygen -q -t type -N passphrase -C "" -f dir/name and returns the private key's
// path; the public key line is in that path + ".pub". Throws when ssh-keygen fails.
std::string MakeSshKey(const std::string& dir, const std::string& name,
                       const std::string& passphrase, const std::string& type = "ed25519");

}  // namespace varnock::test
