// Byte-for-byte agreement with Crypto++ on random files and passwords: the file our
// object writes is the reference cipher's output over the padded plaintext.

#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/rc6.h>
#include <cryptopp/twofish.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto/ciphers.h"
#include "crypto_test_util.h"
#include "reference_cipher.h"

namespace varnock {
namespace {

using test::BlowfishKey;
using test::DesKey;
using test::RandomBytes;
using test::ReadExistingFile;
using test::Reference;
using test::SizedKey;
using test::ToHex;
using test::WriteFile;

// For every password length from min_pw to max_pw, encrypts each size in ECB and checks the file
// against Crypto++. It then decrypts the file and checks that the round trip gives back the
// plaintext.
template <typename C, typename Ref, typename KeyFn>
void Agree(std::size_t min_pw, std::size_t max_pw, TKeySize size, KeyFn key_of) {
    constexpr std::size_t B = C::B;
    // These sizes cover empty files, files one byte either side of a block, files either side of
    // 4096 bytes, and one large odd size.
    const std::size_t sizes[] = {0, 1, B - 1, B, B + 1, 4095, 4096, 4097, 100003};
    test::MemoryTempDir dir;
    auto c = std::make_unique<C>();
    c->CipherMode = C::TCipherMode::ECB;
    c->KeySize = size;
    // The seed grows with every password and every file, so no two inputs repeat within one call.
    std::uint32_t seed = 1;
    for (std::size_t len = min_pw; len <= max_pw; ++len) {
        const std::string pw = RandomBytes(len, seed++);  // bytes above 127 included
        c->InitVector("Bake Pundits");
        c->InitKey(pw);
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            // Every size with every password; the large file with every fifth one.
            if (sizes[i] > 4097 && len % 5 != 0) continue;
            const std::string plain = RandomBytes(sizes[i], seed++);
            WriteFile(dir / "p", plain);
            c->EncryptFileTo(dir / "p", dir / "p.!!!");
            const std::string ours = ReadExistingFile(dir / "p.!!!");
            // key_of must build the same key from the password that the object derives for its
            // KeySize, or every size fails here.
            ASSERT_EQ(ToHex(ours), ToHex(Reference<Ref>(key_of(pw), plain, 0, "")))
                << "password length " << len << ", file size " << sizes[i];
            c->DecryptFileTo(dir / "p.!!!", dir / "back");
            ASSERT_EQ(ReadExistingFile(dir / "back"), plain);
        }
    }
}

// The chaining modes agree too (full-block feedback for CFB and OFB).
template <typename C, typename Ref, typename KeyFn>
void AgreeInModes(KeyFn key_of) {
    test::MemoryTempDir dir;
    auto c = std::make_unique<C>();
    const std::string pw = RandomBytes(13, 99);
    const std::string plain = RandomBytes(3 * 4096 + 21, 98);
    WriteFile(dir / "p", plain);
    using Mode = typename C::TCipherMode;
    // Each mode is paired with the mode number that Reference takes, next to the same vector text.
    const std::pair<Mode, int> modes[] = {{Mode::CBC, 1}, {Mode::CFB, 2}, {Mode::OFB, 3}};
    // The vector and key are set again for every mode, so each file starts its chain from the same
    // state.
    for (const auto& [mode, ref_mode] : modes) {
        c->CipherMode = mode;
        c->InitVector("Bake Pundits");
        c->InitKey(pw);
        c->EncryptFileTo(dir / "p", dir / "p.!!!");
        EXPECT_EQ(ToHex(ReadExistingFile(dir / "p.!!!")),
                  ToHex(Reference<Ref>(key_of(pw), plain, ref_mode, "Bake Pundits")))
            << "mode " << ref_mode;
    }
}

TEST(CryptoPPAgreement, Blowfish) {
    Agree<TBlowfish, CryptoPP::Blowfish>(1, 56, TKeySize::Small128, BlowfishKey);
    AgreeInModes<TBlowfish, CryptoPP::Blowfish>(BlowfishKey);
}

TEST(CryptoPPAgreement, Des) {
    // The range starts at 0 for DES, so the empty password is checked too, along with lengths past
    // 8 bytes.
    Agree<TDES, CryptoPP::DES>(0, 20, TKeySize::Small128, DesKey);
    AgreeInModes<TDES, CryptoPP::DES>(DesKey);
}

TEST(CryptoPPAgreement, Twofish) {
    // The three Agree calls pair each KeySize with a reference key of 16, 24 and 32 bytes.
    Agree<TTwofish, CryptoPP::Twofish>(1, 156, TKeySize::Small128,
                                       [](auto& p) { return SizedKey(p, 16); });
    Agree<TTwofish, CryptoPP::Twofish>(1, 156, TKeySize::Med192,
                                       [](auto& p) { return SizedKey(p, 24); });
    Agree<TTwofish, CryptoPP::Twofish>(1, 156, TKeySize::Large256,
                                       [](auto& p) { return SizedKey(p, 32); });
    AgreeInModes<TTwofish, CryptoPP::Twofish>([](auto& p) { return SizedKey(p, 16); });
}

TEST(CryptoPPAgreement, Rc6) {
    Agree<TRC6, CryptoPP::RC6>(1, 156, TKeySize::Small128, [](auto& p) { return SizedKey(p, 16); });
    Agree<TRC6, CryptoPP::RC6>(1, 156, TKeySize::Med192, [](auto& p) { return SizedKey(p, 24); });
    Agree<TRC6, CryptoPP::RC6>(1, 156, TKeySize::Large256, [](auto& p) { return SizedKey(p, 32); });
    AgreeInModes<TRC6, CryptoPP::RC6>([](auto& p) { return SizedKey(p, 16); });
}

}  // namespace
}  // namespace varnock
