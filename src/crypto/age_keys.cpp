/*
 * Reads and writes age recipients and identities in Bech32, and their key files, and wraps and
 * unwraps the file key in header stanzas. Encryption makes one scrypt stanza from the password
 * when no recipient is given. Otherwise it makes one X25519 stanza per recipient, each under a
 * fresh ephemeral key. Decryption uses the password when no identity is given, else tries every
 * identity on every X25519 stanza. Secret intermediates live in SecretArray, and Identity wipes
 * its secret when destroyed.
 */
#include "crypto/age_keys.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cctype>

#include "base/secret.h"
#include "crypto/age_bech32.h"

namespace varnock::age {

namespace {

constexpr std::string_view kX25519Label = "age-encryption.org/v1/X25519";
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kWrappedSize = kFileKeySize + kTagSize;
constexpr std::uint8_t kZeroNonce[kNonceSize] = {};

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The lines of a key file that hold keys, with their numbers.
template <typename F>
void ForEachKeyLine(std::string_view text, F&& f) {
    // Blank and comment lines are counted too, so errors name the line as it stands in the file.
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // CRLF endings and surrounding spaces or tabs are dropped before the blank and '#' tests.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        f(line, number);
    }
}

// The X25519 stanza's wrapping key for the share and the recipient's public key.
void WrapKey(const Primitives& p, const std::uint8_t* shared, const std::uint8_t* share,
             const std::uint8_t* recipient, std::uint8_t* key) {
    // Salt is the ephemeral share followed by the recipient's public key, 64 bytes, and the X25519
    // shared secret is the input key.
    std::uint8_t salt[2 * kKeySize];
    std::copy_n(share, kKeySize, salt);
    std::copy_n(recipient, kKeySize, salt + kKeySize);
    p.Hkdf({shared, kKeySize}, salt, kX25519Label, {key, kKeySize});
}

void ScryptKey(const Primitives& p, std::string_view password, std::span<const std::uint8_t> salt,
               unsigned work_factor, std::uint8_t* key) {
    // scrypt's salt is the label's bytes followed by the stanza's 16 random bytes.
    std::vector<std::uint8_t> full(kScryptLabel.begin(), kScryptLabel.end());
    full.insert(full.end(), salt.begin(), salt.end());
    p.Scrypt(Bytes(password), full, work_factor, {key, kKeySize});
}

[[noreturn]] void BadHeader(std::string_view text = "The file's header is damaged") {
    throw AgeError(Failure::kHeader, text);
}

// The work factor argument: decimal, no sign, no leading zero.
unsigned WorkFactor(const std::string& text) {
    // At most two digits and no leading zero, so the value lies in 1..99 before the limit check
    // and stoul cannot overflow.
    if (text.empty() || text.size() > 2 || text[0] == '0' ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        BadHeader();
    const unsigned value = static_cast<unsigned>(std::stoul(text));
    if (value > kMaxWorkFactor)
        BadHeader("The password's work factor 2^" + text + " is above the limit of 2^" +
                  std::to_string(kMaxWorkFactor));
    return value;
}

}  // namespace

Identity::Identity(const Primitives& p, std::span<const std::uint8_t, kKeySize> secret) {
    std::copy(secret.begin(), secret.end(), secret_.begin());
    // The public key is derived from the secret at once, so public_key() needs no primitives
    // later.
    p.X25519Base(secret_.data(), public_.data());
}

Identity::~Identity() {
    explicit_bzero(secret_.data(), secret_.size());
}

PublicKey ParseRecipient(std::string_view text) {
    const std::string quoted = "'" + std::string(text) + "'";
    // Checked before Bech32 so SSH keys get their own message.
    if (text.starts_with("ssh-")) throw KeyError("SSH keys are not supported: " + quoted);
    const auto decoded = Bech32Decode(text);
    // A post-quantum prefix is reported as unsupported before the general mismatch, which also
    // covers a wrong data length.
    if (decoded && decoded->hrp == "age1pq")
        throw KeyError("Post-quantum recipients are not supported: " + quoted);
    if (!decoded || decoded->hrp != "age" || decoded->data.size() != kKeySize)
        throw KeyError(quoted + " is no age recipient");
    PublicKey key;
    std::copy(decoded->data.begin(), decoded->data.end(), key.begin());
    return key;
}

std::string RecipientText(const PublicKey& key) {
    return Bech32Encode("age", key);
}

Identity ParseIdentity(const Primitives& p, std::string_view text) {
    auto decoded = Bech32Decode(text);
    // Zeroes the decoded secret bytes on every exit, thrown or returned, once the Identity holds
    // its copy.
    struct Wipe {
        std::optional<Bech32Data>& d;
        ~Wipe() {
            if (d) explicit_bzero(d->data.data(), d->data.size());
        }
    } wipe{decoded};
    if (decoded && decoded->hrp == "age-secret-key-pq-")
        throw KeyError("Post-quantum identities are not supported");
    if (!decoded || decoded->hrp != "age-secret-key-" || decoded->data.size() != kKeySize)
        throw KeyError("This is no age identity");
    return Identity(p, std::span<const std::uint8_t, kKeySize>(decoded->data.data(), kKeySize));
}

std::string IdentityText(const Identity& identity) {
    std::string text = Bech32Encode("age-secret-key-", {identity.secret(), kKeySize});
    // Identities are written in upper case; Bech32 itself does not depend on case.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// One key per key line; an empty file gives an empty list, unlike ParseIdentityFile.
std::vector<PublicKey> ParseRecipientsFile(std::string_view text) {
    std::vector<PublicKey> keys;
    ForEachKeyLine(text, [&](std::string_view line, std::size_t number) {
        try {
            keys.push_back(ParseRecipient(line));
        } catch (const KeyError& e) {
            throw KeyError("line " + std::to_string(number) + ": " + e.what());
        }
    });
    return keys;
}

std::vector<Identity> ParseIdentityFile(const Primitives& p, std::string_view text) {
    // These prefixes are checked on the whole text first, so an encrypted or PEM file gets one
    // clear message, not an error on its first line.
    if (text.starts_with(kVersionLine) || text.starts_with("-----BEGIN AGE ENCRYPTED FILE"))
        throw KeyError("Encrypted identity files are not supported");
    if (text.starts_with("-----BEGIN"))
        throw KeyError("SSH and other keys are not supported, only age identities");
    std::vector<Identity> keys;
    ForEachKeyLine(text, [&](std::string_view line, std::size_t number) {
        try {
            keys.push_back(ParseIdentity(p, line));
        } catch (const KeyError& e) {
            throw KeyError("line " + std::to_string(number) + ": " + e.what());
        }
    });
    // Comments and blank lines alone count as no identity.
    if (keys.empty()) throw KeyError("It holds no identity");
    return keys;
}

Identity GenerateIdentity(const Primitives& p) {
    SecretArray<kKeySize> secret;
    // A random 32-byte X25519 secret; SecretArray holds it while Identity copies it.
    p.Random(secret.bytes);
    return Identity(p, secret.bytes);
}

// Two comment lines, then the secret line, which ForEachKeyLine reads back by skipping the '#'
// lines.
std::string IdentityFileText(const Identity& identity, std::string_view created) {
    std::string text = "# created: " + std::string(created) +
                       "\n# public key: " + RecipientText(identity.public_key()) + "\n";
    std::string secret = IdentityText(identity);
    WipeOnExit wipe(secret);
    text.reserve(text.size() + secret.size() + 1);  // no copy left behind by a reallocation
    text += secret;
    text += '\n';
    return text;
}

std::vector<Stanza> WrapFileKey(const Primitives& p, const Keys& keys,
                                std::span<const std::uint8_t, kFileKeySize> file_key) {
    std::vector<Stanza> stanzas;
    // With no recipients, the password makes the only stanza, since a scrypt stanza must stand
    // alone.
    if (keys.recipients.empty()) {
        std::uint8_t salt[kSaltSize];
        p.Random(salt);
        SecretArray<kKeySize> key;
        ScryptKey(p, keys.password, salt, keys.work_factor, key.bytes);
        Stanza& s = stanzas.emplace_back();
        // The arguments carry what decryption needs to rebuild the key: the salt in base64 and the
        // work factor in decimal.
        s.args = {"scrypt", Base64Encode(salt), std::to_string(keys.work_factor)};
        s.body.resize(kWrappedSize);
        // The body is the 16-byte file key sealed with its tag, kWrappedSize bytes. The nonce can
        // stay zero because every wrapping key comes from a fresh random salt or ephemeral secret.
        p.Seal(key.bytes, kZeroNonce, file_key.data(), kFileKeySize, s.body.data());
        return stanzas;
    }
    for (const PublicKey& recipient : keys.recipients) {
        SecretArray<kKeySize> ephemeral;
        SecretArray<kKeySize> shared;
        SecretArray<kKeySize> key;
        std::uint8_t share[kKeySize];
        p.Random(ephemeral.bytes);
        p.X25519Base(ephemeral.bytes, share);
        // Fails on a public key whose shared secret is unusable.
        if (!p.X25519(ephemeral.bytes, recipient.data(), shared.bytes))
            throw KeyError("The recipient " + RecipientText(recipient) + " is not a usable key");
        WrapKey(p, shared.bytes, share, recipient.data(), key.bytes);
        Stanza& s = stanzas.emplace_back();
        s.args = {"X25519", Base64Encode(share)};
        s.body.resize(kWrappedSize);
        p.Seal(key.bytes, kZeroNonce, file_key.data(), kFileKeySize, s.body.data());
    }
    return stanzas;
}

void UnwrapFileKey(const Primitives& p, const Keys& keys, const std::vector<Stanza>& stanzas,
                   std::span<std::uint8_t, kFileKeySize> file_key) {
    // args[0] exists because ReadHeader's argument split never returns an empty list.
    auto is = [](const Stanza& s, std::string_view type) { return s.args[0] == type; };
    const bool scrypt = std::any_of(stanzas.begin(), stanzas.end(),
                                    [&](const Stanza& s) { return is(s, "scrypt"); });
    // Else a file for recipients could pass as one for a password.
    if (scrypt && stanzas.size() != 1) BadHeader();
    // Without identities, only a lone scrypt stanza can be opened, with the password.
    if (keys.identities.empty()) {
        if (!scrypt)
            throw AgeError(Failure::kNoMatch,
                           "The file is encrypted to recipients, not with a password");
        const Stanza& s = stanzas.front();
        if (s.args.size() != 3) BadHeader();
        const auto salt = Base64Decode(s.args[1]);
        if (!salt || salt->size() != kSaltSize) BadHeader();
        const unsigned work_factor = WorkFactor(s.args[2]);
        if (s.body.size() != kWrappedSize) BadHeader();
        SecretArray<kKeySize> key;
        ScryptKey(p, keys.password, *salt, work_factor, key.bytes);
        // A failed tag means the password does not fit, since the salt and work factor already
        // parsed.
        if (!p.Open(key.bytes, kZeroNonce, s.body.data(), kFileKeySize, file_key.data()))
            throw AgeError(Failure::kNoMatch, "Wrong password");
        return;
    }
    bool post_quantum = false;
    for (const Stanza& s : stanzas) {
        // Recorded only for the error, when nothing else opens.
        if (is(s, "mlkem768x25519")) post_quantum = true;
        if (!is(s, "X25519")) continue;
        if (s.args.size() != 2) BadHeader();
        const auto share = Base64Decode(s.args[1]);
        // A malformed X25519 stanza stops decryption as a damaged header, even if a later stanza
        // would open.
        if (!share || share->size() != kKeySize || s.body.size() != kWrappedSize) BadHeader();
        for (const Identity& identity : keys.identities) {
            SecretArray<kKeySize> shared;
            SecretArray<kKeySize> key;
            if (!p.X25519(identity.secret(), share->data(), shared.bytes))
                BadHeader("The file's header holds an unusable key");
            WrapKey(p, shared.bytes, share->data(), identity.public_key().data(), key.bytes);
            // The first identity and stanza that open the body give the file key; the rest are not
            // tried.
            if (p.Open(key.bytes, kZeroNonce, s.body.data(), kFileKeySize, file_key.data())) return;
        }
    }
    // The messages go from most to least specific: password file, then post-quantum recipients
    // only, then no identity fitting.
    if (scrypt)
        throw AgeError(Failure::kNoMatch,
                       "The file is encrypted with a password, not to recipients");
    if (post_quantum)
        throw AgeError(Failure::kUnsupported, "Post-quantum recipients are not supported");
    throw AgeError(Failure::kNoMatch, "None of the identities given fits the file");
}

}  // namespace varnock::age
