#pragma once

#include <string>

namespace varnock {

// The text of the default error box: a full stop is added when the last character sorts
// after "." (a letter or digit gets one; ".", "!", "," or a blank do not).
inline std::string WithFullStop(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}

}  // namespace varnock
