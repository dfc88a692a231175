#pragma once
// The folder part of a path, where a job puts its temporary file beside the real one.

#include <string>

namespace varnock {

// The folder that holds path, without a trailing "/": "." for a bare name, "/" for an entry
// of the root. "/" is the only separator.
inline std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace varnock
