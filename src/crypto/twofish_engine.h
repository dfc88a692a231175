#pragma once
// Twofish (Schneier et al., 1998): 128-bit block, 16 rounds, 128/192/256-bit key.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/engine.h"

namespace varnock {

// Builds the four key-independent MDS tables. Called once at program start; safe to call
// again and from several threads (SetKey calls it too, so a missed call costs nothing).
void InitTwofishTables();

class TwofishEngine : public EngineDefaults {
  public:
    static constexpr std::size_t kBlockSize = 16;
    static constexpr std::string_view kName = "Twofish";
    static constexpr std::size_t kMinPassword = 1;
    static constexpr std::size_t kMaxPassword = 156;

    // The key is the first 16/24/32 bytes (by size) of the password, zero-padded.
    void SetKey(const std::uint8_t* password, std::size_t length, TKeySize size);

    void RawEncrypt(std::uint8_t* block) const;
    void RawDecrypt(std::uint8_t* block) const;
    void EncryptBlocks(std::uint8_t* data, std::size_t blocks) const;
    void DecryptBlocks(std::uint8_t* data, std::size_t blocks) const;

    void Burn();

    // All key material as bytes, so a test can see that Burn() leaves nothing behind.
    std::span<const std::uint8_t> KeyMaterial() const {
        return {reinterpret_cast<const std::uint8_t*>(&key_), sizeof key_};
    }

  private:
    struct Key {
        std::uint32_t bits;           // 128, 192 or 256
        std::uint32_t k[40];          // K0..K3 input, K4..K7 output whitening, 2 per round
        std::uint32_t sbox_words[4];  // S vector, reversed as h() consumes it
        std::uint32_t t[4][256];      // key-dependent S-box j folded with MDS column j
    };
    Key key_{};
};

static_assert(CipherEngine<TwofishEngine>);

}  // namespace varnock
