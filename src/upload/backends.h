#pragma once
// The parts that need large libraries, OpenSSL for TLS and libsecret with GLib's D-Bus for the
// keyring, are modules loaded on first use: most starts of the window need neither, and
// loading them would slow every start. They sit in lib/varnock beside the programs' bin
// folder, in the build tree as when installed.

#include <memory>
#include <string>
#include <string_view>

#include "upload/keyring.h"

namespace varnock {

// The folder of the modules, found from the running program's own path.
std::string BackendFolder();

// The address of `symbol` in the module file `name` of `folder`, which is loaded once per
// process and stays loaded. std::runtime_error with the loader's reason when it cannot be.
void* BackendSymbol(const std::string& folder, const char* name, const char* symbol);

// The desktop's keyring (the Secret Service), its module loaded with the first call. When the
// module cannot be loaded, that is the reason the keyring is unavailable.
class DesktopKeyring final : public Keyring {
  public:
    std::string WhyUnavailable() override;
    void Store(const KeyringEntry& entry, const std::string& label,
               std::string_view password) override;
    bool Lookup(const KeyringEntry& entry, std::string& password) override;
    void Clear(const KeyringEntry& entry) override;

  private:
    Keyring& Backend();  // KeyringError when the module cannot be loaded

    std::unique_ptr<Keyring> backend_;
};

}  // namespace varnock
