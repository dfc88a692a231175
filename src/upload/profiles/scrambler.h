#pragma once
// The keyless same-length scramble that keeps profile passwords (and the About page's hidden
// message) out of plain sight. It is obfuscation, not encryption.

#include <array>
#include <cstdint>
#include <string>

namespace varnock {

// A permutation of 0..95, indexed by a character's code minus 32. Every scrambled text ever
// written depends on these values: never change them.
inline constexpr std::array<std::uint8_t, 96> kScrambleTable = {
    1,  90, 23, 12, 46, 21, 86, 72, 78, 88, 5,  52, 81, 92, 64, 16,  //
    62, 66, 51, 30, 67, 36, 47, 49, 14, 34, 68, 59, 55, 32, 70, 27,  //
    58, 11, 89, 13, 38, 73, 65, 79, 54, 43, 77, 48, 60, 41, 9,  26,  //
    28, 10, 7,  2,  39, 20, 63, 24, 87, 75, 6,  18, 83, 3,  82, 25,  //
    61, 84, 80, 37, 74, 93, 44, 4,  56, 17, 94, 15, 69, 76, 45, 35,  //
    85, 42, 71, 0,  57, 50, 8,  33, 53, 22, 31, 91, 40, 29, 95, 19,
};

// The inverse permutation: kUnscrambleTable[kScrambleTable[x]] == x.
inline constexpr std::array<std::uint8_t, 96> kUnscrambleTable = [] {
    std::array<std::uint8_t, 96> inverse{};
    for (std::size_t i = 0; i < kScrambleTable.size(); ++i) {
        inverse[kScrambleTable[i]] = static_cast<std::uint8_t>(i);
    }
    return inverse;
}();

// Replace s with its scrambled / unscrambled form of the same length. Bytes outside 32..127
// pass through unchanged. Each is the inverse of the other.
void ScramblePassword(std::string& s);
void UnscramblePassword(std::string& s);

}  // namespace varnock
