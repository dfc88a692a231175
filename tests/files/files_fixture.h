#pragma once
// What the file-job tests add to the shared fixtures: running varnock-cli through the shell,
// as another user when a refusal must be real.

#include <cstdlib>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace varnock::test {

using RunResult = ProcessResult;

// Runs a shell command line with stdin from the text given, capturing stdout and stderr.
inline RunResult RunShell(const std::string& command, const std::string& input = "") {
    return RunProcess({"/bin/sh", "-c", command}, input);
}

inline std::string CliPath() {
    return std::string(VARNOCK_BIN_DIR) + "/varnock-cli";
}

// Single-quoted for the shell.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// The prefix that runs a command as the unprivileged user "nobody", or "" when this
// machine cannot do that (then the caller skips).
inline std::string AsNobody() {
    if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true >/dev/null 2>&1") !=
        0) {
        return "";
    }
    return "setpriv --reuid=65534 --regid=65534 --clear-groups ";
}

}  // namespace varnock::test
