#pragma once
// Passwords in memory: every copy the program makes is zeroed, with a wipe the compiler
// cannot drop, as soon as it is no longer needed, however the code holding it ends.

#include <string.h>  // explicit_bzero

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace varnock {

// Zeroes the bytes of a string that held a secret; its length stays.
inline void WipeBytes(char* data, std::size_t size) {
    if (size > 0) explicit_bzero(data, size);
}

// Zeroes a string that holds a secret when the scope ends.
class WipeOnExit {
  public:
    explicit WipeOnExit(std::string& secret) : secret_(secret) {}
    ~WipeOnExit() { WipeBytes(secret_.data(), secret_.size()); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    std::string& secret_;
};

// Key bytes of a fixed size, zeroed when they go.
template <std::size_t N>
struct SecretArray {
    unsigned char bytes[N] = {};
    SecretArray() = default;
    SecretArray(const SecretArray&) = delete;
    SecretArray& operator=(const SecretArray&) = delete;
    ~SecretArray() { explicit_bzero(bytes, N); }
};

// The one owner of a secret's bytes. Taking bytes zeroes where they came from; the bytes are
// zeroed when the owner goes. Not copyable, so no unwiped copy is made by accident; a move
// zeroes what the source's buffer still holds.
class SecretBytes {
  public:
    SecretBytes() = default;
    // Takes the bytes of a buffer (a text box's contents, say) and zeroes the buffer.
    SecretBytes(char* data, std::size_t size) : bytes_(data, size) { WipeBytes(data, size); }
    // Takes a string, also a temporary one, and zeroes it.
    explicit SecretBytes(std::string&& source) : SecretBytes(source.data(), source.size()) {}
    ~SecretBytes() { WipeBytes(bytes_.data(), bytes_.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.Wipe(); }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            Wipe();
            bytes_ = std::move(other.bytes_);
            other.Wipe();
        }
        return *this;
    }

    std::string_view view() const { return bytes_; }
    bool empty() const { return bytes_.empty(); }

  private:
    // A short string moves by copy, leaving its bytes in the source's inline buffer: the
    // whole capacity is zeroed, not only the length.
    void Wipe() noexcept {
        bytes_.resize(bytes_.capacity());
        WipeBytes(bytes_.data(), bytes_.size());
        bytes_.clear();
    }

    std::string bytes_;
};

}  // namespace varnock
