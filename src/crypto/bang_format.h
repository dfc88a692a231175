#pragma once
// The ".!!!" file format: the plaintext and k pad bytes of value k (1 <= k <= B), enciphered
// in the object's mode, with no header. BangFile runs one file through a BlockModes object
// (4096-byte chunks through its Chunk, or parts through the pool); BangFormat is the format
// the Encrypt job drives; the name helpers say which files bear the format.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/job_progress.h"
#include "crypto/block_modes.h"
#include "crypto/cipher_errors.h"
#include "crypto/cipher_file.h"
#include "crypto/cipher_pool.h"
#include "crypto/file_format.h"

namespace varnock {

inline constexpr std::string_view kEncryptedSuffix = ".!!!";
// Every file is processed after InitVector with this text; in ECB it changes nothing.
inline constexpr std::string_view kIvText = "Bake Pundits";

// text without its run of trailing c; a text made only of c gives "".
std::string StripTrailing(std::string_view text, char c);
// True exactly when the extension is ".!!!".
bool IsEncryptedName(std::string_view path);
// "report.txt.!!!" -> "report.txt", "wow!.!!!" -> "wow!", "x..!!!" -> "x".
std::string DecryptedName(std::string_view path);

// The loops are templates on the engine: a chunk costs no call that the compiler cannot
// inline, and the pool's steps call the engine directly.
template <CipherEngine E>
class BangFile {
  public:
    using Modes = BlockModes<E>;
    static constexpr std::size_t B = Modes::B;
    static constexpr std::size_t kChunkData = Modes::kChunkData;

    static void Encrypt(Modes& c, const std::string& source, const std::string& target,
                        const FileRun& run) {
        c.CheckReady();
        detail::ChunkSource in(source, Modes::kName, run.progress);
        detail::AtomicTarget out(target, Modes::kName, run.target_rule);
        if (UsePool(c, in, run)) {
            RunPool(c, in, out, run, /*encrypt=*/true);
            out.Commit(in.Mode());
            return;
        }
        std::uint8_t* chunk = c.Chunk();
        for (;;) {
            std::size_t n = in.Read(chunk, kChunkData);
            const bool last = in.AtEnd();
            if (last) {
                const std::size_t k = B - n % B;
                std::memset(chunk + n, static_cast<int>(k), k);
                n += k;
            }
            c.EncryptBuffer(n);
            out.Write(chunk, n);
            if (last) break;
        }
        out.Commit(in.Mode());
    }

    // Checks the padding of the last block: a wrong password or a damaged file raises
    // "<Alg>: Wrong password or damaged file", and no target is left behind.
    static void Decrypt(Modes& c, const std::string& source, const std::string& target,
                        const FileRun& run) {
        c.CheckReady();
        detail::ChunkSource in(source, Modes::kName, run.progress);
        detail::AtomicTarget out(target, Modes::kName, run.target_rule);
        if (UsePool(c, in, run)) {
            RunPool(c, in, out, run, /*encrypt=*/false);
            out.Commit(in.Mode());
            return;
        }
        std::uint8_t* chunk = c.Chunk();
        for (;;) {
            std::size_t n = in.Read(chunk, kChunkData);
            const bool last = in.AtEnd();
            if (n % B != 0 || (last && n == 0)) throw Damaged();
            c.DecryptBuffer(n);
            if (last) n -= PadLength(chunk, n);
            out.Write(chunk, n);
            if (last) break;
        }
        out.Commit(in.Mode());
    }

  private:
    static EFileError Damaged() { return DamagedFileError(Modes::kName); }

    // The pad length k of decrypted data of n bytes: its last k bytes all hold k, 1 <= k <= B.
    static std::size_t PadLength(const std::uint8_t* data, std::size_t n) {
        const std::size_t k = data[n - 1];
        if (k < 1 || k > B) throw Damaged();
        for (std::size_t i = n - k; i < n; ++i)
            if (data[i] != k) throw Damaged();
        return k;
    }

    // ECB alone: its blocks are independent, so the pool may encipher them out of order.
    static bool UsePool(const Modes& c, const detail::ChunkSource& in, const FileRun& run) {
        return run.pool != nullptr && c.CipherMode == Modes::TCipherMode::ECB &&
               run.pool->Takes(in.Size()) && run.pool->Start();
    }

    // The file in parts through the pool: the same reads, padding and checks as the loops
    // above, whose 4096-byte chunks a part holds whole.
    static void RunPool(Modes& c, detail::ChunkSource& in, detail::AtomicTarget& out,
                        const FileRun& run, bool encrypt) {
        CipherPool& pool = *run.pool;
        E& engine = c.Engine();
        CipherPool::Steps steps;
        std::size_t last_read = 0;  // the bytes of the last part that came from the file
        steps.read = [&](std::uint8_t* part, bool& last) {
            std::size_t n = in.ReadChunks(part, pool.PartSize(), kChunkData);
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
        steps.transform = [&engine, encrypt](std::uint8_t* data, std::size_t blocks,
                                             std::uint64_t) {
            if (encrypt)
                engine.EncryptBlocks(data, blocks);
            else
                engine.DecryptBlocks(data, blocks);
        };
        std::uint8_t* chunk = c.Chunk();
        steps.write = [&](std::uint8_t* part, std::size_t n, bool last) {
            std::size_t keep = n;
            if (last) {
                // Chunk ends up holding the last chunk, as after the loops above.
                const std::size_t from =
                    last_read == 0 ? 0 : (last_read - 1) / kChunkData * kChunkData;
                std::memcpy(chunk, part + from, n - from);
                if (!encrypt) keep -= PadLength(part, n);
            }
            out.Write(part, keep);
        };
        JobProgress* progress = run.progress;
        steps.stop = [progress] { return progress != nullptr && progress->Cancelled(); };
        if (!pool.Run(B, steps)) throw JobCancelled();
    }
};

// The ".!!!" format over one of the window's cipher objects, in the mode and key size it is
// set to; the password must outlive it.
template <CipherEngine E>
class BangFormat final : public FileFormat {
  public:
    BangFormat(BlockModes<E>& cipher, std::string_view password)
        : cipher_(cipher), password_(password) {}

    std::string_view Suffix() const override { return kEncryptedSuffix; }
    bool Recognizes(std::string_view path) const override { return IsEncryptedName(path); }
    std::string DecryptedName(std::string_view path) const override {
        return varnock::DecryptedName(path);
    }

    void PrepareFile() override {
        cipher_.InitVector(kIvText);
        // The same password for every file: InitKey keeps the schedule it already has.
        cipher_.InitKey(password_);
    }
    void EncryptFile(const std::string& source, const std::string& target,
                     const FileRun& run) override {
        BangFile<E>::Encrypt(cipher_, source, target, run);
    }
    void DecryptFile(const std::string& source, const std::string& target,
                     const FileRun& run) override {
        BangFile<E>::Decrypt(cipher_, source, target, run);
    }
    void BurnKey() override { cipher_.BurnKey(); }

  private:
    BlockModes<E>& cipher_;
    std::string_view password_;
};

}  // namespace varnock
