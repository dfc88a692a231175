/*
 * Starts a real sshd on loopback with its own host key, authorized-keys file and throwaway user,
 * and an ssh-agent of the test's own. The Sshd constructor makes the key, user and home, then
 * calls Start up to five times; each call writes a fresh sshd_config for a newly chosen free port,
 * checks it with sshd -t and launches sshd. port_ stays 0 until StartListening succeeds, and why_
 * holds the first failure. Processes walks /proc for the server, its descendants and the user's
 * processes, and Pause, Resume and Kill signal that set. SshAgent spawns ssh-agent and polls until
 * its socket appears.
 */
#include "support/sshd.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/loopback.h"
#include "support/process.h"

extern char** environ;

namespace varnock::test {
namespace {

// One process as read from /proc: the state letter and parent pid come from its stat file, and the
// uid from the owner of its /proc folder.
struct ProcessInfo {
    pid_t parent = 0;
    char state = '?';
    uid_t uid = 0;
};

// Takes a snapshot of every process; one that ends while it is being read is skipped, and the map
// is empty when /proc cannot be opened.
std::map<pid_t, ProcessInfo> AllProcesses() {
    std::map<pid_t, ProcessInfo> all;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return all;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // strtol stops at the first non-digit, so names such as "self" leave end short of the
        // terminator and are skipped.
        if (pid <= 0 || *end != '\0') continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0) continue;
        // The name in parentheses may hold spaces and parentheses: the fields follow the last ')'.
        const std::string stat_line = ReadFile(folder + "/stat");
        // For "12 (a) b) S 1 ..." rfind finds the second ')', so the stream reads state 'S' and
        // parent 1.
        const auto close = stat_line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat_line.substr(close + 1));
        ProcessInfo info;
        fields >> info.state >> info.parent;
        // A stat file that vanished or ends early fails the read, and that pid is left out.
        if (!fields) continue;
        info.uid = st.st_uid;
        all[static_cast<pid_t>(pid)] = info;
    }
    closedir(proc);
    return all;
}

// Stopped, or as good as gone.
bool Halted(pid_t pid) {
    // A file that is gone reads as "", has no ')' and counts as halted; otherwise the state letter
    // sits two characters past the last ')', after the space.
    const std::string stat_line = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat_line.rfind(')');
    if (close == std::string::npos || close + 2 >= stat_line.size()) return true;
    const char state = stat_line[close + 2];
    return state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

// Without a newline find gives npos and the whole text comes back.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

}  // namespace

std::string MakeSshKey(const std::string& dir, const std::string& name,
                       const std::string& passphrase, const std::string& type) {
    const std::string path = dir + "/" + name;
    const ProcessResult made =
        RunProcess({"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", "", "-f", path}, "");
    if (made.status != 0) throw std::runtime_error("ssh-keygen failed: " + made.err);
    return path;
}

Sshd::Sshd(const Options& options) : options_(options) {
    // Only these two causes set unavailable_, so a test skips for them; every later failure leaves
    // it false.
    if (access(kBinary, X_OK) != 0) {
        why_ = std::string(kBinary) + " is missing (Debian package openssh-server)";
        unavailable_ = true;
        return;
    }
    if (geteuid() != 0) {
        why_ = "a throwaway SSH user can only be made as root";
        unavailable_ = true;
        return;
    }
    // sshd's privilege separation needs it; the package's service makes it at boot.
    if (access("/run/sshd", F_OK) != 0 && mkdir("/run/sshd", 0755) == 0) chmod("/run/sshd", 0755);

    const std::string key = MakeSshKey(config_.path(), "host_ed25519_key", "");
    const std::string public_line = FirstLine(ReadFile(key + ".pub"));
    // Keeps the text up to the second space: "TYPE BLOB COMMENT" becomes "TYPE BLOB"; with no
    // second space find gives npos and the whole line stays.
    host_key_line_ = public_line.substr(0, public_line.find(' ', public_line.find(' ') + 1));
    // "256 SHA256:... no comment (ED25519)"
    std::istringstream fingerprint(RunProcess({"ssh-keygen", "-lf", key + ".pub"}, "").out);
    // The first word read is the bit count ("256") and is overwritten by the second, the
    // fingerprint.
    fingerprint >> host_key_fingerprint_ >> host_key_fingerprint_;
    // sshd reads the authorized keys as the user.
    chmod(config_.path().c_str(), 0711);
    WriteFile(config_ / "authorized_keys", "");
    chmod((config_ / "authorized_keys").c_str(), 0644);

    // Make returns "" on success; the home is then given to the user, group left unchanged by gid
    // -1.
    why_ = user_.Make(home());
    if (!why_.empty()) return;
    uid_ = user_.uid();
    if (chown(home().c_str(), uid_, static_cast<gid_t>(-1)) != 0 ||
        chmod(home().c_str(), 0755) != 0) {
        why_ = "cannot give " + home() + " to " + user_.name();
        return;
    }
    // Each attempt picks a new port; the loop ends on success or once Start sets why_, because a
    // rejected configuration fails every time.
    for (int attempt = 0; attempt < 5 && port_ == 0 && why_.empty(); ++attempt) Start();
    if (port_ == 0 && why_.empty())
        why_ = "sshd did not start: " + ReadFile(config_ / "out") + ReadFile(config_ / "log");
}

// The body runs before the members are destroyed, so the user is deleted and the folders removed
// only after the server is gone.
Sshd::~Sshd() {
    Kill();
}

void Sshd::Start() {
    const int port = FreeLoopbackPort(options_.ipv6);
    const std::string config = config_ / "sshd_config";
    // One value drives both KbdInteractiveAuthentication and UsePAM.
    const char* pam = options_.keyboard_interactive ? "yes" : "no";
    std::ofstream settings(config);
    const auto set = [&settings](const std::string& keyword, const std::string& value) {
        settings << keyword << " " << value << "\n";
    };
    set("ListenAddress", host());
    set("Port", std::to_string(port));
    set("HostKey", config_ / "host_ed25519_key");
    set("PidFile", config_ / "sshd.pid");
    set("AuthorizedKeysFile", config_ / "authorized_keys");
    set("AllowUsers", user_.name());
    set("PasswordAuthentication", options_.password ? "yes" : "no");
    set("KbdInteractiveAuthentication", pam);
    set("UsePAM", pam);
    set("Subsystem", "sftp internal-sftp");
    // The temporary folders sit under /tmp, which is writable by all.
    set("StrictModes", "no");
    set("UseDNS", "no");
    set("PermitRootLogin", "no");
    set("PrintMotd", "no");
    set("LogLevel", "DEBUG1");
    // Closing flushes the file before sshd -t reads it.
    settings.close();
    const ProcessResult check = RunProcess({kBinary, "-t", "-f", config}, "");
    if (check.status != 0) {
        why_ = "sshd rejects its configuration: " + check.err + check.out;
        return;
    }
    // Removes a failed attempt's log, so Log and AuthMethods see only the running server's lines.
    std::remove((config_ / "log").c_str());
    const std::string log = config_ / "log";
    // -D keeps sshd in the foreground, so the spawned pid is the server itself.
    const char* argv[] = {kBinary, "-D", "-e", "-f", config.c_str(), "-E", log.c_str(), nullptr};
    // port_ is set only when StartListening reports success, and ok() depends on that alone.
    if (StartListening(pid_, argv, config_ / "out", options_.ipv6, port)) port_ = port;
}

// The port goes in brackets, e.g. "[::1]:2222 TYPE BLOB".
std::string Sshd::KnownHostsLine() const {
    return "[" + host() + "]:" + std::to_string(port_) + " " + host_key_line_;
}

void Sshd::AuthorizeKey(const std::string& public_key_line) {
    // Appends on every call; only the first line of the argument is written.
    std::ofstream(config_ / "authorized_keys", std::ios::app) << FirstLine(public_key_line) << "\n";
}

std::string Sshd::Log() const {
    return ReadFile(config_ / "log");
}

// A line ending "...service ssh-connection method none [preauth]" yields "none": the text after
// the request up to the next space.
std::vector<std::string> Sshd::AuthMethods() const {
    std::vector<std::string> methods;
    const std::string request =
        "userauth-request for user " + user_.name() + " service ssh-connection method ";
    std::istringstream log(Log());
    for (std::string line; std::getline(log, line);) {
        const auto at = line.find(request);
        if (at == std::string::npos) continue;
        const std::string rest = line.substr(at + request.size());
        methods.push_back(rest.substr(0, rest.find(' ')));
    }
    return methods;
}

// Seeds a search with the server and, once a user exists, every process owned by its uid, then
// collects their descendants depth first; found skips a pid reached twice, and the result is
// sorted by pid.
std::vector<pid_t> Sshd::Processes() const {
    const auto all = AllProcesses();
    std::multimap<pid_t, pid_t> children;
    std::vector<pid_t> pending;
    for (const auto& [pid, info] : all) {
        // Zombies are left out: they can be neither stopped nor killed, and Kill waits for this
        // list to be empty.
        if (info.state == 'Z' || info.state == 'X') continue;
        children.emplace(info.parent, pid);
        // Connections outlive a server that ended by itself; the user's processes show them.
        if (pid == pid_ || (uid_ != 0 && info.uid == uid_)) pending.push_back(pid);
    }
    std::set<pid_t> found;
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        if (!found.insert(pid).second) continue;
        const auto [first, last] = children.equal_range(pid);
        for (auto child = first; child != last; ++child) pending.push_back(child->second);
    }
    return {found.begin(), found.end()};
}

void Sshd::Pause() {
    // A process can fork between the listing and its stop: list again until nothing is new.
    std::set<pid_t> stopped;
    // Each round stops only new pids, then waits up to 500 × 10 ms = 5 s for all listed to halt;
    // rounds repeat until one finds nothing new.
    for (bool more = true; more;) {
        more = false;
        const std::vector<pid_t> now = Processes();
        for (const pid_t pid : now) {
            if (stopped.insert(pid).second) {
                kill(pid, SIGSTOP);
                more = true;
            }
        }
        for (int i = 0; i < 500 && !std::all_of(now.begin(), now.end(), Halted); ++i) usleep(10000);
    }
}

void Sshd::Resume() {
    // Continues whatever is listed now, paused or not.
    for (const pid_t pid : Processes()) kill(pid, SIGCONT);
}

void Sshd::Kill() {
    // Stopping first keeps any process from forking between the listing and the SIGKILL.
    Pause();
    for (const pid_t pid : Processes()) kill(pid, SIGKILL);
    // pid_ = -1 makes a later call, such as the destructor after a test's Kill, skip the wait and
    // match no process.
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // Waits up to 5 s for every listed process to leave /proc.
    for (int i = 0; i < 500 && !Processes().empty(); ++i) usleep(10000);
}

// dir_ is declared before socket_, so the folder exists when the socket path is built from it.
SshAgent::SshAgent() : socket_(dir_ / "agent") {
    if (access(kBinary, X_OK) != 0) {
        why_ = std::string(kBinary) + " is missing (Debian package openssh-client)";
        return;
    }
    const std::string out = dir_ / "out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout goes to the out file and stderr is duplicated onto it, so why_ can quote the agent's
    // messages.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* argv[] = {kBinary, "-D", "-a", socket_.c_str(), nullptr};
    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, kBinary, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        why_ = std::string("cannot start ") + kBinary;
        return;
    }
    // Polls up to 250 × 20 ms = 5 s for the socket; an agent that exits first is reaped and pid
    // becomes -1.
    for (int i = 0; i < 250; ++i) {
        struct stat st {};
        if (stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            pid_ = pid;
            return;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        usleep(20000);
    }
    // Stops an agent that never made its socket; pid_ stays -1, so ok() is false.
    StopServer(pid);
    why_ = "ssh-agent did not start: " + ReadFile(out);
}

SshAgent::~SshAgent() {
    StopServer(pid_);
}

bool SshAgent::Add(const std::string& key_file) {
    // env sets SSH_AUTH_SOCK for ssh-add alone, leaving the test's own environment unchanged.
    return RunProcess({"env", "SSH_AUTH_SOCK=" + socket_, "ssh-add", key_file}, "").status == 0;
}

}  // namespace varnock::test
