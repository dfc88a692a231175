#pragma once
// The programs the tests run: varnock-cli as built, and the prefix that runs a program as the
// unprivileged user "nobody", for refusals that permission bits make (they do not stop root).

#include <unistd.h>

#include <string>
#include <vector>

namespace varnock::test {

#ifdef VARNOCK_CLI
inline std::string CliPath() {
    return VARNOCK_CLI;
}
#endif

// Why this test run cannot run a program as nobody, or "" when it can.
inline std::string WhyNotAsNobody() {
    if (::geteuid() != 0) return "running as another user needs root";
    if (::access("/usr/bin/setpriv", X_OK) != 0) return "setpriv is missing";
    return "";
}

// argv run as nobody, without supplementary groups.
inline std::vector<std::string> AsNobody(const std::vector<std::string>& argv) {
    std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                    "--clear-groups"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

// The same as the start of a shell command line.
inline std::string AsNobodyShellPrefix() {
    std::string prefix;
    for (const std::string& word : AsNobody({})) prefix += word + " ";
    return prefix;
}

}  // namespace varnock::test
