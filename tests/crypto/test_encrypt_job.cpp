// The Encrypt job: naming, the order of encrypt/shred, decryption that keeps its source,
// refusals before any file is touched. varnock-cli crypt over the same job: tests/cli.

#include <cryptopp/blowfish.h>
#include <cryptopp/rc6.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/cipher_pool.h"
#include "crypto/encrypt_job.h"
#include "crypto_test_util.h"
#include "reference_cipher.h"
#include "support/error_of.h"
#include "support/file_size_limit.h"
#include "support/recorded_progress.h"

namespace varnock {
namespace {

using test::ErrorOf;
using test::Exists;
using test::RandomBytes;
using test::ReadExistingFile;
using test::WriteFile;
using TempDir = test::MemoryTempDir;

TEST(EncryptJobNames, ExtensionAndDecryptedName) {
    const struct {
        const char* path;
        bool encrypted;
        const char* decrypted;
    } cases[] = {
        {"/d/report.txt.!!!", true, "/d/report.txt"},
        {"/d/notes.!!!", true, "/d/notes"},
        {"/d/wow!.!!!", true, "/d/wow!"},  // the second pass removes dots only
        {"/d/x..!!!", true, "/d/x"},
        {"/d/data.!!!.!!!", true, "/d/data.!!!"},  // one suffix per job
        {"rel.!!!", true, "rel"},
        {"/d.!!!/file", false, ""},  // a dot before the last "/" is no extension
        {"/d/a.!!!x", false, ""},
        {"/d/a.!!!!", false, ""},
        {"/d/a.!!", false, ""},
        {"/d/plain", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsEncryptedName(c.path), c.encrypted) << c.path;
        if (c.encrypted) {
            EXPECT_EQ(DecryptedName(c.path), c.decrypted) << c.path;
        }
    }
    EXPECT_EQ(ExtensionOf("/a.b/c"), "");
    EXPECT_EQ(ExtensionOf("/a/c.tar.gz"), ".gz");
    EXPECT_EQ(StripTrailing("!!!", '!'), "");
    EXPECT_EQ(StripTrailing("a!b!!", '!'), "a!b");
    EXPECT_EQ(StripTrailing("", '.'), "");
}

class EncryptJob : public ::testing::Test {
  protected:
    TempDir dir;
    std::unique_ptr<CipherObjects> objects = std::make_unique<CipherObjects>();

    std::string Make(const std::string& name, const std::string& content) {
        WriteFile(dir / name, content);
        return dir / name;
    }
};

TEST_F(EncryptJob, NoAlgorithmSelectedDoesNothing) {
    const std::string a = Make("a.txt", "hello");
    EXPECT_FALSE(RunEncryptJob(*objects, std::nullopt, "", {a}).done);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.txt"}));
}

TEST_F(EncryptJob, EmptyListBurnsTheKeyAndSucceeds) {
    objects->Blowfish1.InitKey("left over");
    EXPECT_TRUE(RunEncryptJob(*objects, Algorithm::kBlowfish, "", {}).done);
    EXPECT_FALSE(objects->Blowfish1.KeySet());
}

TEST_F(EncryptJob, MixedListEncryptsAndDecrypts) {
    const std::string a_text = RandomBytes(5000, 1), b_text = RandomBytes(4096, 2);
    const std::string b = Make("b.txt", b_text);
    ASSERT_TRUE(RunEncryptJob(*objects, Algorithm::kBlowfish, "pw", {b}).done);
    ASSERT_FALSE(Exists(b));
    const std::string b_enc = ReadExistingFile(dir / "b.txt.!!!");
    // The encrypted copy is plain Blowfish-ECB of the padded text under the password.
    EXPECT_EQ(test::ToHex(b_enc), test::ToHex(test::Reference<CryptoPP::Blowfish>(
                                      test::BlowfishKey("pw"), b_text, 0, "")));

    const std::string a = Make("a.txt", a_text);
    test::RecordedProgress progress;
    ASSERT_TRUE(
        RunEncryptJob(*objects, Algorithm::kBlowfish, "pw", {a, dir / "b.txt.!!!"}, &progress)
            .done);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.txt.!!!", "b.txt", "b.txt.!!!"}));
    EXPECT_EQ(ReadExistingFile(dir / "b.txt"), b_text);
    EXPECT_EQ(ReadExistingFile(dir / "b.txt.!!!"), b_enc);  // the encrypted source is kept
    EXPECT_EQ(progress.done, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}, {2, 2}}));
    // Bytes read, per file: its whole size at the end.
    EXPECT_EQ(progress.bytes,
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{5000, 5000}, {4104, 4104}}));
    EXPECT_FALSE(objects->Blowfish1.KeySet());

    ASSERT_TRUE(RunEncryptJob(*objects, Algorithm::kBlowfish, "pw", {dir / "a.txt.!!!"}).done);
    EXPECT_EQ(ReadExistingFile(dir / "a.txt"), a_text);
}

// A cancel stops the job between files: the file before is done (its source shredded), the
// later ones untouched, nothing half-written, no report; the key is gone all the same.
TEST_F(EncryptJob, CancelStopsBetweenFiles) {
    const std::vector<std::string> paths = {Make("a", "alpha"), Make("b", "beta"), Make("c", "")};
    test::RecordedProgress progress;
    progress.cancel_after = 1;
    const EncryptJobResult r = RunEncryptJob(*objects, Algorithm::kTwofish, "pw", paths, &progress);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.done);
    EXPECT_FALSE(r.report.has_value());
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.!!!", "b", "c"}));
    EXPECT_EQ(ReadExistingFile(dir / "b"), "beta");
    EXPECT_FALSE(objects->Twofish1.KeySet());
}

TEST_F(EncryptJob, EveryAlgorithmRoundTripsAndTwoSuffixesComeOffOneAtATime) {
    for (int alg = 0; alg < 4; ++alg) {
        const std::string text = RandomBytes(9000 + alg, alg);
        const std::string f = Make("data", text);
        ASSERT_TRUE(RunEncryptJob(*objects, kCiphers[alg].algorithm, "p\xC3\xA4ssword", {f}).done);
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"data.!!!"}));
        std::filesystem::rename(dir / "data.!!!", dir / "data.!!!.!!!");
        ASSERT_TRUE(RunEncryptJob(*objects, kCiphers[alg].algorithm, "p\xC3\xA4ssword",
                                  {dir / "data.!!!.!!!"})
                        .done);
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"data.!!!", "data.!!!.!!!"}));
        EXPECT_EQ(ReadExistingFile(dir / "data.!!!"), text) << alg;
        std::filesystem::remove(dir / "data");
        std::filesystem::remove(dir / "data.!!!");
        std::filesystem::remove(dir / "data.!!!.!!!");
    }
}

TEST_F(EncryptJob, PathsAreBytes) {
    const std::string name = "caf\xE9 \xFF\xFE";  // not UTF-8
    const std::string f = Make(name, "latin-1 name");
    ASSERT_TRUE(RunEncryptJob(*objects, Algorithm::kRc6, "pw", {f}).done);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{name + ".!!!"}));
    ASSERT_TRUE(RunEncryptJob(*objects, Algorithm::kRc6, "pw", {f + ".!!!"}).done);
    EXPECT_EQ(ReadExistingFile(f), "latin-1 name");
}

TEST_F(EncryptJob, MissingFileStopsTheJobThere) {
    const std::string a = Make("a", "first"), c = Make("c", "third");
    EXPECT_EQ(ErrorOf([&] {
                  return RunEncryptJob(*objects, Algorithm::kDes, "pw", {a, dir / "b", c});
              }),
              "DES: Input file not found " + (dir / "b") + ": No such file or directory");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.!!!", "c"}));
    EXPECT_EQ(ReadExistingFile(c), "third");
}

TEST_F(EncryptJob, EmptyPasswordRefusedBeforeAnyFileExceptByDes) {
    const std::string a = Make("a", "text");
    const struct {
        Algorithm alg;
        const char* message;
    } refusals[] = {{Algorithm::kBlowfish, "Blowfish: Key must be between 1 and 56 bytes"},
                    {Algorithm::kRc6, "RC6: Key must be between 1 and 156 bytes"},
                    {Algorithm::kTwofish, "Twofish: Key must be between 1 and 156 bytes"}};
    for (const auto& r : refusals) {
        EXPECT_EQ(ErrorOf([&] {
                      return RunEncryptJob(*objects, r.alg, "", {a, dir / "missing"});
                  }),
                  r.message);
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a"}));
    }
    // DES takes the empty password as the all-zero key.
    ASSERT_TRUE(RunEncryptJob(*objects, Algorithm::kDes, "", {a}).done);
    auto des = std::make_unique<TDES>();
    des->CipherMode = TDES::TCipherMode::ECB;
    des->InitKey(std::string(8, '\0'));
    des->DecryptFileTo(dir / "a.!!!", dir / "check");
    EXPECT_EQ(ReadExistingFile(dir / "check"), "text");
}

TEST_F(EncryptJob, WrongPasswordLeavesTheEncryptedFile) {
    const std::string a = Make("a.txt", RandomBytes(3000, 8));
    ASSERT_TRUE(RunEncryptJob(*objects, Algorithm::kTwofish, "right", {a}).done);
    const std::string enc = ReadExistingFile(dir / "a.txt.!!!");
    EXPECT_EQ(ErrorOf([&] {
                  return RunEncryptJob(*objects, Algorithm::kTwofish, "wrong", {dir / "a.txt.!!!"});
              }),
              "Twofish: Wrong password or damaged file");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.txt.!!!"}));
    EXPECT_EQ(ReadExistingFile(dir / "a.txt.!!!"), enc);
    EXPECT_FALSE(objects->Twofish1.KeySet());
}

TEST_F(EncryptJob, SamePasswordKeepsTheScheduleAndANewOneRebuildsIt) {
    auto& bf = objects->Blowfish1;
    bf.InitKey("pw");
    const std::uint32_t p0 = bf.Engine().Core->P[0];
    bf.Engine().Core->P[0] ^= 1;  // a mark that a second set-up would overwrite
    bf.InitKey("pw");
    EXPECT_EQ(bf.Engine().Core->P[0], p0 ^ 1);
    bf.InitKey("other");
    bf.InitKey("pw");
    EXPECT_EQ(bf.Engine().Core->P[0], p0);
    // A KeySize change is a change of settings: the next InitKey builds a new key.
    auto& tf = objects->Twofish1;
    auto encrypt = [&](const char* pw) {
        tf.InitKey(pw);
        std::memset(tf.Block(), 0, 16);
        tf.RawEncrypt();
        return std::string(reinterpret_cast<char*>(tf.Block()), 16);
    };
    const std::string small = encrypt("abc");
    tf.KeySize = TKeySize::Large256;
    EXPECT_NE(encrypt("abc"), small);
}

// --- what the job must never lose --------------------------------------------------------

TEST_F(EncryptJob, SourceChangedOrReplacedAfterReadingIsKeptWithItsTarget) {
    const std::string text = RandomBytes(10000, 11);
    const struct {
        const char* what;
        std::function<void(const std::string&)> change;
        std::string expected;  // what the source holds afterwards
    } cases[] = {
        {"appended", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; },
         text + "more"},
        {"replaced",
         [this](const std::string& p) {
             WriteFile(dir / "other", "a new file");
             std::filesystem::rename(dir / "other", p);
         },
         "a new file"},
        {"removed", [](const std::string& p) { std::filesystem::remove(p); }, ""},
    };
    for (const auto& c : cases) {
        const std::string a = Make("a", text), b = Make("b", "later");
        EXPECT_EQ(ErrorOf([&] {
                      return RunEncryptJob(*objects, Algorithm::kBlowfish, "pw", {a, b}, {},
                                           [&](const std::string& source) {
                                               if (source == a) c.change(source);
                                           });
                  }),
                  "File changed while it was read: " + a + "; '" + a + ".!!!' was made")
            << c.what;
        if (c.expected.empty()) {
            EXPECT_FALSE(Exists(a));
        } else {
            EXPECT_EQ(ReadExistingFile(a), c.expected) << c.what;
        }
        EXPECT_EQ(ReadExistingFile(b), "later");  // the job stopped there
        EXPECT_FALSE(Exists(b + ".!!!"));
        // The finished target holds what was read.
        std::filesystem::remove(a);
        std::filesystem::rename(a + ".!!!", a + ".x.!!!");
        ASSERT_TRUE(RunEncryptJob(*objects, Algorithm::kBlowfish, "pw", {a + ".x.!!!"}).done);
        EXPECT_EQ(ReadExistingFile(a + ".x"), text) << c.what;
        for (const auto& name : dir.Entries()) std::filesystem::remove(dir / name);
    }
    // Decrypting reads too: a source rewritten meanwhile stops the job, the plaintext stays.
    const std::string p = Make("p", text);
    ASSERT_TRUE(RunEncryptJob(*objects, Algorithm::kRc6, "pw", {p}).done);
    EXPECT_EQ(ErrorOf([&] {
                  return RunEncryptJob(
                      *objects, Algorithm::kRc6, "pw", {p + ".!!!"}, {},
                      [](const std::string& s) { std::ofstream(s, std::ios::app) << "x"; });
              }),
              "File changed while it was read: '" + p + ".!!!'; " + p + " was made");
    EXPECT_EQ(ReadExistingFile(p), text);
}

TEST_F(EncryptJob, DecryptionNeverReplacesAFile) {
    // "notes." encrypts to "notes..!!!", which decrypts onto "notes".
    const struct {
        const char* encrypted_from;
        const char* existing;
    } cases[] = {{"plan.txt", "plan.txt"}, {"notes.", "notes"}};
    for (const auto& c : cases) {
        const std::string source = Make(c.encrypted_from, RandomBytes(5000, 3));
        ASSERT_TRUE(RunEncryptJob(*objects, Algorithm::kTwofish, "pw", {source}).done);
        const std::string encrypted = ReadExistingFile(source + ".!!!");
        const std::string existing = Make(c.existing, "edited since");
        const std::string later = Make("later.!!!", "untouched");
        EXPECT_EQ(
            ErrorOf([&] {
                return RunEncryptJob(*objects, Algorithm::kTwofish, "pw", {source + ".!!!", later});
            }),
            "Cannot replace existing file '" + existing + "'");
        EXPECT_EQ(ReadExistingFile(existing), "edited since");
        EXPECT_EQ(ReadExistingFile(source + ".!!!"), encrypted);
        EXPECT_EQ(ReadExistingFile(later), "untouched");
        EXPECT_EQ(dir.Entries().size(), 3u);  // no temporary file either
        for (const auto& name : dir.Entries()) std::filesystem::remove(dir / name);
    }
}

// What the job asks of a format, kept by the ".!!!" format: its names, the same bytes as the
// object's own EncryptFileTo, the run's target rule, and no key after BurnKey.
TEST_F(EncryptJob, BangFormatKeepsTheFileFormatContract) {
    const std::string plain = RandomBytes(5000, 4);
    const std::string p = Make("p", plain);
    auto& rc6 = objects->RC61;
    rc6.InitVector(kIvText);
    rc6.InitKey("pw");
    rc6.EncryptFileTo(p, dir / "direct.!!!");
    rc6.BurnKey();

    BangFormat bang(rc6, "pw");
    FileFormat& format = bang;
    EXPECT_EQ(format.Suffix(), ".!!!");
    EXPECT_TRUE(format.Recognizes(dir / "direct.!!!"));
    EXPECT_FALSE(format.Recognizes(p));
    EXPECT_EQ(format.DecryptedName(dir / "direct.!!!"), dir / "direct");

    format.PrepareFile();
    format.EncryptFile(p, dir / "p.!!!", FileRun{});
    EXPECT_EQ(ReadExistingFile(dir / "p.!!!"), ReadExistingFile(dir / "direct.!!!"));
    FileRun keep;
    keep.target_rule = TargetRule::kKeepExisting;
    EXPECT_EQ(ErrorOf([&] { format.DecryptFile(dir / "p.!!!", p, keep); }),
              "Cannot replace existing file '" + p + "'");
    EXPECT_EQ(ReadExistingFile(p), plain);
    format.DecryptFile(dir / "p.!!!", dir / "back", keep);
    EXPECT_EQ(ReadExistingFile(dir / "back"), plain);
    format.BurnKey();
    EXPECT_FALSE(rc6.KeySet());
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"back", "direct.!!!", "p", "p.!!!"}));
}

TEST_F(EncryptJob, HardLinkedSourceIsRefusedBeforeAnythingIsWritten) {
    const std::string h1 = Make("h1", "shared data");
    ASSERT_EQ(link(h1.c_str(), (dir / "h2").c_str()), 0);
    EXPECT_EQ(ErrorOf([&] { return RunEncryptJob(*objects, Algorithm::kBlowfish, "pw", {h1}); }),
              "Cannot shred a file with 2 hard links: " + h1);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"h1", "h2"}));
    EXPECT_EQ(ReadExistingFile(dir / "h2"), "shared data");
}

TEST_F(EncryptJob, OnlyRegularFilesAreRead) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::vector<std::string> specials{dir / "fifo"};
    // Copies of /dev/null and /dev/zero: the one would "encrypt" and lose its node, the other
    // fill the disk.
    const bool devices = mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                         mknod((dir / "zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
    if (devices) specials.insert(specials.end(), {dir / "null", dir / "zero"});
    for (const auto& special : specials) {
        EXPECT_EQ(
            ErrorOf([&] { return RunEncryptJob(*objects, Algorithm::kDes, "pw", {special}); }),
            "DES: Input file is not a regular file: " + special)
            << special;
        EXPECT_TRUE(Exists(special));
        EXPECT_FALSE(Exists(special + ".!!!"));
    }
    if (!devices) GTEST_SKIP() << "device nodes need root: only the FIFO was tried";
}

TEST_F(EncryptJob, TargetsTakeTheSourcesPermissionsAndLeaveNoTemporaryFile) {
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}}) {
        const std::string f = Make("secret", "mode test");
        ASSERT_EQ(chmod(f.c_str(), mode), 0);
        ASSERT_TRUE(RunEncryptJob(*objects, Algorithm::kBlowfish, "pw", {f}).done);
        struct stat st {};
        ASSERT_EQ(stat((f + ".!!!").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
        ASSERT_TRUE(RunEncryptJob(*objects, Algorithm::kBlowfish, "pw", {f + ".!!!"}).done);
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"secret", "secret.!!!"}));
        std::filesystem::remove(f);
        std::filesystem::remove(f + ".!!!");
    }
}

TEST_F(EncryptJob, ShreddingThatFailsKeepsTheSourceAndTheTarget) {
    const std::string text = RandomBytes(100000, 6);
    const std::string a = Make("a", text);
    // Once the target is in place, writes past 20000 bytes fail for real (EFBIG).
    std::optional<test::FileSizeLimit> limit;
    const std::string error = ErrorOf([&] {
        return RunEncryptJob(*objects, Algorithm::kBlowfish, "pw", {a}, {},
                             [&](const std::string&) { limit.emplace(20000); });
    });
    ASSERT_TRUE(limit && limit->ok());
    limit.reset();
    EXPECT_EQ(error, "Cannot write file " + a + ": " + std::strerror(EFBIG) + "; '" + a +
                         ".!!!' was made");
    EXPECT_TRUE(Exists(a));
    std::filesystem::rename(a, dir / "a.orig");
    ASSERT_TRUE(RunEncryptJob(*objects, Algorithm::kBlowfish, "pw", {a + ".!!!"}).done);
    EXPECT_EQ(ReadExistingFile(a), text);
}

// --- files large enough for the pool -----------------------------------------------------

constexpr std::size_t kLarge = 3 * CipherPool::kDefaultMinFileSize + 5;

// The pool's threads now in this process (a sanitizer may have threads of its own).
std::size_t PoolThreads() {
    std::size_t count = 0;
    for (const std::string& task : test::Entries("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream("/proc/self/task/" + task + "/comm"), name);
        if (name == CipherPool::kThreadName) ++count;
    }
    return count;
}

// Small files never hand work to another thread; the pool's threads start with the first
// large file, once for the whole job.
TEST_F(EncryptJob, ThreadsStartOnceWithTheFirstLargeFile) {
    const std::vector<std::string> paths = {Make("a", RandomBytes(1024, 1)),
                                            Make("b", RandomBytes(kLarge, 2)),
                                            Make("c", RandomBytes(kLarge, 3))};
    std::vector<std::size_t> threads;
    ASSERT_TRUE(RunEncryptJob(*objects, Algorithm::kRc6, "pw", paths, {}, [&](const std::string&) {
                    threads.push_back(PoolThreads());
                }).done);
    const std::size_t pool = CoresAvailable() + 1;  // the workers and the writer
    EXPECT_EQ(threads, (std::vector<std::size_t>{0, pool, pool}));
    EXPECT_EQ(PoolThreads(), 0u);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.!!!", "b.!!!", "c.!!!"}));
    EXPECT_TRUE(
        ReadExistingFile(dir / "c.!!!") ==
        test::Reference<CryptoPP::RC6>(test::SizedKey("pw", 16), RandomBytes(kLarge, 3), 0, ""))
        << "c.!!! is not what Crypto++ makes of c";
}

// A cancel while a large file is read stops the pool before the next part: the file is
// left as it was, with no target, and the job ends cancelled without a report.
TEST_F(EncryptJob, CancelStopsALargeFileBetweenItsParts) {
    const std::string text = RandomBytes(8 << 20, 4);
    const std::vector<std::string> paths = {Make("a", "alpha"), Make("b", text), Make("c", "")};
    test::RecordedProgress progress;
    progress.cancel_at_bytes = ByteMeter::kStep;  // b's first report, not a's 5 bytes
    const EncryptJobResult r =
        RunEncryptJob(*objects, Algorithm::kBlowfish, "pw", paths, &progress);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.done);
    EXPECT_FALSE(r.report.has_value());
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.!!!", "b", "c"}));
    EXPECT_EQ(ReadExistingFile(dir / "b"), text);
    EXPECT_EQ(progress.DoneCounts(), (std::vector<std::size_t>{1}));
    // Only the parts read before the cancel was seen.
    ASSERT_FALSE(progress.bytes.empty());
    EXPECT_LT(progress.bytes.back().first, text.size());
    EXPECT_FALSE(objects->Blowfish1.KeySet());
}

// The writer thread meets a real write failure in the middle of a large file: the job stops
// there with the message of a serial write, the source is kept and no target is left.
TEST_F(EncryptJob, WriteFailureInTheMiddleOfALargeFileKeepsTheSource) {
    const std::string text = RandomBytes(kLarge, 5);
    const std::string a = Make("a", text), b = Make("b", "later");
    std::string error;
    {
        const test::FileSizeLimit limit(kLarge / 2);
        ASSERT_TRUE(limit.ok());
        error = ErrorOf([&] { return RunEncryptJob(*objects, Algorithm::kTwofish, "pw", {a, b}); });
    }
    EXPECT_EQ(error, "Twofish: Error writing output file '" + a + ".!!!': File too large");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ReadExistingFile(a), text);
    EXPECT_EQ(ReadExistingFile(b), "later");
}

// Takes the source's name for another file once its shredding holds it open: `mv other g`
// while g is overwritten, after g.!!! is complete.
class TakeTheName : public ShredObserver {
  public:
    TakeTheName(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}
    void OnOpen() override { EXPECT_EQ(std::rename(from_.c_str(), to_.c_str()), 0); }
    void OnWrite(std::int64_t, const unsigned char*, std::size_t) override {}
    void OnFlush() override {}

  private:
    std::string from_, to_;
};

TEST_F(EncryptJob, AFileThatTakesTheSourcesNameDuringItsShredIsKept) {
    const std::string text = RandomBytes(kLarge, 8);
    const std::string g = Make("g", text);
    Make("other", "the newcomer");
    TakeTheName take(dir / "other", g);
    EncryptSeams seams;
    seams.shred = &take;
    const EncryptJobResult r =
        RunEncryptJob(*objects, Algorithm::kBlowfish, "pw", {g}, nullptr, seams);
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.report.has_value());
    EXPECT_EQ(ReadExistingFile(g), "the newcomer");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"g", "g.!!!"}));
    std::filesystem::rename(g + ".!!!", dir / "back.!!!");
    ASSERT_TRUE(RunEncryptJob(*objects, Algorithm::kBlowfish, "pw", {dir / "back.!!!"}).done);
    EXPECT_EQ(ReadExistingFile(dir / "back"), text);
}

// A link is encrypted as the file it leads to and removed, as the shredder removes links; the
// file itself is still plaintext, and the job says so by name.
TEST_F(EncryptJob, ALinkIsEncryptedAndTheFileItLeadsToNamedAsPlaintext) {
    const std::string target = Make("tgt", "the secret");
    ASSERT_EQ(symlink("tgt", (dir / "lnk").c_str()), 0);
    const std::string later = Make("later", "later");
    const EncryptJobResult r = RunEncryptJob(*objects, Algorithm::kRc6, "pw", {dir / "lnk", later});
    EXPECT_TRUE(r.done);
    const std::string real = std::filesystem::canonical(target).string();
    ASSERT_EQ(r.plaintext_left.size(), 1u);
    EXPECT_EQ(r.plaintext_left[0].link, dir / "lnk");
    EXPECT_EQ(r.plaintext_left[0].file, real);
    ASSERT_TRUE(r.report.has_value());
    EXPECT_EQ(r.report->kind, ReportKind::kWarning);
    EXPECT_EQ(r.report->caption, "Warning");
    EXPECT_EQ(r.report->text,
              real + " was left as plaintext: only the link " + (dir / "lnk") + " was removed");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"later.!!!", "lnk.!!!", "tgt"}));
    EXPECT_EQ(ReadExistingFile(target), "the secret");
    ASSERT_TRUE(RunEncryptJob(*objects, Algorithm::kRc6, "pw", {dir / "lnk.!!!"}).done);
    EXPECT_EQ(ReadExistingFile(dir / "lnk"), "the secret");
}

// A target name the file system refuses is named in the message, with the reason.
TEST_F(EncryptJob, ATargetNameTooLongIsNamed) {
    const std::string source = Make(std::string(253, 'n'), "plain");
    EXPECT_EQ(ErrorOf([&] { return RunEncryptJob(*objects, Algorithm::kDes, "pw", {source}); }),
              "Invalid filename '" + source + ".!!!': File name too long");
    EXPECT_EQ(ReadExistingFile(source), "plain");
    EXPECT_EQ(dir.Entries().size(), 1u);
}

}  // namespace
}  // namespace varnock
