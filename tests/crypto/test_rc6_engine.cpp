// The RC6 engine on its own: published answers through every entry point and every bulk
// path this CPU can run, the password-to-key rule and the wipe.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/rc6_engine.h"
#include "engine_test_util.h"

namespace varnock {
namespace {

using test::Bytes;
using test::EncryptEach;
using test::Random;
using test::SizeFor;
using test::VectorFile;

std::vector<test::EngineVector> LoadVectors(const std::string& path) {
    return test::ReadVectorFile<Bytes>(path);
}

TEST(Rc6Engine, EveryKnownAnswerOfEveryKeySize) {
    const std::string path = VectorFile("rc6.txt");
    if (path.empty()) GTEST_SKIP() << "no rc6.txt in shared/vectors or tests/crypto/vectors";
    // CheckKnownAnswers returns three counts, and each must be exactly 2. A count that is too low
    // means a vector failed, and one that is too high means the file holds answers this test does
    // not expect.
    EXPECT_EQ(test::CheckKnownAnswers<Rc6Engine>(LoadVectors(path)), (std::array<int, 3>{2, 2, 2}));
}

// Each bulk path, forced; the widest step is 32 blocks (two AVX-512 groups of 16), and the
// counts reach past it and stop short of every narrower step.
class Rc6Paths : public ::testing::TestWithParam<Rc6Path> {
  protected:
    void SetUp() override {
        if (!Rc6Engine::PathAvailable(GetParam()))
            GTEST_SKIP() << "this CPU cannot run the path under test";
        // This is an ASSERT, so if the engine refuses a path that PathAvailable just reported as
        // runnable, the test stops here instead of quietly running on another path.
        ASSERT_TRUE(engine_.UsePath(GetParam()));
    }
    Rc6Engine engine_;
};

TEST_P(Rc6Paths, BulkGivesTheKnownAnswersAtEveryPosition) {
    const std::string path = VectorFile("rc6.txt");
    if (path.empty()) GTEST_SKIP() << "no rc6.txt in shared/vectors or tests/crypto/vectors";
    const auto vectors = LoadVectors(path);
    for (std::size_t vi = 0; vi < vectors.size(); ++vi) {
        const auto& v = vectors[vi];
        engine_.SetKey(v.key.data(), v.key.size(), SizeFor(v.key.size()));
        // Take 61 = 32 + 29: one full 32-block step runs, and the 29 left over must go through the
        // narrower steps. Counts 7, 13 and 33 each fall one short of, or just past, a step width.
        for (std::size_t blocks : {1u, 7u, 8u, 13u, 16u, 33u, 61u}) {
            // The seed vi * 100 + blocks is distinct for each vector and count, since every count
            // is below 100. For example, vector 1 with 33 blocks gets seed 133.
            Bytes data = Random(16 * blocks, static_cast<std::uint32_t>(vi * 100 + blocks));
            // The answer once in every step width's place.
            for (std::size_t at : {0u, 3u, 5u, 9u, 17u, 31u, 32u, 60u}) {
                if (at < blocks) std::copy(v.plain.begin(), v.plain.end(), data.begin() + 16 * at);
            }
            const Bytes original = data;
            engine_.EncryptBlocks(data.data(), blocks);
            // Only the planted positions have known ciphertexts. The random blocks around them are
            // checked by the full round trip that follows instead.
            for (std::size_t at : {0u, 3u, 5u, 9u, 17u, 31u, 32u, 60u}) {
                if (at < blocks) {
                    EXPECT_TRUE(
                        std::equal(v.cipher.begin(), v.cipher.end(), data.begin() + 16 * at))
                        << blocks << " blocks, answer at " << at;
                }
            }
            engine_.DecryptBlocks(data.data(), blocks);
            EXPECT_EQ(data, original);
        }
    }
}

TEST_P(Rc6Paths, BulkMatchesOneBlockAtATimeForAnyCount) {
    // Every count up to 70 is compared against single-block encryption. That covers 2 × 32 plus a
    // tail of 6.
    test::ExpectBulkMatchesOneBlockAtATime(engine_, 70);
}

// kAuto is listed too, so the engine's own choice is tested the same way as each forced path.
INSTANTIATE_TEST_SUITE_P(EveryPath, Rc6Paths,
                         ::testing::Values(Rc6Path::kAuto, Rc6Path::kPortable, Rc6Path::kAvx2,
                                           Rc6Path::kAvx512),
                         [](const auto& test_param) {
                             switch (test_param.param) {
                                 case Rc6Path::kAuto:
                                     return "Auto";
                                 case Rc6Path::kPortable:
                                     return "Portable";
                                 case Rc6Path::kAvx2:
                                     return "Avx2";
                                 // kAvx512 falls to default, so every branch returns a name.
                                 default:
                                     return "Avx512";
                             }
                         });

TEST(Rc6Engine, DecryptUndoesEncryptForRandomKeysAndBlocks) {
    test::ExpectDecryptUndoesEncryptForRandomKeysAndBlocks<Rc6Engine>();
}

// The password becomes the first 16/24/32 bytes by key size, padded with zeros: the engine
// keyed with the password holds exactly the round keys of the engine keyed with that key.
TEST(Rc6Engine, PasswordBecomesKeyOfTheChosenSize) {
    struct Case {
        TKeySize size;
        std::size_t password_len;
    };
    // The lengths are shorter than, equal to and longer than each key size, so both the padding
    // and the truncation sides of the rule are exercised.
    const Case cases[] = {
        {TKeySize::Small128, 1},  {TKeySize::Small128, 5},   {TKeySize::Small128, 16},
        {TKeySize::Small128, 20}, {TKeySize::Med192, 5},     {TKeySize::Med192, 24},
        {TKeySize::Med192, 30},   {TKeySize::Large256, 5},   {TKeySize::Large256, 32},
        {TKeySize::Large256, 40}, {TKeySize::Large256, 156},
    };
    for (const auto& c : cases) test::ExpectPasswordBecomesKey<Rc6Engine>(c.size, c.password_len);

    // Five bytes padded to 16, 24 or 32 are three different keys.
    const Bytes five = Random(5, 9);
    Rc6Engine s, m, l;
    s.SetKey(five.data(), 5, TKeySize::Small128);
    m.SetKey(five.data(), 5, TKeySize::Med192);
    l.SetKey(five.data(), 5, TKeySize::Large256);
    // std::ranges::equal is false when lengths differ as well as when bytes differ, so this check
    // does not depend on the three key sizes giving the same amount of material.
    EXPECT_FALSE(std::ranges::equal(s.KeyMaterial(), m.KeyMaterial()));
    EXPECT_FALSE(std::ranges::equal(m.KeyMaterial(), l.KeyMaterial()));
}

TEST(Rc6Engine, BurnZeroesTheRoundKeysAndANewKeyWorks) {
    const Bytes key = Random(16, 3);
    Rc6Engine e;
    e.SetKey(key.data(), key.size(), TKeySize::Small128);
    // 44 four-byte round keys make 176 bytes.
    ASSERT_EQ(e.KeyMaterial().size(), 44u * 4);
    EXPECT_FALSE(std::ranges::all_of(e.KeyMaterial(), [](std::uint8_t x) { return x == 0; }));
    const Bytes blocks = Random(16 * 40, 4);
    Bytes before = blocks;
    // Forty blocks is more than the widest 32-block step, so the ciphertext stored in before comes
    // from the bulk path.
    e.EncryptBlocks(before.data(), 40);

    const Rc6Path path = e.path();
    e.Burn();
    EXPECT_TRUE(std::ranges::all_of(e.KeyMaterial(), [](std::uint8_t x) { return x == 0; }));
    // Burn wipes only the key material; the chosen path survives it.
    EXPECT_EQ(e.path(), path);

    e.SetKey(key.data(), key.size(), TKeySize::Small128);
    Bytes after = blocks;
    e.EncryptBlocks(after.data(), 40);
    // Rekeying after Burn reproduces the earlier ciphertext, so Burn leaves the engine fully
    // reusable.
    EXPECT_EQ(after, before);
}

TEST(Rc6Engine, AutoPicksARunnablePath) {
    Rc6Engine e;
    // A default-constructed engine has already resolved kAuto to a concrete path.
    EXPECT_NE(e.path(), Rc6Path::kAuto);
    EXPECT_TRUE(Rc6Engine::PathAvailable(e.path()));
    ASSERT_TRUE(e.UsePath(Rc6Path::kPortable));
    EXPECT_EQ(e.path(), Rc6Path::kPortable);
    ASSERT_TRUE(e.UsePath(Rc6Path::kAuto));
    // Going back to kAuto picks the same path that a fresh engine would.
    EXPECT_EQ(e.path(), Rc6Engine().path());
}

}  // namespace
}  // namespace varnock
