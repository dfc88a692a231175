#pragma once
// The ASCII armor of age files: strict PEM (RFC 7468) with one type, no headers and no
// checksum. The BEGIN line, standard base64 with padding in lines of 64 characters (the last
// one 1..64), the END line; LF or CRLF; whitespace only before BEGIN and after END.
// Reading and writing both stream, so a file of any size takes the same memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnock::age {

inline constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
inline constexpr std::string_view kArmorEnd = "-----END AGE ENCRYPTED FILE-----";

// True when the first bytes that are not whitespace start the BEGIN line. start is at least the
// file's first 64 bytes, or the whole file when it is shorter; where it ends inside the BEGIN
// line (long leading whitespace), the part that is there decides. A binary age file starts
// with "age-encryption.org/v1", so it never looks armored.
bool LooksArmored(std::span<const std::uint8_t> start);

// Armor that does not follow the rules above; the message fits after "Decrypting F: ".
class ArmorError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Decodes armor pulled from raw. The END line and what follows it are checked before the last
// decoded bytes are handed out, so a caller never sees the whole data of damaged armor.
class ArmorReader {
  public:
    // Fills buf with up to max bytes; returns 0 only at the end of the input.
    using RawRead = std::function<std::size_t(std::uint8_t* buf, std::size_t max)>;

    explicit ArmorReader(RawRead raw);

    // Fills out with max bytes unless the data ends first; 0 at the end. ArmorError on bad
    // armor, then again on every later call; what raw throws passes through.
    std::size_t Read(std::uint8_t* out, std::size_t max);

  private:
    enum class State { kStart, kData, kNeedEnd, kTrailing, kDone };

    void Fill();
    bool NextLine(const std::uint8_t*& line, std::size_t& length);
    bool ReadRaw();
    void Start();
    void DecodeLines();
    void TakeLine(const std::uint8_t* line, std::size_t length, bool complete);
    void CheckTrailing();
    [[noreturn]] void Fail(const std::string& message);
    [[noreturn]] void Damaged();

    RawRead raw_;
    std::vector<std::uint8_t> in_;
    std::size_t in_pos_ = 0, in_end_ = 0;
    bool in_eof_ = false;
    std::vector<std::uint8_t> out_;
    std::size_t out_pos_ = 0, out_end_ = 0;
    std::size_t held_ = 0;  // decoded bytes of the latest line, at the end of out_
    State state_ = State::kStart;
    bool line_start_ = true;       // kStart: the next byte starts a line
    std::uint64_t line_ = 1;       // the line being read, for messages
    std::uint64_t next_line_ = 1;  // the line that starts at in_pos_
    std::string error_;
};

// Writes armor to raw in large blocks, exactly as age --armor does.
class ArmorWriter {
  public:
    using RawWrite = std::function<void(const std::uint8_t*, std::size_t)>;

    explicit ArmorWriter(RawWrite raw);

    void Write(const std::uint8_t* data, std::size_t n);
    // The last line, the END line, and everything still buffered; once.
    void Finish();

  private:
    void EncodeLine(const std::uint8_t* data, std::size_t n);
    void Flush();

    RawWrite raw_;
    std::vector<std::uint8_t> out_;
    std::uint8_t line_[48];
    std::size_t line_size_ = 0;
    bool finished_ = false;
};

}  // namespace varnock::age
