#pragma once
// The keys of the age format: X25519 recipients ("age1...") and identities
// ("AGE-SECRET-KEY-1..."), passwords through scrypt, and the stanzas that wrap a file's key
// for them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/age_header.h"
#include "crypto/age_primitives.h"

namespace varnock::age {

// The work factor (log2 of scrypt's N) files are encrypted with, and the most a file may ask
// for: 2^22 takes 4 GiB and seconds, beyond is a hostile file or a mistake.
inline constexpr unsigned kWorkFactor = 18;
inline constexpr unsigned kMaxWorkFactor = 22;

using PublicKey = std::array<std::uint8_t, kKeySize>;

// A secret X25519 scalar with its public key; the scalar is wiped when it goes.
class Identity {
  public:
    Identity(const Primitives& p, std::span<const std::uint8_t, kKeySize> secret);
    ~Identity();
    Identity(const Identity& other) = default;
    Identity& operator=(const Identity& other) = default;

    const std::uint8_t* secret() const { return secret_.data(); }
    const PublicKey& public_key() const { return public_; }

  private:
    std::array<std::uint8_t, kKeySize> secret_;
    PublicKey public_;
};

// A key the user gave that cannot be used: its message says why.
class KeyError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "age1..." -> its key; KeyError for anything else (post-quantum and SSH keys by name).
PublicKey ParseRecipient(std::string_view text);
std::string RecipientText(const PublicKey& key);
// "AGE-SECRET-KEY-1..." -> the identity; KeyError otherwise.
Identity ParseIdentity(const Primitives& p, std::string_view text);
std::string IdentityText(const Identity& identity);

// A recipients file's or an identity file's keys: one a line, "#" comments and blank lines
// skipped. KeyError names the line of a key that is not one.
std::vector<PublicKey> ParseRecipientsFile(std::string_view text);
std::vector<Identity> ParseIdentityFile(const Primitives& p, std::string_view text);

// A new identity and the file age-keygen would write for it at that time (UTC).
Identity GenerateIdentity(const Primitives& p);
std::string IdentityFileText(const Identity& identity, std::string_view created);

// What a file is encrypted to or decrypted with: recipients (encrypting) or identities
// (decrypting) when given, else the password.
struct Keys {
    std::vector<PublicKey> recipients;
    std::vector<Identity> identities;
    std::string_view password;
    unsigned work_factor = kWorkFactor;
};

// The stanzas of a new file's header that wrap file_key for keys.
std::vector<Stanza> WrapFileKey(const Primitives& p, const Keys& keys,
                                std::span<const std::uint8_t, kFileKeySize> file_key);
// Opens the file key of a header with keys; AgeError of kind kHeader, kNoMatch or kUnsupported
// when none opens.
void UnwrapFileKey(const Primitives& p, const Keys& keys, const std::vector<Stanza>& stanzas,
                   std::span<std::uint8_t, kFileKeySize> file_key);

}  // namespace varnock::age
