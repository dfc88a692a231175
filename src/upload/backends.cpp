/*
 * Loads helper modules at run time and hands out their entry points. BackendSymbol opens each
 * module file at most once, keeps its handle in a process-wide map guarded by a mutex, and looks
 * up a named symbol in it. MakeTlsContext and DesktopKeyring turn the loader's std::runtime_error
 * into TlsError or KeyringError. DesktopKeyring loads its backend on first use and forwards every
 * call to it.
 */
#include "upload/backends.h"

#include <dlfcn.h>
#include <map>
#include <mutex>
#include <stdexcept>

#include "files/path_parts.h"
#include "upload/ftp_error.h"
#include "upload/tls_link.h"

extern "C" {
using NewTlsContext = varnock::TlsContext* (*)(const char* host, const char* pinned);
using NewKeyring = varnock::Keyring* (*)();
}

namespace varnock {

std::string BackendFolder() {
    return ExecutableFolder() + "/" + VARNOCK_MODULE_DIR;
}

void* BackendSymbol(const std::string& folder, const char* name, const char* symbol) {
    static std::mutex lock;
    static std::map<std::string, void*> loaded;
    const std::lock_guard<std::mutex> guard(lock);
    const std::string file = folder + "/" + name;
    // A failed dlopen leaves a null handle under this key, so the next call tries to load the file
    // again.
    void*& handle = loaded[file];
    if (handle == nullptr) {
        // RTLD_LOCAL: its copies of our code and its libraries stay its own.
        handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw std::runtime_error(::dlerror());
    }
    ::dlerror();
    // The dlerror call just before clears any earlier message, so a message read after a null
    // result belongs to this lookup.
    void* address = ::dlsym(handle, symbol);
    if (address == nullptr) {
        const char* reason = ::dlerror();
        throw std::runtime_error(reason != nullptr ? reason : file + ": no " + symbol);
    }
    return address;
}

std::unique_ptr<TlsContext> MakeTlsContext(const std::string& host, const std::string& pinned) {
    NewTlsContext make = nullptr;
    try {
        make = reinterpret_cast<NewTlsContext>(
            BackendSymbol(BackendFolder(), "tls.so", "varnock_new_tls_context"));
    } catch (const std::runtime_error& e) {
        throw TlsError(e.what());
    }
    // Only the lookup's errors are translated; an exception from the module's entry itself passes
    // through unchanged.
    return std::unique_ptr<TlsContext>(make(host.c_str(), pinned.c_str()));
}

Keyring& DesktopKeyring::Backend() {
    if (!backend_) {
        try {
            const auto make = reinterpret_cast<NewKeyring>(
                BackendSymbol(BackendFolder(), "keyring.so", "varnock_new_keyring"));
            // If make throws std::runtime_error, backend_ stays empty, and the next call tries
            // loading again.
            backend_.reset(make());
        } catch (const std::runtime_error& e) {
            throw KeyringError(e.what());
        }
    }
    return *backend_;
}

std::string DesktopKeyring::WhyUnavailable() {
    try {
        return Backend().WhyUnavailable();
    } catch (const KeyringError& e) {
        // A module that cannot be loaded is reported here as the reason, never thrown.
        return e.what();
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
