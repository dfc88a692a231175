#pragma once

#include <istream>
#include <ostream>

namespace varnock::cli {

// Where a run reads and writes. The flags say whether each stream is the process's own
// terminal: only then is a password typed without echo (and asked twice to encrypt), a
// progress bar drawn, and a file name quoted.
struct Io {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool in_is_terminal = false;
    bool err_is_terminal = false;
    bool out_is_terminal = false;
};

}  // namespace varnock::cli
