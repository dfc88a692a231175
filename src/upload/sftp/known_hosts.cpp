/*
 * Checks a server's host key against the text of an OpenSSH known_hosts file and formats or parses
 * SHA256 fingerprints. CheckKnownHosts and KnownHostKeyTypes each walk the text one line at a
 * time. For each line, Fields splits it on blanks, BlobType reads the key type out of a decoded
 * blob, and HostsMatch tests the host field against the lookup name from KnownHostsName. The host
 * field is tested either as a hashed "|1|" entry through the caller's HMAC or as a comma-separated
 * glob list. No state is shared between calls; the HMAC callback is the only outside dependency.
 */
#include "upload/sftp/known_hosts.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "base/base64.h"

namespace varnock {

namespace {

constexpr std::size_t kSha1Size = 20;

// The key type a blob starts with (an SSH string), or "" when the blob is too short for it.
std::string_view BlobType(std::string_view blob) {
    if (blob.size() < 4) return {};
    // The first four bytes are a big-endian length: 00 00 00 0b followed by "ssh-ed25519" yields
    // that 11-byte type.
    const std::size_t size = static_cast<std::size_t>(static_cast<unsigned char>(blob[0])) << 24 |
                             static_cast<std::size_t>(static_cast<unsigned char>(blob[1])) << 16 |
                             static_cast<std::size_t>(static_cast<unsigned char>(blob[2])) << 8 |
                             static_cast<std::size_t>(static_cast<unsigned char>(blob[3]));
    // Comparing against size - 4 rather than adding 4 to size keeps a huge length from wrapping
    // around.
    if (size > blob.size() - 4) return {};
    return blob.substr(4, size);
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// '*' any run of characters, '?' any one; the usual single backtrack keeps it linear in the
// pattern's stars rather than exponential.
bool GlobMatch(std::string_view pattern, std::string_view name) {
    // star remembers the last '*' seen and resume the name position it was tried from, so a
    // mismatch retries with that star eating one more character.
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// A comma-separated list of patterns: one that matches applies the line, a negated one that
// matches keeps the line from applying whatever else matches. name is in lower case.
bool PatternsMatch(std::string_view patterns, std::string_view name) {
    bool matched = false;
    while (true) {
        const std::size_t comma = patterns.find(',');
        std::string_view one = patterns.substr(0, comma);
        const bool negated = !one.empty() && one.front() == '!';
        if (negated) one.remove_prefix(1);
        // The pattern is lowered here because name arrives already lowered, making the match
        // case-insensitive.
        if (GlobMatch(ToLowerAscii(std::string(one)), name)) {
            if (negated) return false;
            matched = true;
        }
        if (comma == std::string_view::npos) return matched;
        patterns.remove_prefix(comma + 1);
    }
}

// "|1|salt|hash": the one name whose HMAC-SHA1 under salt is hash. Another form (or no way to
// hash) applies to no name.
bool HashedMatch(std::string_view field, std::string_view name, const HmacSha1& hmac) {
    constexpr std::string_view kMagic = "|1|";
    if (!hmac || !field.starts_with(kMagic)) return false;
    field.remove_prefix(kMagic.size());
    const std::size_t bar = field.find('|');
    if (bar == std::string_view::npos) return false;
    const auto salt = Base64Decode(field.substr(0, bar));
    const auto hash = Base64Decode(field.substr(bar + 1));
    // Both salt and hash must decode to exactly 20 bytes; anything else is treated as no match
    // rather than an error.
    if (!salt || !hash || salt->size() != kSha1Size || hash->size() != kSha1Size) return false;
    const std::array<std::uint8_t, 20> mac = hmac(*salt, name);
    return std::memcmp(mac.data(), hash->data(), kSha1Size) == 0;
}

bool HostsMatch(std::string_view hosts, std::string_view name, const HmacSha1& hmac) {
    if (!hosts.empty() && hosts.front() == '|') return HashedMatch(hosts, name, hmac);
    return PatternsMatch(hosts, name);
}

}  // namespace

std::string KnownHostsName(const std::string& host, int port) {
    const std::string lower = ToLowerAscii(host);
    // For example, "Build" on port 2222 becomes "[build]:2222", while on port 22 it is just
    // "build".
    if (port == 22) return lower;
    return "[" + lower + "]:" + std::to_string(port);
}

KnownHostsVerdict CheckKnownHosts(std::string_view file_text, const std::string& host, int port,
                                  std::string_view key_blob, const HmacSha1& hmac) {
    const std::string_view server_type = BlobType(key_blob);
    // A blob without a readable type can match nothing, so the result stays kUnknown.
    if (server_type.empty()) return {};
    const std::string name = KnownHostsName(host, port);
    KnownHostsVerdict known, changed;
    int number = 0;
    while (!file_text.empty()) {
        const std::size_t end = file_text.find('\n');
        const std::string_view line = TrimBlanks(file_text.substr(0, end));
        // Without a final newline, the last line takes the rest of the text and the loop ends.
        file_text.remove_prefix(end == std::string_view::npos ? file_text.size() : end + 1);
        // The counter is incremented before blank and comment lines are skipped, so number stays
        // the real 1-based line of the file.
        ++number;
        if (line.empty() || line.front() == '#') continue;
        std::vector<std::string_view> fields = Fields(line);
        bool revoked = false;
        if (fields.front().front() == '@') {
            // Certificates are not taken, so a CA's line vouches for nothing here.
            if (fields.front() != "@revoked") continue;
            revoked = true;
            fields.erase(fields.begin());
        }
        if (fields.size() < 3) continue;
        const std::string_view hosts = fields[0], type = fields[1];
        const auto blob = Base64Decode(fields[2]);
        // A line whose blob declares a different type than its type field is skipped as
        // unreadable.
        if (!blob || BlobType(*blob) != type) continue;
        const bool same_key = *blob == key_blob;
        // A revoked key is refused for every host: its private half is out.
        if (revoked) {
            // Revocation is checked before the key type and host name, and ends the search at
            // once.
            if (same_key) return {HostKeyMatch::kRevoked, number};
            continue;
        }
        if (type != server_type) continue;
        // Only the first line of each kind is kept, and this runs before HostsMatch so no HMAC is
        // spent on lines that could not change the verdict.
        if (same_key ? known.line != 0 : changed.line != 0) continue;
        if (!HostsMatch(hosts, name, hmac)) continue;
        (same_key ? known : changed) = {same_key ? HostKeyMatch::kKnown : HostKeyMatch::kChanged,
                                        number};
    }
    // A matching key wins even when a line with a changed key came earlier in the file.
    if (known.line != 0) return known;
    if (changed.line != 0) return changed;
    return {};
}

std::vector<std::string> KnownHostKeyTypes(std::string_view file_text, const std::string& host,
                                           int port, const HmacSha1& hmac) {
    const std::string name = KnownHostsName(host, port);
    std::vector<std::string> types;
    while (!file_text.empty()) {
        const std::size_t end = file_text.find('\n');
        const std::string_view line = TrimBlanks(file_text.substr(0, end));
        file_text.remove_prefix(end == std::string_view::npos ? file_text.size() : end + 1);
        // Both @revoked and other @ lines are skipped here, so they contribute no types.
        if (line.empty() || line.front() == '#' || line.front() == '@') continue;
        const std::vector<std::string_view> fields = Fields(line);
        if (fields.size() < 3 || !HostsMatch(fields[0], name, hmac)) continue;
        // Types are kept distinct and in the order they first appear in the file.
        if (std::find(types.begin(), types.end(), fields[1]) == types.end())
            types.emplace_back(fields[1]);
    }
    return types;
}

std::string Sha256FingerprintText(const std::array<std::uint8_t, 32>& digest) {
    std::string text =
        Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA256:" + text;
}

std::optional<std::string> ParseSha256Fingerprint(std::string_view text) {
    constexpr std::string_view kPrefix = "SHA256:";
    text = TrimBlanks(text);
    if (!text.starts_with(kPrefix)) return std::nullopt;
    const std::string_view digits = text.substr(kPrefix.size());
    // 32 bytes are 43 digits and one '=' of padding, which ssh-keygen leaves off.
    if (digits.size() != 43) return std::nullopt;
    // The padding is put back before decoding, so only text that decodes to 32 bytes is accepted.
    const auto digest = Base64Decode(std::string(digits) + "=");
    if (!digest || digest->size() != 32) return std::nullopt;
    // The trimmed input is returned as given, prefix included, not a re-encoding of the digest.
    return std::string(text);
}

}  // namespace varnock
