/*
 * Parses and writes the age header's text, and derives the header MAC key and the payload key from
 * the file key. ReadHeader reads lines from a LineSource, and each stanza's arguments and base64
 * body go into a Header. Meanwhile it collects in mac_text exactly the bytes HeaderMac covers.
 * HeaderText writes the same layout.
 */
#include "crypto/age_header.h"

#include <string.h>  // explicit_bzero

#include <array>

namespace varnock::age {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kBodyColumns = 64;
constexpr std::size_t kMacText = 43;  // 32 bytes without padding

// Every byte starts at -1, and only the 64 alphabet characters get their index, so '=' padding and
// any other character fail to decode.
constexpr std::array<std::int8_t, 256> DecodeTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr std::array<std::int8_t, 256> kDecode = DecodeTable();

[[noreturn]] void Bad(std::string_view text = "The file's header is damaged") {
    throw AgeError(Failure::kHeader, text);
}

// An argument is non-empty and only printable ASCII without space (33 to 126).
bool IsArgument(std::string_view arg) {
    if (arg.empty()) return false;
    for (const char c : arg)
        if (c < 33 || c > 126) return false;
    return true;
}

// Splits on single spaces; a doubled, leading or trailing space gives an empty piece, which is a
// damaged header, so a result always holds at least one argument.
std::vector<std::string> SplitArguments(std::string_view text) {
    std::vector<std::string> args;
    std::size_t from = 0;
    for (;;) {
        const std::size_t space = text.find(' ', from);
        const std::string_view arg = text.substr(from, space - from);
        if (!IsArgument(arg)) Bad();
        args.emplace_back(arg);
        if (space == std::string_view::npos) return args;
        from = space + 1;
    }
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> data) {
    std::string out;
    // 4n/3 characters rounded up, e.g. 2 bytes give 3 and 32 bytes give 43.
    out.reserve((data.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t left = data.size() - i; left > 0) {
        const std::uint32_t v = data[i] << 16 | (left == 2 ? data[i + 1] << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        if (left == 2) out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
    // One character past a group of four holds only 6 bits, never a whole byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = kDecode[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // Each full byte comes off the top of acc. With "AB" the 12 bits give one byte and leave
        // 0001, which the check below refuses.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    // Bits left over must be zero, or two texts would give the same bytes.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

Header ReadHeader(LineSource& in) {
    Header header;
    std::string line;
    // Each line is capped by what mac_text leaves of kMaxHeaderSize, so the whole header stays
    // under the cap; input ending before "---" is a damaged header.
    auto next = [&] {
        if (header.mac_text.size() >= kMaxHeaderSize ||
            !in.Line(line, kMaxHeaderSize - header.mac_text.size()))
            Bad();
    };
    if (!in.Line(line, 64)) Bad("Not an age file");
    if (line != kVersionLine) {
        if (line.starts_with("age-encryption.org/")) Bad("Unsupported version of the age format");
        Bad("Not an age file");
    }
    header.mac_text = line + '\n';
    for (;;) {
        next();
        if (line.starts_with("---")) break;
        if (!line.starts_with("-> ")) Bad();
        Stanza stanza;
        stanza.args = SplitArguments(std::string_view(line).substr(3));
        header.mac_text += line + '\n';
        std::string body;
        // Body lines are 64 columns until a shorter one, possibly empty, ends the body.
        for (;;) {
            next();
            if (line.size() > kBodyColumns) Bad();
            body += line;
            header.mac_text += line + '\n';
            if (line.size() < kBodyColumns) break;
        }
        auto bytes = Base64Decode(body);
        if (!bytes) Bad();
        stanza.body = std::move(*bytes);
        header.stanzas.push_back(std::move(stanza));
    }
    // "---", a space and 43 characters that must decode to kMacSize bytes.
    if (line.size() != 4 + kMacText || line[3] != ' ') Bad();
    const auto mac = Base64Decode(std::string_view(line).substr(4));
    if (!mac || mac->size() != kMacSize) Bad();
    std::copy(mac->begin(), mac->end(), header.mac);
    header.mac_text += "---";
    return header;
}

std::string HeaderText(const std::vector<Stanza>& stanzas) {
    std::string text(kVersionLine);
    text += '\n';
    for (const Stanza& stanza : stanzas) {
        text += "->";
        for (const std::string& arg : stanza.args) {
            text += ' ';
            text += arg;
        }
        text += '\n';
        const std::string body = Base64Encode(stanza.body);
        // The last line is shorter than a full one, so a body of whole lines ends with "".
        for (std::size_t at = 0;; at += kBodyColumns) {
            text.append(body, at, kBodyColumns);
            text += '\n';
            if (body.size() - at < kBodyColumns) break;
        }
    }
    text += "---";
    return text;
}

void HeaderMac(const Primitives& p, std::span<const std::uint8_t> file_key,
               std::string_view mac_text, std::uint8_t* mac) {
    std::uint8_t key[32];
    // HKDF with no salt and the info "header" makes the HMAC key, which is wiped after use.
    p.Hkdf(file_key, {}, "header", key);
    p.Hmac(key, {reinterpret_cast<const std::uint8_t*>(mac_text.data()), mac_text.size()}, mac);
    explicit_bzero(key, sizeof key);
}

void PayloadKey(const Primitives& p, std::span<const std::uint8_t> file_key,
                std::span<const std::uint8_t> nonce, std::uint8_t* key) {
    // Salted with the payload nonce instead.
    p.Hkdf(file_key, nonce, "payload", {key, kKeySize});
}

}  // namespace varnock::age
