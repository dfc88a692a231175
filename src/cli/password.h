#pragma once

#include <string>

#include "cli/io.h"

namespace varnock::cli {

// The password from --password-file FILE or, without it, from the first line of the input;
// the line end is not part of it. On a terminal it is typed without echo, after a prompt on
// the error stream, and asked twice when `confirm`. Throws std::runtime_error when no line
// can be read (an empty file, end of input, a read error) or the two differ.
std::string ReadPassword(const Io& io, const std::string& password_file, bool confirm = false);

// The passphrase of an SSH key file: typed without echo after "Passphrase for <file>: " on a
// terminal, else the first line of the input; std::runtime_error when none can be read.
std::string ReadPassphrase(const Io& io, const std::string& key_file);

}  // namespace varnock::cli
