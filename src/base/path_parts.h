#pragma once
// The parts of a path. "/" is the only separator: "\" and ":" are ordinary characters of a
// name on Linux.

#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace varnock {

// The folder that holds path, without a trailing "/": "." for a bare name, "/" for an entry
// of the root. A job puts its temporary file there, beside the real one.
inline std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The folder of the running program, links resolved; "." when the system does not say.
inline std::string ExecutableFolder() {
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return ".";
    buffer.resize(static_cast<std::size_t>(n));
    return FolderOf(buffer);
}

// Index of the first character of the name: just after the last "/", or 0.
inline std::size_t NameStart(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// The name after the last "/" (the whole path when there is none).
inline std::string BareFileName(const std::string& path) {
    return path.substr(NameStart(path));
}

// Index of the extension's ".": the last "." after the last "/" (a name starting with "." is
// all extension), or npos when the name has none.
inline std::size_t ExtensionStart(std::string_view path) {
    const std::size_t last = path.find_last_of("./");
    if (last == std::string_view::npos || path[last] != '.') return std::string_view::npos;
    return last;
}

// From the extension's "." to the end, dot included; "" when there is none.
inline std::string_view ExtensionOf(std::string_view path) {
    const std::size_t dot = ExtensionStart(path);
    return dot == std::string_view::npos ? std::string_view{} : path.substr(dot);
}

}  // namespace varnock
