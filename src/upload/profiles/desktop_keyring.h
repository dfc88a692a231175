#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "upload/profiles/keyring.h"

namespace varnock {

// The desktop's keyring (the Secret Service), its module loaded with the first call. When the
// module cannot be loaded, that is the reason the keyring is unavailable.
class DesktopKeyring final : public Keyring {
  public:
    std::string WhyUnavailable() override;
    bool HasDefaultCollection() override;
    void Store(const KeyringEntry& entry, const std::string& label,
               std::string_view password) override;
    bool Lookup(const KeyringEntry& entry, std::string& password) override;
    void Clear(const KeyringEntry& entry) override;

  private:
    Keyring& Backend();  // KeyringError when the module cannot be loaded

    std::unique_ptr<Keyring> backend_;
};

}  // namespace varnock
