#pragma once
// The age format's header (age-encryption.org/v1): the version line, the recipient stanzas
// and the MAC line, parsed as strictly as the format asks, and its errors. The stanzas that
// wrap the file key are in age_keys.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/age_primitives.h"
#include "crypto/cipher_errors.h"

namespace varnock::age {

inline constexpr std::string_view kName = "age";  // the prefix of every message
inline constexpr std::string_view kSuffix = ".age";
inline constexpr std::string_view kVersionLine = "age-encryption.org/v1";
inline constexpr std::size_t kFileKeySize = 16;
inline constexpr std::size_t kPayloadNonceSize = 16;
inline constexpr std::size_t kChunkSize = 64 * 1024;  // plaintext bytes of a STREAM chunk
// A header holds small stanzas; the cap keeps a hostile file from taking the memory.
inline constexpr std::size_t kMaxHeaderSize = 16u << 20;

// Why a file does not decrypt, in the kinds the format's test vectors name.
enum class Failure {
    kHeader,       // the header does not parse
    kNoMatch,      // no stanza opens with the keys given
    kHmac,         // a file key opened, the header's MAC is wrong
    kPayload,      // the STREAM is damaged, cut or followed by bytes
    kArmor,        // the ASCII armor is damaged
    kUnsupported,  // post-quantum stanzas or keys, or a work factor above the limit
};

class AgeError : public EFileError {
  public:
    AgeError(Failure failure, std::string_view text)
        : EFileError(CipherMessage(kName, text)), failure_(failure) {}
    Failure failure() const noexcept { return failure_; }

  private:
    Failure failure_;
};

struct Stanza {
    std::vector<std::string> args;  // args[0] is the type
    std::vector<std::uint8_t> body;
};

// Base64 without padding, the header's encoding; Decode refuses padding, other characters
// and encodings whose unused bits are not zero.
std::string Base64Encode(std::span<const std::uint8_t> data);
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text);

// Reads the header's lines one at a time.
class LineSource {
  public:
    virtual ~LineSource() = default;
    // The next line without its "\n" (false at the end of the input); the line is no longer
    // than max bytes, or the call throws kHeader.
    virtual bool Line(std::string& line, std::size_t max) = 0;
};

struct Header {
    std::vector<Stanza> stanzas;
    std::uint8_t mac[kMacSize] = {};
    // The bytes the MAC covers: up to and including the "---" of the MAC line.
    std::string mac_text;
};

// Throws AgeError (kHeader; kUnsupported for another version of the format).
Header ReadHeader(LineSource& in);

// The header's text for these stanzas, up to and including "---" (the MAC covers it); the
// MAC line is "--- " + Base64Encode(mac) + "\n".
std::string HeaderText(const std::vector<Stanza>& stanzas);

// The key of the header's MAC and of the payload, from the file key.
void HeaderMac(const Primitives& p, std::span<const std::uint8_t> file_key,
               std::string_view mac_text, std::uint8_t* mac);
void PayloadKey(const Primitives& p, std::span<const std::uint8_t> file_key,
                std::span<const std::uint8_t> nonce, std::uint8_t* key);

}  // namespace varnock::age
