#include <gtest/gtest.h>

#include "files/error_text.h"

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
