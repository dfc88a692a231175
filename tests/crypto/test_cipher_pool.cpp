// Files enciphered through the pool of worker threads: the same bytes as Crypto++ and as the
// single-threaded path at every chunk, part and range boundary, and the same failures.

#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/rc6.h>
#include <cryptopp/twofish.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/cipher_pool.h"
#include "crypto/ciphers.h"
#include "crypto_test_util.h"
#include "reference_cipher.h"
#include "support/error_of.h"
#include "support/file_size_limit.h"

namespace varnock {
namespace {

using test::ErrorOf;
using test::Exists;
using test::RandomBytes;
using test::ReadExistingFile;
using test::ToHex;
using test::WriteFile;
using TempDir = test::MemoryTempDir;

// Each object with its Crypto++ twin and the reference key of a password.
template <typename C>
struct Twin;
// Pairs TBlowfish with Crypto++'s Blowfish and takes the reference key from test::BlowfishKey, so
// the typed tests can compare the pooled output with Crypto++.
template <>
struct Twin<TBlowfish> {
    using Ref = CryptoPP::Blowfish;
    static std::string Key(const std::string& pw) { return test::BlowfishKey(pw); }
};
template <>
struct Twin<TDES> {
    using Ref = CryptoPP::DES;
    static std::string Key(const std::string& pw) { return test::DesKey(pw); }
};
template <>
struct Twin<TTwofish> {
    using Ref = CryptoPP::Twofish;
    // The key is sized to 16 bytes. The fixture never sets KeySize, so this comparison holds only
    // while a Twofish object's default key size keys with 16 bytes.
    static std::string Key(const std::string& pw) { return test::SizedKey(pw, 16); }
};
template <>
struct Twin<TRC6> {
    using Ref = CryptoPP::RC6;
    // The same 16-byte rule applies to RC6, and it also depends on the default KeySize.
    static std::string Key(const std::string& pw) { return test::SizedKey(pw, 16); }
};

// Pools that take every file: parts of two chunks on three workers, so that parts, chunks and
// ranges all end in different places; one chunk a part; and the default parts on one worker.
CipherPool::Options PoolOptions(unsigned workers, std::size_t part_size) {
    CipherPool::Options options;
    options.workers = workers;
    options.part_size = part_size;
    // A minimum of 0 lets the pool take every file, down to the empty one, so even the smallest
    // sizes below go through the workers rather than the serial path.
    options.min_file_size = 0;
    return options;
}

// Holds two objects of the same cipher under the same password. One always runs serially and the
// other through the pool, so their files and their leftover Chunk buffers can be compared after
// each call.
template <typename C>
class PoolAgreement : public ::testing::Test {
  protected:
    static constexpr std::size_t kB = C::B;
    TempDir dir;
    // These are separate objects, so nothing the serial run leaves in its buffers can make the
    // pooled result match by accident.
    std::unique_ptr<C> serial = std::make_unique<C>();
    std::unique_ptr<C> pooled = std::make_unique<C>();
    // A fixed seed gives every run the same 16-byte password.
    const std::string password = RandomBytes(16, 77);

    // Both objects are set to ECB before the key is set up, and only ECB is compared with the ECB
    // reference below.
    void SetUp() override {
        for (C* c : {serial.get(), pooled.get()}) {
            c->CipherMode = C::TCipherMode::ECB;
            c->InitKey(password);
        }
    }
    // Copies the first n bytes of the object's chunk buffer. The caller must keep n within that
    // buffer.
    std::string Chunk(C& c, std::size_t n) {
        return std::string(reinterpret_cast<const char*>(c.Chunk()), n);
    }
};

using AllCiphers = ::testing::Types<TBlowfish, TDES, TTwofish, TRC6>;
TYPED_TEST_SUITE(PoolAgreement, AllCiphers);

// For each pool shape, runs every file size through both paths and compares the encrypted file
// with Crypto++ and with the serial file. It then decrypts both and compares the round trip and
// the last chunk each object kept.
TYPED_TEST(PoolAgreement, SameBytesAsTheReferenceAndTheSerialPath) {
    constexpr std::size_t B = TestFixture::kB;
    constexpr std::size_t kChunk = 4096;
    using Ref = typename Twin<TypeParam>::Ref;
    const std::string key = Twin<TypeParam>::Key(this->password);
    const struct {
        unsigned workers;
        std::size_t part;
    } pools[] = {{3, 2 * kChunk}, {2, kChunk}, {1, CipherPool::kDefaultPartSize}};
    // These sizes sit just around one block, one 4096-byte chunk and one two-chunk part, and also
    // cover one file larger than a MiB.
    const std::size_t sizes[] = {0,
                                 B - 1,
                                 B,
                                 kChunk - B,
                                 kChunk - 1,
                                 kChunk,
                                 kChunk + B,
                                 2 * kChunk - B,
                                 2 * kChunk,  // one part of the first pool, padded within it
                                 2 * kChunk + 1,
                                 7 * kChunk + 3 * B,  // blocks not a multiple of 3 or of 16
                                 100003,
                                 (1u << 20) + kChunk + 5};
    const TempDir& folder = this->dir;
    for (const auto& p : pools) {
        // One pool serves every size in turn, so it must take file after file without being
        // rebuilt.
        CipherPool pool(PoolOptions(p.workers, p.part));
        FileRun run;
        run.pool = &pool;
        for (const std::size_t size : sizes) {
            // The seed follows the size, so each file gets its own content.
            const std::string plain = RandomBytes(size, static_cast<std::uint32_t>(size) + 3);
            WriteFile(folder / "p", plain);
            this->serial->EncryptFileTo(folder / "p", folder / "serial.!!!");
            this->pooled->EncryptFileTo(folder / "p", folder / "pooled.!!!", run);
            const std::string ours = ReadExistingFile(folder / "pooled.!!!");
            // The hex form makes a mismatch readable. Mode 0 with an empty vector is the same ECB
            // request that the other Reference calls use.
            ASSERT_EQ(ToHex(ours), ToHex(test::Reference<Ref>(key, plain, 0, "")))
                << p.workers << " workers, parts of " << p.part << ", size " << size;
            ASSERT_EQ(ours, ReadExistingFile(folder / "serial.!!!")) << size;
            // Chunk holds the last chunk either way.
            const std::size_t last =
                (size % kChunk == 0 && size > 0 ? kChunk : size % kChunk) + B - size % B;
            // The padding always adds B - size % B bytes, from 1 to B. With B = 8, a size of 4096
            // leaves 4096 + 8 = 4104 bytes in the last chunk, a size of 8193 leaves 1 + 7 = 8, and
            // a size of 0 leaves just the pad block of 8.
            EXPECT_TRUE(this->Chunk(*this->pooled, last) == this->Chunk(*this->serial, last))
                << "Chunk after encrypting " << size << " bytes";

            // The pooled file is decrypted through the same run, so decryption also goes through
            // the pool.
            this->pooled->DecryptFileTo(folder / "pooled.!!!", folder / "back", run);
            ASSERT_EQ(ReadExistingFile(folder / "back"), plain) << size;
            this->serial->DecryptFileTo(folder / "serial.!!!", folder / "serial-back");
            // The ciphertext is at least one block long, so this is never 0. For example, 4104
            // bytes give 4103 % 4096 + 1 = 8, and 8192 bytes give 4096.
            const std::size_t last_read = (ours.size() - 1) % kChunk + 1;
            EXPECT_TRUE(this->Chunk(*this->pooled, last_read) ==
                        this->Chunk(*this->serial, last_read))
                << "Chunk after decrypting " << size << " bytes";
        }
    }
    // After every pool and size, only the five names written above may remain, so the pool left no
    // temporary file behind.
    EXPECT_EQ(folder.Entries(),
              (std::vector<std::string>{"back", "p", "pooled.!!!", "serial-back", "serial.!!!"}));
}

TYPED_TEST(PoolAgreement, ChainingModesStaySerial) {
    using Mode = typename TypeParam::TCipherMode;
    // The 5 * 4096 + 3-byte file below spans several 4096-byte parts, so the pool would have to
    // split it if it took chaining modes.
    CipherPool pool(PoolOptions(2, 4096));
    FileRun run;
    run.pool = &pool;
    WriteFile(this->dir / "p", RandomBytes(5 * 4096 + 3, 5));
    for (const Mode mode : {Mode::CBC, Mode::CFB, Mode::OFB}) {
        for (TypeParam* c : {this->serial.get(), this->pooled.get()}) {
            c->CipherMode = mode;
            // Both objects get the same vector for each mode, so the pooled and serial files can
            // only match if the pool leaves the chain in order.
            c->InitVector("Bake Pundits");
        }
        this->serial->EncryptFileTo(this->dir / "p", this->dir / "serial.!!!");
        this->pooled->EncryptFileTo(this->dir / "p", this->dir / "pooled.!!!", run);
        EXPECT_EQ(ReadExistingFile(this->dir / "pooled.!!!"),
                  ReadExistingFile(this->dir / "serial.!!!"))
            << int(mode);
    }
}

TYPED_TEST(PoolAgreement, DamagedCiphertextIsRefusedAndLeavesNoTarget) {
    constexpr std::size_t B = TestFixture::kB;
    CipherPool pool(PoolOptions(3, 8192));
    auto& c = *this->pooled;
    FileRun run;
    run.pool = &pool;
    WriteFile(this->dir / "p", RandomBytes(20000, 6));
    // With part_size 8192, the roughly 20000 bytes of ciphertext fill two parts and end in a
    // third.
    c.EncryptFileTo(this->dir / "p", this->dir / "good.!!!", run);
    const std::string good = ReadExistingFile(this->dir / "good.!!!");
    // The last block replaced by one that deciphers to a pad value of 0.
    std::memset(c.Block(), 0, B);
    // Enciphers the zeroed block in place under the key, so decrypting it as the last block yields
    // all zeros and a pad value of 0.
    c.RawEncrypt();
    const std::string zero_pad =
        good.substr(0, good.size() - B) + std::string(reinterpret_cast<const char*>(c.Block()), B);
    const std::string cases[] = {
        good.substr(0, good.size() - 3),  // a ragged end three parts in
        zero_pad,
    };
    // Each damaged file is decrypted onto a target that already exists. The error must come out,
    // the target must keep "existing", and no other entry may appear.
    for (const std::string& bad : cases) {
        WriteFile(this->dir / "bad.!!!", bad);
        WriteFile(this->dir / "t", "existing");
        EXPECT_EQ(ErrorOf([&] { c.DecryptFileTo(this->dir / "bad.!!!", this->dir / "t", run); }),
                  std::string(TypeParam::kName) + ": Wrong password or damaged file")
            << bad.size();
        EXPECT_EQ(ReadExistingFile(this->dir / "t"), "existing");
        EXPECT_EQ(this->dir.Entries(), (std::vector<std::string>{"bad.!!!", "good.!!!", "p", "t"}));
    }
}

// The writer thread meets a real write failure (the file size limit) three parts in: the
// temporary file goes, an earlier target and the source stay, and the pool takes the next file.
TYPED_TEST(PoolAgreement, WriteFailureInTheMiddleLeavesNoTarget) {
    CipherPool pool(PoolOptions(3, 8192));
    auto& c = *this->pooled;
    FileRun run;
    run.pool = &pool;
    const std::string plain = RandomBytes(100000, 9);
    WriteFile(this->dir / "p", plain);
    WriteFile(this->dir / "t", "old target");
    std::string error;
    {
        // The limit sits inside the braces so that it covers only this call. At 20000 bytes with
        // parts of 8192, the write fails in the third part.
        const test::FileSizeLimit limit(20000);
        // The test stops here if the limit could not be set, since a later mismatch would then say
        // nothing about the pool.
        ASSERT_TRUE(limit.ok());
        error = ErrorOf([&] { c.EncryptFileTo(this->dir / "p", this->dir / "t", run); });
    }
    EXPECT_EQ(error, std::string(TypeParam::kName) + ": Error writing output file " +
                         (this->dir / "t") + ": File too large");
    EXPECT_EQ(ReadExistingFile(this->dir / "t"), "old target");
    EXPECT_EQ(ReadExistingFile(this->dir / "p"), plain);
    EXPECT_EQ(this->dir.Entries(), (std::vector<std::string>{"p", "t"}));
    // The same run and pool take the next file after the failure and must produce the serial
    // bytes.
    c.EncryptFileTo(this->dir / "p", this->dir / "t", run);
    this->serial->EncryptFileTo(this->dir / "p", this->dir / "serial");
    EXPECT_EQ(ReadExistingFile(this->dir / "t"), ReadExistingFile(this->dir / "serial"));
}

TEST(CipherPool, WorkersDefaultToTheCoresAvailable) {
    EXPECT_GE(CoresAvailable(), 1u);
    // With no options, the pool has one worker per available core. Explicit options override that
    // count.
    EXPECT_EQ(CipherPool().Workers(), CoresAvailable());
    EXPECT_EQ(CipherPool(PoolOptions(5, 4096)).Workers(), 5u);
    const CipherPool pool;
    // Takes accepts a file from kDefaultMinFileSize upward, so one byte less goes to the serial
    // path.
    EXPECT_FALSE(pool.Takes(CipherPool::kDefaultMinFileSize - 1));
    EXPECT_TRUE(pool.Takes(CipherPool::kDefaultMinFileSize));
}

}  // namespace
}  // namespace varnock
