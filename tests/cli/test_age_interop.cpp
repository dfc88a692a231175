// varnock-cli's age files against Debian's age and age-keygen, each reading what the other
// wrote: X25519 identities, several recipients, scrypt passphrases (age reads those only from
// its terminal), armor, and the refusals of a wrong key or a damaged file. The real varnock-cli
// runs here, as a user or a script runs it beside age.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "crypto/crypto_test_util.h"
#include "support/pty_program.h"

namespace varnock {
namespace {

using test::RandomBytes;
using test::ReadFile;
using test::WriteFile;

const std::string kAge = "/usr/bin/age";
const std::string kKeygen = "/usr/bin/age-keygen";
const std::string kPassphrase = "correct horse battery staple";
// Around the payload's chunks of 64 KiB; the large file only where its length matters.
const std::size_t kSmallSizes[] = {0, 1, 65535, 65536, 65537};
const std::size_t kLargeSize = 10 << 20;

// Why these tests cannot run here, or "".
const std::string& WhyNot() {
    static const std::string why = [] {
        if (access(kAge.c_str(), X_OK) != 0 || access(kKeygen.c_str(), X_OK) != 0)
            return std::string("age and age-keygen are not installed (scripts/setup.sh)");
        const auto help = test::RunProcess({test::CliPath(), "crypt", "--help"}, "");
        if (help.out.find("--format") == std::string::npos)
            return std::string("varnock-cli has no age format yet");
        return std::string();
    }();
    return why;
}

test::ProcessResult Execute(const std::vector<std::string>& argv, const std::string& input = "") {
    return test::RunProcess(argv, input, std::chrono::seconds(60));
}

std::string Chomp(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// got == expected, else their sizes and the first byte where they part (the texts may be MiBs).
::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected) {
    if (got == expected) return ::testing::AssertionSuccess();
    const std::size_t common = std::min(got.size(), expected.size());
    const auto parted = std::mismatch(got.begin(), got.begin() + common, expected.begin()).first;
    return ::testing::AssertionFailure() << got.size() << " bytes, not " << expected.size()
                                         << "; they part at byte " << (parted - got.begin());
}

// The armor's shape: its BEGIN and END lines as they are, every other line by its length.
std::string ArmorLayout(const std::string& armored) {
    std::string layout;
    std::size_t start = 0;
    while (start < armored.size()) {
        std::size_t end = armored.find('\n', start);
        const bool ended = end != std::string::npos;
        if (!ended) end = armored.size();
        const std::string line = armored.substr(start, end - start);
        layout += line.rfind("-----", 0) == 0 ? line : "[" + std::to_string(line.size()) + "]";
        layout += ended ? "\n" : "(no newline)";
        start = end + 1;
    }
    return layout;
}

// How many stanzas of a type ("X25519", "scrypt") the header of a binary age file has.
int Stanzas(const std::string& file, const std::string& type) {
    const std::string header = file.substr(0, file.find("\n--- "));
    int n = 0;
    for (std::size_t at = header.find("\n-> " + type + " "); at != std::string::npos;
         at = header.find("\n-> " + type + " ", at + 1))
        ++n;
    return n;
}

class AgeInterop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!WhyNot().empty()) GTEST_SKIP() << WhyNot();
    }

    // A new empty folder inside the test's own.
    std::string NewFolder() {
        const std::string folder = dir_ / std::to_string(++folders_);
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
        return folder;
    }

    // varnock-cli crypt --format age with these options on one file.
    static test::ProcessResult Crypt(const std::vector<std::string>& options,
                                     const std::string& file, const std::string& input = "") {
        std::vector<std::string> argv = {test::CliPath(), "crypt", "--format", "age"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(file);
        return Execute(argv, input);
    }

    // A new identity from age-keygen; its public key.
    std::string AgeKeygen(const std::string& path) {
        const auto r = Execute({kKeygen, "-o", path});
        EXPECT_EQ(r.status, 0) << r.err;
        return PublicKeyOf(path);
    }

    // age-keygen -y: the public key of an identity file, as age reads it.
    static std::string PublicKeyOf(const std::string& identity) {
        const auto r = Execute({kKeygen, "-y", identity});
        EXPECT_EQ(r.status, 0) << r.err;
        return Chomp(r.out);
    }

    // A new identity from varnock-cli keygen -o; the public key it printed, checked with age.
    std::string VarnockKeygen(const std::string& path) {
        const auto r = Execute({test::CliPath(), "keygen", "-o", path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const std::string prefix = "Public key: ";
        EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
        const std::string printed =
            r.err.rfind(prefix, 0) == 0 ? Chomp(r.err.substr(prefix.size())) : "";
        EXPECT_EQ(printed.rfind("age1", 0), 0u) << printed;
        EXPECT_EQ(PublicKeyOf(path), printed);
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        return printed;
    }

    // varnock-cli encrypts text, as the file f of a folder of its own; the path of f.age.
    std::string VarnockEncrypts(const std::string& text, const std::vector<std::string>& options) {
        const std::string folder = NewFolder();
        WriteFile(folder + "/f", text);
        const auto r = Crypt(options, folder + "/f");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(test::Entries(folder), std::vector<std::string>{"f.age"});  // f is shredded
        return folder + "/f.age";
    }

    // age encrypts text with these options, the plaintext on its standard input; the path of
    // the result.
    std::string AgeEncrypts(const std::string& text, const std::vector<std::string>& options) {
        const std::string out = NewFolder() + "/f.age";
        std::vector<std::string> argv = {kAge};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-o", out});
        const auto r = Execute(argv, text);
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    // Types the passphrase once the prompt is on age's terminal; a prompt that does not come
    // fails the test at once (the helper then kills age) instead of at the time limit.
    static bool Answer(test::PtyProgram& age, const std::string& prompt) {
        if (!age.WaitFor(prompt)) {
            ADD_FAILURE() << "no \"" << prompt << "\" on age's terminal: " << age.screen;
            return false;
        }
        age.Type(kPassphrase + "\n");
        return true;
    }

    // age -p on its terminal, the plaintext a file on its standard input and the result its
    // standard output; the path of the result.
    std::string AgeEncryptsWithPassphrase(const std::string& text) {
        const std::string folder = NewFolder();
        WriteFile(folder + "/plain", text);
        test::PtyProgram age({kAge, "-p"}, folder + "/plain", folder + "/f.age");
        if (!Answer(age, "Enter passphrase (leave empty") || !Answer(age, "Confirm passphrase:"))
            return "";
        EXPECT_EQ(age.Finish(std::chrono::seconds(60)), 0) << age.screen;
        unlink((folder + "/plain").c_str());
        return folder + "/f.age";
    }

    // age -d with an identity; the plaintext.
    std::string AgeDecrypts(const std::string& file, const std::string& identity) {
        const std::string out = NewFolder() + "/f";
        const auto r = Execute({kAge, "-d", "-i", identity, "-o", out, file});
        EXPECT_EQ(r.status, 0) << r.err;
        return ReadFile(out);
    }

    // age -d asking for the passphrase on its terminal; the plaintext.
    std::string AgeDecryptsWithPassphrase(const std::string& file) {
        const std::string out = NewFolder() + "/f";
        test::PtyProgram age({kAge, "-d", "-o", out, file});
        if (!Answer(age, "Enter passphrase:")) return "";
        EXPECT_EQ(age.Finish(std::chrono::seconds(60)), 0) << age.screen;
        return ReadFile(out);
    }

    // varnock-cli decrypts a copy of file, as f.age in a folder of its own; the plaintext. The
    // .age file stays as it was.
    std::string VarnockDecrypts(const std::string& file, const std::vector<std::string>& options,
                                const std::string& input = "") {
        const std::string folder = NewFolder();
        const std::string encrypted = ReadFile(file);
        WriteFile(folder + "/f.age", encrypted);
        const auto r = Crypt(options, folder + "/f.age", input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(test::Entries(folder), (std::vector<std::string>{"f", "f.age"}));
        EXPECT_TRUE(ReadFile(folder + "/f.age") == encrypted);
        return ReadFile(folder + "/f");
    }

    test::MemoryTempDir dir_;
    int folders_ = 0;
};

TEST_F(AgeInterop, X25519BothWaysAtTheChunkEdges) {
    const std::string theirs = dir_ / "age-identity";
    const std::string ours = dir_ / "varnock-identity";
    const std::string their_key = AgeKeygen(theirs);
    const std::string our_key = VarnockKeygen(ours);
    std::vector<std::size_t> sizes(std::begin(kSmallSizes), std::end(kSmallSizes));
    sizes.push_back(kLargeSize);
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string text = RandomBytes(size, static_cast<std::uint32_t>(size));
        const std::string to_age = VarnockEncrypts(text, {"--recipient", their_key});
        EXPECT_EQ(Stanzas(ReadFile(to_age), "X25519"), 1);
        EXPECT_TRUE(SameBytes(AgeDecrypts(to_age, theirs), text));
        const std::string from_age = AgeEncrypts(text, {"-r", our_key});
        EXPECT_TRUE(SameBytes(VarnockDecrypts(from_age, {"--identity", ours}), text));
    }
}

// The identity goes to standard output without -o, and an existing file is never replaced:
// it may be the only copy of a secret key (age-keygen refuses too).
TEST_F(AgeInterop, KeygenWritesWhatAgeReadsAndReplacesNothing) {
    const std::string written = dir_ / "identity";
    const std::string key = VarnockKeygen(written);
    const std::string identity = ReadFile(written);
    EXPECT_EQ(identity.rfind("# created: ", 0), 0u) << identity;
    EXPECT_NE(identity.find("\n# public key: " + key + "\nAGE-SECRET-KEY-1"), std::string::npos)
        << identity;
    EXPECT_EQ(identity.back(), '\n');

    const auto again = Execute({test::CliPath(), "keygen", "-o", written});
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err, "");
    EXPECT_EQ(ReadFile(written), identity);

    const auto r = Execute({test::CliPath(), "keygen"});
    ASSERT_EQ(r.status, 0) << r.err;
    WriteFile(dir_ / "printed", r.out);
    const std::string printed_key = PublicKeyOf(dir_ / "printed");
    EXPECT_EQ(r.err, "Public key: " + printed_key + "\n");
    EXPECT_NE(printed_key, key);
}

// Each identity alone opens a file for two recipients, whoever wrote it; age's recipients
// files take comments and blank lines.
TEST_F(AgeInterop, SeveralRecipientsEachIdentityAlone) {
    const std::string theirs = dir_ / "age-identity";
    const std::string ours = dir_ / "varnock-identity";
    const std::string their_key = AgeKeygen(theirs);
    const std::string our_key = VarnockKeygen(ours);
    const std::string list = dir_ / "recipients";
    WriteFile(list, "# the team\n\n" + their_key + "\n\n# and the other one\n" + our_key + "\n");
    const std::string text = RandomBytes(65537, 7);
    const struct {
        const char* how;
        std::string file;
    } files[] = {
        {"varnock-cli --recipient twice",
         VarnockEncrypts(text, {"--recipient", their_key, "--recipient", our_key})},
        {"varnock-cli --recipients-file", VarnockEncrypts(text, {"--recipients-file", list})},
        {"age -r twice", AgeEncrypts(text, {"-r", their_key, "-r", our_key})},
        {"age -R", AgeEncrypts(text, {"-R", list})},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.how);
        EXPECT_EQ(Stanzas(ReadFile(f.file), "X25519"), 2);
        for (const std::string& identity : {theirs, ours}) {
            SCOPED_TRACE(identity);
            EXPECT_TRUE(SameBytes(AgeDecrypts(f.file, identity), text));
            EXPECT_TRUE(SameBytes(VarnockDecrypts(f.file, {"--identity", identity}), text));
        }
    }
}

// Identities as age takes them: several in one file, several files (the first not fitting),
// and a file with CR LF lines.
TEST_F(AgeInterop, TheIdentityThatFitsAmongOthers) {
    const std::string right = dir_ / "right";
    const std::string wrong = dir_ / "wrong";
    const std::string key = AgeKeygen(right);
    AgeKeygen(wrong);
    WriteFile(dir_ / "both", ReadFile(wrong) + ReadFile(right));
    std::string crlf;
    for (const char c : ReadFile(right))
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    WriteFile(dir_ / "crlf", crlf);
    const std::string text = RandomBytes(100, 23);
    const std::string file = AgeEncrypts(text, {"-r", key});
    const std::vector<std::string> cases[] = {
        {"--identity", dir_ / "both"},
        {"--identity", wrong, "--identity", right},
        {"--identity", dir_ / "crlf"},
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(options[1]);
        std::vector<std::string> age = {kAge, "-d"};
        for (std::size_t i = 1; i < options.size(); i += 2)
            age.insert(age.end(), {"-i", options[i]});
        age.push_back(file);
        const auto theirs = Execute(age);
        ASSERT_EQ(theirs.status, 0) << theirs.err;
        EXPECT_TRUE(SameBytes(VarnockDecrypts(file, options), text));
    }
}

// scrypt at age's work factor costs a second a side, so two cases: the empty payload at the
// default factor, and one of two chunks at a lower factor that age must read from the stanza.
TEST_F(AgeInterop, PassphrasesBothWaysAgeOnItsTerminal) {
    const std::string password_file = dir_ / "password";
    WriteFile(password_file, kPassphrase + "\nthe first line only\n");
    const struct {
        std::size_t size;
        std::vector<std::string> options;
        std::string factor;  // as the stanza gives it
    } cases[] = {
        {0, {"--password-file", password_file}, "18"},
        {65537, {"--password-file", password_file, "--work-factor", "12"}, "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string text = RandomBytes(c.size, 11);
        const std::string to_age = VarnockEncrypts(text, c.options);
        const std::string encrypted = ReadFile(to_age);
        // age takes a passphrase stanza only alone.
        EXPECT_EQ(Stanzas(encrypted, "scrypt"), 1);
        EXPECT_EQ(encrypted.find("\n-> X25519 "), std::string::npos);
        const std::size_t stanza = encrypted.find("\n-> scrypt ");
        const std::size_t line_end = encrypted.find('\n', stanza + 1);
        EXPECT_EQ(encrypted.substr(line_end - c.factor.size() - 1, c.factor.size() + 1),
                  " " + c.factor);
        EXPECT_TRUE(SameBytes(AgeDecryptsWithPassphrase(to_age), text));

        const std::string from_age = AgeEncryptsWithPassphrase(text);
        EXPECT_TRUE(SameBytes(VarnockDecrypts(from_age, {"--password-file", password_file}), text));
        if (c.size == 0) {
            EXPECT_TRUE(SameBytes(VarnockDecrypts(from_age, {}, kPassphrase + "\n"), text));
        }
    }
}

// Armor read both ways, and written line for line as age writes it.
TEST_F(AgeInterop, ArmorBothWaysLaidOutAsAgeDoes) {
    const std::string theirs = dir_ / "age-identity";
    const std::string ours = dir_ / "varnock-identity";
    const std::string their_key = AgeKeygen(theirs);
    const std::string our_key = VarnockKeygen(ours);
    for (const std::size_t size : kSmallSizes) {
        SCOPED_TRACE(size);
        const std::string text = RandomBytes(size, 13);
        const std::string to_age = VarnockEncrypts(text, {"--armor", "--recipient", their_key});
        EXPECT_TRUE(SameBytes(AgeDecrypts(to_age, theirs), text));
        const std::string from_age = AgeEncrypts(text, {"-a", "-r", our_key});
        EXPECT_TRUE(SameBytes(VarnockDecrypts(from_age, {"--identity", ours}), text));
        // One X25519 recipient each: headers of the same length, so the same lines.
        const std::string age_armor = ReadFile(AgeEncrypts(text, {"-a", "-r", their_key}));
        EXPECT_EQ(ArmorLayout(ReadFile(to_age)), ArmorLayout(age_armor));
    }
}

// Armor as it comes back from mail and editors: what age reads, varnock-cli reads; what age
// refuses, varnock-cli refuses, leaving nothing.
TEST_F(AgeInterop, ArmorVariantsReadAsAgeReadsThem) {
    const std::string identity = dir_ / "identity";
    const std::string key = AgeKeygen(identity);
    const std::string text = RandomBytes(1000, 19);
    const std::string armored = ReadFile(AgeEncrypts(text, {"-a", "-r", key}));
    std::string crlf;
    for (const char c : armored) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string joined = armored;
    joined.erase(joined.find('\n', joined.find('\n') + 1), 1);  // the first two data lines
    const struct {
        const char* how;
        std::string file;
        bool readable;
    } cases[] = {
        {"lines ended by CR LF", crlf, true},
        {"blank lines after the END line", armored + "\n\n", true},
        {"spaces after the END line", armored + "  \t\n", true},
        {"no final newline", armored.substr(0, armored.size() - 1), true},
        {"text after the END line", armored + "garbage\n", false},
        {"two data lines joined", joined, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string folder = NewFolder();
        WriteFile(folder + "/f.age", c.file);
        const auto theirs = Execute({kAge, "-d", "-i", identity, folder + "/f.age"});
        ASSERT_EQ(theirs.status == 0, c.readable) << theirs.err;
        const auto ours = Crypt({"--identity", identity}, folder + "/f.age");
        EXPECT_EQ(ours.status == 0, c.readable) << ours.err;
        if (c.readable) {
            EXPECT_TRUE(SameBytes(ReadFile(folder + "/f"), text));
        } else {
            EXPECT_NE(ours.err, "");
            EXPECT_EQ(test::Entries(folder), std::vector<std::string>{"f.age"});
        }
        EXPECT_TRUE(ReadFile(folder + "/f.age") == c.file);
    }
}

// A wrong key, a damaged file or a taken name: an error, a message, no plaintext file (not
// even the chunks that passed before the fault) and the .age file as it was.
TEST_F(AgeInterop, FailuresLeaveNoPlaintextAndTheAgeFile) {
    const std::string right = dir_ / "right-identity";
    const std::string wrong = dir_ / "wrong-identity";
    const std::string right_key = AgeKeygen(right);
    AgeKeygen(wrong);
    const std::string wrong_password = dir_ / "wrong-password";
    WriteFile(wrong_password, "not " + kPassphrase + "\n");
    const std::string right_password = dir_ / "right-password";
    WriteFile(right_password, kPassphrase + "\n");

    const std::string text = RandomBytes(3 * 65536 + 100, 17);
    const std::string to_key = ReadFile(AgeEncrypts(text, {"-r", right_key}));
    const std::string to_passphrase = ReadFile(AgeEncryptsWithPassphrase(text));
    std::string flipped_last = to_key;
    flipped_last.back() = static_cast<char>(flipped_last.back() ^ 1);
    // Cut at the end of a full chunk (64 KiB and its 16-byte tag): no last chunk.
    const std::string cut = to_key.substr(0, to_key.size() - (100 + 16));
    const struct {
        const char* why;
        std::string file;
        std::vector<std::string> options;
        std::string existing;  // a file already at the target's name
    } cases[] = {
        {"another identity", to_key, {"--identity", wrong}, ""},
        {"a wrong passphrase", to_passphrase, {"--password-file", wrong_password}, ""},
        {"a passphrase for a key's file", to_key, {"--password-file", right_password}, ""},
        {"an identity for a passphrase's file", to_passphrase, {"--identity", right}, ""},
        {"the last chunk changed", flipped_last, {"--identity", right}, ""},
        {"the last chunk cut off", cut, {"--identity", right}, ""},
        {"the target's name taken", to_key, {"--identity", right}, "someone's own file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string folder = NewFolder();
        WriteFile(folder + "/f.age", c.file);
        if (!c.existing.empty()) WriteFile(folder + "/f", c.existing);
        const auto r = Crypt(c.options, folder + "/f.age");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err, "");
        const std::vector<std::string> left = c.existing.empty()
                                                  ? std::vector<std::string>{"f.age"}
                                                  : std::vector<std::string>{"f", "f.age"};
        EXPECT_EQ(test::Entries(folder), left);
        EXPECT_TRUE(ReadFile(folder + "/f.age") == c.file);
        if (!c.existing.empty()) {
            EXPECT_EQ(ReadFile(folder + "/f"), c.existing);
        }
    }
}

// A recipient that is no public key stops the encryption before anything is written or shredded.
TEST_F(AgeInterop, ABadRecipientKeepsTheSource) {
    const std::string identity = dir_ / "identity";
    const std::string key = AgeKeygen(identity);
    std::string secret = ReadFile(identity);
    secret = Chomp(secret.substr(secret.find("AGE-SECRET-KEY-1")));
    const std::string bad_list = dir_ / "bad-recipients";
    WriteFile(bad_list, key + "\nage1notakey\n");
    const struct {
        const char* why;
        std::vector<std::string> options;
    } cases[] = {
        {"a key cut short", {"--recipient", key.substr(0, key.size() - 1)}},
        {"the secret key instead of the public one", {"--recipient", secret}},
        {"a good key, then a bad one", {"--recipient", key, "--recipient", "age1notakey"}},
        {"a bad line in a recipients file", {"--recipients-file", bad_list}},
        {"no recipients file", {"--recipients-file", dir_ / "missing"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string folder = NewFolder();
        WriteFile(folder + "/f", "the plaintext");
        const auto r = Crypt(c.options, folder + "/f");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err, "");
        EXPECT_EQ(test::Entries(folder), std::vector<std::string>{"f"});
        EXPECT_EQ(ReadFile(folder + "/f"), "the plaintext");
    }
}

}  // namespace
}  // namespace varnock
