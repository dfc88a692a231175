/*
 * Converts bytes to padded base64 text and back. Encoding packs each three bytes into 24 bits and
 * writes four 6-bit digits, padding a short final group with '='. Decoding rebuilds the 24 bits of
 * each four-character group through ValueOf, and gives nothing for text of the wrong length,
 * characters outside the alphabet or nonzero leftover bits.
 */
#include "base/base64.h"

#include <cstdint>

namespace varnock {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet. Anything else gives -1, '=' included, so padding found where a digit
// is expected fails the decode.
int ValueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Example: bytes 0x4D 0x61 0x6E give v = 0x4D616E, whose 6-bit digits 19, 22, 5, 46 give
        // "TWFu".
        const std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                                static_cast<std::uint8_t>(bytes[i + 2]);
        text += kAlphabet[v >> 18];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
    // One leftover byte gives two digits and "==", two leftover bytes give three digits and "=".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        text += kAlphabet[v >> 18];
        text += kAlphabet[(v >> 12) & 63];
        text += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    // Padding is read only from the last two characters. Empty text skips this and decodes to no
    // bytes.
    if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t digits = last ? 4 - pad : 4;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int d = 0;
            if (k < digits) {
                d = ValueOf(text[i + k]);
                if (d < 0) return std::nullopt;
            }
            v = v << 6 | static_cast<std::uint32_t>(d);
        }
        // The bits past the last whole byte must be zero, or a second text would decode
        // to the same bytes.
        if (digits == 3 && (v & 0xff) != 0) return std::nullopt;
        if (digits == 2 && (v & 0xffff) != 0) return std::nullopt;
        bytes += static_cast<char>(v >> 16);
        if (digits >= 3) bytes += static_cast<char>((v >> 8) & 0xff);
        if (digits == 4) bytes += static_cast<char>(v & 0xff);
    }
    return bytes;
}

}  // namespace varnock
