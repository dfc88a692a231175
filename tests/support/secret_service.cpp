/*
 * Runs a private D-Bus session bus and, depending on the kind, a GNOME Keyring daemon, so that
 * tests can read and change secrets without touching the user's own session. The constructor
 * writes a bus configuration into a temporary folder, starts dbus-daemon and reads its address,
 * then starts the keyring and polls the bus until the expected default collection answers. Every
 * later query goes through Session, which runs a client program against that address. The
 * destructor stops the keyring before the bus.
 */
#include "support/secret_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

// The process environment, handed to children when Spawn gets no environment of its own.
extern char** environ;

namespace varnock::test {

GnomeKeyring::GnomeKeyring(SecretServiceKind kind) : dir_("varnock-keyring") {
    // Any missing tool leaves why_ set and no process started, so ok() reports false.
    for (const char* program : {"/usr/bin/dbus-daemon", "/usr/bin/dbus-send",
                                "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool"}) {
        if (::access(program, X_OK) != 0) {
            why_ = std::string(program) + " is missing (scripts/setup.sh installs it)";
            return;
        }
    }
    // mkdir's result is ignored; a folder that already exists is fine.
    for (const char* sub : {"run", "home", "data", "config", "services"})
        ::mkdir((dir_ / sub).c_str(), 0700);
    const std::string bus = "unix:path=" + dir_ / "run/bus";
    const std::vector<std::string> env = {"HOME=" + dir_ / "home",
                                          "XDG_DATA_HOME=" + dir_ / "data",
                                          "XDG_CONFIG_HOME=" + dir_ / "config",
                                          "XDG_RUNTIME_DIR=" + dir_ / "run",
                                          "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                          "PATH=/usr/bin:/bin"};
    std::string service_dir;
    // The bus launches activatable services with its own environment, so the keyring's variables
    // are passed through /usr/bin/env on the Exec line.
    if (kind == SecretServiceKind::kActivatable) {
        // The bus starts it with its own environment: the keyring's comes on its command line.
        std::string exec = "/usr/bin/env";
        for (const std::string& variable : env) exec += " " + variable;
        exec += " /usr/bin/gnome-keyring-daemon --start --foreground --components=secrets";
        WriteFile(dir_ / "services/org.freedesktop.secrets.service",
                  "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=" + exec + "\n");
        service_dir = "  <servicedir>" + dir_ / "services" + "</servicedir>\n";
    }
    // The service folder is listed only for kActivatable, so in every other kind the bus has
    // nothing it can start.
    WriteFile(dir_ / "bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
              "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n  <type>session</type>\n  <listen>" +
                  bus + "</listen>\n  <auth>EXTERNAL</auth>\n" + service_dir +
                  "  <policy context=\"default\">\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
                  "</busconfig>\n");
    std::string printed;
    // An empty environment means dbus-daemon inherits the test program's; --print-address=1 writes
    // the address to standard output, which Spawn reads through its pipe.
    bus_pid_ = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + dir_ / "bus.conf", "--nofork",
                      "--print-address=1"},
                     {}, nullptr, &printed);
    if (bus_pid_ <= 0 || printed.empty()) {
        why_ = "dbus-daemon did not start";
        return;
    }
    // Spawn may read more than one line in a chunk, so the address is cut at the first newline.
    address_ = printed.substr(0, printed.find('\n'));
    // Neither of these kinds starts a keyring process: the bus is all there is until something
    // asks for the activatable service.
    if (kind == SecretServiceKind::kNone || kind == SecretServiceKind::kActivatable) return;

    const bool login = kind == SecretServiceKind::kLoginKeyring;
    const std::string password = kLoginKeyringPassword;
    std::vector<std::string> argv = {"/usr/bin/gnome-keyring-daemon", "--foreground",
                                     "--components=secrets"};
    // Given the password, it makes the login keyring and the default alias names it.
    if (login) argv.push_back("--unlock");
    // The password goes to the daemon's standard input only with --unlock.
    keyring_pid_ = Spawn(argv, env, login ? &password : nullptr, nullptr);
    if (keyring_pid_ <= 0) {
        why_ = "gnome-keyring-daemon did not start";
        return;
    }
    // Polls every 50 ms for up to 30 s. A failed call means the daemon does not answer yet;
    // success counts only when the presence of the login collection matches what the kind asked
    // for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const ProcessResult r =
            Session({"dbus-send", "--print-reply", "--dest=org.freedesktop.secrets",
                     "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias",
                     "string:default"});
        if (r.status == 0) {
            const bool has_login = r.out.find("/collection/login") != std::string::npos;
            if (has_login == login) return;
            // Without --unlock a default collection should never appear, so seeing one is a
            // failure rather than something to wait out.
            if (!login) {
                why_ = "gnome-keyring-daemon made a default collection unasked";
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why_ = login ? "gnome-keyring-daemon did not make its login keyring"
                 : "gnome-keyring-daemon did not start answering";
}

GnomeKeyring::~GnomeKeyring() {
    Stop(keyring_pid_);
    Stop(bus_pid_);
}

ProcessResult GnomeKeyring::Session(std::vector<std::string> argv, const std::string& input) const {
    // env drops DISPLAY and points the client at this bus, whatever the test program's own
    // environment holds.
    argv.insert(argv.begin(),
                {"/usr/bin/env", "-u", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS=" + address_});
    return RunProcess(argv, input, std::chrono::seconds(60));
}

std::optional<std::string> GnomeKeyring::Lookup(const std::string& store,
                                                const std::string& profile) const {
    const ProcessResult r = Session({"secret-tool", "lookup", "store", store, "profile", profile});
    // A nonzero status covers both "no such secret" and a failed call.
    if (r.status != 0) return std::nullopt;
    return r.out;
}

std::vector<std::string> GnomeKeyring::Entries() const {
    const ProcessResult r =
        Session({"secret-tool", "search", "--all", "xdg:schema", "org.varnock.Varnock.FtpProfile"});
    std::vector<std::string> entries;
    std::string store, profile;
    std::size_t start = 0;
    // Attributes can land on either stream, so both are scanned as one text; a pair is emitted
    // once both values are seen, then cleared. For example, "attribute.store = a" and
    // "attribute.profile = p" give "a p"; 18 and 20 are the prefix lengths.
    const std::string text = r.out + r.err;  // secret-tool puts some lines on each
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.rfind("attribute.store = ", 0) == 0) store = line.substr(18);
        if (line.rfind("attribute.profile = ", 0) == 0) profile = line.substr(20);
        if (!store.empty() && !profile.empty()) {
            entries.push_back(store + " " + profile);
            store.clear();
            profile.clear();
        }
    }
    // Sorting makes the result independent of the order secret-tool lists items in.
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool GnomeKeyring::ServiceRuns() const {
    const ProcessResult r = Session({"dbus-send", "--print-reply", "--dest=org.freedesktop.DBus",
                                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                     "string:org.freedesktop.secrets"});
    // An activatable service that has not been asked for yet has no owner, so this is false.
    return r.status == 0 && r.out.find("boolean true") != std::string::npos;
}

bool GnomeKeyring::Lock() const {
    return Session({"dbus-send", "--print-reply", "--dest=org.freedesktop.secrets",
                    "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                    "array:objpath:/org/freedesktop/secrets/collection/login"})
               .status == 0;
}

pid_t GnomeKeyring::Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string* input, std::string* first_line) {
    int in_pipe[2], out_pipe[2];
    // O_CLOEXEC keeps the pipes out of the child; the ends it needs are duplicated onto 0 and 1,
    // which clears the flag.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return -1;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // An empty env vector means "inherit", so a child can never be started with an empty
    // environment.
    char** const child_env = env.empty() ? environ : envp.data();
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // fork rather than posix_spawn, for the one call between them: a test program that is
    // killed (a time limit, a crash) takes its daemons with it.
    const pid_t pid = null_fd < 0 ? -1 : ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A test program started without standard input may have got fd 0 for a pipe.
        const auto put = [](int from, int to) {
            // dup2 onto the same descriptor does nothing and would leave FD_CLOEXEC set, so the
            // flag is cleared by hand instead.
            return from == to ? ::fcntl(to, F_SETFD, 0) : ::dup2(from, to);
        };
        put(in_pipe[0], 0);
        // Standard output is captured only when the caller wants the first line; otherwise it
        // goes, like standard error, to /dev/null.
        put(first_line != nullptr ? out_pipe[1] : null_fd, 1);
        put(null_fd, 2);
        ::execve(args[0], args.data(), child_env);
        ::_exit(127);
    }
    const int rc = pid > 0 ? 0 : -1;
    if (null_fd >= 0) ::close(null_fd);
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (rc == 0 && input != nullptr && !input->empty()) {
        // SIGPIPE is ignored process-wide, so a child that has already exited makes write fail
        // instead of killing the test program.
        signal(SIGPIPE, SIG_IGN);
        if (write(in_pipe[1], input->data(), input->size()) < 0) {
            // The program is gone; its wait below says so.
        }
    }
    // Closing the write end gives the child end-of-file on its standard input.
    close(in_pipe[1]);
    if (rc == 0 && first_line != nullptr) {
        pollfd p{out_pipe[0], POLLIN, 0};
        // Reads until a newline arrives, the child closes its output, or 30 s pass without data;
        // the pid is returned even when no line came, and callers check for that.
        while (first_line->find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
            char c[256];
            const ssize_t n = read(out_pipe[0], c, sizeof c);
            if (n <= 0) break;
            first_line->append(c, static_cast<std::size_t>(n));
        }
    }
    close(out_pipe[0]);
    return rc == 0 ? pid : -1;
}

void GnomeKeyring::Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    // SIGTERM is given up to 250 × 20 ms = 5 s before SIGKILL and a blocking wait reap the
    // process.
    for (int i = 0; i < 250; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

GnomeKeyring& SharedKeyring() {
    // A function-local static, so only the first call starts the keyring and later calls get the
    // same one for the rest of the program.
    static const std::unique_ptr<GnomeKeyring> keyring = [] {
        auto started = std::make_unique<GnomeKeyring>();
        // A keyring that failed to start leaves the address that was set before untouched.
        if (started->ok()) ::setenv("DBUS_SESSION_BUS_ADDRESS", started->address().c_str(), 1);
        return started;
    }();
    return *keyring;
}

ScopedSessionBus::ScopedSessionBus(const std::optional<std::string>& address) {
    // The previous value, or none, is restored in the destructor, so nested scopes must end in
    // reverse order.
    if (const char* old = ::getenv("DBUS_SESSION_BUS_ADDRESS")) old_ = old;
    if (address) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

ScopedSessionBus::~ScopedSessionBus() {
    if (old_) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", old_->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

const std::string& NoSessionBus() {
    // The folder lives as long as the program and nothing here creates "bus" inside it, so
    // connecting to this address fails.
    static const std::unique_ptr<TempDir> dir = std::make_unique<TempDir>("varnock-no-bus");
    static const std::string address = "unix:path=" + dir->path() + "/bus";
    return address;
}

std::vector<std::string> WithoutSessionBus() {
    // An empty runtime folder holds no bus socket, and env -u removes both the bus address and
    // DISPLAY.
    static const std::unique_ptr<TempDir> runtime = std::make_unique<TempDir>("varnock-no-bus");
    return {"/usr/bin/env", "-u",      "DBUS_SESSION_BUS_ADDRESS",
            "-u",           "DISPLAY", "XDG_RUNTIME_DIR=" + runtime->path()};
}

}  // namespace varnock::test
