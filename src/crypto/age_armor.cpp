/*
 * Streams age's ASCII armor in both directions. ArmorReader pulls raw bytes into in_ and moves
 * through kStart (whitespace, then the BEGIN line), kData and kNeedEnd (base64 lines), kTrailing
 * (whitespace after END) and kDone, decoding into out_. The bytes of the latest decoded line are
 * held back by held_ until a later line, or the checked end of the input, releases them.
 * ArmorWriter gathers bytes into 48-byte lines, encodes each as 64 characters and a newline into a
 * block-sized buffer, and hands out whole blocks.
 */
#include "crypto/age_armor.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace varnock::age {
namespace {

constexpr std::size_t kLineChars = 64;
// 64 characters of base64 carry 48 bytes: 16 quads of 3 bytes each.
constexpr std::size_t kLineBytes = 48;
// The longest line worth looking at: 64 characters and CRLF.
constexpr std::size_t kMaxLine = kLineChars + 2;
constexpr std::size_t kBlock = 64 * 1024;
// Every character outside the alphabet decodes to 0xFF, while valid values are 0..63, so bit 0x80
// alone marks a bad one.
constexpr std::uint8_t kBad = 0xFF;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kBad;
    // '=' is not in the alphabet, so padding also decodes to kBad and must be handled before a
    // quad is decoded.
    for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}
constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool Is(const std::uint8_t* s, std::size_t n, std::string_view what) {
    return n == what.size() && std::memcmp(s, what.data(), n) == 0;
}

// Whole quads without padding; false on any other character (bytes written to d regardless).
bool DecodeQuads(const std::uint8_t* s, std::size_t quads, std::uint8_t* d) {
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < quads; ++i, s += 4, d += 3) {
        const std::uint32_t a = kDecode[s[0]], b = kDecode[s[1]], c = kDecode[s[2]],
                            e = kDecode[s[3]];
        // Bad values are ORed together rather than tested one by one; on false, the bytes written
        // from a bad quad are meaningless.
        bad |= a | b | c | e;
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | e;
        d[0] = static_cast<std::uint8_t>(v >> 16);
        d[1] = static_cast<std::uint8_t>(v >> 8);
        d[2] = static_cast<std::uint8_t>(v);
    }
    return (bad & 0x80) == 0;
}

// A line of n characters (a multiple of 4), padding allowed in its last quad only and the bits
// it leaves over zero, so that each byte string has one spelling. The bytes, or -1.
long DecodeLine(const std::uint8_t* s, std::size_t n, std::uint8_t* d) {
    const std::size_t quads = n / 4;
    // The caller passes only lengths of 4 or more, so quads - 1 never wraps; the whole quads
    // before the last are decoded first.
    if (!DecodeQuads(s, quads - 1, d)) return -1;
    s += n - 4;
    d += (quads - 1) * 3;
    const long before = static_cast<long>((quads - 1) * 3);
    const std::uint32_t a = kDecode[s[0]], b = kDecode[s[1]];
    if ((a | b) & 0x80) return -1;
    if (s[3] != '=') {
        if (!DecodeQuads(s, 1, d)) return -1;
        return before + 3;
    }
    if (s[2] == '=') {
        // Two characters carry 12 bits for one byte, so b's low 4 bits must be zero: "QQ=="
        // decodes to 0x41 while "QR==" is rejected.
        if (b & 0x0F) return -1;
        d[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
        return before + 1;
    }
    const std::uint32_t c = kDecode[s[2]];
    // Three characters carry 18 bits for two bytes, so c's low 2 bits must be zero.
    if ((c & 0x80) || (c & 0x03)) return -1;
    d[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
    d[1] = static_cast<std::uint8_t>((b << 4) | (c >> 2));
    return before + 2;
}

}  // namespace

bool LooksArmored(std::span<const std::uint8_t> start) {
    std::size_t i = 0;
    while (i < start.size() && IsSpace(start[i])) ++i;
    if (start.empty()) return false;
    // Whitespace alone cannot start a binary file, only armor with more whitespace.
    const std::size_t n = std::min(start.size() - i, kArmorBegin.size());
    return std::memcmp(start.data() + i, kArmorBegin.data(), n) == 0;
}

ArmorReader::ArmorReader(RawRead raw) : raw_(std::move(raw)), in_(kBlock), out_(kBlock) {}

std::size_t ArmorReader::Read(std::uint8_t* out, std::size_t max) {
    if (!error_.empty()) throw ArmorError(error_);
    std::size_t done = 0;
    while (done < max) {
        // The latest line's bytes (held_) are not ready; they wait for the next line or the end
        // checks.
        const std::size_t ready = out_end_ - held_ - out_pos_;
        if (ready == 0) {
            // Only kDone ends the loop early, so a short return means the armor has really ended.
            if (state_ == State::kDone) break;
            Fill();
            continue;
        }
        const std::size_t n = std::min(ready, max - done);
        std::memcpy(out + done, out_.data() + out_pos_, n);
        out_pos_ += n;
        done += n;
    }
    return done;
}

// Runs until there are bytes to hand out or the armor has ended.
void ArmorReader::Fill() {
    // Compaction also moves the held bytes to the front, leaving room after out_end_ for more
    // lines.
    if (out_pos_ > 0) {
        std::memmove(out_.data(), out_.data() + out_pos_, out_end_ - out_pos_);
        out_end_ -= out_pos_;
        out_pos_ = 0;
    }
    // Start and CheckTrailing can advance the state without producing bytes, so the loop runs
    // again until something is ready or kDone.
    while (state_ != State::kDone && out_end_ - held_ == out_pos_) {
        switch (state_) {
            case State::kStart:
                Start();
                break;
            case State::kData:
            case State::kNeedEnd:
                DecodeLines();
                break;
            case State::kTrailing:
                CheckTrailing();
                break;
            case State::kDone:
                break;
        }
    }
}

bool ArmorReader::ReadRaw() {
    if (in_pos_ > 0) {
        std::memmove(in_.data(), in_.data() + in_pos_, in_end_ - in_pos_);
        in_end_ -= in_pos_;
        in_pos_ = 0;
    }
    const std::size_t got = raw_(in_.data() + in_end_, in_.size() - in_end_);
    if (got == 0) in_eof_ = true;
    // got is clipped, so a raw reader that returns more than it was asked for cannot push in_end_
    // past the buffer.
    in_end_ += std::min(got, in_.size() - in_end_);
    return got > 0;
}

// The next line without its LF or CRLF; at the end of the input, false and the bytes left.
bool ArmorReader::NextLine(const std::uint8_t*& line, std::size_t& length) {
    line_ = next_line_;
    for (;;) {
        const std::size_t avail = in_end_ - in_pos_;
        const std::uint8_t* p = in_.data() + in_pos_;
        // The search covers 66 bytes: a valid line plus CRLF always fits, so 66 bytes with no LF
        // mean a line too long.
        const void* lf = std::memchr(p, '\n', std::min(avail, kMaxLine));
        if (lf != nullptr) {
            std::size_t n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - p);
            // in_pos_ moves past the LF before the CR is trimmed, so the next line starts right
            // after the line end.
            in_pos_ += n + 1;
            ++next_line_;
            if (n > 0 && p[n - 1] == '\r') --n;
            line = p;
            length = n;
            return true;
        }
        if (avail >= kMaxLine) Damaged();
        if (in_eof_) {
            in_pos_ = in_end_;
            line = p;
            // At end of input the remainder comes back as an unfinished line, CR trimmed, with
            // false.
            length = avail > 0 && p[avail - 1] == '\r' ? avail - 1 : avail;
            return false;
        }
        ReadRaw();
    }
}

void ArmorReader::Start() {
    for (;;) {
        while (in_pos_ < in_end_) {
            const std::uint8_t c = in_[in_pos_];
            if (!IsSpace(c)) {
                line_ = next_line_;
                // BEGIN must open its line: leading spaces on the same line, as in "  -----BEGIN",
                // are reported as damage at that line.
                if (!line_start_) Damaged();
                const std::uint8_t* line = nullptr;
                std::size_t length = 0;
                const bool eol = NextLine(line, length);
                if (!Is(line, length, kArmorBegin)) Damaged();
                // A BEGIN line with no line end is the last thing in the input, so there is no END
                // line.
                if (!eol) Fail("the armor has no end line");
                state_ = State::kData;
                return;
            }
            // A CR clears line_start_ only until the LF after it sets it again.
            line_start_ = c == '\n';
            if (c == '\n') ++next_line_;
            ++in_pos_;
        }
        if (in_eof_) Fail("the armor has no begin line");
        ReadRaw();
    }
}

void ArmorReader::DecodeLines() {
    // The loop stops once out_ lacks room for another 48 bytes, or once END moves the state on.
    while (out_end_ + kLineBytes <= out_.size() &&
           (state_ == State::kData || state_ == State::kNeedEnd)) {
        // Whole lines straight from the block; anything else goes the slow way.
        const std::size_t avail = in_end_ - in_pos_;
        const std::uint8_t* p = in_.data() + in_pos_;
        std::size_t eol = 0;
        // Only a full 64-character line with its line end already buffered takes the fast path,
        // and only in kData, since in kNeedEnd just END may follow.
        if (state_ == State::kData && avail > kLineChars) {
            if (p[kLineChars] == '\n')
                eol = 1;
            else if (avail > kLineChars + 1 && p[kLineChars] == '\r' && p[kLineChars + 1] == '\n')
                eol = 2;
        }
        // A line holding '=' or a bad character fails here and is decoded again by TakeLine, which
        // overwrites these bytes.
        if (eol != 0 && DecodeQuads(p, kLineChars / 4, out_.data() + out_end_)) {
            in_pos_ += kLineChars + eol;
            line_ = next_line_++;
            out_end_ += kLineBytes;
            // The new line becomes the held part, so the 48 bytes of the line before become ready.
            held_ = kLineBytes;
            continue;
        }
        const std::uint8_t* line = nullptr;
        std::size_t length = 0;
        const bool complete = NextLine(line, length);
        TakeLine(line, length, complete);
    }
}

void ArmorReader::TakeLine(const std::uint8_t* line, std::size_t length, bool complete) {
    if (Is(line, length, kArmorEnd)) {
        // An END line with a line end still needs the rest checked; one at the very end of input
        // finishes at once and releases the held bytes.
        state_ = complete ? State::kTrailing : State::kDone;
        if (state_ == State::kDone) held_ = 0;
        return;
    }
    if (!complete) Fail("the armor has no end line");
    // A short line or padding ends the data: only the END line may follow.
    if (state_ == State::kNeedEnd) Damaged();
    if (length == 0 || length > kLineChars || length % 4 != 0) Damaged();
    const long got = DecodeLine(line, length, out_.data() + out_end_);
    if (got < 0) Damaged();
    out_end_ += static_cast<std::size_t>(got);
    held_ = static_cast<std::size_t>(got);
    // A line under 64 characters, or a 64-character line with padding, is the last data line; 20
    // bytes give a 28-character line ending in one '='.
    if (length < kLineChars || static_cast<std::size_t>(got) < kLineBytes) state_ = State::kNeedEnd;
}

// After the END line: whitespace up to the end of the input.
void ArmorReader::CheckTrailing() {
    for (;;) {
        for (; in_pos_ < in_end_; ++in_pos_) {
            const std::uint8_t c = in_[in_pos_];
            if (!IsSpace(c)) {
                line_ = next_line_;
                Fail("there is data after the armor at line " + std::to_string(line_));
            }
            if (c == '\n') ++next_line_;
        }
        if (in_eof_) break;
        ReadRaw();
    }
    // The last line's bytes are released only once the input is seen to end in whitespace.
    state_ = State::kDone;
    held_ = 0;
}

void ArmorReader::Fail(const std::string& message) {
    // The message is kept, so every later Read throws it again rather than resuming mid-stream.
    error_ = message;
    throw ArmorError(message);
}

void ArmorReader::Damaged() {
    Fail("the armor is damaged at line " + std::to_string(line_));
}

ArmorWriter::ArmorWriter(RawWrite raw) : raw_(std::move(raw)) {
    out_.reserve(kBlock);
    // The BEGIN line is only buffered; nothing reaches raw until a block fills or Finish flushes.
    out_.insert(out_.end(), kArmorBegin.begin(), kArmorBegin.end());
    out_.push_back('\n');
}

void ArmorWriter::Write(const std::uint8_t* data, std::size_t n) {
    if (finished_) throw std::logic_error("armor written after its end");
    if (line_size_ > 0) {
        // A partial line is completed first: with line_size_ 40 and n 100, 8 bytes complete it,
        // one 48-byte line is encoded straight from data, and 44 bytes wait in line_.
        const std::size_t take = std::min(n, kLineBytes - line_size_);
        std::memcpy(line_ + line_size_, data, take);
        line_size_ += take;
        data += take;
        n -= take;
        if (line_size_ < kLineBytes) return;
        EncodeLine(line_, kLineBytes);
        line_size_ = 0;
    }
    for (; n >= kLineBytes; data += kLineBytes, n -= kLineBytes) EncodeLine(data, kLineBytes);
    if (n > 0) std::memcpy(line_, data, n);
    line_size_ = n;
}

void ArmorWriter::Finish() {
    // A second Finish does nothing, while a Write after Finish throws std::logic_error.
    if (finished_) return;
    finished_ = true;
    if (line_size_ > 0) EncodeLine(line_, line_size_);
    line_size_ = 0;
    out_.insert(out_.end(), kArmorEnd.begin(), kArmorEnd.end());
    out_.push_back('\n');
    Flush();
}

void ArmorWriter::EncodeLine(const std::uint8_t* data, std::size_t n) {
    // Flushing before a line would pass kBlock keeps out_ within one block.
    if (out_.size() + kLineChars + 1 > kBlock) Flush();
    const std::size_t at = out_.size();
    // Output is (n + 2) / 3 * 4 characters plus the newline: 48 bytes take 65, and 1 byte takes 5
    // (two characters, "==" and LF).
    out_.resize(at + (n + 2) / 3 * 4 + 1);
    std::uint8_t* d = out_.data() + at;
    for (; n >= 3; n -= 3, data += 3, d += 4) {
        const std::uint32_t v =
            (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
        d[0] = static_cast<std::uint8_t>(kAlphabet[v >> 18]);
        d[1] = static_cast<std::uint8_t>(kAlphabet[(v >> 12) & 63]);
        d[2] = static_cast<std::uint8_t>(kAlphabet[(v >> 6) & 63]);
        d[3] = static_cast<std::uint8_t>(kAlphabet[v & 63]);
    }
    // A 1-byte tail gives two characters and "==", a 2-byte tail three characters and "="; the
    // unused low bits are zero, as the reader requires.
    if (n > 0) {
        const std::uint32_t v =
            (std::uint32_t{data[0]} << 16) | (n > 1 ? std::uint32_t{data[1]} << 8 : 0);
        d[0] = static_cast<std::uint8_t>(kAlphabet[v >> 18]);
        d[1] = static_cast<std::uint8_t>(kAlphabet[(v >> 12) & 63]);
        d[2] = n > 1 ? static_cast<std::uint8_t>(kAlphabet[(v >> 6) & 63]) : '=';
        d[3] = '=';
        d += 4;
    }
    *d = '\n';
}

void ArmorWriter::Flush() {
    if (out_.empty()) return;
    raw_(out_.data(), out_.size());
    out_.clear();
}

}  // namespace varnock::age
