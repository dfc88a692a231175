#pragma once
// The server's host key against the user's OpenSSH known_hosts file (plain and hashed names,
// [host]:port, patterns, @revoked), and the SHA256 fingerprints a key may be pinned by instead.
// Hashing is the SSH module's: this code only reads the file's text.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnock {

// HMAC-SHA1 of text under key: hashed known_hosts names are
// |1|base64(salt)|base64(HMAC-SHA1(salt, name)). The SSH module supplies it.
using HmacSha1 =
    std::function<std::array<std::uint8_t, 20>(std::string_view key, std::string_view text)>;

enum class HostKeyMatch { kKnown, kUnknown, kChanged, kRevoked };

struct KnownHostsVerdict {
    HostKeyMatch match = HostKeyMatch::kUnknown;
    int line = 0;  // kChanged / kRevoked / kKnown: the 1-based line that decided
};

// The name OpenSSH looks a server up by, in lower case: "host" for port 22, else
// "[host]:port" ("[::1]:2222" for an IPv6 literal).
std::string KnownHostsName(const std::string& host, int port);

// key_blob: the server's public key blob as sent in SSH (string type, then the key's fields).
// file_text: the known_hosts file's content; lines it cannot read are skipped. A revoked key is
// refused whatever host its line names; a line with the key (type and blob) makes it known;
// else a line with another key of its type makes it changed; else it is unknown.
KnownHostsVerdict CheckKnownHosts(std::string_view file_text, const std::string& host, int port,
                                  std::string_view key_blob, const HmacSha1& hmac);

// "SHA256:" + base64 without padding of the SHA-256 of the blob, as ssh-keygen -l prints it.
std::string Sha256FingerprintText(const std::array<std::uint8_t, 32>& digest);

// A pinned fingerprint as the user typed it: "SHA256:" followed by 43 base64 characters without
// padding, blanks around it allowed; the canonical text, or std::nullopt when it is not one.
std::optional<std::string> ParseSha256Fingerprint(std::string_view text);

}  // namespace varnock
