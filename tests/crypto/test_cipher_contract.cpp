// The contract every cipher object keeps: messages, key and IV states, modes, the file
// format, and the mends (padding checked, targets whole or not at all).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "crypto/ciphers.h"
#include "crypto_test_util.h"
#include "support/error_of.h"
#include "support/file_size_limit.h"

namespace varnock {
namespace {

using test::Exists;
using test::RandomBytes;
using test::ReadExistingFile;
using test::WriteFile;
using TempDir = test::MemoryTempDir;

// The password limits of the ciphers that refuse some passwords (DES takes any).
template <typename C>
struct Traits;
// kMax is the longest password InitKey accepts. kKeyMessage is the exact text of the EKeyError for
// any length outside 1 to kMax.
template <>
struct Traits<TBlowfish> {
    static constexpr const char* kKeyMessage = "Blowfish: Key must be between 1 and 56 bytes";
    static constexpr std::size_t kMax = 56;
};
template <>
struct Traits<TTwofish> {
    static constexpr const char* kKeyMessage = "Twofish: Key must be between 1 and 156 bytes";
    static constexpr std::size_t kMax = 156;
};
template <>
struct Traits<TRC6> {
    static constexpr const char* kKeyMessage = "RC6: Key must be between 1 and 156 bytes";
    static constexpr std::size_t kMax = 156;
};

// Each test gets a new cipher object and a temporary directory.
template <typename C>
class CipherContract : public ::testing::Test {
  protected:
    using ModeType = typename C::TCipherMode;
    static constexpr std::size_t kB = C::B;

    std::unique_ptr<C> cipher = std::make_unique<C>();
    TempDir dir;

    std::string Prefix() const { return std::string(C::kName) + ": "; }

    // Sets the mode and IV and keys the cipher before every encryption, so the same plaintext,
    // password and mode always give the same bytes. Other tests rely on this to compare runs.
    std::string Encrypt(const std::string& plain, const std::string& password,
                        ModeType mode = ModeType::ECB) {
        WriteFile(dir / "p", plain);
        cipher->CipherMode = mode;
        cipher->InitVector("Bake Pundits");
        cipher->InitKey(password);
        cipher->EncryptFileTo(dir / "p", dir / "p.!!!");
        return ReadExistingFile(dir / "p.!!!");
    }
};

using AllCiphers = ::testing::Types<TBlowfish, TDES, TTwofish, TRC6>;
TYPED_TEST_SUITE(CipherContract, AllCiphers);

// The ciphers whose InitKey refuses a password that is too short or too long.
template <typename C>
class RefusingCipher : public CipherContract<C> {};

using RefusingCiphers = ::testing::Types<TBlowfish, TTwofish, TRC6>;
TYPED_TEST_SUITE(RefusingCipher, RefusingCiphers);

TYPED_TEST(RefusingCipher, PasswordLengthLimits) {
    using T = Traits<TypeParam>;
    auto& c = *this->cipher;
    // Both 0 and kMax + 1 must give the exact message and the EKeyError type, while both ends of
    // the accepted range must pass.
    for (std::size_t len : {std::size_t{0}, T::kMax + 1}) {
        EXPECT_EQ(test::ErrorOf([&] { c.InitKey(std::string(len, 'k')); }), T::kKeyMessage);
        EXPECT_THROW(c.InitKey(std::string(len, 'k')), EKeyError);
    }
    for (std::size_t len : {std::size_t{1}, T::kMax})
        EXPECT_NO_THROW(c.InitKey(std::string(len, 'k')));
}

// The encryption is in ECB by default, so IV state cannot affect it. Equal bytes after the
// rejected passwords show that the earlier key schedule survived them.
TYPED_TEST(RefusingCipher, RejectedPasswordLeavesEarlierKeyInForce) {
    using T = Traits<TypeParam>;
    const std::string plain = RandomBytes(100, 1);
    const std::string first = this->Encrypt(plain, "earlier key");
    EXPECT_THROW(this->cipher->InitKey(""), EKeyError);
    EXPECT_THROW(this->cipher->InitKey(std::string(T::kMax + 1, 'z')), EKeyError);
    EXPECT_TRUE(this->cipher->KeySet());
    this->cipher->EncryptFileTo(this->dir / "p", this->dir / "again");
    EXPECT_EQ(ReadExistingFile(this->dir / "again"), first);
}

TEST(CipherFamily, DesTakesTheEmptyPasswordAndALongOne) {
    auto c = std::make_unique<TDES>();
    EXPECT_NO_THROW(c->InitKey(""));
    EXPECT_NO_THROW(c->InitKey(std::string(1000, 'x')));
}

// A new object and a burned one must behave alike. Every entry point reports the same "Key not
// set" message, and the refused run creates no target.
TYPED_TEST(CipherContract, KeyNotSetWhenNewAndAfterBurnKey) {
    auto& c = *this->cipher;
    WriteFile(this->dir / "p", "data");
    const std::string expected = this->Prefix() + "Key not set";
    EXPECT_EQ(test::ErrorOf([&] { c.EncryptFileTo(this->dir / "p", this->dir / "t"); }), expected);
    c.CipherMode = TestFixture::ModeType::ECB;
    c.InitVector("iv");
    c.InitKey("password");
    c.EncryptFileTo(this->dir / "p", this->dir / "t");
    c.BurnKey();
    EXPECT_FALSE(c.KeySet());
    EXPECT_FALSE(c.IVSet());
    EXPECT_EQ(test::ErrorOf([&] { c.EncryptFileTo(this->dir / "p", this->dir / "u"); }), expected);
    EXPECT_EQ(test::ErrorOf([&] { c.DecryptFileTo(this->dir / "t", this->dir / "u"); }), expected);
    EXPECT_EQ(test::ErrorOf([&] { c.EncryptBuffer(TestFixture::kB); }), expected);
    EXPECT_FALSE(Exists(this->dir / "u"));
}

// A fresh object for each mode guarantees that no IV was ever set. ECB alone must then run without
// one.
TYPED_TEST(CipherContract, IvNeededInEveryModeButEcb) {
    using Mode = typename TestFixture::ModeType;
    WriteFile(this->dir / "p", "data");
    for (Mode m : {Mode::CBC, Mode::CFB, Mode::OFB}) {
        auto c = std::make_unique<TypeParam>();
        c->CipherMode = m;
        c->InitKey("password");
        const std::string expected = this->Prefix() + "IV not set";
        EXPECT_EQ(test::ErrorOf([&] { c->EncryptFileTo(this->dir / "p", this->dir / "t"); }),
                  expected);
        EXPECT_EQ(test::ErrorOf([&] { c->DecryptFileTo(this->dir / "p", this->dir / "t"); }),
                  expected);
        EXPECT_FALSE(Exists(this->dir / "t"));
    }
    auto c = std::make_unique<TypeParam>();
    c->CipherMode = Mode::ECB;
    c->InitKey("password");
    EXPECT_NO_THROW(c->EncryptFileTo(this->dir / "p", this->dir / "t"));
}

TYPED_TEST(CipherContract, RoundTripInEveryModeAcrossChunkBoundaries) {
    using Mode = typename TestFixture::ModeType;
    constexpr std::size_t B = TestFixture::kB;
    // The sizes cluster around one block and around multiples of 4096, where the data is read in
    // pieces.
    const std::size_t sizes[] = {0,    1,    B - 1, B,    B + 1, 4095,
                                 4096, 4097, 8191,  8192, 8193,  3 * 4096 + 5};
    for (Mode m : {Mode::ECB, Mode::CBC, Mode::CFB, Mode::OFB}) {
        for (std::size_t n : sizes) {
            const std::string plain = RandomBytes(n, static_cast<std::uint32_t>(n) + 7);
            // The password contains a byte above 127, so key set-up must handle non-ASCII bytes.
            const std::string enc = this->Encrypt(plain, "pass\xE9word", m);
            // Padding always adds between 1 and B bytes. With B = 8, 7 bytes become 8 and 8 bytes
            // become 16.
            ASSERT_EQ(enc.size(), (n / B + 1) * B) << n;
            // The IV is set again from the same text, so decryption starts from the IV the
            // encryption started from, whatever state the encryption left behind.
            this->cipher->InitVector("Bake Pundits");
            this->cipher->DecryptFileTo(this->dir / "p.!!!", this->dir / "back");
            EXPECT_EQ(ReadExistingFile(this->dir / "back"), plain)
                << "mode " << int(m) << " size " << n;
        }
    }
    // A chaining mode really chains: equal plaintext blocks give different ciphertext.
    const std::string same(4 * B, 'A');
    const std::string cbc = this->Encrypt(same, "pw", Mode::CBC);
    EXPECT_NE(cbc.substr(0, B), cbc.substr(B, B));
    const std::string ecb = this->Encrypt(same, "pw", Mode::ECB);
    EXPECT_EQ(ecb.substr(0, B), ecb.substr(B, B));
}

TYPED_TEST(CipherContract, PaddingAndSizes) {
    constexpr std::size_t B = TestFixture::kB;
    auto& c = *this->cipher;
    // An empty file gives one block of B bytes of value B.
    const std::string empty = this->Encrypt("", "pw");
    ASSERT_EQ(empty.size(), B);
    // Decrypting the lone block by hand exposes the padding before DecryptFileTo strips it.
    std::memcpy(c.Block(), empty.data(), B);
    c.RawDecrypt();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.Block()), B),
              std::string(B, static_cast<char>(B)));
    c.DecryptFileTo(this->dir / "p.!!!", this->dir / "back");
    EXPECT_EQ(ReadExistingFile(this->dir / "back"), "");
    // 4095 bytes take a single pad byte, while 4096 bytes need a whole extra block.
    EXPECT_EQ(this->Encrypt(std::string(4095, 'x'), "pw").size(), 4096u);
    EXPECT_EQ(this->Encrypt(std::string(4096, 'x'), "pw").size(), 4096 + B);
}

TYPED_TEST(CipherContract, IvFoldsTextOverTheBlock) {
    constexpr std::size_t B = TestFixture::kB;
    auto& c = *this->cipher;
    // Even empty text counts as setting the IV, which is then all zeros.
    c.InitVector("");
    EXPECT_TRUE(c.IVSet());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.IV()), B), std::string(B, '\0'));
    c.InitVector("Bake Pundits");
    std::string expected(B, '\0');
    const std::string text = "Bake Pundits";
    // Each character is XORed into position i mod B. With B = 8, the ninth character 'd' folds
    // onto the 'B' at position 0, while with B = 16 the 12 characters fit without wrapping.
    for (std::size_t i = 0; i < text.size(); ++i) expected[i % B] ^= text[i];
    if (B == 8) {
        EXPECT_EQ(expected[0], static_cast<char>('B' ^ 'd'));
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.IV()), B), expected);
}

// After BurnKey, Block() is zeroed while Chunk() keeps its contents. The IV is zeroed except in
// Blowfish.
TYPED_TEST(CipherContract, BurnKeyWipesKeyMaterialButNotChunk) {
    constexpr std::size_t B = TestFixture::kB;
    auto& c = *this->cipher;
    this->Encrypt("some text", "pw", TestFixture::ModeType::CBC);
    const std::string iv_before(reinterpret_cast<char*>(c.IV()), B);
    const std::string chunk_before(reinterpret_cast<char*>(c.Chunk()), B);
    c.BurnKey();
    const std::string iv_after(reinterpret_cast<char*>(c.IV()), B);
    if constexpr (std::is_same_v<TypeParam, TBlowfish>)
        EXPECT_EQ(iv_after, iv_before);  // Blowfish leaves IV and Scratch alone
    else
        EXPECT_EQ(iv_after, std::string(B, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.Block()), B), std::string(B, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.Chunk()), B), chunk_before);
}

TYPED_TEST(CipherContract, WrongPasswordRemovesNothingAndLeavesNoTarget) {
    auto& c = *this->cipher;
    const std::string plain = RandomBytes(5000, 3);
    this->Encrypt(plain, "right");
    WriteFile(this->dir / "old", "existing target");
    const std::string enc = ReadExistingFile(this->dir / "p.!!!");
    // Passwords picked so that the wrong key's last block does not look like padding.
    int refused = 0;
    // At least three of the four wrong passwords must be refused.
    for (const char* wrong : {"wrong", "Wrong", "wrong!", "tight"}) {
        c.InitKey(wrong);
        const std::string err =
            test::ErrorOf([&] { c.DecryptFileTo(this->dir / "p.!!!", this->dir / "old"); });
        if (err.empty()) continue;  // about 1 in 256 wrong keys passes the check
        ++refused;
        EXPECT_EQ(err, this->Prefix() + "Wrong password or damaged file");
        // A refused decryption must leave the existing target and the ciphertext as they were, and
        // leave no temporary file in the directory.
        EXPECT_EQ(ReadExistingFile(this->dir / "old"), "existing target");
        EXPECT_EQ(ReadExistingFile(this->dir / "p.!!!"), enc);
        EXPECT_EQ(this->dir.Entries(), (std::vector<std::string>{"old", "p", "p.!!!"}));
    }
    EXPECT_GE(refused, 3);
}

TYPED_TEST(CipherContract, MalformedCiphertextIsRefused) {
    constexpr std::size_t B = TestFixture::kB;
    auto& c = *this->cipher;
    c.CipherMode = TestFixture::ModeType::ECB;
    c.InitKey("pw");
    // Builds one plaintext block ending in the given tail and encrypts it raw under the current
    // key. Decrypting it therefore exposes exactly that tail as the padding.
    const auto block_with_tail = [&](std::string tail) {
        std::string plain(B - tail.size(), 'q');
        plain += tail;
        std::memcpy(c.Block(), plain.data(), B);
        c.RawEncrypt();
        return std::string(reinterpret_cast<char*>(c.Block()), B);
    };
    // A block ending in 5, 3, 3 claims 3 pad bytes, yet the third byte from the end is 5, so the
    // pad bytes disagree.
    const std::string cases[] = {
        "",                                            // empty
        std::string(B + 3, 'x'),                       // not a multiple of B
        std::string(4097, 'x'),                        // more than a chunk, ragged end
        block_with_tail(std::string(1, '\0')),         // pad value 0
        block_with_tail(std::string(1, char(B + 1))),  // pad value above B
        block_with_tail("\x05\x03\x03"),               // pad bytes that disagree
        block_with_tail(std::string(1, '\xFF')),       // pad value beyond the chunk
    };
    for (const auto& bad : cases) {
        WriteFile(this->dir / "bad.!!!", bad);
        EXPECT_EQ(test::ErrorOf([&] { c.DecryptFileTo(this->dir / "bad.!!!", this->dir / "bad"); }),
                  this->Prefix() + "Wrong password or damaged file")
            << bad.size();
        EXPECT_FALSE(Exists(this->dir / "bad"));
    }
    // Buffer level: only whole blocks that fit the chunk are ever transformed.
    EXPECT_THROW(c.DecryptBuffer(B + 1), EFileError);
    EXPECT_THROW(c.DecryptBuffer(TypeParam::ChunkSize() + B), EFileError);
    EXPECT_EQ(this->dir.Entries(), (std::vector<std::string>{"bad.!!!"}));
}

TYPED_TEST(CipherContract, FileErrors) {
    auto& c = *this->cipher;
    c.CipherMode = TestFixture::ModeType::ECB;
    c.InitKey("pw");
    const std::string prefix = this->Prefix();
    // The messages carry the cipher's prefix, the path and the system's error text.
    EXPECT_EQ(
        test::ErrorOf([&] { c.EncryptFileTo(this->dir / "missing", this->dir / "t"); }),
        prefix + "Input file not found " + (this->dir / "missing") + ": No such file or directory");
    EXPECT_FALSE(Exists(this->dir / "t"));
    WriteFile(this->dir / "p", "plain");
    EXPECT_EQ(test::ErrorOf([&] { c.EncryptFileTo(this->dir / "p", this->dir / "no/such/t"); }),
              prefix + "Could not open output file " + (this->dir / "no/such/t") +
                  ": No such file or directory");
    // The directory itself as the target fails at open with "Is a directory".
    EXPECT_EQ(test::ErrorOf([&] { c.EncryptFileTo(this->dir / "p", this->dir.path()); }),
              prefix + "Could not open output file " + this->dir.path() + ": Is a directory");
    EXPECT_EQ(ReadExistingFile(this->dir / "p"), "plain");
    EXPECT_EQ(this->dir.Entries(), (std::vector<std::string>{"p"}));
}

TYPED_TEST(CipherContract, ReadFailureIsAnInOutErrorAndLeavesNoTarget) {
    auto& c = *this->cipher;
    c.CipherMode = TestFixture::ModeType::ECB;
    c.InitKey("pw");
    // Reading the unmapped first page of one's own memory fails with EIO for real.
    int code = 0;
    std::string message;
    try {
        c.EncryptFileTo("/proc/self/mem", this->dir / "t");
    } catch (const EInOutError& e) {
        code = e.Code();
        message = e.what();
    }
    EXPECT_EQ(code, EIO);
    // The message gives the error number, the path and the system's text.
    EXPECT_EQ(message, "I/O error " + std::to_string(EIO) + " /proc/self/mem: Input/output error");
    // Nothing is left behind: neither a target nor a temporary file.
    EXPECT_TRUE(this->dir.Entries().empty());
}

TYPED_TEST(CipherContract, ShortWriteRemovesTempAndKeepsExistingTarget) {
    auto& c = *this->cipher;
    c.CipherMode = TestFixture::ModeType::ECB;
    c.InitKey("pw");
    WriteFile(this->dir / "p", RandomBytes(100000, 9));
    WriteFile(this->dir / "t", "old target");
    // A real short write: the file size limit stops the write at 20000 bytes.
    std::string err;
    {
        // The limit is scoped, so it is lifted before the results are read back. Writing past
        // 20000 bytes fails with "File too large".
        const test::FileSizeLimit limit(20000);
        ASSERT_TRUE(limit.ok());
        err = test::ErrorOf([&] { c.EncryptFileTo(this->dir / "p", this->dir / "t"); });
    }
    EXPECT_EQ(err, this->Prefix() + "Error writing output file " + (this->dir / "t") +
                       ": File too large");
    // The old target survives because the output goes elsewhere until it is complete, and the
    // partial file is removed.
    EXPECT_EQ(ReadExistingFile(this->dir / "t"), "old target");
    EXPECT_EQ(this->dir.Entries(), (std::vector<std::string>{"p", "t"}));
}

TYPED_TEST(CipherContract, SourceAndTargetMayBeTheSameFile) {
    const std::string plain = RandomBytes(10000, 4);
    this->Encrypt(plain, "pw");
    // Decrypting onto its own source must still give the plaintext, so the target is not cut short
    // before the source has been read.
    this->cipher->DecryptFileTo(this->dir / "p.!!!", this->dir / "p.!!!");
    EXPECT_EQ(ReadExistingFile(this->dir / "p.!!!"), plain);
}

// --- what differs between the objects ---------------------------------------------------

TEST(CipherFamily, ModeOrdinals) {
    // The two families number their modes differently and start in different modes, so a mode
    // value means nothing across families.
    static_assert(static_cast<int>(TDES::TCipherMode::CBC) == 0);
    static_assert(static_cast<int>(TDES::TCipherMode::ECB) == 1);
    static_assert(static_cast<int>(TBlowfish::TCipherMode::ECB) == 0);
    static_assert(static_cast<int>(TBlowfish::TCipherMode::CBC) == 1);
    static_assert(static_cast<int>(TBlowfish::TCipherMode::OFB) == 3);
    EXPECT_EQ(std::make_unique<TDES>()->CipherMode, TDES::TCipherMode::CBC);
    EXPECT_EQ(std::make_unique<TBlowfish>()->CipherMode, TBlowfish::TCipherMode::ECB);
    EXPECT_EQ(std::make_unique<TBlowfish>()->StringMode, TStringMode::smEncode);
    EXPECT_EQ(std::make_unique<TBlowfish>()->KeySize, TKeySize::Small128);
}

// Copies the first C::B bytes of plain. The default "8 bytes!" is exactly 8 bytes, so ciphers with
// 16-byte blocks must be given a longer block.
template <typename C>
std::string EncryptBlock(C& c, const std::string& password, const std::string& plain = "8 bytes!") {
    c.InitKey(password);
    std::memcpy(c.Block(), plain.data(), C::B);
    c.RawEncrypt();
    return std::string(reinterpret_cast<char*>(c.Block()), C::B);
}

TEST(CipherFamily, BlowfishKeyBytesCycle) {
    auto c = std::make_unique<TBlowfish>();
    // Blowfish repeats the key bytes cyclically, so "a" and "aa" give the same schedule. "ab" and
    // "abc" do not line up, so they differ.
    EXPECT_EQ(EncryptBlock(*c, "a"), EncryptBlock(*c, "aa"));
    EXPECT_EQ(EncryptBlock(*c, "abc"), EncryptBlock(*c, "abcabc"));
    EXPECT_NE(EncryptBlock(*c, "ab"), EncryptBlock(*c, "abc"));
    std::string long_key = RandomBytes(56, 5);
    const std::string first = EncryptBlock(*c, long_key);
    // Changing the 56th byte changes the output, so every byte of the longest key is used.
    long_key[55] ^= 1;
    EXPECT_NE(EncryptBlock(*c, long_key), first);
    // A second set-up starts from the initial tables, not from the previous schedule.
    const std::string k1 = EncryptBlock(*c, "key one");
    EncryptBlock(*c, "key two");
    EXPECT_EQ(EncryptBlock(*c, "key one"), k1);
    c->BurnKey();
    // BurnKey zeroes the whole P array and the S-boxes down to their last entry.
    EXPECT_EQ(c->Engine().Core->P, (std::array<std::uint32_t, 18>{}));
    EXPECT_EQ(c->Engine().Core->S3[255], 0u);
}

TEST(CipherFamily, DesPasswordFolding) {
    auto c = std::make_unique<TDES>();
    const std::string key = test::FromHex("0123456789ABCDEF");
    std::string flipped = key;
    // Positions 0, 3 and 6 change only their low bit, which DES ignores, so the key is the same.
    for (std::size_t i = 0; i < 8; i += 3) flipped[i] ^= 1;  // parity bits only
    EXPECT_EQ(EncryptBlock(*c, key), EncryptBlock(*c, flipped));
    // A byte beyond the eighth replaces the byte at position i mod 8. For example, "0123456789"
    // puts '8' over '0' and '9' over '1', which gives "89234567".
    EXPECT_EQ(EncryptBlock(*c, "12345678Z"), EncryptBlock(*c, "Z2345678"));
    EXPECT_EQ(EncryptBlock(*c, "0123456789"), EncryptBlock(*c,
                                                           "8923456"
                                                           "7"));
    // A short password is padded with zero bytes up to 8.
    EXPECT_EQ(EncryptBlock(*c, "abc"), EncryptBlock(*c, std::string("abc\0\0\0\0\0", 8)));
    // The empty password is the all-zero key, a weak key: encrypting twice is the identity.
    const std::string once = EncryptBlock(*c, "", "weak key");
    std::memcpy(c->Block(), once.data(), 8);
    c->RawEncrypt();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c->Block()), 8), "weak key");
    EXPECT_EQ(EncryptBlock(*c, ""), EncryptBlock(*c, std::string(8, '\0')));
}

template <typename C>
void CheckKeySizeRules() {
    // One 156-byte random password serves every key size, so the prefixes being compared always
    // match where they overlap.
    auto c = std::make_unique<C>();
    const std::string pw = RandomBytes(156, 11);
    const std::string block(16, 'b');
    const struct {
        TKeySize size;
        std::size_t bytes;
    } sizes[] = {{TKeySize::Small128, 16}, {TKeySize::Med192, 24}, {TKeySize::Large256, 32}};
    for (const auto& s : sizes) {
        c->KeySize = s.size;
        // Only the first 16, 24 or 32 password bytes count. One extra byte, or all 156, give the
        // same block as the exact length.
        const std::string exact = EncryptBlock(*c, pw.substr(0, s.bytes), block);
        EXPECT_EQ(EncryptBlock(*c, pw.substr(0, s.bytes + 1), block), exact);
        EXPECT_EQ(EncryptBlock(*c, pw, block), exact);  // 156 bytes
        // A 3-byte password behaves like those 3 bytes padded with zeros to the key size.
        const std::string padded = pw.substr(0, 3) + std::string(s.bytes - 3, '\0');
        EXPECT_EQ(EncryptBlock(*c, pw.substr(0, 3), block), EncryptBlock(*c, padded, block));
    }
    // KeySize is read only by InitKey.
    c->KeySize = TKeySize::Small128;
    const std::string small = EncryptBlock(*c, "abc", block);
    c->KeySize = TKeySize::Large256;
    c->EncryptBlock();  // still the 128-bit key
    std::memcpy(c->Block(), block.data(), 16);
    c->RawEncrypt();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c->Block()), 16), small);
    // Keying again under Large256 now gives a different block.
    EXPECT_NE(EncryptBlock(*c, "abc", block), small);
    // Under Large256, "abc" acts as "abc" plus 29 zero bytes, 32 in all.
    EXPECT_EQ(EncryptBlock(*c, "abc", block),
              EncryptBlock(*c, std::string("abc") + std::string(29, '\0'), block));
}

TEST(CipherFamily, TwofishKeySizeRules) {
    CheckKeySizeRules<TTwofish>();
}
TEST(CipherFamily, Rc6KeySizeRules) {
    CheckKeySizeRules<TRC6>();
}

}  // namespace
}  // namespace varnock
