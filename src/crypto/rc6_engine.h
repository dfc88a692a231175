#pragma once
// RC6-32/20/b (Rivest et al., 1998): 128-bit block, 20 rounds, 16/24/32-byte key.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/engine.h"

namespace varnock {

// How EncryptBlocks/DecryptBlocks run: plain C++ on four blocks at once, or 8 or 16 blocks in
// the lanes of AVX2 or AVX-512 registers. All give the same bytes.
enum class Rc6Path : std::uint8_t { kAuto, kPortable, kAvx2, kAvx512 };

class Rc6Engine : public EngineDefaults {
  public:
    static constexpr std::size_t kBlockSize = 16;
    static constexpr std::string_view kName = "RC6";
    static constexpr std::size_t kMinPassword = 1;
    static constexpr std::size_t kMaxPassword = 156;

    // The key is the first 16/24/32 bytes (by size) of the password, zero-padded.
    void SetKey(const std::uint8_t* password, std::size_t length, TKeySize size);

    void RawEncrypt(std::uint8_t* block) const;
    void RawDecrypt(std::uint8_t* block) const;
    void EncryptBlocks(std::uint8_t* data, std::size_t blocks) const;
    void DecryptBlocks(std::uint8_t* data, std::size_t blocks) const;

    void Burn();

    // Whether this CPU (and build) can run the path; kAuto and kPortable always can.
    static bool PathAvailable(Rc6Path path);
    // Chooses the bulk path (kAuto: the fastest available). Returns false, changing nothing,
    // for a path this CPU cannot run. For tests and benchmarks.
    bool UsePath(Rc6Path path);
    Rc6Path path() const { return path_; }

    // All key material as bytes, so a test can see that Burn() leaves nothing behind.
    std::span<const std::uint8_t> KeyMaterial() const {
        return {reinterpret_cast<const std::uint8_t*>(s_), sizeof s_};
    }

  private:
    std::uint32_t s_[44] = {};  // round keys S[0..43]
    Rc6Path path_ = BestPath();

    static Rc6Path BestPath();
};

static_assert(CipherEngine<Rc6Engine>);

}  // namespace varnock
