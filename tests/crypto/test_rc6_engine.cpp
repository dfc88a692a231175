// The RC6 engine on its own: published answers through every entry point and every bulk
// path this CPU can run, the password-to-key rule and the wipe.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/rc6_engine.h"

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

Bytes EncryptEach(const Rc6Engine& e, Bytes data) {
    for (std::size_t i = 0; i < data.size(); i += 16) e.RawEncrypt(data.data() + i);
    return data;
}

TEST(Rc6Engine, EveryKnownAnswerOfEveryKeySize) {
    const std::string path = VectorFile("rc6.txt");
    if (path.empty()) GTEST_SKIP() << "no rc6.txt in shared/vectors or tests/crypto/vectors";
    std::array<int, 3> per_size{};
    Rc6Engine e;
    for (const auto& v : LoadVectors(path)) {
        const TKeySize size = SizeFor(v.key.size());
        ++per_size[static_cast<int>(size)];
        e.SetKey(v.key.data(), v.key.size(), size);
        Bytes block = v.plain;
        e.RawEncrypt(block.data());
        EXPECT_EQ(block, v.cipher) << "key bytes " << v.key.size();
        e.RawDecrypt(block.data());
        EXPECT_EQ(block, v.plain);
    }
    EXPECT_EQ(per_size, (std::array<int, 3>{2, 2, 2}));
}

// Each bulk path, forced; the widest step is 32 blocks (two AVX-512 groups of 16), and the
// counts reach past it and stop short of every narrower step.
class Rc6Paths : public ::testing::TestWithParam<Rc6Path> {
  protected:
    void SetUp() override {
        if (!Rc6Engine::PathAvailable(GetParam()))
            GTEST_SKIP() << "this CPU cannot run the path under test";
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
        for (std::size_t blocks : {1u, 7u, 8u, 13u, 16u, 33u, 61u}) {
            Bytes data = Random(16 * blocks, static_cast<std::uint32_t>(vi * 100 + blocks));
            // The answer once in every step width's place.
            for (std::size_t at : {0u, 3u, 5u, 9u, 17u, 31u, 32u, 60u}) {
                if (at < blocks) std::copy(v.plain.begin(), v.plain.end(), data.begin() + 16 * at);
            }
            const Bytes original = data;
            engine_.EncryptBlocks(data.data(), blocks);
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
    for (std::size_t key_len : {16u, 24u, 32u}) {
        const Bytes key = Random(key_len, static_cast<std::uint32_t>(key_len));
        engine_.SetKey(key.data(), key.size(), SizeFor(key_len));
        for (std::size_t blocks = 0; blocks <= 70; ++blocks) {
            const Bytes plain = Random(16 * blocks + 1, static_cast<std::uint32_t>(blocks));
            Bytes data = plain;
            engine_.EncryptBlocks(data.data(), blocks);
            Bytes expected = plain;
            for (std::size_t i = 0; i < blocks; ++i) engine_.RawEncrypt(expected.data() + 16 * i);
            EXPECT_EQ(data, expected) << blocks << " blocks (the byte after them is untouched)";
            engine_.DecryptBlocks(data.data(), blocks);
            EXPECT_EQ(data, plain) << blocks << " blocks";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, Rc6Paths,
                         ::testing::Values(Rc6Path::kAuto, Rc6Path::kPortable, Rc6Path::kAvx2,
                                           Rc6Path::kAvx512),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Rc6Path::kAuto:
                                     return "Auto";
                                 case Rc6Path::kPortable:
                                     return "Portable";
                                 case Rc6Path::kAvx2:
                                     return "Avx2";
                                 default:
                                     return "Avx512";
                             }
                         });

TEST(Rc6Engine, DecryptUndoesEncryptForRandomKeysAndBlocks) {
    Rc6Engine e;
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
// keyed with the password holds exactly the round keys of the engine keyed with that key.
TEST(Rc6Engine, PasswordBecomesKeyOfTheChosenSize) {
    struct Case {
        TKeySize size;
        std::size_t password_len;
    };
    const Case cases[] = {
        {TKeySize::Small128, 1},  {TKeySize::Small128, 5},   {TKeySize::Small128, 16},
        {TKeySize::Small128, 20}, {TKeySize::Med192, 5},     {TKeySize::Med192, 24},
        {TKeySize::Med192, 30},   {TKeySize::Large256, 5},   {TKeySize::Large256, 32},
        {TKeySize::Large256, 40}, {TKeySize::Large256, 156},
    };
    for (const auto& c : cases) {
        const std::size_t key_len = 16 + 8 * static_cast<std::size_t>(c.size);
        const Bytes password = Random(c.password_len, static_cast<std::uint32_t>(c.password_len));
        Bytes key(key_len, 0);
        std::copy_n(password.begin(), std::min(key_len, password.size()), key.begin());

        Rc6Engine from_password, from_key;
        from_password.SetKey(password.data(), password.size(), c.size);
        from_key.SetKey(key.data(), key.size(), c.size);
        SCOPED_TRACE(testing::Message() << c.password_len << " bytes, " << key_len << "-byte key");
        EXPECT_TRUE(std::ranges::equal(from_password.KeyMaterial(), from_key.KeyMaterial()));
        const Bytes blocks = Random(64, 7);
        EXPECT_EQ(EncryptEach(from_password, blocks), EncryptEach(from_key, blocks));
    }

    // Five bytes padded to 16, 24 or 32 are three different keys.
    const Bytes five = Random(5, 9);
    Rc6Engine s, m, l;
    s.SetKey(five.data(), 5, TKeySize::Small128);
    m.SetKey(five.data(), 5, TKeySize::Med192);
    l.SetKey(five.data(), 5, TKeySize::Large256);
    EXPECT_FALSE(std::ranges::equal(s.KeyMaterial(), m.KeyMaterial()));
    EXPECT_FALSE(std::ranges::equal(m.KeyMaterial(), l.KeyMaterial()));
}

TEST(Rc6Engine, BurnZeroesTheRoundKeysAndANewKeyWorks) {
    const Bytes key = Random(16, 3);
    Rc6Engine e;
    e.SetKey(key.data(), key.size(), TKeySize::Small128);
    ASSERT_EQ(e.KeyMaterial().size(), 44u * 4);
    EXPECT_FALSE(std::ranges::all_of(e.KeyMaterial(), [](std::uint8_t x) { return x == 0; }));
    const Bytes blocks = Random(16 * 40, 4);
    Bytes before = blocks;
    e.EncryptBlocks(before.data(), 40);

    const Rc6Path path = e.path();
    e.Burn();
    EXPECT_TRUE(std::ranges::all_of(e.KeyMaterial(), [](std::uint8_t x) { return x == 0; }));
    EXPECT_EQ(e.path(), path);

    e.SetKey(key.data(), key.size(), TKeySize::Small128);
    Bytes after = blocks;
    e.EncryptBlocks(after.data(), 40);
    EXPECT_EQ(after, before);
}

TEST(Rc6Engine, AutoPicksARunnablePath) {
    Rc6Engine e;
    EXPECT_NE(e.path(), Rc6Path::kAuto);
    EXPECT_TRUE(Rc6Engine::PathAvailable(e.path()));
    ASSERT_TRUE(e.UsePath(Rc6Path::kPortable));
    EXPECT_EQ(e.path(), Rc6Path::kPortable);
    ASSERT_TRUE(e.UsePath(Rc6Path::kAuto));
    EXPECT_EQ(e.path(), Rc6Engine().path());
}

}  // namespace
}  // namespace varnock
