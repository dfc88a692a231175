#pragma once
// What the window's program answers without opening a window: --help and --version. They are
// looked at before Qt starts, so they work without a display.

#include <optional>
#include <ostream>

namespace varnock {

// The exit status when the arguments ask for --help (or -h) or --version, after printing the
// answer to out; nothing when the window is to open. Every other argument is left to Qt
// (-platform NAME and the like) or ignored.
std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::ostream& out);

}  // namespace varnock
