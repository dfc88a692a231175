// The age format against the published test vectors, in round trips through the Encrypt
// job, on one thread and on the pool, and against files damaged anywhere.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "age_testkit.h"
#include "crypto/age_file.h"
#include "crypto/age_format.h"
#include "crypto/cipher_pool.h"
#include "crypto/encrypt_job.h"
#include "support/temp_dir.h"

namespace varnock {
namespace {

using age::Failure;

// A short name for the primitives object that every age call in this file is given.
const age::Primitives& P() {
    return age::LoadPrimitives();
}

// Deterministic for a seed. Each character keeps the low 8 bits of one 32-bit mt19937 output.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// SHA-256 of what a decryption hands out, in hex.
class Sha256Sink {
  public:
    // The context is set up for SHA-256 at construction, so Sink can be fed at once.
    Sha256Sink() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256Sink() { EVP_MD_CTX_free(ctx_); }
    // Copies are deleted because the destructor frees ctx_, and a copy would free it a second
    // time.
    Sha256Sink(const Sha256Sink&) = delete;
    Sha256Sink& operator=(const Sha256Sink&) = delete;
    // The returned sink captures this, so the Sha256Sink must outlive every call made through it.
    age::ByteSink Sink() {
        return [this](const std::uint8_t* d, std::size_t n) { EVP_DigestUpdate(ctx_, d, n); };
    }
    // Finalizes the context, so call it once per sink. Each byte becomes its high nibble then its
    // low nibble in lowercase hex, 64 characters for SHA-256.
    std::string Hex() {
        unsigned char digest[32];
        unsigned size = 0;
        EVP_DigestFinal_ex(ctx_, digest, &size);
        std::string hex;
        for (unsigned i = 0; i < size; ++i) {
            static const char* const kDigits = "0123456789abcdef";
            hex += kDigits[digest[i] >> 4];
            hex += kDigits[digest[i] & 15];
        }
        return hex;
    }

  private:
    EVP_MD_CTX* ctx_;
};

// What a vector's decryption came to: "success", or the failure's kind as the vectors name it.
std::string KindName(Failure f) {
    // The strings must match the vectors' expect field exactly, because the test compares them as
    // text.
    switch (f) {
        case Failure::kHeader:
            return "header failure";
        case Failure::kNoMatch:
            return "no match";
        case Failure::kHmac:
            return "HMAC failure";
        case Failure::kPayload:
            return "payload failure";
        case Failure::kArmor:
            return "armor failure";
        case Failure::kUnsupported:
            return "unsupported";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

// A single decryption attempt's result in the form the vectors are compared against.
struct Outcome {
    std::string kind;
    std::string sha256;  // of the plaintext handed out
    std::string message;
};

// With a null pool, decryption runs on the calling thread; otherwise it runs through the given
// pool.
Outcome DecryptVector(const test::AgeVector& v, const std::string& path, CipherPool* pool) {
    age::Keys keys;
    try {
        // An identity that fails to parse counts as "unsupported" and carries the key error's
        // message; this is how post-quantum identities are reported when they are not handled.
        for (const std::string& id : v.identities)
            keys.identities.push_back(age::ParseIdentity(P(), id));
    } catch (const age::KeyError& e) {
        return {"unsupported", "", e.what()};
    }
    // Each passphrase in turn, as a user would try them.
    std::vector<std::string> passwords = v.passphrases;
    // Vectors with no passphrase get one empty password, so the loop still runs once and the
    // identities alone are tried.
    if (passwords.empty()) passwords.emplace_back();
    Outcome out;
    for (const std::string& password : passwords) {
        keys.password = password;
        // A fresh hash for each attempt, so the digest covers only the plaintext of the attempt
        // that is kept.
        Sha256Sink sha;
        try {
            // The file is reopened on each attempt, because an earlier attempt has already
            // consumed the input.
            detail::ChunkSource file(path, age::kName);
            age::AgeInput in(file);
            age::DecryptAge(P(), keys, in, sha.Sink(), {pool, file.Size(), nullptr});
            return {"success", sha.Hex(), ""};
        } catch (const age::AgeError& e) {
            // A failing attempt still records the hash of whatever plaintext it handed out before
            // failing.
            out = {KindName(e.failure()), sha.Hex(), e.what()};
            // Only "no match" moves on to the next passphrase. Any other failure is the vector's
            // final outcome.
            if (e.failure() != Failure::kNoMatch) return out;
        }
    }
    // If every passphrase gave "no match", the last attempt's outcome stands.
    return out;
}

TEST(AgeVectors, EveryVectorGivesItsOutcomeOnOneThreadAndOnThePool) {
    const std::vector<test::AgeVector> vectors = test::LoadAgeVectors(test::AgeTestkitFolder());
    // Guards against a missing or nearly empty vector folder, which would otherwise pass without
    // checking anything.
    ASSERT_GT(vectors.size(), 100u);
    const test::TempDir dir("varnock-age-vectors");
    CipherPool::Options options;
    // Without this, small vector files would stay on one thread, and the pool's path would go
    // untested.
    options.min_file_size = 0;  // every file through the pool
    CipherPool pool(options);
    for (const test::AgeVector& v : vectors) {
        SCOPED_TRACE(v.name);
        const std::string path = dir / v.name;
        test::WriteFile(path, std::string(v.file.begin(), v.file.end()));
        // Vectors whose names mark them as hybrid post-quantum ones may also end as "unsupported".
        const bool post_quantum = v.name.starts_with("hybrid") || v.name == "armor_hybrid";
        // Each vector is decrypted twice, first on the calling thread and then on the pool, and
        // both must give the expected outcome.
        for (CipherPool* p : {static_cast<CipherPool*>(nullptr), &pool}) {
            const Outcome got = DecryptVector(v, path, p);
            // Refusing a hybrid vector is accepted only with a message that says so.
            if (post_quantum && got.kind == "unsupported") {
                EXPECT_NE(got.message.find("not supported"), std::string::npos) << got.message;
                continue;
            }
            // ASSERT stops at the first mismatch, so one broken case does not bury the report in
            // follow-on failures.
            ASSERT_EQ(got.kind, v.expect) << got.message;
            EXPECT_TRUE(got.message.starts_with("age: ") || got.kind == "success") << got.message;
            // A payload that fails hands out less than the vectors allow (see DecryptStream).
            if (got.kind == "success") {
                EXPECT_EQ(got.sha256, v.payload_sha256);
            }
        }
    }
}

// A memory buffer as the STREAM's input.
class MemoryInput final : public age::ByteInput {
  public:
    // Keeps a reference, so the string must outlive the input.
    explicit MemoryInput(const std::string& bytes) : bytes_(bytes) {}
    // Copies up to max bytes from the current position and returns 0 once everything has been
    // read.
    std::size_t Read(std::uint8_t* out, std::size_t max) override {
        const std::size_t n = std::min(max, bytes_.size() - pos_);
        std::memcpy(out, bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    bool AtEnd() override { return pos_ == bytes_.size(); }

  private:
    const std::string& bytes_;
    std::size_t pos_ = 0;
};

TEST(AgeStream, TheBytesAreTheSameOnAnyNumberOfThreads) {
    // Only the first key byte is 7 and the rest are zero. Any fixed key serves, since the test
    // compares outputs with each other.
    const std::uint8_t key[32] = {7};
    // The sizes are an empty input, exactly one chunk, a ragged sixth chunk and a long run of full
    // chunks.
    for (const std::size_t size : {std::size_t{0}, age::kChunkSize, 5 * age::kChunkSize + 3,
                                   std::size_t{20} * age::kChunkSize}) {
        SCOPED_TRACE(size);
        const std::string plain = RandomBytes(size, 1);
        std::string serial;
        const age::ByteSink to_serial = [&](const std::uint8_t* d, std::size_t n) {
            serial.append(reinterpret_cast<const char*>(d), n);
        };
        MemoryInput in(plain);
        // Empty options give the single-threaded reference output that every pool size must
        // reproduce.
        age::EncryptStream(P(), key, in, to_serial, {});
        // Chunks of 64 KiB, each with its tag; an empty file is one empty chunk.
        const std::size_t chunks =
            std::max<std::size_t>(1, (size + age::kChunkSize - 1) / age::kChunkSize);
        EXPECT_EQ(serial.size(), size + chunks * age::kTagSize);
        // A pool is built for each worker count, with min_file_size 0 so that even the empty input
        // goes through it.
        for (const unsigned workers : {1u, 2u, 5u}) {
            CipherPool::Options options;
            options.workers = workers;
            options.min_file_size = 0;
            CipherPool pool(options);
            std::string pooled;
            MemoryInput again(plain);
            age::EncryptStream(P(), key, again,
                               [&](const std::uint8_t* d, std::size_t n) {
                                   pooled.append(reinterpret_cast<const char*>(d), n);
                               },
                               {&pool, size, nullptr});
            // The encryption must be byte-identical to the serial run whatever the number of
            // workers.
            EXPECT_EQ(pooled, serial) << workers << " workers";
            std::string back;
            MemoryInput sealed(pooled);
            // Decrypting on the same pool must give back the plaintext.
            age::DecryptStream(P(), key, sealed,
                               [&](const std::uint8_t* d, std::size_t n) {
                                   back.append(reinterpret_cast<const char*>(d), n);
                               },
                               {&pool, pooled.size(), nullptr});
            EXPECT_EQ(back, plain);
        }
    }
}

// Each test gets one fresh identity. recipients_ encrypts to its public key, identities_ decrypts
// with it, and password_ uses only a passphrase.
class AgeJob : public ::testing::Test {
  protected:
    AgeJob() {
        identity_ = std::make_unique<age::Identity>(age::GenerateIdentity(P()));
        recipients_.recipients.push_back(identity_->public_key());
        identities_.identities.push_back(*identity_);
        password_.password = "correct horse";
        password_.work_factor = 10;  // the format allows it, and it keeps the tests fast
    }
    test::TempDir dir_{"varnock-age-job"};
    std::unique_ptr<age::Identity> identity_;
    age::Keys recipients_, identities_, password_;
};

TEST_F(AgeJob, FilesGoThereAndBackWithKeysOrAPasswordArmoredOrNot) {
    // The sizes straddle one chunk. The last one exceeds the pool's default threshold, so the
    // job's pool path is taken as well.
    const std::vector<std::size_t> sizes = {0,
                                            1,
                                            age::kChunkSize - 1,
                                            age::kChunkSize,
                                            age::kChunkSize + 1,
                                            CipherPool::kDefaultMinFileSize + 3 * age::kChunkSize};
    for (const bool armor : {false, true}) {
        for (const bool with_keys : {false, true}) {
            for (const std::size_t size : sizes) {
                SCOPED_TRACE(testing::Message()
                             << "armor " << armor << " keys " << with_keys << " size " << size);
                const std::string path = dir_ / "file";
                const std::string plain = RandomBytes(size, static_cast<unsigned>(size));
                test::WriteFile(path, plain);
                // Given a plain file, the job writes a .age file beside it. Given that .age file,
                // it restores the original name.
                const EncryptJobResult sealed =
                    RunEncryptJob(with_keys ? recipients_ : password_, armor, {path});
                ASSERT_TRUE(sealed.done) << (sealed.report ? sealed.report->text : "");
                EXPECT_FALSE(test::Exists(path));  // shredded
                const std::string text = test::ReadFile(path + ".age");
                EXPECT_TRUE(text.starts_with(armor ? "-----BEGIN AGE ENCRYPTED FILE-----\n"
                                                   : "age-encryption.org/v1\n"));
                // Decryption is always requested without armor, so reading an armored file must be
                // detected from its content.
                const EncryptJobResult opened =
                    RunEncryptJob(with_keys ? identities_ : password_, false, {path + ".age"});
                ASSERT_TRUE(opened.done) << (opened.report ? opened.report->text : "");
                EXPECT_EQ(test::ReadFile(path), plain);
                EXPECT_TRUE(test::Exists(path + ".age"));  // the encrypted file is kept
                // Removed so that the next round's encryption does not meet an existing .age
                // target, which the job refuses to replace.
                std::filesystem::remove(path + ".age");
            }
        }
    }
}

TEST_F(AgeJob, KeepLeavesTheSourceAndAnExistingTargetIsNeverReplaced) {
    const std::string path = dir_ / "notes.txt";
    test::WriteFile(path, "plain");
    // Nothing is shredded, so a second name of the file is no reason to refuse it.
    std::filesystem::create_hard_link(path, dir_ / "other name");
    ASSERT_TRUE(RunEncryptJob(recipients_, false, {path}, nullptr, {}, /*keep_source=*/true).done);
    EXPECT_EQ(test::ReadFile(path), "plain");
    // Decrypting would write notes.txt, which still exists because it was kept. The job must
    // refuse and leave that file untouched.
    const EncryptJobResult again = RunEncryptJob(identities_, false, {path + ".age"});
    ASSERT_TRUE(again.report);
    EXPECT_EQ(again.report->text, "Cannot replace existing file '" + path + "'");
    EXPECT_EQ(test::ReadFile(path), "plain");
}

// Every way a file can be damaged fails with the format's message and leaves no target.
TEST_F(AgeJob, ADamagedFileFailsAndLeavesNoTarget) {
    const std::string sealed_path = dir_ / "data.age";
    // Larger than the pool's default threshold, so the damaged files are read through the pool.
    const std::string plain = RandomBytes(CipherPool::kDefaultMinFileSize + 2 * age::kChunkSize, 3);
    test::WriteFile(dir_ / "data", plain);
    ASSERT_TRUE(RunEncryptJob(password_, false, {dir_ / "data"}).done);
    const std::string sealed = test::ReadFile(sealed_path);
    // The MAC line is "---", a space, 43 base64 characters of a 32-byte MAC and a newline. Counted
    // from the newline before it, that is 1 + 3 + 1 + 43 + 1 = 49 bytes, which lands on the first
    // byte of the payload nonce.
    const std::size_t payload = sealed.find("\n---") + 49;  // after the MAC line
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    auto flip = [&](std::size_t at) {
        std::string s = sealed;
        // Changing only the low bit yields a different byte in every case.
        s[at] = static_cast<char>(s[at] ^ 1);
        return s;
    };
    // Another character of base64's alphabet, so the text still parses.
    auto other_letter = [&](std::size_t at) {
        std::string s = sealed;
        // Staying within base64's alphabet means the header still parses, so the test reaches the
        // cryptographic check rather than a syntax error.
        s[at] = s[at] == 'A' ? 'B' : 'A';
        return s;
    };
    // The cases cover the version line, the stanza body, the MAC, the 16-byte nonce, the first and
    // last chunk, and truncation or extension at a byte or a whole chunk. The last four must all
    // read as damage, not success.
    const std::vector<Case> cases = {
        {"version line", flip(3), "age: Not an age file"},
        {"stanza body", other_letter(sealed.find('\n', 30) + 2), "age: Wrong password"},
        {"MAC", other_letter(payload - 10),
         "age: The file's header is damaged: its MAC does not match"},
        {"payload nonce", flip(payload + 1), "age: The file is damaged or cut short"},
        {"first chunk", flip(payload + 20), "age: The file is damaged or cut short"},
        {"last chunk", flip(sealed.size() - 1), "age: The file is damaged or cut short"},
        {"cut by a byte", sealed.substr(0, sealed.size() - 1),
         "age: The file is damaged or cut short"},
        {"cut at a chunk", sealed.substr(0, payload + 16 + 3 * age::kSealedChunk),
         "age: The file is damaged or cut short"},
        {"a byte added", sealed + "x", "age: The file is damaged or cut short"},
        {"a chunk added", sealed + sealed.substr(payload + 16, age::kSealedChunk),
         "age: The file is damaged or cut short"},
    };
    // Before each case the plaintext is removed, so any file named data afterwards can only have
    // come from this failed run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFile(sealed_path, c.bytes);
        std::filesystem::remove(dir_ / "data");
        const EncryptJobResult r = RunEncryptJob(password_, false, {sealed_path});
        ASSERT_TRUE(r.report);
        EXPECT_EQ(r.report->text, c.message);
        EXPECT_FALSE(test::Exists(dir_ / "data"));
        // Only data.age may remain. A leftover temporary file would raise the count.
        EXPECT_EQ(test::Entries(dir_.path()).size(), 1u);  // no temporary left either
        // A failed decryption must not touch its source file.
        EXPECT_EQ(test::ReadFile(sealed_path), c.bytes);
    }
}

TEST_F(AgeJob, AWrongPasswordOrIdentitySaysSo) {
    const std::string path = dir_ / "f";
    test::WriteFile(path, "x");
    ASSERT_TRUE(RunEncryptJob(password_, false, {path}).done);
    age::Keys wrong = password_;
    // Differs only in the case of its first letter, so passwords are compared exactly.
    wrong.password = "Correct horse";
    EXPECT_EQ(RunEncryptJob(wrong, false, {path + ".age"}).report->text, "age: Wrong password");
    const age::Identity other = age::GenerateIdentity(P());
    age::Keys others;
    others.identities.push_back(other);
    // Identities offered for a password-encrypted file get their own message, not "no match".
    EXPECT_EQ(RunEncryptJob(others, false, {path + ".age"}).report->text,
              "age: The file is encrypted with a password, not to recipients");
    std::filesystem::remove(path + ".age");
    test::WriteFile(path, "x");
    ASSERT_TRUE(RunEncryptJob(recipients_, false, {path}).done);
    EXPECT_EQ(RunEncryptJob(others, false, {path + ".age"}).report->text,
              "age: None of the identities given fits the file");
    EXPECT_EQ(RunEncryptJob(password_, false, {path + ".age"}).report->text,
              "age: The file is encrypted to recipients, not with a password");
    // The file was shredded when encrypted, and none of the failed decryptions recreated it.
    EXPECT_FALSE(test::Exists(path));
}

}  // namespace
}  // namespace varnock
