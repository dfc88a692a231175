/*
 * Looks up the TLS module's factory function by name and wraps the context it returns, turning a
 * load failure into TlsError.
 */
#include "upload/ftp/tls_link.h"

#include <stdexcept>

#include "base/module_loader.h"
#include "upload/ftp/ftp_error.h"

extern "C" {
using NewTlsContext = varnock::TlsContext* (*)(const char* host, const char* pinned);
}

namespace varnock {

std::unique_ptr<TlsContext> MakeTlsContext(const std::string& host, const std::string& pinned) {
    NewTlsContext make = nullptr;
    try {
        make = reinterpret_cast<NewTlsContext>(
            BackendSymbol(BackendFolder(), "tls.so", "varnock_new_tls_context"));
    } catch (const std::runtime_error& e) {
        // The message becomes "TLS failure: <loader's text>".
        throw TlsError(e.what());
    }
    // The unique_ptr owns the returned context and deletes it through TlsContext's virtual
    // destructor.
    return std::unique_ptr<TlsContext>(make(host.c_str(), pinned.c_str()));
}

}  // namespace varnock
