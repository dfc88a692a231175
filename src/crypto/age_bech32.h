#pragma once
// Bech32 (BIP 173, checksum constant 1) as the age format writes its keys: no length limit,
// and the caller uppercases a secret key itself.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnock::age {

// The hrp (printable ASCII 33..126, not empty; written lowercase), "1", data in 5-bit groups
// with the last one zero-padded, then the checksum. std::invalid_argument on a bad hrp.
std::string Bech32Encode(std::string_view hrp, std::span<const std::uint8_t> data);

struct Bech32Data {
    std::string hrp;  // lowercase
    std::vector<std::uint8_t> data;
};

// All-lowercase or all-uppercase text; nullopt when it is not Bech32 or its groups do not make
// whole bytes (more than 4 padding bits, or padding bits that are not zero).
std::optional<Bech32Data> Bech32Decode(std::string_view text);

}  // namespace varnock::age
