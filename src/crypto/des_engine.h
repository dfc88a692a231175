#pragma once
// Single DES: 64-bit block, 8-byte key (parity bits ignored), 16 rounds, with both round-key
// schedules built once per key and the S-boxes merged with the permutation P into SP tables.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "crypto/engine.h"

namespace varnock {

class DesEngine : public EngineDefaults {
  public:
    static constexpr std::size_t kBlockSize = 8;
    static constexpr std::string_view kName = "DES";
    static constexpr std::size_t kMinPassword = 0;
    static constexpr std::size_t kMaxPassword = std::numeric_limits<std::size_t>::max();
    // TDES numbers its modes CBC, ECB, CFB, OFB.
    static constexpr bool kCbcFirst = true;

    using Schedule = std::array<std::uint32_t, 32>;

    // Folds the password into 8 key bytes (byte i goes to key byte i mod 8, the last one
    // written wins), then builds both schedules.
    void SetKey(const std::uint8_t* password, std::size_t len, TKeySize size);
    void SetKeySchedules(const std::uint8_t key[8]);

    void RawEncrypt(std::uint8_t* block) const;
    void RawDecrypt(std::uint8_t* block) const;
    void EncryptBlocks(std::uint8_t* data, std::size_t blocks) const;
    void DecryptBlocks(std::uint8_t* data, std::size_t blocks) const;
    void Burn();

    Schedule EncryptSchedule{};
    Schedule DecryptSchedule{};
};

static_assert(CipherEngine<DesEngine>);

}  // namespace varnock
