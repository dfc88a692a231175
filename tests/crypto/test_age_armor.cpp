// The ASCII armor of age files: every armor vector of the published age tests, edge cases of
// our own, round trips through the writer and the reader in odd-sized pieces, and the writer's
// layout against the age tool's own.

#include "crypto/age_armor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "age_testkit.h"
#include "crypto_test_util.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace varnock::age {
namespace {

using test::Bytes;

Bytes ToBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

std::string ToString(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// All of the armor's data, pulled in reads of out_size bytes from raw reads of raw_size bytes.
Bytes DecodeAll(const Bytes& armored, std::size_t raw_size = 65536, std::size_t out_size = 65536) {
    // The source returns at most raw_size bytes per call and 0 once the armor is used up. A
    // raw_size of 1 makes the reader receive each byte in a read of its own, which exercises every
    // split point.
    std::size_t at = 0;
    ArmorReader reader([&](std::uint8_t* buf, std::size_t max) {
        const std::size_t n = std::min({max, raw_size, armored.size() - at});
        if (n > 0) std::memcpy(buf, armored.data() + at, n);
        at += n;
        return n;
    });
    Bytes out, buf(out_size);
    for (;;) {
        const std::size_t n = reader.Read(buf.data(), buf.size());
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        // A read shorter than the buffer is taken as the end, and one more read must then give 0,
        // so a reader that yields bytes after reporting the end fails here. A read that fills the
        // buffer exactly loops again.
        if (n < buf.size()) {
            EXPECT_EQ(reader.Read(buf.data(), buf.size()), 0u) << "the end stays the end";
            return out;
        }
    }
}

// The ArmorError's message, or "" when the whole armor decodes.
std::string DecodeError(const Bytes& armored, std::size_t raw_size = 65536) {
    // An ArmorError thrown by any of DecodeAll's reads is caught and its message returned; other
    // exceptions propagate.
    try {
        DecodeAll(armored, raw_size);
    } catch (const ArmorError& e) {
        return e.what();
    }
    return "";
}

// data through ArmorWriter in writes of write_size bytes; raw_writes counts its output calls.
Bytes EncodeAll(const Bytes& data, std::size_t write_size = 65536, int* raw_writes = nullptr) {
    Bytes out;
    // The sink copies each piece the writer emits and counts the calls, which WriterRoundTrips
    // uses to bound how often the writer flushes.
    ArmorWriter writer([&](const std::uint8_t* p, std::size_t n) {
        out.insert(out.end(), p, p + n);
        if (raw_writes) ++*raw_writes;
    });
    // The last piece may be shorter: 100 bytes in writes of 13 give seven pieces of 13 and one of
    // 9. Finish is called once, after all writes.
    for (std::size_t at = 0; at < data.size(); at += write_size)
        writer.Write(data.data() + at, std::min(write_size, data.size() - at));
    writer.Finish();
    return out;
}

// std::string copies of the two markers, so the tests can build armor text with +.
const std::string kBegin(kArmorBegin), kEnd(kArmorEnd);

// --- The published vectors ---------------------------------------------------------------

std::vector<std::string> ArmorVectorNames() {
    // Only names starting with armor_ are kept, and they become the parameters of AgeArmorVector.
    std::vector<std::string> names;
    for (const std::string& name : test::Entries(test::AgeTestkitFolder()))
        if (name.starts_with("armor_")) names.push_back(name);
    return names;
}

const test::AgeVector& Vector(const std::string& name) {
    // Loaded once per test binary and keyed by file name; at() throws std::out_of_range for a name
    // the folder lacks.
    static const std::map<std::string, test::AgeVector> all = [] {
        std::map<std::string, test::AgeVector> m;
        for (auto& v : test::LoadAgeVectors(test::AgeTestkitFolder())) m[v.name] = std::move(v);
        return m;
    }();
    return all.at(name);
}

// What the reader says of each vector whose armor is bad: the first line that cannot be, so
// after a short line the line that follows it.
const std::map<std::string, std::string> kArmorFailures = {
    {"armor_empty_last_line", "the armor is damaged at line 7"},
    {"armor_empty_line_begin", "the armor is damaged at line 2"},
    {"armor_empty_line_end", "the armor is damaged at line 7"},
    {"armor_eol_between_padding", "the armor is damaged at line 6"},
    {"armor_garbage_leading", "the armor is damaged at line 1"},
    {"armor_garbage_trailing", "there is data after the armor at line 8"},
    {"armor_headers", "the armor is damaged at line 2"},
    {"armor_invalid_character_header", "the armor is damaged at line 2"},
    {"armor_invalid_character_payload", "the armor is damaged at line 6"},
    {"armor_long_line", "the armor is damaged at line 2"},
    {"armor_lowercase", "the armor is damaged at line 1"},
    {"armor_no_end_line", "the armor has no end line"},
    {"armor_no_padding", "the armor is damaged at line 6"},
    {"armor_not_canonical", "the armor is damaged at line 6"},
    {"armor_pgp_checksum", "the armor is damaged at line 2"},
    {"armor_short_line", "the armor is damaged at line 3"},
    {"armor_whitespace_begin", "the armor is damaged at line 1"},
    {"armor_whitespace_end", "the armor is damaged at line 7"},
    {"armor_whitespace_eol", "the armor is damaged at line 5"},
    {"armor_whitespace_last_line", "the armor is damaged at line 6"},
    {"armor_whitespace_line_start", "the armor is damaged at line 5"},
    {"armor_wrong_type", "the armor is damaged at line 1"},
};

class AgeArmorVector : public testing::TestWithParam<std::string> {};

// The vector's expect value and kArmorFailures must agree. A failure vector missing from the
// table, or a table row for a vector that decodes, stops the test before any decoding.
TEST_P(AgeArmorVector, DecodesAsItsExpectSays) {
    const test::AgeVector& v = Vector(GetParam());
    ASSERT_TRUE(v.armored);
    const bool armor_failure = v.expect == "armor failure";
    ASSERT_EQ(armor_failure, kArmorFailures.contains(v.name)) << "a vector the table misses";
    // The same answer whatever pieces the file comes in.
    for (std::size_t raw_size : {1, 7, 65537}) {
        SCOPED_TRACE("raw reads of " + std::to_string(raw_size));
        if (armor_failure) {
            EXPECT_EQ(DecodeError(v.file, raw_size), kArmorFailures.at(v.name));
            continue;
        }
        // Output is pulled in reads of 1000 bytes, so the end is seen as a short read in the
        // middle of DecodeAll's buffer.
        const Bytes data = DecodeAll(v.file, raw_size, 1000);
        // The armor of these is fine, the age file inside it is not.
        if (v.name == "armor_empty") {
            EXPECT_TRUE(data.empty());
        } else if (v.name == "armor_header_crlf") {
            EXPECT_TRUE(ToString(data).starts_with("age-encryption.org/v1\r\n"));
        } else {
            EXPECT_TRUE(ToString(data).starts_with("age-encryption.org/v1\n")) << v.expect;
        }
    }
}

// The name generator gives each instance its vector's file name, so a failure names the file
// directly.
INSTANTIATE_TEST_SUITE_P(Testkit, AgeArmorVector, testing::ValuesIn(ArmorVectorNames()),
                         [](const auto& param) { return param.param; });

TEST(AgeArmor, TestkitHasTheArmorVectors) {
    // Fails if the folder gains or loses an armor_ vector. Each failure vector already needs a
    // table row, so an equal count here also means the table has no extra rows.
    EXPECT_EQ(ArmorVectorNames().size(), 33u);
    std::size_t failures = 0;
    for (const std::string& name : ArmorVectorNames())
        if (Vector(name).expect == "armor failure") ++failures;
    EXPECT_EQ(failures, kArmorFailures.size());
}

// age's own armor is what our writer writes; the variants age also accepts hold the same file.
TEST(AgeArmor, WriterRewritesTheVectorsAgeWrote) {
    // These vectors hold armor exactly as the age tool wrote it, so decoding and encoding again
    // must give the file byte for byte, including the empty one.
    for (const char* name :
         {"armor_x25519", "armor_scrypt", "armor_hybrid", "armor_no_match", "armor_full_last_line",
          "armor_empty", "armor_header_crlf", "armor_garbage_encoded"}) {
        const Bytes& file = Vector(name).file;
        EXPECT_EQ(ToString(EncodeAll(DecodeAll(file))), ToString(file)) << name;
    }
    const Bytes plain = DecodeAll(Vector("armor_x25519").file);
    // These variants differ in line ends or surrounding whitespace. They must decode to the same
    // bytes as armor_x25519, and only the decoded data is compared, since re-encoding cannot
    // restore their layout.
    for (const char* name : {"armor_crlf", "armor_no_eol", "armor_whitespace_outside"})
        EXPECT_EQ(DecodeAll(Vector(name).file), plain) << name;
}

// The armored vectors that decode look armored; binary age files never do.
TEST(AgeArmor, LooksArmoredTellsTheVectorsApart) {
    for (const auto& v : test::LoadAgeVectors(test::AgeTestkitFolder())) {
        // LooksArmored is given at most the first 64 bytes, as a caller checking a file's start
        // would. Vectors whose armor fails are checked neither way.
        const std::span<const std::uint8_t> start(v.file.data(),
                                                  std::min<std::size_t>(64, v.file.size()));
        if (!v.armored) {
            EXPECT_FALSE(LooksArmored(start)) << v.name;
        } else if (v.expect != "armor failure") {
            EXPECT_TRUE(LooksArmored(start)) << v.name;
        }
    }
}

TEST(AgeArmor, LooksArmored) {
    const std::string spaces(40, ' ');
    // A BEGIN marker without its newline already counts, and blank or whitespace lines may come
    // first. A non-whitespace line before it, or a different marker, does not. The 40 spaces plus
    // 24 characters of the marker make exactly 64 bytes.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"age-encryption.org/v1\n-> X25519 abc\n", false},
        {kBegin + "\n", true},
        {kBegin, true},
        {"\n\r \t\n" + kBegin + "\nYWdl", true},
        {spaces + kBegin.substr(0, 24), true},  // the first 64 bytes of a longer file
        {std::string(64, '\n'), true},          // only armor may start with whitespace
        {"-----BEGIN AGE ENCRYPTED MESSAGE-----\n", false},
        {"-----BEGIN PGP", false},
        {"\n garbage\n" + kBegin, false},
    };
    for (const auto& [start, armored] : cases)
        EXPECT_EQ(LooksArmored(ToBytes(start)), armored) << start;
}

// --- Edge cases the vectors leave out ------------------------------------------------------

TEST(AgeArmor, EdgeCases) {
    const std::string full = std::string(64, 'A');  // 48 zero bytes
    // 5000 spaces, then a line holding a tab and a CR, placed both before and after the armor to
    // show that whitespace outside it may be far longer than a data line.
    const std::string ws_lines = std::string(5000, ' ') + "\n\t\r\n";
    struct Case {
        const char* what;
        std::string armored;
        std::string error;  // "" when it decodes
        std::size_t bytes = 0;
    };
    // bytes is the decoded length: "LF and CRLF mixed" holds one full line of 64 characters (48
    // bytes) and AAAA (3 bytes), so 51.
    const std::vector<Case> cases = {
        {"LF and CRLF mixed", kBegin + "\r\n" + full + "\n" + "AAAA\r\n" + kEnd + "\n", "", 51},
        {"CR after the END line at the end", kBegin + "\nAAAA\n" + kEnd + "\r", "", 3},
        {"long whitespace outside", ws_lines + kBegin + "\nAA==\n" + kEnd + "\n" + ws_lines, "", 1},
        {"no data lines", kBegin + "\r\n" + kEnd + "\r\n", "", 0},
        {"full last line", kBegin + "\n" + full + "\n" + full + "\n" + kEnd, "", 96},
        {"nothing", "", "the armor has no begin line"},
        {"whitespace only", " \n\t\r\n ", "the armor has no begin line"},
        {"BEGIN only", kBegin, "the armor has no end line"},
        {"BEGIN line only", kBegin + "\n", "the armor has no end line"},
        {"cut inside a line", kBegin + "\n" + full + "\nAAA", "the armor has no end line"},
        {"cut inside the END line", kBegin + "\nAAAA\n" + kEnd.substr(0, 20),
         "the armor has no end line"},
        {"space before BEGIN on its line", "  " + kBegin + "\n" + kEnd + "\n",
         "the armor is damaged at line 1"},
        {"CR before BEGIN on its line", "\n\r" + kBegin + "\n" + kEnd + "\n",
         "the armor is damaged at line 2"},
        {"space after BEGIN", kBegin + " \n" + kEnd + "\n", "the armor is damaged at line 1"},
        {"space after END", kBegin + "\nAAAA\n" + kEnd + " \n", "the armor is damaged at line 3"},
        {"65 characters", kBegin + "\n" + full + "A\n" + kEnd + "\n",
         "the armor is damaged at line 2"},
        {"a megabyte without a line end", kBegin + "\n" + std::string(1 << 20, 'A'),
         "the armor is damaged at line 2"},
        {"padding inside a line", kBegin + "\nAA==AAAA\n" + kEnd + "\n",
         "the armor is damaged at line 2"},
        {"line after a padded full line", kBegin + "\n" + full.substr(0, 62) + "==\nAAAA\n" + kEnd,
         "the armor is damaged at line 3"},
        {"line after a short line", kBegin + "\n" + "AAAA\nAAAA\n" + kEnd + "\n",
         "the armor is damaged at line 3"},
        {"CR CR LF", kBegin + "\nAAAA\r\r\n" + kEnd + "\n", "the armor is damaged at line 2"},
        {"CR alone ends no line", kBegin + "\nAAAA\r" + kEnd + "\n",
         "the armor is damaged at line 2"},
        {"second armor after the END line", kBegin + "\nAAAA\n" + kEnd + "\n" + kBegin + "\n",
         "there is data after the armor at line 4"},
        {"NUL after the END line", kBegin + "\nAAAA\n" + kEnd + "\n\n" + std::string(1, '\0'),
         "there is data after the armor at line 5"},
        {"not canonical, one byte", kBegin + "\nAB==\n" + kEnd + "\n",
         "the armor is damaged at line 2"},
        {"URL-safe alphabet", kBegin + "\nAA-_\n" + kEnd + "\n", "the armor is damaged at line 2"},
    };
    // Each case is decoded one byte per raw read and in a single large read, so a line end split
    // across reads must give the same answer.
    for (const Case& c : cases) {
        for (std::size_t raw_size : {1, 65536}) {
            if (c.error.empty()) {
                EXPECT_EQ(DecodeAll(ToBytes(c.armored), raw_size).size(), c.bytes) << c.what;
            } else {
                EXPECT_EQ(DecodeError(ToBytes(c.armored), raw_size), c.error) << c.what;
            }
        }
    }
}

TEST(AgeArmor, AnErrorStaysAnError) {
    // The third line starts with a character outside the base64 alphabet.
    const Bytes armored = ToBytes(kBegin + "\n" + std::string(64, 'A') + "\n*AAA\n" + kEnd);
    std::size_t at = 0;
    ArmorReader reader([&](std::uint8_t* buf, std::size_t max) {
        const std::size_t n = std::min(max, armored.size() - at);
        std::memcpy(buf, armored.data() + at, n);
        at += n;
        return n;
    });
    std::uint8_t buf[100];
    // Once the reader has failed, every later read throws again, a one-byte read included, rather
    // than going on past the damage.
    EXPECT_THROW(reader.Read(buf, sizeof buf), ArmorError);
    EXPECT_THROW(reader.Read(buf, sizeof buf), ArmorError);
    EXPECT_THROW(reader.Read(buf, 1), ArmorError);
}

// Damage after the last data line is found before that line's bytes are handed out, however
// small the reads.
TEST(AgeArmor, TheLastBytesWaitForTheEndOfTheArmor) {
    // Sizes around 48, the bytes of one full line, give last lines that are short, exactly full,
    // or just past a line.
    for (std::size_t size : {1, 47, 48, 49, 96, 1000, 100000}) {
        const Bytes data = test::RandomBytes<Bytes>(size, static_cast<std::uint32_t>(size));
        std::string body = ToString(EncodeAll(data));
        body.resize(body.size() - kEnd.size() - 1);  // without the END line
        // Bytes on the final data line: 49 gives 1 and 96 gives 48. The reader must hold these
        // back until the armor's end checks out, so they are added to what it handed out and the
        // sum may not exceed size.
        const std::size_t last_line = size % 48 == 0 ? 48 : size % 48;
        // Each tail follows the last data line: no END line, garbage after END, a non-space
        // character after blank lines, a different END line, an empty line before END, a cut END
        // line, and a bad data line.
        std::vector<std::string> damaged = {
            body,
            body + kEnd + "\ngarbage\n",
            body + kEnd + "\n\n\n  x",
            body + "-----END AGE ENCRYPTED MESSAGE-----\n",
            body + "\n" + kEnd + "\n",
            body + kEnd.substr(0, 10),
            body + "*AAA\n" + kEnd + "\n",
        };
        // After a short line, even a good one.
        if (size % 48 != 0) damaged.push_back(body + "AAAA\n" + kEnd + "\n");
        for (const std::string& armored : damaged) {
            const Bytes in = ToBytes(armored);
            for (std::size_t raw_size : {1, 7, 65537}) {
                std::size_t at = 0, handed_out = 0;
                ArmorReader reader([&](std::uint8_t* buf, std::size_t max) {
                    const std::size_t n = std::min({max, raw_size, in.size() - at});
                    std::memcpy(buf, in.data() + at, n);
                    at += n;
                    return n;
                });
                std::uint8_t byte = 0;
                try {
                    while (reader.Read(&byte, 1) == 1) ++handed_out;
                    ADD_FAILURE() << "decoded: " << armored.substr(armored.size() - 60);
                } catch (const ArmorError&) {
                }
                EXPECT_LE(handed_out + last_line, size) << armored.substr(armored.size() - 60);
            }
        }
    }
}

// --- The writer ---------------------------------------------------------------------------------

TEST(AgeArmor, WriterRoundTrips) {
    // Sizes 0 to 3 cover each padding length, 47 to 49 the line boundary, and the large ones many
    // output blocks.
    for (std::size_t size : {0, 1, 2, 3, 47, 48, 49, 64 * 1024, 1024 * 1024}) {
        const Bytes data = test::RandomBytes<Bytes>(size, static_cast<std::uint32_t>(size + 1));
        for (std::size_t write_size : {1, 13, 4097, 1 << 20}) {
            // One-byte writes are run only for inputs up to 64 KiB; every other pairing runs.
            if (write_size == 1 && size > 64 * 1024) continue;
            int raw_writes = 0;
            const Bytes armored = EncodeAll(data, write_size, &raw_writes);
            // Buffered: one raw write for each 64 KiB block or so, not one a line.
            EXPECT_LE(raw_writes, static_cast<int>(armored.size() / 32768 + 1)) << size;
            for (std::size_t raw_size : {1, 7, 65537})
                ASSERT_EQ(DecodeAll(armored, raw_size, raw_size == 1 ? 5 : 65536), data)
                    << size << " in raw reads of " << raw_size;
        }
    }
}

// BEGIN, full lines of 64, the last line of 1..64, END, each ending in "\n".
TEST(AgeArmor, WriterLayout) {
    EXPECT_EQ(ToString(EncodeAll({})), kBegin + "\n" + kEnd + "\n");
    EXPECT_EQ(ToString(EncodeAll(ToBytes("age"))), kBegin + "\nYWdl\n" + kEnd + "\n");
    EXPECT_EQ(ToString(EncodeAll(ToBytes("ag"))), kBegin + "\nYWc=\n" + kEnd + "\n");
    EXPECT_EQ(ToString(EncodeAll(ToBytes("a"))), kBegin + "\nYQ==\n" + kEnd + "\n");
    for (std::size_t size : {1, 47, 48, 49, 95, 96, 97, 10000}) {
        std::istringstream lines(ToString(EncodeAll(Bytes(size, 0xFB))));
        std::vector<std::string> all;
        for (std::string line; std::getline(lines, line);) all.push_back(line);
        ASSERT_GE(all.size(), 3u);
        EXPECT_EQ(all.front(), kBegin);
        EXPECT_EQ(all.back(), kEnd);
        const std::size_t data_lines = all.size() - 2;
        // 48 bytes fill one 64-character line, so 49 bytes need (49 + 47) / 48 = 2 data lines.
        EXPECT_EQ(data_lines, (size + 47) / 48) << size;
        for (std::size_t i = 1; i < data_lines; ++i) EXPECT_EQ(all[i].size(), 64u) << size;
        // 49 bytes leave (48 % 48 + 3) / 3 * 4 = 4 characters on the last line; 48 bytes give (47
        // + 3) / 3 * 4 = 64, a full line rather than an empty one.
        EXPECT_EQ(all[data_lines].size(), ((size - 1) % 48 + 3) / 3 * 4) << size;
    }
}

TEST(AgeArmor, WriterRefusesDataAfterFinish) {
    ArmorWriter writer([](const std::uint8_t*, std::size_t) {});
    writer.Finish();
    const std::uint8_t byte = 0;
    // A Write after Finish throws logic_error, and a second Finish must return without throwing.
    EXPECT_THROW(writer.Write(&byte, 1), std::logic_error);
    writer.Finish();
}

// --- The age tool ----------------------------------------------------------------------------

std::string FindProgram(const std::string& name) {
    // Searches the PATH entries in order for an executable of that name, falling back to
    // /usr/bin:/bin when PATH is unset. It returns "" when none is found, which the test turns
    // into a skip.
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return "";
}

// The age tool's armor, decoded and written again by us, comes out byte for byte: sizes whose
// binary files end at every kind of line end (a short last line, a full one, and several
// STREAM chunks).
TEST(AgeArmor, WriterMatchesTheAgeTool) {
    const std::string age = FindProgram("age"), keygen = FindProgram("age-keygen");
    if (age.empty() || keygen.empty()) GTEST_SKIP() << "age and age-keygen are not installed";
    test::TempDir dir("varnock-age-armor");
    // A fresh key pair from age-keygen; with -y it prints the recipient, and only the first line
    // is kept.
    const auto key = test::RunProcess({keygen, "-o", dir / "key"}, "");
    ASSERT_EQ(key.status, 0) << key.err;
    const auto recipient = test::RunProcess({keygen, "-y", dir / "key"}, "");
    ASSERT_EQ(recipient.status, 0) << recipient.err;
    const std::string r = recipient.out.substr(0, recipient.out.find('\n'));
    for (std::size_t size : {0, 1, 40, 41, 1000, 200000}) {
        const std::string plain = ToString(test::RandomBytes<Bytes>(size, 3));
        // The age tool encrypts each size with armor. Our reader must decode it to a binary age
        // file, and our writer must reproduce age's text exactly.
        const auto armored = test::RunProcess({age, "-a", "-r", r}, plain);
        ASSERT_EQ(armored.status, 0) << armored.err;
        const Bytes binary = DecodeAll(ToBytes(armored.out));
        ASSERT_TRUE(ToString(binary).starts_with("age-encryption.org/v1\n"));
        EXPECT_EQ(ToString(EncodeAll(binary)), armored.out) << size;
        // And age reads what we write.
        const auto back =
            test::RunProcess({age, "-d", "-i", dir / "key"}, ToString(EncodeAll(binary)));
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.out, plain) << size;
    }
}

}  // namespace
}  // namespace varnock::age
