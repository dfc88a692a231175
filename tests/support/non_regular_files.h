#pragma once
// Test helper: the special files a job must never read or write as data, made in a test's
// own folder so that no real device is at risk.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace varnock::test {

struct SpecialFile {
    std::string kind;  // "FIFO" or "device"
    std::string path;
};

// A FIFO and, where this process may make one, a character device like /dev/zero (1,5) in
// folder. `why_not` says why the device is missing (it needs root).
inline std::vector<SpecialFile> MakeSpecialFiles(const std::string& folder, std::string& why_not) {
    std::vector<SpecialFile> made;
    const std::string fifo = folder + "/fifo";
    if (mkfifo(fifo.c_str(), 0666) == 0) made.push_back({"FIFO", fifo});
    const std::string zero = folder + "/zero";
    if (mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) {
        made.push_back({"device", zero});
    } else {
        why_not = "cannot make a character device (1,5): " + std::string(std::strerror(errno));
    }
    return made;
}

}  // namespace varnock::test
