/*
 * Forwards each Keyring call to a backend made by a function found as a symbol of a loaded module.
 * The backend is created on first use and kept for later calls.
 */
#include "upload/profiles/desktop_keyring.h"

#include <stdexcept>

#include "base/module_loader.h"

extern "C" {
using NewKeyring = varnock::Keyring* (*)();
}

namespace varnock {

Keyring& DesktopKeyring::Backend() {
    if (!backend_) {
        try {
            const auto make = reinterpret_cast<NewKeyring>(
                BackendSymbol(BackendFolder(), "keyring.so", "varnock_new_keyring"));
            backend_.reset(make());
        } catch (const std::runtime_error& e) {
            // A failed load leaves backend_ empty, so the next call tries to load again. The
            // failure reaches callers as a KeyringError.
            throw KeyringError(e.what());
        }
    }
    return *backend_;
}

std::string DesktopKeyring::WhyUnavailable() {
    try {
        return Backend().WhyUnavailable();
    } catch (const KeyringError& e) {
        // The load failure itself becomes the reason, so callers learn why even when no backend
        // exists.
        return e.what();
    }
}

bool DesktopKeyring::HasDefaultCollection() {
    try {
        return Backend().HasDefaultCollection();
    } catch (const KeyringError&) {
        return false;
    }
}

void DesktopKeyring::Store(const KeyringEntry& entry, const std::string& label,
                           std::string_view password) {
    Backend().Store(entry, label, password);
}

bool DesktopKeyring::Lookup(const KeyringEntry& entry, std::string& password) {
    return Backend().Lookup(entry, password);
}

void DesktopKeyring::Clear(const KeyringEntry& entry) {
    Backend().Clear(entry);
}

}  // namespace varnock
