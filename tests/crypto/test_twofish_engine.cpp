// The Twofish engine on its own: published answers through every entry point, the bulk
// loops against the one-block operation, the password-to-key rule and the wipe.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "crypto/twofish_engine.h"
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

class TwofishVectors : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string path = VectorFile("twofish.txt");
        if (path.empty())
            GTEST_SKIP() << "no twofish.txt in shared/vectors or tests/crypto/vectors";
        vectors_ = LoadVectors(path);
    }
    std::vector<test::EngineVector> vectors_;
};

TEST_F(TwofishVectors, EveryKnownAnswerOfEveryKeySize) {
    EXPECT_EQ(test::CheckKnownAnswers<TwofishEngine>(vectors_), (std::array<int, 3>{49, 49, 49}));
}

// The answer block among random ones, at every place of the interleaved steps and of the
// single-block tail, in runs whose lengths are not multiples of the step.
TEST_F(TwofishVectors, BulkOperationsGiveTheKnownAnswersAtEveryPosition) {
    TwofishEngine e;
    for (std::size_t vi = 0; vi < vectors_.size(); vi += 7) {
        const auto& v = vectors_[vi];
        e.SetKey(v.key.data(), v.key.size(), SizeFor(v.key.size()));
        for (std::size_t blocks : {1u, 3u, 4u, 5u, 9u}) {
            for (std::size_t at = 0; at < blocks; ++at) {
                Bytes data = Random(16 * blocks, static_cast<std::uint32_t>(vi * 100 + blocks));
                std::copy(v.plain.begin(), v.plain.end(), data.begin() + 16 * at);
                const Bytes original = data;
                e.EncryptBlocks(data.data(), blocks);
                EXPECT_TRUE(std::equal(v.cipher.begin(), v.cipher.end(), data.begin() + 16 * at))
                    << blocks << " blocks, answer at " << at;
                EXPECT_EQ(data, EncryptEach(e, original));
                e.DecryptBlocks(data.data(), blocks);
                EXPECT_EQ(data, original);
            }
        }
    }
}

TEST(TwofishEngine, BulkMatchesOneBlockAtATimeForAnyCount) {
    TwofishEngine e;
    test::ExpectBulkMatchesOneBlockAtATime(e, 19);
}

TEST(TwofishEngine, DecryptUndoesEncryptForRandomKeysAndBlocks) {
    test::ExpectDecryptUndoesEncryptForRandomKeysAndBlocks<TwofishEngine>();
}

// The password becomes the first 16/24/32 bytes by key size, padded with zeros: the engine
// keyed with the password holds exactly the material of the engine keyed with that key.
TEST(TwofishEngine, PasswordBecomesKeyOfTheChosenSize) {
    struct Case {
        TKeySize size;
        std::size_t password_len;
    };
    const Case cases[] = {
        {TKeySize::Small128, 1},   {TKeySize::Small128, 3},   {TKeySize::Small128, 16},
        {TKeySize::Small128, 17},  {TKeySize::Med192, 3},     {TKeySize::Med192, 30},
        {TKeySize::Large256, 3},   {TKeySize::Large256, 32},  {TKeySize::Large256, 40},
        {TKeySize::Large256, 150}, {TKeySize::Large256, 156},
    };
    for (const auto& c : cases)
        test::ExpectPasswordBecomesKey<TwofishEngine>(c.size, c.password_len);
}

TEST(TwofishEngine, KeySizeDecidesHowManyPasswordBytesCount) {
    Bytes a = Random(40, 1);
    Bytes b = a;
    b[20] ^= 1;  // inside a 192-bit key, past a 128-bit one
    auto same = [&](TKeySize size) {
        TwofishEngine x, y;
        x.SetKey(a.data(), a.size(), size);
        y.SetKey(b.data(), b.size(), size);
        return std::ranges::equal(x.KeyMaterial(), y.KeyMaterial());
    };
    EXPECT_TRUE(same(TKeySize::Small128));
    EXPECT_FALSE(same(TKeySize::Med192));
    b[20] = a[20];
    b[35] ^= 1;  // past every key size
    EXPECT_TRUE(same(TKeySize::Large256));

    // Three bytes padded to 16, 24 or 32 are three different keys.
    TwofishEngine s, m, l;
    s.SetKey(a.data(), 3, TKeySize::Small128);
    m.SetKey(a.data(), 3, TKeySize::Med192);
    l.SetKey(a.data(), 3, TKeySize::Large256);
    const Bytes block = Random(16, 2);
    EXPECT_NE(EncryptEach(s, block), EncryptEach(m, block));
    EXPECT_NE(EncryptEach(m, block), EncryptEach(l, block));
}

TEST(TwofishEngine, BurnZeroesAllKeyMaterialAndANewKeyWorks) {
    const Bytes key = Random(32, 3);
    TwofishEngine e;
    e.SetKey(key.data(), key.size(), TKeySize::Large256);
    const auto material = e.KeyMaterial();
    ASSERT_GT(material.size(), 40u * 4 + 4u * 256 * 4);
    EXPECT_FALSE(std::ranges::all_of(material, [](std::uint8_t x) { return x == 0; }));
    const Bytes block = Random(16, 4);
    const Bytes before = EncryptEach(e, block);

    e.Burn();
    EXPECT_TRUE(std::ranges::all_of(e.KeyMaterial(), [](std::uint8_t x) { return x == 0; }));

    e.SetKey(key.data(), key.size(), TKeySize::Large256);
    EXPECT_EQ(EncryptEach(e, block), before);
}

// Under ctest every test runs in a process of its own, so here the tables are built by
// whichever thread comes first, or by SetKey itself.
TEST(TwofishEngine, TablesAreBuiltOnceWhoeverAsksFirst) {
    const Bytes key(16, 0);
    const Bytes zero(16, 0);
    const Bytes expected =
        test::FromHex<Bytes>("9F589F5CF6122C32B6BFEC2F2AE8C35A");  // first published answer
    std::vector<Bytes> results(6);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < results.size(); ++i) {
            threads.emplace_back([&, i] {
                if (i % 2 == 0) InitTwofishTables();
                TwofishEngine e;
                e.SetKey(key.data(), key.size(), TKeySize::Small128);
                results[i] = EncryptEach(e, zero);
            });
        }
    }
    for (const auto& r : results) EXPECT_EQ(r, expected);
    InitTwofishTables();  // again: changes nothing
    TwofishEngine e;
    e.SetKey(key.data(), key.size(), TKeySize::Small128);
    EXPECT_EQ(EncryptEach(e, zero), expected);
}

}  // namespace
}  // namespace varnock
