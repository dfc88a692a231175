/*
 * Checks the error-text helpers. WithFullStop adds a full stop only when the text's last byte
 * sorts after '.'. IoErrorText gives fixed texts for a few errno values, and EIO comes out as a
 * numbered I/O error.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/error_text.h"

// By byte, '!', ',' and ' ' sort before '.', so they get no stop, and neither does '.' itself.
// Letters, digits, '/' and the high byte 0xE9 sort after it and get one. An empty text stays
// empty.
TEST(WithFullStop, AddsOneOnlyAfterCharactersThatSortAfterDot) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Cannot open file x", "Cannot open file x."},
        {"I/O error 5", "I/O error 5."},
        {"Ends with dot.", "Ends with dot."},
        {"Bang!", "Bang!"},
        {"comma,", "comma,"},
        {"blank ", "blank "},
        {"slash/", "slash/."},
        {"", ""},
        {"high \xE9", "high \xE9."},
    };
    for (const auto& c : cases) EXPECT_EQ(varnock::WithFullStop(c.in), c.out) << c.in;
}

TEST(IoErrorText, PlatformTexts) {
    using varnock::IoErrorText;
    EXPECT_EQ(IoErrorText(ENOENT), "File not found");
    EXPECT_EQ(IoErrorText(EACCES), "File access denied");
    EXPECT_EQ(IoErrorText(EMFILE), "Too many open files");
    EXPECT_EQ(IoErrorText(ENOSPC), "Disk full");
    EXPECT_EQ(IoErrorText(EIO), "I/O error 5");
}
