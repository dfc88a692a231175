#pragma once
// Blowfish: 64-bit block, 16 rounds, a key of 1 to 56 bytes, the published tables and key
// schedule; each block is read as two big-endian 32-bit halves.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "crypto/engine.h"

namespace varnock {

// The Blowfish key schedule and the block register. A new core is all zero; it holds a
// usable schedule only after ExpandKey.
class TBlowCore {
  public:
    std::array<std::uint32_t, 18> P{};
    std::array<std::uint32_t, 256> S0{}, S1{}, S2{}, S3{};
    std::array<std::uint8_t, 8> Block{};

    // 16 rounds on the pair (HalfL, HalfR), in place.
    void Encipher(std::uint32_t& HalfL, std::uint32_t& HalfR) const;
    void Decipher(std::uint32_t& HalfL, std::uint32_t& HalfR) const;
};

class BlowfishEngine : public EngineDefaults {
  public:
    static constexpr std::size_t kBlockSize = 8;
    static constexpr std::string_view kName = "Blowfish";
    static constexpr std::size_t kMinPassword = 1;
    static constexpr std::size_t kMaxPassword = 56;
    // BurnKey wipes the schedule and Block but leaves IV and Scratch as they are.
    static constexpr bool kBurnKeepsIv = true;

    BlowfishEngine() : Core(std::make_unique<TBlowCore>()) {}

    // The password bytes are the key; they cycle to fill the 18 P-words.
    void SetKey(const std::uint8_t* key, std::size_t len, TKeySize size);
    void LoadInitialTables();
    void ExpandKey(const std::uint8_t* key, std::size_t n);

    void RawEncrypt(std::uint8_t* block) const;
    void RawDecrypt(std::uint8_t* block) const;
    void EncryptBlocks(std::uint8_t* data, std::size_t blocks) const;
    void DecryptBlocks(std::uint8_t* data, std::size_t blocks) const;
    void Burn();

    std::uint8_t* BlockRegister() { return Core->Block.data(); }

    std::unique_ptr<TBlowCore> Core;
};

static_assert(CipherEngine<BlowfishEngine>);

}  // namespace varnock
