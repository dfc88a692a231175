#pragma once
// The keyring the tests use: a real GNOME Keyring in a D-Bus session bus of its own, with a
// temporary HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR. The bus is a dbus-daemon with a
// configuration of its own that can start no service but the one keyring it is told of (for
// kActivatable), so what runs on it is exactly what the fixture started or offered. A test
// program that includes this header never reaches the keyring of whoever runs it: until a
// test starts the shared keyring, the session bus it names is one that does not exist.

#include <stdlib.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace varnock::test {

// The password of the fixture's login keyring.
inline constexpr const char* kLoginKeyringPassword = "varnock-test-login";

// What answers as the Secret Service on the fixture's bus.
enum class SecretServiceKind {
    kNone,                 // nothing: the bus alone
    kLoginKeyring,         // GNOME Keyring, its unlocked login keyring the default collection
    kNoDefaultCollection,  // GNOME Keyring running with no keyring of its own, so no default
                           // collection: storing to the default fails
    kActivatable,          // not running, but the bus starts it when asked: GNOME Keyring
                           // without a default collection, as kNoDefaultCollection
};

class GnomeKeyring {
  public:
    explicit GnomeKeyring(SecretServiceKind kind = SecretServiceKind::kLoginKeyring);
    // with_keyring false: the bus alone, a session on which no Secret Service answers.
    explicit GnomeKeyring(bool with_keyring)
        : GnomeKeyring(with_keyring ? SecretServiceKind::kLoginKeyring : SecretServiceKind::kNone) {
    }
    ~GnomeKeyring();
    GnomeKeyring(const GnomeKeyring&) = delete;
    GnomeKeyring& operator=(const GnomeKeyring&) = delete;

    // The bus is up (and the keyring, when one was asked for).
    bool ok() const { return why_.empty() && !address_.empty(); }
    const std::string& why() const { return why_; }
    const std::string& address() const { return address_; }
    // The temporary folder that holds the keyring's files, the bus socket and its HOME.
    const TempDir& dir() const { return dir_; }

    // argv run as a client of this session: its bus, nothing of the test program's own.
    ProcessResult Session(std::vector<std::string> argv, const std::string& input = "") const;

    // The password secret-tool finds for a store's profile (the attributes as given), nullopt
    // when there is none.
    std::optional<std::string> Lookup(const std::string& store, const std::string& profile) const;

    // Every entry of the program's schema as "<store> <profile>", sorted.
    std::vector<std::string> Entries() const;

    // Locks the login keyring. Unlocking it would need a prompt, which nobody can answer here.
    bool Lock() const;

    // Whether a Secret Service runs on the bus now (one the bus can start does not, until
    // something asks it).
    bool ServiceRuns() const;

  private:
    // Starts argv with the environment given (the test program's when empty), input on its
    // standard input; with `first_line`, waits for the first line it prints and keeps it.
    static pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string* input, std::string* first_line);

    static void Stop(pid_t pid);

    TempDir dir_;
    std::string why_;
    std::string address_;
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
};

// The keyring the tests of one program share, started by the first that asks for it and made
// the program's session bus from then on, since libsecret keeps its first connection.
GnomeKeyring& SharedKeyring();

// Points the program at another session bus (or at none, for nullopt) until the end of the
// scope. The keyring backend asks anew at each call, so its next call follows.
class ScopedSessionBus {
  public:
    explicit ScopedSessionBus(const std::optional<std::string>& address);
    ~ScopedSessionBus();
    ScopedSessionBus(const ScopedSessionBus&) = delete;
    ScopedSessionBus& operator=(const ScopedSessionBus&) = delete;

  private:
    std::optional<std::string> old_;
};

// A session bus address at which nothing listens.
const std::string& NoSessionBus();

// A desktop without a session bus at all: no address, no bus in XDG_RUNTIME_DIR, no X display
// to start one through. The environment prefix for a program run so.
std::vector<std::string> WithoutSessionBus();

namespace {
[[maybe_unused]] const bool no_desktop_keyring =
    ::setenv("DBUS_SESSION_BUS_ADDRESS", NoSessionBus().c_str(), 1) == 0;
}  // namespace

}  // namespace varnock::test
