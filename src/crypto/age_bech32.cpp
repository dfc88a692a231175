/*
 * Encodes and decodes Bech32 strings. Both directions build the same checksum input: the expanded
 * prefix, the 5-bit data values, then six checksum values, all run through PolyMod. Encoding
 * appends six zeros and XORs the result with 1 to get the checksum. Decoding accepts a string only
 * when the whole run yields 1 and the groups repack into whole bytes.
 */
#include "crypto/age_bech32.h"

#include <stdexcept>

namespace varnock::age {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::size_t kChecksumSize = 6;

std::uint32_t PolyMod(const std::vector<std::uint8_t>& values) {
    constexpr std::uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    std::uint32_t chk = 1;
    for (std::uint8_t v : values) {
        // The five bits about to shift out of the 30-bit state choose which generator values are
        // folded back in.
        const std::uint32_t top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ v;
        for (int i = 0; i < 5; ++i) {
            if ((top >> i) & 1) chk ^= kGen[i];
        }
    }
    return chk;
}

// The hrp's high bits, a zero, then its low bits: the start of every checksum's input.
std::vector<std::uint8_t> ExpandHrp(std::string_view hrp) {
    std::vector<std::uint8_t> out;
    out.reserve(hrp.size() * 2 + 1);
    for (char c : hrp) out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
    out.push_back(0);
    for (char c : hrp) out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 31));
    return out;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string Bech32Encode(std::string_view hrp, std::span<const std::uint8_t> data) {
    if (hrp.empty()) throw std::invalid_argument("bech32: empty prefix");
    std::string lower;
    lower.reserve(hrp.size());
    for (char c : hrp) {
        if (c < 33 || c > 126) throw std::invalid_argument("bech32: bad character in prefix");
        lower.push_back(Lower(c));
    }

    std::vector<std::uint8_t> groups;
    groups.reserve((data.size() * 8 + 4) / 5);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint8_t b : data) {
        // At most 4 bits are left over between bytes, so 12 bits hold them plus the new byte.
        acc = ((acc << 8) | b) & 0xfff;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            groups.push_back(static_cast<std::uint8_t>((acc >> bits) & 31));
        }
    }
    // Leftover bits are padded with zeros on the right: the single byte 0xff gives groups 31 and
    // 28 (11100).
    if (bits > 0) groups.push_back(static_cast<std::uint8_t>((acc << (5 - bits)) & 31));

    std::vector<std::uint8_t> values = ExpandHrp(lower);
    values.insert(values.end(), groups.begin(), groups.end());
    values.insert(values.end(), kChecksumSize, 0);
    const std::uint32_t mod = PolyMod(values) ^ 1;

    std::string out = lower;
    out.reserve(lower.size() + 1 + groups.size() + kChecksumSize);
    out.push_back('1');
    for (std::uint8_t g : groups) out.push_back(kCharset[g]);
    for (std::size_t i = 0; i < kChecksumSize; ++i)
        out.push_back(kCharset[(mod >> (5 * (kChecksumSize - 1 - i))) & 31]);
    return out;
}

std::optional<Bech32Data> Bech32Decode(std::string_view text) {
    bool lower = false, upper = false;
    for (char c : text) {
        // Anything outside printable ASCII rejects the string, and a mix of cases is rejected
        // below.
        if (c < 33 || c > 126) return std::nullopt;
        if (c >= 'a' && c <= 'z') lower = true;
        if (c >= 'A' && c <= 'Z') upper = true;
    }
    if (lower && upper) return std::nullopt;

    // The last '1' is the separator, since the prefix may itself hold a '1'; an empty prefix or
    // fewer than six characters after the separator is rejected.
    const std::size_t sep = text.rfind('1');
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    if (text.size() - sep - 1 < kChecksumSize) return std::nullopt;

    Bech32Data result;
    result.hrp.reserve(sep);
    for (char c : text.substr(0, sep)) result.hrp.push_back(Lower(c));

    std::vector<std::uint8_t> values = ExpandHrp(result.hrp);
    const std::size_t first = values.size();
    for (char c : text.substr(sep + 1)) {
        const std::size_t v = kCharset.find(Lower(c));
        if (v == std::string_view::npos) return std::nullopt;
        values.push_back(static_cast<std::uint8_t>(v));
    }
    // The checksum covers prefix and data together and is checked before any unpacking.
    if (PolyMod(values) != 1) return std::nullopt;

    std::uint32_t acc = 0;
    int bits = 0;
    result.data.reserve((values.size() - first - kChecksumSize) * 5 / 8);
    // The loop stops before the six checksum values. Groups 31 and 28 give 10 bits: one byte 0xff
    // and 2 zero bits left over, which the check below accepts.
    for (std::size_t i = first; i + kChecksumSize < values.size(); ++i) {
        // At most 7 bits remain between groups, plus 5 new ones, so 12 bits suffice.
        acc = ((acc << 5) | values[i]) & 0xfff;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            result.data.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    // Whole bytes only: a whole group of padding, or padding that is not zero, would be a
    // second spelling of the same bytes.
    if (bits >= 5 || (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return result;
}

}  // namespace varnock::age
