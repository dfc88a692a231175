#pragma once
// One file in the age format: the header and the payload's STREAM of ChaCha20-Poly1305
// chunks, read armored or not and written either way. The chunks are independent, so a
// large file goes through the cipher pool, each chunk sealed under its own nonce (its number
// and whether it is the last): the bytes are the same with any number of threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/age_armor.h"
#include "crypto/age_header.h"
#include "crypto/age_keys.h"
#include "crypto/cipher_file.h"
#include "crypto/file_format.h"

namespace varnock::age {

// A chunk as the payload holds it: its plaintext and the tag.
inline constexpr std::size_t kSealedChunk = kChunkSize + kTagSize;

// Bytes in order, in reads that fill the buffer unless the input ends.
class ByteInput {
  public:
    virtual ~ByteInput() = default;
    virtual std::size_t Read(std::uint8_t* out, std::size_t max) = 0;
    // True when no byte is left (it may read ahead to know).
    virtual bool AtEnd() = 0;
};

// An age file's bytes from its source, the armor taken off when it has one; the header is
// read a line at a time and the payload in large reads.
class AgeInput final : public ByteInput, public LineSource {
  public:
    // Throws AgeError (kArmor) when the armor is damaged, and the source's errors.
    explicit AgeInput(detail::ChunkSource& file);
    bool Armored() const { return armor_.has_value(); }

    bool Line(std::string& line, std::size_t max) override;
    std::size_t Read(std::uint8_t* out, std::size_t max) override;
    bool AtEnd() override;

  private:
    std::size_t RawRead(std::uint8_t* out, std::size_t max);  // below the buffer
    std::size_t Refill();                                     // appends to the buffer; 0 at the end

    detail::ChunkSource& file_;
    std::optional<ArmorReader> armor_;
    std::vector<std::uint8_t> raw_;  // the file's first bytes, for the armor to read first
    std::size_t raw_pos_ = 0;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

using ByteSink = std::function<void(const std::uint8_t* data, std::size_t n)>;

// Where a file's chunks may go beside the calling thread, and what stops them.
struct StreamRun {
    CipherPool* pool = nullptr;       // taken when it takes a file of this size
    std::uint64_t size_hint = 0;      // the input's size, for the pool's choice
    JobProgress* progress = nullptr;  // its cancel stops the file (JobCancelled)
};

// The payload: nonce already written or read, key the payload key. Decrypt hands out only
// chunks whose tags match, and throws AgeError (kPayload) at the first that does not, at
// chunks missing or bytes after the last. A chunk is the last exactly when the input ends
// with it, so a last chunk followed by bytes fails without being handed out.
void EncryptStream(const Primitives& p, const std::uint8_t* key, ByteInput& in, const ByteSink& out,
                   const StreamRun& run);
void DecryptStream(const Primitives& p, const std::uint8_t* key, ByteInput& in, const ByteSink& out,
                   const StreamRun& run);

// A whole file read from in: the header, the file key opened with keys, the MAC checked, the
// payload to out. AgeError of the kind that stopped it.
void DecryptAge(const Primitives& p, const Keys& keys, AgeInput& in, const ByteSink& out,
                const StreamRun& run);

// A whole file, source to target, as the Encrypt job asks (file_format.h).
void EncryptAgeFile(const Primitives& p, const Keys& keys, bool armor, const std::string& source,
                    const std::string& target, const FileRun& run);
void DecryptAgeFile(const Primitives& p, const Keys& keys, const std::string& source,
                    const std::string& target, const FileRun& run);

}  // namespace varnock::age
