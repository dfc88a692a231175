/*
 * Tests for the password scrambler, which changes each printable byte (32 to 127) into another
 * printable byte through a 96-entry table and leaves every other byte where it is. Scrambled and
 * Unscrambled wrap the in-place calls so that results can be compared by value. The tests expect
 * the two tables to invert each other, random texts to round-trip in both directions with their
 * length and unprintable bytes kept, and an XOR mask on the table's output that depends on the
 * text's whole length, unprintable bytes included.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "upload/profiles/scrambler.h"

namespace varnock {
namespace {

// The text is taken by value, so the caller's string stays as it was and the in-place result can
// be returned.
std::string Scrambled(std::string s) {
    ScramblePassword(s);
    return s;
}

std::string Unscrambled(std::string s) {
    UnscramblePassword(s);
    return s;
}

TEST(Scrambler, TablesArePermutationAndInverse) {
    // Each table output is marked here. A permutation of 0..95 reaches all 96 slots, and the
    // ASSERT_LT keeps the index inside the array first.
    std::array<bool, 96> seen{};
    for (std::size_t x = 0; x < 96; ++x) {
        ASSERT_LT(kScrambleTable[x], 96);
        seen[kScrambleTable[x]] = true;
        EXPECT_EQ(kUnscrambleTable[kScrambleTable[x]], x);
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
}

TEST(Scrambler, RoundTripsRandomTextsBothWays) {
    std::mt19937 random(20240613);
    std::uniform_int_distribution<int> length(0, 300);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 3000; ++i) {
        std::string text(static_cast<std::size_t>(length(random)), '\0');
        for (auto& c : text) c = static_cast<char>(byte(random));
        const std::string scrambled = Scrambled(text);
        const std::string unscrambled = Unscrambled(text);
        ASSERT_EQ(scrambled.size(), text.size());
        ASSERT_EQ(Unscrambled(scrambled), text);
        ASSERT_EQ(Scrambled(unscrambled), text);
        for (std::size_t k = 0; k < text.size(); ++k) {
            const auto c = static_cast<unsigned char>(text[k]);
            // Bytes outside 32..127 must pass through unchanged, and printable bytes must map to
            // printable bytes.
            if (c < 32 || c > 127) {
                ASSERT_EQ(scrambled[k], text[k]) << "byte " << int(c) << " at " << k;
            } else {
                const auto s = static_cast<unsigned char>(scrambled[k]);
                ASSERT_TRUE(s >= 32 && s <= 127);
            }
        }
    }
}

TEST(Scrambler, EmptyAndUnprintableTextsStayAsTheyAre) {
    for (const std::string& text :
         {std::string(), std::string("\x01\x1f\x80\xff\t\n", 6), std::string(3, '\0')}) {
        EXPECT_EQ(Scrambled(text), text);
        EXPECT_EQ(Unscrambled(text), text);
    }
}

TEST(Scrambler, OneCharacterUsesMaskEightAndFourCharactersStartWithMaskFour) {
    for (int ch = 32; ch <= 127; ++ch) {
        const char c = static_cast<char>(ch);
        // For a one-byte text the expected byte is the table entry XOR 8, moved back into 32..127;
        // for example, ch 65 looks up index 33. With three more bytes after it, the first byte's
        // mask is 4 instead, so the mask follows the length.
        EXPECT_EQ(static_cast<unsigned char>(Scrambled(std::string(1, c))[0]),
                  (kScrambleTable[ch - 32] ^ 8) + 32)
            << ch;
        EXPECT_EQ(static_cast<unsigned char>(Scrambled(std::string(1, c) + "xyz")[0]),
                  (kScrambleTable[ch - 32] ^ 4) + 32)
            << ch;
    }
}

TEST(Scrambler, UnprintableBytesStillCountInTheLength) {
    // "\x01" takes no part itself, but makes the text two bytes long: the rolling value of
    // the "a" starts at 2 instead of 1, so its mask and thus its substitute change.
    const std::string alone = Scrambled("a");
    const std::string with_control = Scrambled(std::string("a\x01"));
    EXPECT_EQ(with_control[1], '\x01');
    EXPECT_NE(with_control[0], alone[0]);
}

}  // namespace
}  // namespace varnock
