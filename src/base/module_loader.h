#pragma once
// The parts that need large libraries, OpenSSL for TLS and libsecret with GLib's D-Bus for the
// keyring, are modules loaded on first use: most starts of the window need neither, and
// loading them would slow every start. They sit in lib/varnock beside the programs' bin
// folder, in the build tree as when installed.

#include <string>

namespace varnock {

// The folder of the modules, found from the running program's own path.
std::string BackendFolder();

// The address of `symbol` in the module file `name` of `folder`, which is loaded once per
// process and stays loaded. std::runtime_error with the loader's reason when it cannot be.
void* BackendSymbol(const std::string& folder, const char* name, const char* symbol);

}  // namespace varnock
