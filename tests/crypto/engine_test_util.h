#pragma once
// Checks shared by the tests of the 128-bit block engines (RC6, Twofish) on their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "crypto/engine.h"
#include "crypto_test_util.h"

namespace varnock::test {

using EngineVector = BasicVector<Bytes>;

inline Bytes Random(std::size_t n, std::uint32_t seed) {
    return RandomBytes<Bytes>(n, seed);
}

inline TKeySize SizeFor(std::size_t key_bytes) {
    return key_bytes == 16   ? TKeySize::Small128
           : key_bytes == 24 ? TKeySize::Med192
                             : TKeySize::Large256;
}

template <class Engine>
Bytes EncryptEach(const Engine& e, Bytes data) {
    for (std::size_t i = 0; i < data.size(); i += 16) e.RawEncrypt(data.data() + i);
    return data;
}

// Every vector through the one-block operation and back; returns how many there were of each
// key size.
template <class Engine>
std::array<int, 3> CheckKnownAnswers(const std::vector<EngineVector>& vectors) {
    std::array<int, 3> per_size{};
    Engine e;
    for (const auto& v : vectors) {
        const TKeySize size = SizeFor(v.key.size());
        ++per_size[static_cast<int>(size)];
        e.SetKey(v.key.data(), v.key.size(), size);
        Bytes block = v.plain;
        e.RawEncrypt(block.data());
        EXPECT_EQ(block, v.cipher) << "key bytes " << v.key.size();
        e.RawDecrypt(block.data());
        EXPECT_EQ(block, v.plain);
    }
    return per_size;
}

// The bulk operations against one block at a time, for every count up to max_blocks and
// every key size.
template <class Engine>
void ExpectBulkMatchesOneBlockAtATime(Engine& e, std::size_t max_blocks) {
    for (std::size_t key_len : {16u, 24u, 32u}) {
        const Bytes key = Random(key_len, static_cast<std::uint32_t>(key_len));
        e.SetKey(key.data(), key.size(), SizeFor(key_len));
        for (std::size_t blocks = 0; blocks <= max_blocks; ++blocks) {
            const Bytes plain = Random(16 * blocks + 1, static_cast<std::uint32_t>(blocks));
            Bytes data = plain;
            e.EncryptBlocks(data.data(), blocks);
            Bytes expected = plain;
            for (std::size_t i = 0; i < blocks; ++i) e.RawEncrypt(expected.data() + 16 * i);
            EXPECT_EQ(data, expected) << blocks << " blocks (the byte after them is untouched)";
            e.DecryptBlocks(data.data(), blocks);
            EXPECT_EQ(data, plain) << blocks << " blocks";
        }
    }
}

template <class Engine>
void ExpectDecryptUndoesEncryptForRandomKeysAndBlocks() {
    Engine e;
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

// The engine keyed with a password of password_len bytes holds exactly the key material of
// the engine keyed with its first 16/24/32 bytes (by size), padded with zeros.
template <class Engine>
void ExpectPasswordBecomesKey(TKeySize size, std::size_t password_len) {
    const std::size_t key_len = 16 + 8 * static_cast<std::size_t>(size);
    const Bytes password = Random(password_len, static_cast<std::uint32_t>(password_len));
    Bytes key(key_len, 0);
    std::copy_n(password.begin(), std::min(key_len, password.size()), key.begin());

    Engine from_password, from_key;
    from_password.SetKey(password.data(), password.size(), size);
    from_key.SetKey(key.data(), key.size(), size);
    SCOPED_TRACE(testing::Message() << password_len << " bytes, " << key_len << "-byte key");
    EXPECT_TRUE(std::ranges::equal(from_password.KeyMaterial(), from_key.KeyMaterial()));
    const Bytes blocks = Random(64, 7);
    EXPECT_EQ(EncryptEach(from_password, blocks), EncryptEach(from_key, blocks));
}

}  // namespace varnock::test
