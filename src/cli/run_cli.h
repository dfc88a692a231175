#pragma once
// varnock-cli as a library: the whole tool behind one call, over streams the caller chooses,
// so that a test runs a command in its own process and reads what it printed.

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "cli/io.h"

namespace varnock::cli {

// std::cin, std::cout and std::cerr, each flag set when its descriptor is a terminal.
Io ProcessIo();

// Runs one command line (args without the program's name) and returns the exit status:
// 0 done, 1 the job failed or stopped, 2 a wrong command line, 128 + n when signal n stopped
// the job (the program then ends by that signal, as the shell expects).
int RunCli(const std::vector<std::string>& args, const Io& io);

// The same over streams that are no terminal.
int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err);

}  // namespace varnock::cli
