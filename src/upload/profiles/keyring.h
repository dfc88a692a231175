#pragma once
// The desktop keyring, where a profile's password may be kept instead of ftpsettings.ini. The
// profile store and the upload job talk to it through this interface only; the Secret Service
// backend (src/keyring) brings D-Bus and GLib, so this folder stays plain C++.

#include <stdexcept>
#include <string>
#include <string_view>

namespace varnock {

// The key of one password: the store file (absolute, links resolved) and the profile's
// section name in lower case, since the file matches section names without regard to case.
// Two stores never share an entry.
struct KeyringEntry {
    std::string store;
    std::string profile;
};

// The keyring did not do what it was asked: it is locked, absent or refused. what() is the
// reason, short and in lower case, to follow a colon.
class KeyringError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Keyring {
  public:
    virtual ~Keyring() = default;

    // "" when a keyring answers now; otherwise the reason it does not. Starts nothing.
    virtual std::string WhyUnavailable() = 0;
    // Whether the collection Store keeps passwords in exists now, so that a Store would not
    // fail for want of it. Starts nothing: a keyring that is not running gives false.
    virtual bool HasDefaultCollection() = 0;
    // Keeps password under entry, replacing what is there; label is what a keyring manager
    // shows for it.
    virtual void Store(const KeyringEntry& entry, const std::string& label,
                       std::string_view password) = 0;
    // Puts the password kept under entry into password; false when there is none. The caller
    // wipes it.
    virtual bool Lookup(const KeyringEntry& entry, std::string& password) = 0;
    // Removes the entry; none there is no error.
    virtual void Clear(const KeyringEntry& entry) = 0;
};

}  // namespace varnock
