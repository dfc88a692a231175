#pragma once
// A file's access and modification times, read and set to the nanosecond.

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

namespace varnock::test {

struct Times {
    timespec access{};
    timespec write{};
};

// Zero times when the file cannot be looked at.
inline Times TimesOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_atim, st.st_mtim};
}

// Old, distinct whole seconds by default, so every change shows. False when it fails.
inline bool SetTimes(const std::string& path, std::time_t access = 1000000000,
                     std::time_t write = 1100000000) {
    const timespec t[2] = {{access, 0}, {write, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), t, 0) == 0;
}

}  // namespace varnock::test
