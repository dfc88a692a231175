#pragma once
// What a cipher engine gives the block modes (block_modes.h): its key set-up and its bare
// block operations. The modes own the buffer; the file formats own the files.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnock {

// Key size of the ciphers that have one (Twofish, RC6); read only by InitKey.
enum class TKeySize : std::uint8_t { Small128 = 0, Med192 = 1, Large256 = 2 };

// The common behaviour of the block modes, which an engine derives from and overrides by
// declaring the same name.
struct EngineDefaults {
    // TDES numbers its modes CBC, ECB, CFB, OFB; the others ECB, CBC, CFB, OFB.
    static constexpr bool kCbcFirst = false;
    // BurnKey also wipes IV and Scratch.
    static constexpr bool kBurnKeepsIv = false;
};

template <typename E>
concept CipherEngine = requires(E e, const E ce, const std::uint8_t* key, std::size_t len,
                                TKeySize size, std::uint8_t* data, std::size_t blocks) {
    // Block size B in bytes (8 or 16).
    { E::kBlockSize } -> std::convertible_to<std::size_t>;
    // "Blowfish", "DES", "Twofish", "RC6": the prefix of every message, before ": ".
    { E::kName } -> std::convertible_to<std::string_view>;
    // Accepted password lengths; a cipher that takes any length has 0 and SIZE_MAX.
    { E::kMinPassword } -> std::convertible_to<std::size_t>;
    { E::kMaxPassword } -> std::convertible_to<std::size_t>;
    // Builds the whole key schedule from the password bytes (length already checked),
    // applying the engine's own password-to-key rule; size is ignored by ciphers without one.
    { e.SetKey(key, len, size) } -> std::same_as<void>;
    // One block in place (RawEncrypt / RawDecrypt).
    { ce.RawEncrypt(data) } -> std::same_as<void>;
    { ce.RawDecrypt(data) } -> std::same_as<void>;
    // Many independent blocks in place (ECB); the same bytes as RawEncrypt on each block,
    // but free to interleave blocks or use SIMD lanes.
    { ce.EncryptBlocks(data, blocks) } -> std::same_as<void>;
    { ce.DecryptBlocks(data, blocks) } -> std::same_as<void>;
    // Zeroes all key material with a wipe the compiler cannot drop (explicit_bzero).
    { e.Burn() } -> std::same_as<void>;
};

}  // namespace varnock
