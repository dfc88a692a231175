#pragma once
// Texts of errors as the program shows them.

#include <string>
#include <string_view>

namespace varnock {

// The text of the default error box: a full stop is added when the last character sorts
// after "." (a letter or digit gets one; ".", "!", "," or a blank do not).
inline std::string WithFullStop(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}

// A file name as a message shows it: in quotes when it holds a blank or ends in punctuation,
// so that neither reads as part of the sentence ('notes.'; "it's."), as it is otherwise.
// With `always`, in quotes in any case: for a name that ends a message, whose full stop would
// read as part of it.
std::string QuotedName(std::string_view path, bool always = false);

// The platform's text for an errno value: "Disk full", "File access denied", "I/O error 5"...
std::string IoErrorText(int err);

}  // namespace varnock
