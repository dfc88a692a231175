#pragma once
// The primitives of the age format come from OpenSSL's libcrypto, in the module age.so: the
// programs load it only when the first age file is read or written, so a start pays nothing
// for it (base/module_loader.h). Every member may be called from several threads at once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace varnock::age {

inline constexpr std::size_t kKeySize = 32;    // X25519 scalars and points, ChaCha20 keys
inline constexpr std::size_t kNonceSize = 12;  // ChaCha20-Poly1305
inline constexpr std::size_t kTagSize = 16;    // Poly1305
inline constexpr std::size_t kMacSize = 32;    // HMAC-SHA-256

class Primitives {
  public:
    virtual ~Primitives() = default;

    // Bytes of the system's random generator; std::runtime_error when it gives none.
    virtual void Random(std::span<std::uint8_t> out) const = 0;

    // X25519 (RFC 7748): out = scalar * point. False when the result is all zeros (a point of
    // low order), out then all zeros too.
    virtual bool X25519(const std::uint8_t* scalar, const std::uint8_t* point,
                        std::uint8_t* out) const = 0;
    // out = scalar * the base point: the public key of the secret scalar.
    virtual void X25519Base(const std::uint8_t* scalar, std::uint8_t* out) const = 0;

    // scrypt (RFC 7914) with N = 2^log_n, r = 8, p = 1; std::runtime_error when it fails (the
    // memory, about 2^log_n KiB, is not there).
    virtual void Scrypt(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        unsigned log_n, std::span<std::uint8_t> out) const = 0;

    // HKDF-SHA-256 (RFC 5869), extract and expand; an empty salt is the hash's length of zeros.
    virtual void Hkdf(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                      std::string_view info, std::span<std::uint8_t> out) const = 0;

    // HMAC-SHA-256 of data under key into kMacSize bytes.
    virtual void Hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                      std::uint8_t* out) const = 0;

    // ChaCha20-Poly1305 (RFC 8439) without associated data, kKeySize key, kNonceSize nonce.
    // Seal writes the n bytes enciphered and then the kTagSize tag to out (out == in allowed).
    virtual void Seal(const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* in,
                      std::size_t n, std::uint8_t* out) const = 0;
    // Open takes n bytes of ciphertext followed by their tag and writes the n bytes of
    // plaintext to out (out == in allowed). False when the tag does not match: out then holds
    // no plaintext.
    virtual bool Open(const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* in,
                      std::size_t n, std::uint8_t* out) const = 0;
};

// The primitives, the module loaded on the first call (once per process, from any thread);
// std::runtime_error with the loader's reason when it cannot be.
const Primitives& LoadPrimitives();

}  // namespace varnock::age

// The module's entry, which LoadPrimitives looks up: one object for the process's life.
extern "C" const varnock::age::Primitives* varnock_age_primitives();
