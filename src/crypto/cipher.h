#pragma once
// The cipher object shared by TBlowfish, TDES, TTwofish and TRC6: key from a password, IV
// folded from a text, four block modes over an in-place chunk buffer, and file-to-file
// encryption in the program's format (plaintext + k pad bytes of value k, 1 <= k <= B).
// An engine (engine.h) supplies only its key set-up and its block operations.

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/job_progress.h"
#include "crypto/cipher_errors.h"
#include "crypto/cipher_file.h"
#include "crypto/cipher_pool.h"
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
class Cipher {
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

    Cipher() = default;
    ~Cipher() {
        engine_.Burn();
        WipeCachedPassword();
        explicit_bzero(iv_.data(), B);
        explicit_bzero(scratch_.data(), B);
        explicit_bzero(chunk_.data(), chunk_.size());
    }
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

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

    // While set, the file methods tell it how far they have read, and a file that goes
    // through the pool stops between its parts at a cancel (JobCancelled, no target left).
    void SetProgress(JobProgress* progress) { progress_ = progress; }
    // While set, files in ECB that the pool takes are enciphered on its threads; the bytes
    // written are the same.
    void SetPool(CipherPool* pool) { pool_ = pool; }

    void EncryptFileTo(const std::string& source, const std::string& target) {
        CheckReady();
        detail::ChunkSource in(source, kName, progress_);
        detail::AtomicTarget out(target, kName);
        if (UsePool(in)) {
            RunPool(in, out, /*encrypt=*/true);
            out.Commit(in.Mode());
            return;
        }
        for (;;) {
            std::size_t n = in.Read(chunk_.data(), kChunkData);
            const bool last = in.AtEnd();
            if (last) {
                const std::size_t k = B - n % B;
                std::memset(chunk_.data() + n, static_cast<int>(k), k);
                n += k;
            }
            EncryptBuffer(n);
            out.Write(chunk_.data(), n);
            if (last) break;
        }
        out.Commit(in.Mode());
    }

    // Checks the padding of the last block: a wrong password or a damaged file raises
    // "<Alg>: Wrong password or damaged file", and no target is left behind. Under
    // kKeepExisting a file at target's name is never replaced (EFileExists, nothing written).
    void DecryptFileTo(const std::string& source, const std::string& target,
                       TargetRule rule = TargetRule::kReplace) {
        CheckReady();
        detail::ChunkSource in(source, kName, progress_);
        detail::AtomicTarget out(target, kName, rule);
        if (UsePool(in)) {
            RunPool(in, out, /*encrypt=*/false);
            out.Commit(in.Mode());
            return;
        }
        for (;;) {
            std::size_t n = in.Read(chunk_.data(), kChunkData);
            const bool last = in.AtEnd();
            if (n % B != 0 || (last && n == 0)) throw Damaged();
            DecryptBuffer(n);
            if (last) n -= PadLength(chunk_.data(), n);
            out.Write(chunk_.data(), n);
            if (last) break;
        }
        out.Commit(in.Mode());
    }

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
    static std::string Msg(std::string_view text) {
        std::string m(kName);
        m += ": ";
        m += text;
        return m;
    }
    static EFileError Damaged() { return EFileError(Msg("Wrong password or damaged file")); }

    // The pad length k of decrypted data of n bytes: its last k bytes all hold k, 1 <= k <= B.
    static std::size_t PadLength(const std::uint8_t* data, std::size_t n) {
        const std::size_t k = data[n - 1];
        if (k < 1 || k > B) throw Damaged();
        for (std::size_t i = n - k; i < n; ++i)
            if (data[i] != k) throw Damaged();
        return k;
    }

    bool UsePool(const detail::ChunkSource& in) {
        return pool_ != nullptr && CipherMode == TCipherMode::ECB && pool_->Takes(in.Size()) &&
               pool_->Start();
    }

    // The file in parts through the pool: the same reads, padding and checks as the loops
    // above, whose 4096-byte chunks a part holds whole.
    void RunPool(detail::ChunkSource& in, detail::AtomicTarget& out, bool encrypt) {
        CipherPool::Steps steps;
        std::size_t last_read = 0;  // the bytes of the last part that came from the file
        steps.read = [&](std::uint8_t* part, bool& last) {
            std::size_t n = in.ReadChunks(part, pool_->PartSize(), kChunkData);
            last = in.AtEnd();
            if (last) last_read = n;
            if (encrypt) {
                if (last) {
                    const std::size_t k = B - n % B;
                    std::memset(part + n, static_cast<int>(k), k);
                    n += k;
                }
            } else if (n % B != 0 || (last && n == 0)) {
                throw Damaged();
            }
            return n;
        };
        steps.transform = [this, encrypt](std::uint8_t* data, std::size_t blocks) {
            if (encrypt)
                engine_.EncryptBlocks(data, blocks);
            else
                engine_.DecryptBlocks(data, blocks);
        };
        steps.write = [&](std::uint8_t* part, std::size_t n, bool last) {
            std::size_t keep = n;
            if (last) {
                // Chunk ends up holding the last chunk, as after the loops above.
                const std::size_t from =
                    last_read == 0 ? 0 : (last_read - 1) / kChunkData * kChunkData;
                std::memcpy(chunk_.data(), part + from, n - from);
                if (!encrypt) keep -= PadLength(part, n);
            }
            out.Write(part, keep);
        };
        steps.stop = [this] { return progress_ != nullptr && progress_->Cancelled(); };
        if (!pool_->Run(B, steps)) throw JobCancelled();
    }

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
            if (!encrypt) throw Damaged();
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
    JobProgress* progress_ = nullptr;
    CipherPool* pool_ = nullptr;
};

}  // namespace varnock
