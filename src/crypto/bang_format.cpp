// The names of ".!!!" files.

#include "crypto/bang_format.h"

#include "base/path_parts.h"

namespace varnock {

std::string StripTrailing(std::string_view text, char c) {
    // last is npos when text is empty or only c, giving ""; otherwise the prefix through last is
    // kept.
    const auto last = text.find_last_not_of(c);
    return std::string(last == std::string_view::npos ? std::string_view{}
                                                      : text.substr(0, last + 1));
}

bool IsEncryptedName(std::string_view path) {
    return ExtensionOf(path) == kEncryptedSuffix;
}

std::string DecryptedName(std::string_view path) {
    // "x..!!!" becomes "x.." and then "x": every trailing '.' is dropped, not just one.
    return StripTrailing(StripTrailing(path, '!'), '.');
}

}  // namespace varnock
