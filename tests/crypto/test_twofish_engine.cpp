// The Twofish engine on its own: published answers through every entry point, the bulk
// loops against the one-block operation, the password-to-key rule and the wipe.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/twofish_engine.h"

namespace varnock {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Vector {
    Bytes key, plain, cipher;
};

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The shared vectors beside the repository, else the copy inside it; empty when neither.
std::string VectorFile(const std::string& name) {
    for (const std::string dir :
         {VARNOCK_SOURCE_DIR "/../shared/vectors", VARNOCK_SOURCE_DIR "/tests/crypto/vectors"}) {
        if (std::filesystem::exists(dir + "/" + name)) return dir + "/" + name;
    }
    return {};
}

std::vector<Vector> LoadVectors(const std::string& path) {
    std::ifstream in(path);
    std::vector<Vector> vectors;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string alg, key, plain, cipher;
        fields >> alg >> key >> plain >> cipher;
        vectors.push_back({FromHex(key), FromHex(plain), FromHex(cipher)});
    }
    return vectors;
}

TKeySize SizeFor(std::size_t key_bytes) {
    return key_bytes == 16   ? TKeySize::Small128
           : key_bytes == 24 ? TKeySize::Med192
                             : TKeySize::Large256;
}

Bytes Random(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(gen());
    return b;
}

Bytes EncryptEach(const TwofishEngine& e, Bytes data) {
    for (std::size_t i = 0; i < data.size(); i += 16) e.RawEncrypt(data.data() + i);
    return data;
}

class TwofishVectors : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string path = VectorFile("twofish.txt");
        if (path.empty())
            GTEST_SKIP() << "no twofish.txt in shared/vectors or tests/crypto/vectors";
        vectors_ = LoadVectors(path);
    }
    std::vector<Vector> vectors_;
};

TEST_F(TwofishVectors, EveryKnownAnswerOfEveryKeySize) {
    std::array<int, 3> per_size{};
    TwofishEngine e;
    for (const auto& v : vectors_) {
        const TKeySize size = SizeFor(v.key.size());
        ++per_size[static_cast<int>(size)];
        e.SetKey(v.key.data(), v.key.size(), size);
        Bytes block = v.plain;
        e.RawEncrypt(block.data());
        EXPECT_EQ(block, v.cipher) << "key bytes " << v.key.size();
        e.RawDecrypt(block.data());
        EXPECT_EQ(block, v.plain);
    }
    EXPECT_EQ(per_size, (std::array<int, 3>{49, 49, 49}));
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
    for (std::size_t key_len : {16u, 24u, 32u}) {
        const Bytes key = Random(key_len, static_cast<std::uint32_t>(key_len));
        e.SetKey(key.data(), key.size(), SizeFor(key_len));
        for (std::size_t blocks = 0; blocks <= 19; ++blocks) {
            const Bytes plain = Random(16 * blocks + 1, static_cast<std::uint32_t>(blocks));
            Bytes data = plain;
            e.EncryptBlocks(data.data(), blocks);
            Bytes expected = plain;
            for (std::size_t i = 0; i < blocks; ++i) e.RawEncrypt(expected.data() + 16 * i);
            EXPECT_EQ(data, expected) << blocks << " blocks (the byte after them is untouched)";
            e.DecryptBlocks(data.data(), blocks);
            EXPECT_EQ(data, plain);
        }
    }
}

TEST(TwofishEngine, DecryptUndoesEncryptForRandomKeysAndBlocks) {
    TwofishEngine e;
    for (std::uint32_t seed = 0; seed < 60; ++seed) {
        const std::size_t key_len = 16 + 8 * (seed % 3);
        const Bytes key = Random(key_len, seed);
        e.SetKey(key.data(), key.size(), SizeFor(key_len));
        const Bytes plain = Random(16, seed + 1000);
        Bytes block = plain;
        e.RawEncrypt(block.data());
        EXPECT_NE(block, plain);
        e.RawDecrypt(block.data());
        EXPECT_EQ(block, plain);
    }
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
    for (const auto& c : cases) {
        const std::size_t key_len = 16 + 8 * static_cast<std::size_t>(c.size);
        const Bytes password = Random(c.password_len, static_cast<std::uint32_t>(c.password_len));
        Bytes key(key_len, 0);
        std::copy_n(password.begin(), std::min(key_len, password.size()), key.begin());

        TwofishEngine from_password, from_key;
        from_password.SetKey(password.data(), password.size(), c.size);
        from_key.SetKey(key.data(), key.size(), c.size);
        SCOPED_TRACE(testing::Message() << c.password_len << " bytes, " << key_len << "-byte key");
        EXPECT_TRUE(std::ranges::equal(from_password.KeyMaterial(), from_key.KeyMaterial()));
        const Bytes blocks = Random(64, 7);
        EXPECT_EQ(EncryptEach(from_password, blocks), EncryptEach(from_key, blocks));
    }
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
    const Bytes expected = FromHex("9F589F5CF6122C32B6BFEC2F2AE8C35A");  // first published answer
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
