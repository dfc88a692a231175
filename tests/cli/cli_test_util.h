#pragma once
// Running varnock-cli in a test: in this process through RunCli, or as the real program when
// the case needs a process of its own.

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/secret_service.h"  // no test reaches the keyring of whoever runs them
#include "support/temp_dir.h"

namespace varnock::test {

// One command line run in this process, with the input given; no terminal involved.
inline ProcessResult RunCliInProcess(const std::vector<std::string>& args,
                                     const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    ProcessResult result;
    result.status = cli::RunCli(args, in, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// Runs a shell command line with stdin from the text given, capturing stdout and stderr.
inline ProcessResult RunShell(const std::string& command, const std::string& input = "") {
    return RunProcess({"/bin/sh", "-c", command}, input);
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

}  // namespace varnock::test
