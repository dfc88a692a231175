#pragma once
// Standard base64 (RFC 4648 alphabet, with padding), as known_hosts files and key blobs
// write it.

#include <optional>
#include <string>
#include <string_view>

namespace varnock {

std::string Base64Encode(std::string_view bytes);

// Only the one text Base64Encode makes of some bytes: a length not a multiple of four, a
// character outside the alphabet, padding anywhere but at the end or unused bits that are not
// zero give std::nullopt, so two texts never stand for the same bytes.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace varnock
