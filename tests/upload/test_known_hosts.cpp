// The host key check against known_hosts files written and hashed by the real ssh-keygen, with
// ssh-keygen -F as the reference for which lines name a host.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "base/base64.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "upload/sftp/known_hosts.h"

namespace varnock {
namespace {

std::array<std::uint8_t, 20> OpensslHmacSha1(std::string_view key, std::string_view text) {
    std::array<std::uint8_t, 20> mac{};
    unsigned int size = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac.data(), &size);
    return mac;
}

const HmacSha1 kHmac = OpensslHmacSha1;

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return "";
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// A real key: its "type base64" as a .pub file has it and the blob the server would send.
struct Key {
    std::string pub_path;
    std::string type;
    std::string base64;
    std::string blob;
    std::string Line() const { return type + " " + base64; }
};

class KnownHosts : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        keygen_ = FindProgram("ssh-keygen");
        if (keygen_.empty()) return;
        dir_ = std::make_unique<test::TempDir>("varnock-known-hosts");
        for (const auto& [name, type] :
             {std::pair{"a", "ed25519"}, std::pair{"b", "ed25519"}, std::pair{"c", "ecdsa"},
              std::pair{"d", "ed25519"}, std::pair{"e", "ed25519"}}) {
            const std::string path = *dir_ / name;
            const auto made =
                test::RunProcess({keygen_, "-q", "-t", type, "-N", "", "-f", path}, "");
            ASSERT_EQ(made.status, 0) << made.err;
            const auto words = Words(test::ReadExistingFile(path + ".pub"));
            ASSERT_GE(words.size(), 2u);
            const auto blob = Base64Decode(words[1]);
            ASSERT_TRUE(blob);
            keys_[name] = {path + ".pub", words[0], words[1], *blob};
        }
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        if (keygen_.empty()) GTEST_SKIP() << "ssh-keygen is not installed";
    }

    static const Key& K(const std::string& name) { return keys_.at(name); }

    // The lines ssh-keygen -F lists for name: number to the line's text.
    static std::map<int, std::string> Found(const std::string& file, const std::string& name) {
        const auto found = test::RunProcess({keygen_, "-F", name, "-f", file}, "");
        std::map<int, std::string> lines;
        std::istringstream out(found.out);
        for (std::string head, text; std::getline(out, head) && std::getline(out, text);) {
            const auto at = head.find(" found: line ");
            if (at == std::string::npos) continue;
            lines[std::atoi(head.c_str() + at + 13)] = text;
        }
        return lines;
    }

    // What OpenSSH decides from the lines ssh-keygen finds for the name (markers aside).
    static KnownHostsVerdict Reference(const std::string& file, const std::string& name,
                                       const Key& key) {
        KnownHostsVerdict known, changed;
        for (const auto& [number, text] : Found(file, name)) {
            const auto w = Words(text);
            if (w.size() < 3 || w[0][0] == '@') continue;
            if (w[2] == key.base64 && known.line == 0) known = {HostKeyMatch::kKnown, number};
            if (w[1] == key.type && changed.line == 0) changed = {HostKeyMatch::kChanged, number};
        }
        if (known.line != 0) return known;
        if (changed.line != 0) return changed;
        return {};
    }

    static inline std::string keygen_;
    static inline std::unique_ptr<test::TempDir> dir_;
    static inline std::map<std::string, Key> keys_;
};

// The file as ssh writes it, with what a user adds by hand; the revoked line comes last so that
// it must win over a known line before it.
std::string MainFile(const std::map<std::string, Key>& k) {
    return "# hosts of the tests\n"
           "\n"
           "server.example,10.0.0.1 " +
           k.at("a").Line() + " first\n" + "[127.0.0.1]:2222 " + k.at("b").Line() + "\n" +
           "*.wild.example,!bad.wild.example " + k.at("a").Line() + "\n" + "host?.example " +
           k.at("a").Line() + "\n" + "@cert-authority *.example " + k.at("b").Line() + "\n" +
           "  \tMixed.Example " + k.at("c").Line() + "\n" + "[::1]:2222 " + k.at("a").Line() +
           "\n" + "twice.example " + k.at("c").Line() + "\n" + "twice.example " + k.at("a").Line() +
           "\n" + "twice.example " + k.at("b").Line() + "\n" + "ecdsa.example " + k.at("c").Line() +
           "\n" + "plain.example " + k.at("a").Line() + "\n" + "server.example " +
           k.at("d").Line() + "\n" + "@revoked nothing.example " +
           k.at("d").Line();  // no line end after the last line
}

struct Case {
    const char* host;
    int port;
    const char* key;
    HostKeyMatch match;
    int line;  // in MainFile
};

constexpr HostKeyMatch kKnown = HostKeyMatch::kKnown, kUnknown = HostKeyMatch::kUnknown,
                       kChanged = HostKeyMatch::kChanged, kRevoked = HostKeyMatch::kRevoked;

const Case kCases[] = {
    {"server.example", 22, "a", kKnown, 3},
    {"10.0.0.1", 22, "a", kKnown, 3},
    {"server.example", 22, "b", kChanged, 3},
    {"server.example", 2222, "a", kUnknown, 0},  // the plain name is for port 22 only
    {"nowhere.example", 22, "a", kUnknown, 0},
    {"127.0.0.1", 2222, "b", kKnown, 4},
    {"127.0.0.1", 2222, "a", kChanged, 4},
    {"127.0.0.1", 22, "b", kUnknown, 0},
    {"x.wild.example", 22, "a", kKnown, 5},
    {"bad.wild.example", 22, "a", kUnknown, 0},
    {"host1.example", 22, "a", kKnown, 6},
    {"host12.example", 22, "a", kUnknown, 0},
    {"ca.example", 22, "b", kUnknown, 0},  // only a CA's line: certificates are not taken
    {"mixed.example", 22, "c", kKnown, 8},
    {"MIXED.Example", 22, "c", kKnown, 8},
    {"::1", 2222, "a", kKnown, 9},
    {"::1", 2222, "b", kChanged, 9},
    {"::1", 22, "a", kUnknown, 0},
    {"twice.example", 22, "c", kKnown, 10},
    {"twice.example", 22, "b", kKnown, 12},    // a later line with the key wins over a change
    {"twice.example", 22, "e", kChanged, 11},  // the first line of the same type
    {"ecdsa.example", 22, "a", kUnknown, 0},   // keys of another type only
    {"plain.example", 22, "a", kKnown, 14},
    {"plain.example", 2200, "a", kUnknown, 0},
    {"server.example", 22, "d", kRevoked, 16},  // known on line 15, revoked after it
    {"nothing.example", 22, "d", kRevoked, 16},
    {"elsewhere.example", 2222, "d", kRevoked, 16},  // whatever host the revoked line names
};

std::string Describe(const Case& c) {
    return std::string(c.host) + ":" + std::to_string(c.port) + " key " + c.key;
}

TEST_F(KnownHosts, NamesAsOpenSshLooksThemUp) {
    EXPECT_EQ(KnownHostsName("Server.Example", 22), "server.example");
    EXPECT_EQ(KnownHostsName("127.0.0.1", 2222), "[127.0.0.1]:2222");
    EXPECT_EQ(KnownHostsName("::1", 2222), "[::1]:2222");
    EXPECT_EQ(KnownHostsName("::1", 22), "::1");
}

// Every case in the file as written, the same with CR LF line ends, and (but for the revoked
// key, which we refuse for any host) the lines ssh-keygen -F finds give the same verdict.
TEST_F(KnownHosts, VerdictsOfPlainFileAgreeWithSshKeygen) {
    const std::string text = MainFile(keys_);
    const std::string file = *dir_ / "plain";
    test::WriteFile(file, text);
    const std::string crlf = Replaced(text, "\n", "\r\n");
    for (const Case& c : kCases) {
        SCOPED_TRACE(Describe(c));
        const Key& key = K(c.key);
        const auto v = CheckKnownHosts(text, c.host, c.port, key.blob, kHmac);
        EXPECT_EQ(v.match, c.match);
        EXPECT_EQ(v.line, c.line);
        const auto v_crlf = CheckKnownHosts(crlf, c.host, c.port, key.blob, kHmac);
        EXPECT_EQ(v_crlf.match, c.match);
        EXPECT_EQ(v_crlf.line, c.line);
        if (c.match == kRevoked) continue;
        const auto ref = Reference(file, KnownHostsName(c.host, c.port), key);
        EXPECT_EQ(ref.match, c.match);
        EXPECT_EQ(ref.line, c.line);
    }
}

// ssh-keygen -H hashes every single name (splitting lines of two names, so the numbers move)
// and leaves patterns and marked lines alone: the verdicts stay, on the lines it says.
TEST_F(KnownHosts, VerdictsOfHashedCopyAgreeWithSshKeygen) {
    const std::string file = *dir_ / "hashed";
    test::WriteFile(file, MainFile(keys_));
    const auto hashed = test::RunProcess({keygen_, "-H", "-f", file}, "");
    ASSERT_EQ(hashed.status, 0) << hashed.err;
    const std::string text = test::ReadExistingFile(file);
    ASSERT_NE(text.find("|1|"), std::string::npos);
    ASSERT_EQ(text.find("server.example"), std::string::npos);
    ASSERT_EQ(text.find("[::1]"), std::string::npos);
    for (const Case& c : kCases) {
        SCOPED_TRACE(Describe(c));
        const Key& key = K(c.key);
        const auto v = CheckKnownHosts(text, c.host, c.port, key.blob, kHmac);
        EXPECT_EQ(v.match, c.match);
        EXPECT_EQ(v.line == 0, c.line == 0);
        if (c.match == kRevoked) continue;
        const auto ref = Reference(file, KnownHostsName(c.host, c.port), key);
        EXPECT_EQ(ref.match, c.match);
        EXPECT_EQ(ref.line, v.line);
    }
    // Without a way to hash, a hashed name applies to nothing: never known.
    EXPECT_EQ(CheckKnownHosts(text, "server.example", 22, K("a").blob, HmacSha1()).match, kUnknown);
}

// Lines ssh cannot read are skipped: were any taken, key b would be known on it rather than
// changed on the last line.
TEST_F(KnownHosts, MalformedLinesAreSkipped) {
    const Key &a = K("a"), &b = K("b");
    const std::string lines[] = {
        "server.example " + b.type,
        "server.example " + b.type + " !!!!",
        "server.example " + b.type + " " + b.base64 + "=",
        "server.example ecdsa-sha2-nistp256 " + b.base64,  // the blob says otherwise
        "server.example " + b.type + " " + Base64Encode(std::string_view("\0\0\0\x50ssh", 7)),
        "@bogus server.example " + b.Line(),
        "@cert-authority server.example " + b.Line(),
        "@revoked",
        "@revoked server.example",
        "@",
        "|1|abc|def " + b.Line(),
        "|1|" + Base64Encode("salt") + "|" + Base64Encode("hash") + " " + b.Line(),
        "|2|x|y " + b.Line(),
        "|",
        "!",
        "# server.example " + b.Line(),
        " \t ",
        "server.example " + a.Line(),
    };
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    const auto v = CheckKnownHosts(text, "server.example", 22, b.blob, kHmac);
    EXPECT_EQ(v.match, kChanged);
    EXPECT_EQ(v.line, static_cast<int>(std::size(lines)));
    EXPECT_EQ(CheckKnownHosts(text, "server.example", 22, a.blob, kHmac).line,
              static_cast<int>(std::size(lines)));
    // A blob that is no key is known nowhere.
    for (std::string_view blob : {std::string_view(), std::string_view("\0\0\0\x09ssh", 7)})
        EXPECT_EQ(CheckKnownHosts(text, "server.example", 22, blob, kHmac).match, kUnknown);
}

// Cut short anywhere or with any byte spoiled, a file still gives a verdict, on a line it has.
TEST_F(KnownHosts, DamagedFilesGiveVerdictsOnTheirOwnLines) {
    const std::string text = MainFile(keys_);
    for (std::size_t size = 0; size <= text.size(); ++size) {
        const std::string cut = text.substr(0, size);
        const int lines = static_cast<int>(std::count(cut.begin(), cut.end(), '\n')) + 1;
        for (const char* key : {"a", "d"}) {
            const auto v = CheckKnownHosts(cut, "server.example", 22, K(key).blob, kHmac);
            EXPECT_LE(v.line, lines) << size;
            EXPECT_EQ(v.line == 0, v.match == kUnknown) << size;
        }
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (char c : {'\0', ' ', '\n', '|', '@', '!', '*'}) {
            std::string spoiled = text;
            spoiled[at] = c;
            const auto v = CheckKnownHosts(spoiled, "twice.example", 22, K("e").blob, kHmac);
            EXPECT_EQ(v.line == 0, v.match == kUnknown) << at;
        }
    }
}

TEST_F(KnownHosts, FingerprintsAsSshKeygenPrintsThem) {
    for (const auto& [name, key] : keys_) {
        SCOPED_TRACE(name);
        std::array<std::uint8_t, 32> digest{};
        SHA256(reinterpret_cast<const unsigned char*>(key.blob.data()), key.blob.size(),
               digest.data());
        const auto printed = test::RunProcess({keygen_, "-l", "-f", key.pub_path}, "");
        ASSERT_EQ(printed.status, 0) << printed.err;
        const auto words = Words(printed.out);
        ASSERT_GE(words.size(), 2u);
        const std::string text = Sha256FingerprintText(digest);
        EXPECT_EQ(text, words[1]);
        EXPECT_EQ(ParseSha256Fingerprint(text), text);
        EXPECT_EQ(ParseSha256Fingerprint(" " + text + "\t\r"), text);
    }
}

TEST(PinnedFingerprint, RefusesWhatIsNotOne) {
    const std::string digits(42, 'A');
    EXPECT_EQ(ParseSha256Fingerprint("SHA256:" + digits + "A"), "SHA256:" + digits + "A");
    EXPECT_EQ(ParseSha256Fingerprint("SHA256:" + digits + "E"), "SHA256:" + digits + "E");
    const std::string bads[] = {
        "",
        "SHA256:",
        digits + "A",               // no prefix
        "sha256:" + digits + "A",   //
        "MD5:" + digits + "A",      //
        "SHA256: " + digits + "A",  //
        "SHA256:" + digits,         // 42 digits
        "SHA256:" + digits + "AA",  // 44
        "SHA256:" + digits + "A=",  // padded
        "SHA256:" + digits + "B",   // bits past the 32 bytes
        "SHA256:" + digits + "-",   // base64url
        "SHA256:" + digits.substr(1) + "_A",
        "SHA256:" + digits + "A x",
    };
    for (const std::string& bad : bads) EXPECT_EQ(ParseSha256Fingerprint(bad), std::nullopt) << bad;
}

TEST(Base64, EncodesAsOpenSslAndDecodesBack) {
    std::string bytes;
    for (int size = 0; size <= 70; ++size) {
        std::string expected(4 * ((bytes.size() + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
        expected.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(Base64Encode(bytes), expected) << size;
        EXPECT_EQ(Base64Decode(expected), bytes) << size;
        bytes += static_cast<char>(size * 37 + 255);
    }
}

TEST(Base64, RefusesTextsThatAreNotCanonical) {
    EXPECT_EQ(Base64Decode("AA=="), std::string(1, '\0'));
    EXPECT_EQ(Base64Decode("/+8="), "\xff\xef");
    for (const char* bad : {"A", "AA", "AAA", "AA=", "AA=A", "A===", "====", "AAAA====", "AB==",
                            "AAB=", "AA-_", "AA A", "AAAA\n", "AA==AAAA", "AA\xc3\xa9"})
        EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace varnock
