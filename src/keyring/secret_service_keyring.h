#pragma once
// The desktop's keyring through the Secret Service API (libsecret over the D-Bus session bus):
// GNOME Keyring, KeePassXC, KWallet and others answer it. The passwords go to the default
// collection (the login keyring), under the schema "org.varnock.Varnock.FtpProfile" with the
// attributes "store" and "profile".
//
// Each call first asks the bus whether a Secret Service runs there or can be started by it,
// without starting one, so a desktop without a session bus or without a keyring gets its
// reason at once, never a wait. D-Bus carries only UTF-8 text: bytes of a store path or
// profile name that are not UTF-8 are written as %XX in the attributes (and "%" as %25).

#include <string>
#include <string_view>

#include "upload/profiles/keyring.h"

namespace varnock {

class SecretServiceKeyring final : public Keyring {
  public:
    std::string WhyUnavailable() override;
    bool HasDefaultCollection() override;
    void Store(const KeyringEntry& entry, const std::string& label,
               std::string_view password) override;
    bool Lookup(const KeyringEntry& entry, std::string& password) override;
    void Clear(const KeyringEntry& entry) override;
};

// The text D-Bus is given for a store path or profile name: UTF-8 as it is, any other byte
// and "%" as %XX, so that two different names never meet.
std::string KeyringAttributeText(std::string_view bytes);

}  // namespace varnock

// The module's entry, which DesktopKeyring looks up.
extern "C" varnock::Keyring* varnock_new_keyring();
