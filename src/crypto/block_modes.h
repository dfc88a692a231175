#pragma once
// The block modes shared by TBlowfish, TDES, TTwofish and TRC6: key from a password, IV
// folded from a text, and ECB, CBC, CFB and OFB over an in-place chunk buffer. An engine
// (engine.h) supplies only its key set-up and its block operations; the file formats
// (bang_format.h) drive the buffer.

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/cipher_errors.h"
#include "crypto/engine.h"

namespace varnock {

enum class TStringMode : std::uint8_t { smEncode = 0, smNormal = 1 };

namespace detail {
template <typename E>
concept HasBlockRegister = requires(E& e) {
    { e.BlockRegister() } -> std::same_as<std::uint8_t*>;
};
}  // namespace detail

template <CipherEngine E>
class BlockModes {
  public:
    static constexpr std::size_t B = E::kBlockSize;
    static constexpr std::size_t kChunkData = 4096;
    static constexpr std::string_view kName = E::kName;

    // TDES numbers its modes CBC, ECB, CFB, OFB; the others ECB, CBC, CFB, OFB. A new object
    // starts at ordinal 0 either way.
    enum class TCipherMode : std::uint8_t {
        ECB = E::kCbcFirst ? 1 : 0,
        CBC = E::kCbcFirst ? 0 : 1,
        CFB = 2,
        OFB = 3,
    };

    // Published properties: plain read and write. KeySize is read only by the engines
    // that have one (Twofish, RC6), and only at the next InitKey.
    TCipherMode CipherMode{};
    TStringMode StringMode{};
    TKeySize KeySize{};

    BlockModes() = default;
    ~BlockModes() {
        engine_.Burn();
        WipeCachedPassword();
        explicit_bzero(iv_.data(), B);
        explicit_bzero(scratch_.data(), B);
        explicit_bzero(chunk_.data(), chunk_.size());
    }
    BlockModes(const BlockModes&) = delete;
    BlockModes& operator=(const BlockModes&) = delete;

    void InitKey(std::string_view password) {
        if (password.size() < E::kMinPassword || password.size() > E::kMaxPassword)
            throw EKeyError(Msg("Key must be between " + std::to_string(E::kMinPassword) + " and " +
                                std::to_string(E::kMaxPassword) + " bytes"));
        scratch_.fill(0);
        std::memset(BlockPtr(), 0, B);
        // The batch job sets the same key for every file; the schedule it would build again
        // is the one already in place.
        if (!(keySet_ && cachedKeySize_ == KeySize && cachedPassword_.size() == password.size() &&
              std::equal(password.begin(), password.end(), cachedPassword_.begin()))) {
            WipeCachedPassword();
            engine_.SetKey(reinterpret_cast<const std::uint8_t*>(password.data()), password.size(),
                           KeySize);
            cachedPassword_.assign(password);
            cachedKeySize_ = KeySize;
        }
        keySet_ = true;
    }

    void InitVector(std::string_view text) {
        iv_.fill(0);
        for (std::size_t i = 0; i < text.size(); ++i)
            iv_[i % B] ^= static_cast<std::uint8_t>(text[i]);
        ivSet_ = true;
    }

    void CheckReady() const {
        if (!keySet_) throw EKeyError(Msg("Key not set"));
        if (CipherMode != TCipherMode::ECB && !ivSet_) throw EKeyError(Msg("IV not set"));
    }

    void RawEncrypt() { engine_.RawEncrypt(BlockPtr()); }
    void RawDecrypt() { engine_.RawDecrypt(BlockPtr()); }

    // One step of the current mode on Block, advancing IV.
    void EncryptBlock() {
        std::uint8_t* block = BlockPtr();
        switch (CipherMode) {
            case TCipherMode::ECB:
                RawEncrypt();
                break;
            case TCipherMode::CBC:
                Xor(block, iv_.data());
                RawEncrypt();
                std::memcpy(iv_.data(), block, B);
                break;
            case TCipherMode::CFB:
            case TCipherMode::OFB:
                StreamStep(/*decrypt=*/false);
                break;
        }
    }

    void DecryptBlock() {
        std::uint8_t* block = BlockPtr();
        switch (CipherMode) {
            case TCipherMode::ECB:
                RawDecrypt();
                break;
            case TCipherMode::CBC:
                std::memcpy(scratch_.data(), block, B);
                RawDecrypt();
                Xor(block, iv_.data());
                std::memcpy(iv_.data(), scratch_.data(), B);
                break;
            case TCipherMode::CFB:
            case TCipherMode::OFB:
                StreamStep(/*decrypt=*/true);
                break;
        }
    }

    // Transforms Chunk[0..n-1] in place. n must be a multiple of B that fits the chunk;
    // anything else is refused before a byte is touched.
    void EncryptBuffer(std::size_t n) { Transform(n, true); }
    void DecryptBuffer(std::size_t n) { Transform(n, false); }

    void BurnKey() {
        engine_.Burn();
        explicit_bzero(BlockPtr(), B);
        WipeCachedPassword();
        if constexpr (!E::kBurnKeepsIv) {
            explicit_bzero(iv_.data(), B);
            explicit_bzero(scratch_.data(), B);
        }
        keySet_ = false;
        ivSet_ = false;
    }

    bool KeySet() const { return keySet_; }
    bool IVSet() const { return ivSet_; }
    std::uint8_t* IV() { return iv_.data(); }
    std::uint8_t* Scratch() { return scratch_.data(); }
    std::uint8_t* Block() { return BlockPtr(); }
    // The file buffer: 4096 bytes of data plus room for one block of padding.
    std::uint8_t* Chunk() { return chunk_.data(); }
    static constexpr std::size_t ChunkSize() { return kChunkData + B; }
    E& Engine() { return engine_; }

  private:
    static std::string Msg(std::string_view text) { return CipherMessage(kName, text); }

    std::uint8_t* BlockPtr() {
        if constexpr (detail::HasBlockRegister<E>)
            return engine_.BlockRegister();
        else
            return block_.data();
    }

    static void Xor(std::uint8_t* dst, const std::uint8_t* src) {
        for (std::size_t i = 0; i < B; ++i) dst[i] ^= src[i];
    }

    // CFB and OFB: Block is XORed with the encrypted IV, both ways; IV becomes the encrypted
    // IV (OFB) or the ciphertext block (CFB).
    void StreamStep(bool decrypt) {
        std::uint8_t* block = BlockPtr();
        std::memcpy(scratch_.data(), block, B);
        std::memcpy(block, iv_.data(), B);
        RawEncrypt();
        std::memcpy(iv_.data(), block, B);
        Xor(block, scratch_.data());
        if (CipherMode == TCipherMode::CFB) {
            std::memcpy(iv_.data(), decrypt ? scratch_.data() : block, B);
        }
    }

    void Transform(std::size_t n, bool encrypt) {
        CheckReady();
        if (n % B != 0 || n > ChunkSize()) {
            if (!encrypt) throw DamagedFileError(kName);
            throw std::invalid_argument(Msg("Buffer length must be a multiple of the block size"));
        }
        if (CipherMode == TCipherMode::ECB) {
            // Independent blocks: the engine may run several at once.
            if (encrypt)
                engine_.EncryptBlocks(chunk_.data(), n / B);
            else
                engine_.DecryptBlocks(chunk_.data(), n / B);
            return;
        }
        std::uint8_t* block = BlockPtr();
        for (std::size_t off = 0; off < n; off += B) {
            std::memcpy(block, chunk_.data() + off, B);
            if (encrypt)
                EncryptBlock();
            else
                DecryptBlock();
            std::memcpy(chunk_.data() + off, block, B);
        }
    }

    void WipeCachedPassword() {
        if (!cachedPassword_.empty())
            explicit_bzero(cachedPassword_.data(), cachedPassword_.size());
        cachedPassword_.clear();
    }

    E engine_{};
    bool keySet_ = false;
    bool ivSet_ = false;
    std::array<std::uint8_t, B> iv_{};
    std::array<std::uint8_t, B> scratch_{};
    std::array<std::uint8_t, B> block_{};  // unused when the engine keeps its own Block
    std::array<std::uint8_t, kChunkData + B> chunk_{};
    std::string cachedPassword_;
    TKeySize cachedKeySize_{};
};

}  // namespace varnock
