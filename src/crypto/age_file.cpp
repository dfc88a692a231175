/*
 * Reads and writes the age format around a chunked payload. AgeInput sniffs the first block to
 * choose armored or binary input, then serves header lines and payload bytes from one buffer.
 * EncryptStream and DecryptStream cut the payload into sealed chunks and publish the last chunk's
 * number and length through LastChunk. They hand read, transform and write steps to RunChunks,
 * which runs them on the CipherPool or one chunk at a time. DecryptAge checks the header MAC
 * before deriving the payload key.
 */
#include "crypto/age_file.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <limits>

#include "base/secret.h"
#include "crypto/cipher_pool.h"

namespace varnock::age {

namespace {

constexpr std::size_t kReadSize = 64 * 1024;

// STREAM's nonce: the chunk's number, big-endian in 11 bytes, and 1 for the last chunk.
void ChunkNonce(std::uint64_t index, bool last, std::uint8_t* nonce) {
    std::memset(nonce, 0, kNonceSize);
    // The counter fills bytes 10 down to 3, low byte last; bytes 0..2 stay zero, beyond a 64-bit
    // index. Chunk 1, not last, has byte 10 set to 1 and byte 11 zero.
    for (int i = 10; i >= 3; --i, index >>= 8) nonce[i] = static_cast<std::uint8_t>(index);
    nonce[11] = last ? 1 : 0;
}

[[noreturn]] void Damaged() {
    throw AgeError(Failure::kPayload, "The file is damaged or cut short");
}

bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    // Every byte is compared with no early exit, so the time taken does not depend on where the
    // MACs first differ.
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < n; ++i) diff |= a[i] ^ b[i];
    return diff == 0;
}

// The last chunk's number and plaintext length, known once the reads reach the end; the
// workers read them while the calling thread may still be reading.
struct LastChunk {
    // No real chunk number equals kNone, so until Set runs every chunk counts as full.
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    std::atomic<std::uint64_t> index{kNone};
    std::atomic<std::size_t> length{0};

    void Set(std::uint64_t i, std::size_t n) {
        // length is stored before index with release, so a worker whose acquire load sees the
        // index also sees the length.
        length.store(n, std::memory_order_relaxed);
        index.store(i, std::memory_order_release);
    }
    // The plaintext length of chunk i, and whether it is the last.
    std::size_t LengthOf(std::uint64_t i, bool& last) const {
        last = index.load(std::memory_order_acquire) == i;
        return last ? length.load(std::memory_order_relaxed) : kChunkSize;
    }
};

// Calls f(chunk, its plaintext length, its nonce) for each of `blocks` chunks in place at
// data, the first of them chunk number first.
template <typename F>
void EachChunk(const LastChunk& last_chunk, std::uint8_t* data, std::size_t blocks,
               std::uint64_t first, F&& f) {
    std::uint8_t nonce[kNonceSize];
    for (std::size_t b = 0; b < blocks; ++b) {
        bool last = false;
        const std::size_t n = last_chunk.LengthOf(first + b, last);
        ChunkNonce(first + b, last, nonce);
        // Chunks sit kSealedChunk apart, so each can be sealed or opened in place with room for
        // its tag.
        f(data + b * kSealedChunk, n, nonce);
    }
}

// Runs the chunks through the pool when it takes the file, else one at a time on the
// calling thread; slots is set to the chunks a read may fill. False when stopped.
bool RunChunks(const StreamRun& run, CipherPool::Steps& steps, std::size_t& slots) {
    JobProgress* progress = run.progress;
    // Cancellation is polled through the progress object; without one, the job never stops early.
    steps.stop = [progress] { return progress != nullptr && progress->Cancelled(); };
    CipherPool* pool = run.pool;
    // The pool is used only when it takes a file of this size, one part plus slack holds at least
    // one sealed chunk, and the pool starts.
    if (pool != nullptr && pool->Takes(run.size_hint) &&
        pool->PartSize() + CipherPool::kPartSlack >= kSealedChunk && pool->Start()) {
        // slots is how many whole sealed chunks fit in a part, so one read never fills more than a
        // part.
        slots = (pool->PartSize() + CipherPool::kPartSlack) / kSealedChunk;
        steps.lane_blocks = 1;
        return pool->Run(kSealedChunk, steps);
    }
    slots = 1;
    std::vector<std::uint8_t> buffer(kSealedChunk);
    struct Wipe {
        std::vector<std::uint8_t>& b;
        // The buffer holds plaintext, so it is zeroed on every way out, including when a step
        // throws.
        ~Wipe() { explicit_bzero(b.data(), b.size()); }
    } wipe{buffer};
    for (std::uint64_t first = 0;;) {
        if (steps.stop()) return false;
        bool last = false;
        const std::size_t n = steps.read(buffer.data(), last);
        const std::size_t blocks = n / kSealedChunk;
        // read returns whole sealed slots, so blocks counts every chunk read and first keeps the
        // nonces in sequence.
        steps.transform(buffer.data(), blocks, first);
        first += blocks;
        steps.write(buffer.data(), n, last);
        if (last) return true;
    }
}

// A plain file as ByteInput.
class FileInput final : public ByteInput {
  public:
    explicit FileInput(detail::ChunkSource& file) : file_(file) {}
    std::size_t Read(std::uint8_t* out, std::size_t max) override { return file_.Read(out, max); }
    bool AtEnd() override { return file_.AtEnd(); }

  private:
    detail::ChunkSource& file_;
};

}  // namespace

AgeInput::AgeInput(detail::ChunkSource& file) : file_(file), raw_(kReadSize) {
    // The first block is read once to choose the input's form; those bytes are reused, not read
    // again.
    raw_.resize(file_.Read(raw_.data(), raw_.size()));
    // A damaged first line of armor, or text before it, is the armor's damage.
    const std::string_view start(reinterpret_cast<const char*>(raw_.data()), raw_.size());
    const std::size_t text = start.find_first_not_of(" \t\r\n");
    // Input that is not binary age, yet shows the BEGIN line in the first block or dashes after
    // leading whitespace, goes to the armor reader, so its error names the armor.
    if (LooksArmored(raw_) || (!start.starts_with("age-encryption.org/") &&
                               (start.find(kArmorBegin) != start.npos ||
                                (text != start.npos && start.substr(text).starts_with("-----"))))) {
        // The armor's raw source replays the sniffed bytes first, then goes on reading the file.
        armor_.emplace([this](std::uint8_t* out, std::size_t max) {
            std::size_t n = std::min(max, raw_.size() - raw_pos_);
            std::memcpy(out, raw_.data() + raw_pos_, n);
            raw_pos_ += n;
            if (n < max) n += file_.Read(out + n, max - n);
            return n;
        });
        buf_.resize(kReadSize);
    } else {
        // Binary: the sniffed bytes become the start of buf_, and the buffer grows back to
        // kReadSize after them.
        buf_.swap(raw_);
        end_ = buf_.size();
        buf_.resize(kReadSize);
    }
}

std::size_t AgeInput::RawRead(std::uint8_t* out, std::size_t max) {
    if (!armor_) return file_.Read(out, max);
    try {
        return armor_->Read(out, max);
    } catch (const ArmorError& e) {
        std::string text = e.what();
        if (!text.empty())
            text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        throw AgeError(Failure::kArmor, text);
    }
}

std::size_t AgeInput::Refill() {
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    // A full buffer doubles, so a header line longer than kReadSize can still be found; Line
    // bounds its length with max.
    if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
    const std::size_t n = RawRead(buf_.data() + end_, buf_.size() - end_);
    end_ += n;
    return n;
}

bool AgeInput::Line(std::string& line, std::size_t max) {
    // scanned keeps a refill from searching the same bytes again.
    std::size_t scanned = 0;
    for (;;) {
        const auto* from = buf_.data() + pos_ + scanned;
        const auto* eol =
            static_cast<const std::uint8_t*>(std::memchr(from, '\n', end_ - pos_ - scanned));
        if (eol != nullptr) {
            const std::size_t length = static_cast<std::size_t>(eol - (buf_.data() + pos_));
            // The line excludes its LF; a CR before it stays in the line.
            if (length > max) return false;
            line.assign(reinterpret_cast<const char*>(buf_.data() + pos_), length);
            pos_ += length + 1;
            return true;
        }
        scanned = end_ - pos_;
        // Gives up when more than max bytes hold no LF, or when the input ends without one.
        if (scanned > max || Refill() == 0) return false;
    }
}

std::size_t AgeInput::Read(std::uint8_t* out, std::size_t max) {
    const std::size_t n = std::min(max, end_ - pos_);
    std::memcpy(out, buf_.data() + pos_, n);
    pos_ += n;
    return n < max ? n + RawRead(out + n, max - n) : n;
}

bool AgeInput::AtEnd() {
    if (pos_ < end_) return false;
    if (!armor_) return file_.AtEnd();
    // Armor knows its end only after decoding, so a refill probes for it, and any bytes it gets
    // stay buffered.
    return Refill() == 0;
}

void EncryptStream(const Primitives& p, const std::uint8_t* key, ByteInput& in, const ByteSink& out,
                   const StreamRun& run) {
    LastChunk last_chunk;
    std::uint64_t chunks = 0;  // read so far
    std::size_t slots = 1;
    CipherPool::Steps steps;
    steps.read = [&](std::uint8_t* part, bool& last) {
        std::size_t k = 0;
        while (k < slots) {
            // Plaintext goes into slots spaced kSealedChunk apart, leaving each chunk room for its
            // tag.
            const std::size_t n = in.Read(part + k * kSealedChunk, kChunkSize);
            ++k;
            // A plaintext of whole chunks ends with a full one, an empty one with an empty one.
            if (n < kChunkSize || in.AtEnd()) {
                // Exactly one chunk of plaintext gives last chunk 0 at full length; empty
                // plaintext gives chunk 0 of length 0.
                last_chunk.Set(chunks + k - 1, n);
                last = true;
                break;
            }
        }
        chunks += k;
        // Whole sealed slots are reported; the last slot's real length is trimmed in write.
        return k * kSealedChunk;
    };
    steps.transform = [&](std::uint8_t* data, std::size_t blocks, std::uint64_t first) {
        EachChunk(last_chunk, data, blocks, first,
                  [&](std::uint8_t* chunk, std::size_t n, const std::uint8_t* nonce) {
                      p.Seal(key, nonce, chunk, n, chunk);
                  });
    };
    steps.write = [&](std::uint8_t* part, std::size_t n, bool last) {
        // The last part loses the plaintext missing from its final chunk: a final chunk of 100
        // bytes drops kChunkSize - 100 bytes from the end.
        if (last) n -= kChunkSize - last_chunk.length.load(std::memory_order_relaxed);
        out(part, n);
    };
    if (!RunChunks(run, steps, slots)) throw JobCancelled();
}

void DecryptStream(const Primitives& p, const std::uint8_t* key, ByteInput& in, const ByteSink& out,
                   const StreamRun& run) {
    LastChunk last_chunk;
    std::uint64_t chunks = 0;   // read so far
    std::uint64_t written = 0;  // handed out so far, on the writing thread
    std::size_t slots = 1;
    CipherPool::Steps steps;
    steps.read = [&](std::uint8_t* part, bool& last) {
        const std::size_t n = in.Read(part, slots * kSealedChunk);
        // k rounds up, so a partial sealed chunk at the end counts as one.
        const std::size_t k = (n + kSealedChunk - 1) / kSealedChunk;
        if (in.AtEnd()) {
            // Every chunk holds its tag, and only an empty payload ends with an empty chunk.
            if (k == 0) Damaged();
            const std::size_t tail = n - (k - 1) * kSealedChunk;
            // A final chunk shorter than a tag is cut short; a tag alone is allowed only as the
            // sole chunk, the empty payload.
            if (tail < kTagSize || (tail == kTagSize && chunks + k > 1)) Damaged();
            last_chunk.Set(chunks + k - 1, tail - kTagSize);
            last = true;
        } else if (n != slots * kSealedChunk) {
            Damaged();
        }
        chunks += k;
        return k * kSealedChunk;
    };
    steps.transform = [&](std::uint8_t* data, std::size_t blocks, std::uint64_t first) {
        EachChunk(last_chunk, data, blocks, first,
                  [&](std::uint8_t* chunk, std::size_t n, const std::uint8_t* nonce) {
                      if (!p.Open(key, nonce, chunk, n, chunk)) Damaged();
                  });
    };
    steps.write = [&](std::uint8_t* part, std::size_t n, bool) {
        // written counts chunks across calls, so each chunk gets its own plaintext length: full,
        // or the last chunk's.
        for (std::size_t b = 0; b < n / kSealedChunk; ++b, ++written) {
            bool last = false;
            out(part + b * kSealedChunk, last_chunk.LengthOf(written, last));
        }
    };
    if (!RunChunks(run, steps, slots)) throw JobCancelled();
}

void DecryptAge(const Primitives& p, const Keys& keys, AgeInput& in, const ByteSink& out,
                const StreamRun& run) {
    const Header header = ReadHeader(in);
    SecretArray<kFileKeySize> file_key;
    UnwrapFileKey(p, keys, header.stanzas, file_key.bytes);
    std::uint8_t mac[kMacSize];
    HeaderMac(p, file_key.bytes, header.mac_text, mac);
    // The MAC is checked before any payload byte is read, so a header that fails it yields no
    // plaintext.
    if (!SameBytes(mac, header.mac, kMacSize))
        throw AgeError(Failure::kHmac, "The file's header is damaged: its MAC does not match");
    std::uint8_t nonce[kPayloadNonceSize];
    // The nonce counts as the header's: without it no payload starts.
    if (in.Read(nonce, sizeof nonce) != sizeof nonce)
        throw AgeError(Failure::kHeader, "The file is damaged or cut short");
    SecretArray<kKeySize> key;
    PayloadKey(p, file_key.bytes, nonce, key.bytes);
    DecryptStream(p, key.bytes, in, out, run);
}

void EncryptAgeFile(const Primitives& p, const Keys& keys, bool armor, const std::string& source,
                    const std::string& target, const FileRun& run) {
    detail::ChunkSource in(source, kName, run.progress);
    detail::AtomicTarget out(target, kName, run.target_rule);
    std::optional<ArmorWriter> armored;
    ByteSink sink = [&out](const std::uint8_t* data, std::size_t n) { out.Write(data, n); };
    if (armor) {
        armored.emplace(sink);
        // With armor, the sink goes through the ArmorWriter, which itself writes to the target.
        sink = [&armored](const std::uint8_t* data, std::size_t n) { armored->Write(data, n); };
    }
    SecretArray<kFileKeySize> file_key;
    p.Random(file_key.bytes);
    std::string head = HeaderText(WrapFileKey(p, keys, file_key.bytes));
    std::uint8_t mac[kMacSize];
    HeaderMac(p, file_key.bytes, head, mac);
    // The header ends with the base64 MAC and a newline, and the raw payload nonce follows in the
    // same write.
    head += ' ' + Base64Encode(mac) + '\n';
    std::uint8_t nonce[kPayloadNonceSize];
    p.Random(nonce);
    head.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    sink(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
    SecretArray<kKeySize> key;
    PayloadKey(p, file_key.bytes, nonce, key.bytes);
    FileInput plain(in);
    // The source's size is the pool's hint for whether to take the job.
    EncryptStream(p, key.bytes, plain, sink, {run.pool, in.Size(), run.progress});
    // Finish writes the last armor line and the END line, then flushes, all before the commit.
    if (armored) armored->Finish();
    out.Commit(in.Mode());
}

void DecryptAgeFile(const Primitives& p, const Keys& keys, const std::string& source,
                    const std::string& target, const FileRun& run) {
    detail::ChunkSource in(source, kName, run.progress);
    // Before any work: a file at the target's name is never replaced.
    detail::AtomicTarget out(target, kName, run.target_rule);
    AgeInput input(in);
    DecryptAge(p, keys, input,
               [&out](const std::uint8_t* data, std::size_t n) { out.Write(data, n); },
               {run.pool, in.Size(), run.progress});
    out.Commit(in.Mode());
}

}  // namespace varnock::age
