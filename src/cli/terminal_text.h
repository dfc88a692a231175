#pragma once
// Text bound for a terminal, where a file name must not move the cursor, clear the screen or
// set the window's title: names quoted as GNU ls quotes them, messages with their control
// characters spelled out. Off a terminal everything goes out as it is.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnock::cli {

// name as it is when every character prints; otherwise the whole of it in bash's $'...'
// quoting, control characters, C1 controls and bytes that are no UTF-8 as escapes, so that
// pasting it into a shell gives the name back.
std::string QuoteName(std::string_view name);

// text with every control character but the line end (and every byte that is no UTF-8)
// written as a backslash and three octal digits.
std::string EscapeControls(std::string_view text);

// Help text with each line longer than width broken at spaces: an option's or a command's
// description goes on under itself (at its column), a usage line under its command, other
// lines under their own indent. A word longer than a line stays whole.
std::string WrapHelp(std::string_view text, std::size_t width);

// The width help is wrapped to: 80 columns, or $COLUMNS when it names fewer (40 at least).
std::size_t HelpWidth();

// The candidate nearest to word by edit distance (a swap of two neighbours counts once), or
// an empty string when none is close enough to be what was meant.
std::string NearestName(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace varnock::cli
