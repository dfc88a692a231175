#pragma once
// varnock-cli as a library: the whole tool behind one call, over streams the caller chooses,
// so that a test runs a command in its own process and reads what it printed.

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace varnock::cli {

// Where a run reads and writes. The flags say whether `in` and `err` are the process's own
// terminal: only then is a password typed without echo (and asked twice to encrypt), and only
// then is a progress bar drawn.
struct Io {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool in_is_terminal = false;
    bool err_is_terminal = false;
};

// std::cin, std::cout and std::cerr, each flag set when its descriptor (0 or 2) is a terminal.
Io ProcessIo();

// Runs one command line (args without the program's name) and returns the exit status:
// 0 done, 1 the job failed or stopped, 2 a wrong command line.
int RunCli(const std::vector<std::string>& args, const Io& io);

// The same over streams that are no terminal.
int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err);

}  // namespace varnock::cli
