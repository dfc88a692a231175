// Bech32 as age spells its keys: BIP 173's own strings, round trips, the padding rules and the
// identities of the published age vectors.

#include "crypto/age_bech32.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "age_testkit.h"
#include "crypto_test_util.h"

namespace varnock::age {
namespace {

using test::Bytes;

// Folds only ASCII a to z, so the result does not depend on the locale the way toupper would, and
// bytes outside ASCII stay as they are.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The ASCII-only counterpart of Upper, used both to build the expected lowercase text and to spoil
// a key's case on purpose.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Every data size from 0 to 70 bytes is tried under each hrp, so every remainder of 8n mod 5, and
// with it every amount of padding, is met many times.
TEST(AgeBech32, RoundTripsEverySizeOfData) {
    // "?!~" uses only punctuation, showing that any printable ASCII makes an hrp and not just
    // letters and hyphens.
    for (const std::string hrp : {"a", "age", "age-secret-key-", "?!~"}) {
        for (std::size_t n = 0; n <= 70; ++n) {
            // Seeding with n makes each size's data the same on every run, so a failure can be
            // reproduced.
            const Bytes data = test::RandomBytes<Bytes>(n, static_cast<std::uint32_t>(n));
            const std::string text = Bech32Encode(hrp, data);
            // The encoder writes only lowercase.
            EXPECT_EQ(text, Lower(text));
            // The length is hrp, one separator, ceil(8n/5) data characters and six checksum
            // characters: with hrp "a" and one byte, that is 1 + 1 + 2 + 6 = 10, the length of
            // "a1qqqd87cq" below.
            EXPECT_EQ(text.size(), hrp.size() + 1 + (n * 8 + 4) / 5 + 6);
            // The decoder must take the all-uppercase spelling too and give back the lowercase
            // hrp.
            for (const std::string& spelling : {text, Upper(text)}) {
                const auto back = Bech32Decode(spelling);
                ASSERT_TRUE(back) << spelling;
                EXPECT_EQ(back->hrp, hrp);
                EXPECT_EQ(back->data, data) << spelling;
            }
        }
    }
}

// BIP 173 caps a string at 90 characters, and this decoder does not: 2000 bytes make 3200 data
// characters.
TEST(AgeBech32, HasNoLengthLimit) {
    const Bytes data = test::RandomBytes<Bytes>(2000, 7);
    const std::string text = Bech32Encode("age1pq", data);
    ASSERT_GT(text.size(), 90u);
    const auto back = Bech32Decode(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, data);
}

// Encoding lowercases the hrp before the checksum, so "AGE" and "age" give the same text. An empty
// hrp, a space and DEL fall outside the printable range and throw std::invalid_argument rather
// than yielding a string.
TEST(AgeBech32, EncodesTheHrpLowercaseAndRefusesABadOne) {
    EXPECT_EQ(Bech32Encode("AGE", Bytes{1, 2}), Bech32Encode("age", Bytes{1, 2}));
    EXPECT_THROW(Bech32Encode("", Bytes{1}), std::invalid_argument);
    EXPECT_THROW(Bech32Encode("a b", Bytes{1}), std::invalid_argument);
    EXPECT_THROW(Bech32Encode("a\x7f", Bytes{1}), std::invalid_argument);
}

// BIP 173's valid Bech32 strings. Each checksum is also the one the encoder writes.
TEST(AgeBech32, Bip173ValidStrings) {
    const std::vector<std::string> valid = {
        "A12UEL5L",
        "a12uel5l",
        "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt"
        "5tgs",
        "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
        "11" + std::string(82, 'q') + "c8247j",
        "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
        "?1ezyfcl",
        // Too long for BIP 173 (91 characters), otherwise valid: age has no limit.
        "an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1"
        "569pvx",
    };
    // Each string must decode, and re-encoding it must reproduce the lowercase spelling character
    // for character, checksum included.
    for (const std::string& s : valid) {
        const auto d = Bech32Decode(s);
        ASSERT_TRUE(d) << s;
        // The hrp is everything before the last '1', because an hrp may itself contain '1', as the
        // 83-character one does.
        EXPECT_EQ(d->hrp, Lower(s.substr(0, s.rfind('1'))));
        EXPECT_EQ(Bech32Encode(d->hrp, d->data), Lower(s));
    }
    // Besides the round trip, one vector's bytes are pinned, so a decoder that round-trips wrongly
    // but consistently would still fail.
    const auto abcdef = Bech32Decode("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw");
    ASSERT_TRUE(abcdef);
    EXPECT_EQ(test::ToHex({abcdef->data.begin(), abcdef->data.end()}),
              "00443214C74254B635CF84653A56D7C675BE77DF");
}

TEST(AgeBech32, Bip173InvalidStrings) {
    // Each bad string is paired with its reason, which is streamed with the failure.
    const std::vector<std::pair<std::string, const char*>> invalid = {
        {"\x20"
         "1nwldj5",
         "hrp character out of range"},
        {"\x7f"
         "1axkwrx",
         "hrp character out of range"},
        {"\x80"
         "1eym55h",
         "hrp character out of range"},
        {"pzry9x0s0muk", "no separator"},
        {"1pzry9x0s0muk", "empty hrp"},
        {"x1b4n0q5v", "invalid data character"},
        {"li1dgmt3", "checksum too short"},
        {"de1lg7wt\xff", "invalid character in checksum"},
        {"A1G7SGD8", "checksum made with the uppercase hrp"},
        {"10a06t8", "empty hrp"},
        {"1qzzfhee", "empty hrp"},
        // Not from BIP 173.
        {"A12uEL5L", "mixed case"},
        {"a12uel5m", "wrong checksum"},
        {"a12uel5l ", "space"},
        {"", "empty"},
        {"a1", "no checksum"},
        {"a1qqqqq", "data part shorter than 6"},
    };
    // Decoding reports bad input by returning an empty result rather than by throwing.
    for (const auto& [s, why] : invalid) EXPECT_FALSE(Bech32Decode(s)) << why;
}

// Valid checksums over 5-bit groups that do not make whole bytes: only a spelling with at most
// 4 padding bits, all zero, is accepted.
TEST(AgeBech32, RefusesPaddingThatIsNotCanonical) {
    // Two groups make 10 bits, so one byte plus 2 padding bits. Here the second group is not zero,
    // so a padding bit is set.
    EXPECT_FALSE(Bech32Decode("a1qpamnt9j")) << "groups 0,1: a padding bit is set";
    EXPECT_FALSE(Bech32Decode("a1q3g6mn3")) << "group 0: 5 padding bits";
    EXPECT_FALSE(Bech32Decode("a1pzq3kfjw4")) << "groups 1,2,0: 7 padding bits";
    // With all padding bits zero the same shape is accepted and yields the single byte 0.
    const auto zero = Bech32Decode("a1qqqd87cq");
    ASSERT_TRUE(zero) << "groups 0,0: one byte and 2 zero bits";
    EXPECT_EQ(zero->data, Bytes{0});
    // Four groups make 20 bits, so two bytes and 4 zero padding bits, which is still within the
    // limit of 4.
    const auto four = Bech32Decode("a1pzqq77wruq");
    ASSERT_TRUE(four) << "groups 1,2,0,0: two bytes and 4 zero bits";
    EXPECT_EQ(four->data, (Bytes{0x08, 0x80}));
}

TEST(AgeBech32, IdentitiesOfTheAgeVectors) {
    // A set, because the same identity appears in several vectors and each should be checked once.
    std::set<std::string> identities;
    for (const auto& v : test::LoadAgeVectors(test::AgeTestkitFolder()))
        identities.insert(v.identities.begin(), v.identities.end());
    ASSERT_GE(identities.size(), 4u);
    std::size_t x25519 = 0;
    for (const std::string& id : identities) {
        const auto d = Bech32Decode(id);
        ASSERT_TRUE(d) << id;
        EXPECT_EQ(d->data.size(), 32u) << id;
        // The vectors spell identities in uppercase, yet the decoded hrp comes back lowercase.
        if (id.starts_with("AGE-SECRET-KEY-1")) {
            EXPECT_EQ(d->hrp, "age-secret-key-");
            ++x25519;
        } else {
            EXPECT_EQ(d->hrp, "age-secret-key-pq-") << id;
        }
        // Re-encoding and uppercasing must give the identity back exactly, so the checksum also
        // holds over the lowercase hrp.
        EXPECT_EQ(Upper(Bech32Encode(d->hrp, d->data)), id);
        // Twenty characters cover the whole uppercase prefix of both kinds, 16 or 19 characters
        // with the separator, plus at least one data character. Lowercasing them while leaving the
        // rest uppercase must make the string mixed case and refused.
        EXPECT_FALSE(Bech32Decode(Lower(id.substr(0, 20)) + id.substr(20))) << "mixed case";
    }
    // At least two of the identities must be classic X25519 ones, so not every identity may take
    // the post-quantum branch.
    EXPECT_GE(x25519, 2u);
}

}  // namespace
}  // namespace varnock::age
