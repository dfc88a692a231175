#include "upload/profiles/scrambler.h"

#include <bit>

namespace varnock {

namespace {

enum class Direction { kScramble, kUnscramble };

// Both directions walk the same sequence of rolling values, because each adds the
// scrambled code of the character (written when scrambling, read when unscrambling).
void Transform(std::string& s, Direction direction) {
    const std::size_t n = s.size();
    if (n == 0) return;
    auto rolling = static_cast<std::uint32_t>(n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto remaining = static_cast<std::uint32_t>(n - k);
        const auto ch = static_cast<unsigned char>(s[k]);
        if (ch < 32 || ch > 127) continue;
        if (remaining % 4 != 0) rolling = std::rotl(rolling, 3);
        rolling &= ~std::uint32_t{0xE0};
        const std::uint32_t mask = rolling & 0x1F;
        std::uint32_t scrambled = 0;
        if (direction == Direction::kScramble) {
            scrambled = kScrambleTable[ch - 32] ^ mask;
            s[k] = static_cast<char>(scrambled + 32);
        } else {
            scrambled = ch - 32u;
            s[k] = static_cast<char>(kUnscrambleTable[scrambled ^ mask] + 32);
        }
        rolling += remaining + scrambled;
    }
}

}  // namespace

void ScramblePassword(std::string& s) {
    Transform(s, Direction::kScramble);
}

void UnscramblePassword(std::string& s) {
    Transform(s, Direction::kUnscramble);
}

}  // namespace varnock
