/*
 * Loads backend modules with dlopen and looks up their symbols. Each opened handle is kept in a
 * process-wide map under a mutex, so each file is opened once.
 */
#include "base/module_loader.h"

#include <dlfcn.h>
#include <map>
#include <mutex>
#include <stdexcept>

#include "base/path_parts.h"

namespace varnock {

std::string BackendFolder() {
    return ExecutableFolder() + "/" + VARNOCK_MODULE_DIR;
}

void* BackendSymbol(const std::string& folder, const char* name, const char* symbol) {
    static std::mutex lock;
    static std::map<std::string, void*> loaded;
    const std::lock_guard<std::mutex> guard(lock);
    const std::string file = folder + "/" + name;
    // A failed dlopen leaves a null entry, so a later call tries again.
    void*& handle = loaded[file];
    if (handle == nullptr) {
        // RTLD_LOCAL: its copies of our code and its libraries stay its own.
        handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw std::runtime_error(::dlerror());
    }
    ::dlerror();
    void* address = ::dlsym(handle, symbol);
    if (address == nullptr) {
        const char* reason = ::dlerror();
        throw std::runtime_error(reason != nullptr ? reason : file + ": no " + symbol);
    }
    return address;
}

}  // namespace varnock
