// Published known-answer vectors, through the bare block operations and through a whole
// file: the answer is the first block of the encrypted one-block file.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "crypto/ciphers.h"
#include "crypto_test_util.h"

namespace varnock {
namespace {

using test::ReadExistingFile;
using test::ToHex;
using test::WriteFile;

// Maps a key's length in bytes to the smallest key-size setting that holds it: up to 16 bytes
// gives Small128, 17 to 24 gives Med192, and anything longer gives Large256.
TKeySize SizeOf(std::size_t key_bytes) {
    return key_bytes <= 16   ? TKeySize::Small128
           : key_bytes <= 24 ? TKeySize::Med192
                             : TKeySize::Large256;
}

// Checks the block operations alone. Each plaintext is copied into the cipher's own block buffer,
// encrypted in place and compared with the expected ciphertext, then decrypted in place and
// compared with the plaintext. The expected count catches a vector file that loads short.
template <typename C>
void CheckRawVectors(const std::string& file, std::size_t expected_count) {
    const auto vectors = test::LoadVectors(file);
    ASSERT_EQ(vectors.size(), expected_count);
    auto c = std::make_unique<C>();
    for (const auto& v : vectors) {
        // KeySize is set again for each vector, before InitKey, because keys within one vector
        // file may differ in length.
        c->KeySize = SizeOf(v.key.size());
        c->InitKey(v.key);
        std::memcpy(c->Block(), v.plain.data(), C::B);
        c->RawEncrypt();
        EXPECT_EQ(ToHex({reinterpret_cast<char*>(c->Block()), C::B}), ToHex(v.cipher))
            << "key " << ToHex(v.key);
        c->RawDecrypt();
        EXPECT_EQ(ToHex({reinterpret_cast<char*>(c->Block()), C::B}), ToHex(v.plain));
    }
}

// Checks whole-file encryption in ECB mode over a one-block plaintext: the first block written
// must be the vector's ciphertext, and decrypting the file must give back the plaintext.
template <typename C>
void CheckFileVectors(const std::string& file) {
    const auto vectors = test::LoadVectors(file);
    ASSERT_FALSE(vectors.empty());
    test::MemoryTempDir dir;
    auto c = std::make_unique<C>();
    c->CipherMode = C::TCipherMode::ECB;
    for (const auto& v : vectors) {
        c->KeySize = SizeOf(v.key.size());
        c->InitVector("Bake Pundits");
        c->InitKey(v.key);
        WriteFile(dir / "plain", v.plain);
        c->EncryptFileTo(dir / "plain", dir / "plain.!!!");
        const std::string out = ReadExistingFile(dir / "plain.!!!");
        // A one-block plaintext gives a two-block file, so only the first block is the known
        // answer.
        ASSERT_EQ(out.size(), 2 * C::B);
        EXPECT_EQ(ToHex(out.substr(0, C::B)), ToHex(v.cipher)) << "key " << ToHex(v.key);
        c->DecryptFileTo(dir / "plain.!!!", dir / "back");
        EXPECT_EQ(ReadExistingFile(dir / "back"), v.plain);
    }
}

TEST(Vectors, BlowfishRaw) {
    CheckRawVectors<TBlowfish>("blowfish.txt", 67);
}
TEST(Vectors, DesRaw) {
    CheckRawVectors<TDES>("des.txt", 171);
}
TEST(Vectors, BlowfishFile) {
    CheckFileVectors<TBlowfish>("blowfish.txt");
}
TEST(Vectors, DesFile) {
    CheckFileVectors<TDES>("des.txt");
}
TEST(Vectors, TwofishFile) {
    CheckFileVectors<TTwofish>("twofish.txt");
}
TEST(Vectors, Rc6File) {
    CheckFileVectors<TRC6>("rc6.txt");
}

}  // namespace
}  // namespace varnock
