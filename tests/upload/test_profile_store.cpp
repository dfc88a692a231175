/*
 * Exercises the profile store's functions (add, update, delete, list and read FTP profiles in an
 * INI file) against real files in a fresh temporary folder for each test, comparing the exact
 * bytes written. Each test builds profiles with the helper below, writes them through AddProfile
 * or UpdateProfile, then checks the file text, the parsed profile, or the connection settings that
 * ConnectionOf derives from it. Further groups check fingerprint normalisation, atomic replacement
 * under a file-size limit, writing through symbolic links, and, by running the command-line
 * program as an unprivileged user, refusals and the fallback store location.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "upload/profiles/ini_file.h"
#include "upload/profiles/profile_store.h"
#include "upload/profiles/scrambler.h"

namespace varnock {
namespace {

using test::ReadFile;
using test::RunProcess;
using test::TempDir;
using test::WriteFile;

// Builds a profile whose first two fields both hold the given name, so the header name and the
// stored "Profile Name" start out equal; the fields after the password keep their defaults.
FtpProfile Profile(const std::string& name, const std::string& server, const std::string& port,
                   const std::string& user, const std::string& password) {
    return FtpProfile{name, name, server, port, user, password};
}

// Gives every test its own empty folder; store_ is declared after dir_ so dir_ exists before
// store_'s initializer uses it, and the store file itself does not exist until a test writes it.
class ProfileStoreTest : public ::testing::Test {
  protected:
    TempDir dir_;
    std::string store_ = dir_ / "ftpsettings.ini";
};

TEST_F(ProfileStoreTest, NoFileMeansNoProfilesAndDefaults) {
    EXPECT_TRUE(ListProfileNames(store_).empty());
    // With no file, the profile comes back with the requested name, the given default port and
    // empty everything else.
    const FtpProfile p = ReadProfile(store_, "Office", "21");
    EXPECT_EQ(p.Name, "Office");
    EXPECT_EQ(p.Server, "");
    EXPECT_EQ(p.Port, "21");
    EXPECT_EQ(p.Username, "");
    EXPECT_EQ(p.Password, "");
    DeleteProfile(store_, "Office");  // erasing a missing section is no error
    // access() returning nonzero here means the path is absent.
    EXPECT_NE(access(store_.c_str(), F_OK), 0) << "a harmless erase must not create the file";
}

TEST_F(ProfileStoreTest, FirstWriteCreatesThePrivateFileWithFiveKeysInOrder) {
    AddProfile(store_, Profile("A", "ftp.example.org", "21", "anna", "pw"));
    struct stat st {};
    ASSERT_EQ(stat(store_.c_str(), &st), 0);
    // Only the owner's read and write bits may be set on a freshly created store.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string scrambled = "pw";
    ScramblePassword(scrambled);
    // A new file uses LF line endings and stores the password only in scrambled form, so the
    // expected text scrambles "pw" the same way.
    EXPECT_EQ(ReadFile(store_),
              "[A]\nProfile Name=A\nServer=ftp.example.org\nPort=21\n"
              "Username=anna\nPassword=" +
                  scrambled + "\n");
}

// The three further keys follow the five only when they are not the defaults, in their known
// spelling; adding again with the defaults takes them away, and an edit that leaves them out
// carries them over, an unknown value included.
TEST_F(ProfileStoreTest, FurtherKeysOnlyWhenNotTheDefaults) {
    std::string scrambled = "pw";
    ScramblePassword(scrambled);
    const std::string five =
        "[A]\nProfile Name=A\nServer=s\nPort=21\nUsername=u\nPassword=" + scrambled + "\n";
    // The 64 lowercase hex digits given as the certificate must come back as 32 uppercase,
    // colon-separated pairs.
    const std::string pin =
        "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:"
        "DD:EE:FF";
    FtpProfile profile = Profile("A", "s", "21", "u", "pw");
    // Lowercase values are accepted on input and written in their canonical spelling, as the
    // expected text shows.
    profile.Mode = "passive";
    profile.Security = "explicit tls";
    profile.Certificate = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    AddProfile(store_, profile);
    const std::string all =
        five + "Transfer Mode=Passive\nSecurity=Explicit TLS\nCertificate=" + pin + "\n";
    EXPECT_EQ(ReadFile(store_), all);
    const ProfileConnection read = ConnectionOf(ReadProfile(store_, "A", "21"));
    EXPECT_TRUE(read.passive);
    EXPECT_TRUE(read.tls);
    EXPECT_EQ(read.certificate, pin);

    // An edit that omits the three further keys and the password leaves the file byte-identical.
    UpdateProfile(store_, "A", Profile("A", "s", "21", "u", ""));
    EXPECT_EQ(ReadFile(store_), all);

    profile.Mode = kModeActive;
    profile.Security = kSecurityPlain;
    profile.Certificate = "";
    // Re-adding with the default mode, security and no certificate removes all three lines,
    // leaving just the five keys.
    AddProfile(store_, profile);
    EXPECT_EQ(ReadFile(store_), five);

    // An unrecognised Transfer Mode survives an edit and is returned raw by ReadProfile; only
    // ConnectionOf rejects it.
    WriteFile(store_, five + "Transfer Mode=Sideways\n");
    UpdateProfile(store_, "A", Profile("A", "s2", "21", "u", ""));
    EXPECT_EQ(ReadProfile(store_, "A", "21").Mode, "Sideways");
    try {
        ConnectionOf(ReadProfile(store_, "A", "21"));
        ADD_FAILURE() << "an unknown value was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "'Sideways' is not a valid Transfer Mode in profile A");
    }
}

// An SFTP profile's keys: written only when given, kept by an edit that leaves them out, and a
// profile without a port has SSH's.
TEST_F(ProfileStoreTest, SftpKeysAreKeptByEdits) {
    FtpProfile profile = Profile("A", "s", "2222", "u", "");
    profile.Protocol = "sftp";
    profile.HostKey = "SHA256:" + std::string(43, 'A');
    profile.IdentityFile = "/keys/id";
    AddProfile(store_, profile);
    const std::string stored = ReadFile(store_);
    // The three SFTP keys appear together in this order with the protocol name in capitals.
    EXPECT_NE(stored.find("Protocol=SFTP\nHost Key=SHA256:" + std::string(43, 'A') +
                          "\nIdentity File=/keys/id\n"),
              std::string::npos)
        << stored;
    UpdateProfile(store_, "A", Profile("A", "s", "2222", "u", ""));
    EXPECT_EQ(ReadFile(store_), stored);
    // The default port passed here is "21", but the stored "2222" takes precedence.
    const ProfileConnection read = ConnectionOf(ReadProfile(store_, "A", "21"));
    EXPECT_TRUE(read.sftp);
    EXPECT_EQ(read.identity_file, "/keys/id");

    WriteFile(store_, "[B]\nServer=s\nProtocol=SFTP\n");
    // With no Port key an SFTP section reads as port 22, ignoring the "21" default passed in.
    EXPECT_EQ(ReadProfile(store_, "B", "21").Port, "22");
    WriteFile(store_, "[B]\nServer=s\nProtocol=Gopher\n");
    try {
        ConnectionOf(ReadProfile(store_, "B", "21"));
        ADD_FAILURE() << "an unknown protocol was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "'Gopher' is not a valid Protocol in profile B");
    }
}

// Every accepted form normalises to the same uppercase, colon-separated text; refused ones give an
// empty optional.
TEST(Fingerprint, TypedFormsAndRefusals) {
    const std::string pin =
        "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:"
        "D7:E8:F9";
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {pin, true},
        {"0a:1b:2c:3d:4e:5f:60:71:82:93:a4:b5:c6:d7:e8:f9:0a:1b:2c:3d:4e:5f:60:71:82:93:a4:b5:c6:"
         "d7:e8:f9",
         true},
        {"0A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9", true},
        {" 0A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9 ", true},
        {"", false},
        {"0A1B", false},
        {"0A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F", false},
        {"0A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90", false},
        {"0G1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9", false},
        {"0A1:B2C:3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9", false},
        {"0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:"
         "D7:E8F9:",
         false},
    };
    for (const auto& c : cases) {
        const auto normal = NormalizeFingerprint(c.text);
        EXPECT_EQ(normal.has_value(), c.accepted) << "'" << c.text << "'";
        if (normal) {
            EXPECT_EQ(*normal, pin);
        }
    }
}

TEST_F(ProfileStoreTest, AddingAgainReplacesValuesInPlace) {
    AddProfile(store_, Profile("A", "s1", "21", "u1", "p1"));
    AddProfile(store_, Profile("B", "s2", "22", "u2", "p2"));
    AddProfile(store_, Profile("A", "s3", "23", "u3", "p3"));
    // Re-adding A keeps its place ahead of B rather than moving it last.
    EXPECT_EQ(ListProfileNames(store_), (std::vector<std::string>{"A", "B"}));
    const FtpProfile a = ReadProfile(store_, "A", "21");
    EXPECT_EQ(a.Server, "s3");
    EXPECT_EQ(a.Port, "23");
    EXPECT_EQ(a.Username, "u3");
    EXPECT_EQ(a.Password, "p3");
}

TEST_F(ProfileStoreTest, SectionKeepsItsFirstSpelling) {
    AddProfile(store_, Profile("Office", "s1", "21", "u", "p"));
    AddProfile(store_, Profile("office", "s2", "21", "u", "p"));
    // Section lookup ignores case, so the second add lands in the first section and the header
    // keeps "Office".
    EXPECT_EQ(ListProfileNames(store_), std::vector<std::string>{"Office"});
    // The stored Profile Name takes the most recent spelling even though the section header does
    // not.
    EXPECT_EQ(ReadProfile(store_, "OFFICE", "21").ProfileName, "office");
    EXPECT_EQ(ReadProfile(store_, "Office", "21").Server, "s2");
}

TEST_F(ProfileStoreTest, EditMovesProfileLastAndCarriesStoredPassword) {
    AddProfile(store_, Profile("A", "s1", "21", "u1", " 'odd\" pw "));
    AddProfile(store_, Profile("B", "s2", "21", "u2", "p2"));
    const std::string stored_before =
        IniDocument::Parse(ReadFile(store_)).ReadString("A", "Password", "");
    // The password passed to an edit is not written: the scrambled text after the edit is
    // identical to the text before it.
    UpdateProfile(store_, "A", Profile("A", "new", "2121", "u9", "ignored"));
    // An edit moves the edited section after all others.
    EXPECT_EQ(ListProfileNames(store_), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(IniDocument::Parse(ReadFile(store_)).ReadString("A", "Password", ""), stored_before);
    const FtpProfile a = ReadProfile(store_, "A", "21");
    EXPECT_EQ(a.Server, "new");
    EXPECT_EQ(a.Port, "2121");
    EXPECT_EQ(a.Password, " 'odd\" pw ");

    // The old name is found case-insensitively, and a rename carries the stored password to the
    // new section.
    UpdateProfile(store_, "a", Profile("Renamed", "new", "2121", "u9", ""));
    EXPECT_EQ(ListProfileNames(store_), (std::vector<std::string>{"B", "Renamed"}));
    EXPECT_EQ(ReadProfile(store_, "Renamed", "21").Password, " 'odd\" pw ");
}

TEST_F(ProfileStoreTest, RenamingOntoAnotherProfileReplacesIt) {
    AddProfile(store_, Profile("A", "sa", "1", "ua", "pa"));
    AddProfile(store_, Profile("B", "sb", "2", "ub", "pb"));
    AddProfile(store_, Profile("C", "sc", "3", "uc", "pc"));
    // Renaming A onto the existing B drops A and overwrites B with A's values and password, and
    // the result keeps B's position ahead of C.
    UpdateProfile(store_, "A", Profile("B", "sa", "1", "ua", ""));
    EXPECT_EQ(ListProfileNames(store_), (std::vector<std::string>{"B", "C"}));
    const FtpProfile b = ReadProfile(store_, "B", "21");
    EXPECT_EQ(b.Server, "sa");
    EXPECT_EQ(b.Port, "1");
    EXPECT_EQ(b.Username, "ua");
    EXPECT_EQ(b.Password, "pa");
}

TEST_F(ProfileStoreTest, PortIsStoredAsTypedAndDeleteRemovesOnlyThatSection) {
    AddProfile(store_, Profile("A", "s", "abc", "u", "p"));
    AddProfile(store_, Profile("B", "s", "", "u", "p"));
    EXPECT_EQ(ReadProfile(store_, "A", "21").Port, "abc");
    // An empty stored port reads back empty; the default is used only when the key is missing.
    EXPECT_EQ(ReadProfile(store_, "B", "21").Port, "");
    DeleteProfile(store_, "a");
    EXPECT_EQ(ListProfileNames(store_), std::vector<std::string>{"B"});
    // Delete matches the name case-insensitively, so A reads as defaults afterwards.
    EXPECT_EQ(ReadProfile(store_, "A", "21").Server, "");
}

// Passwords whose scrambled form a plain "Key=Value" line would not give back.
TEST_F(ProfileStoreTest, EveryPasswordComesBackExactly) {
    std::vector<std::string> passwords = {
        " lead", "trail ",   "\"quoted\"", "'single'",
        "\"",    "a=b;c[d]", "\t tab",     std::string("\x80\xff", 2)};
    // Add passwords whose scrambled text begins or ends with a blank or a quote.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> printable(32, 127);
    // Each predicate picks a scrambled form that a reader trimming blanks or stripping quotes
    // would alter.
    const std::vector<std::function<bool(const std::string&)>> wanted = {
        [](const std::string& s) { return s.front() == ' '; },
        [](const std::string& s) { return s.back() == ' '; },
        [](const std::string& s) { return s.front() == '"' && s.back() == '"'; },
        [](const std::string& s) { return s.front() == '\'' && s.back() == '\''; },
    };
    for (const auto& want : wanted) {
        // Each predicate gets up to 200000 random five-character tries; the first match is kept.
        for (int attempt = 0; attempt < 200000; ++attempt) {
            std::string pw(5, ' ');
            for (auto& c : pw) c = static_cast<char>(printable(random));
            std::string scrambled = pw;
            ScramblePassword(scrambled);
            if (want(scrambled)) {
                passwords.push_back(pw);
                break;
            }
        }
    }
    // Eight fixed passwords plus one per predicate give 12, so this fails if any search found
    // nothing.
    ASSERT_EQ(passwords.size(), 12u);
    for (std::size_t i = 0; i < passwords.size(); ++i) {
        const std::string name = "P" + std::to_string(i);
        AddProfile(store_, Profile(name, "s", "21", "u", passwords[i]));
    }
    // The text is captured before the renaming edits below, so its Password lines follow the order
    // P0 to P11.
    const std::string text = ReadFile(store_);
    for (std::size_t i = 0; i < passwords.size(); ++i) {
        const std::string name = "P" + std::to_string(i);
        EXPECT_EQ(ReadProfile(store_, name, "21").Password, passwords[i]) << i;
        // The rename must carry each password unchanged, however its scrambled form looks.
        UpdateProfile(store_, name, Profile(name + "x", "s", "21", "u", ""));
        EXPECT_EQ(ReadProfile(store_, name + "x", "21").Password, passwords[i]) << i;
    }
    // Each line still follows the format: trimming and one pair of quotes give the value.
    std::istringstream lines(text);
    std::size_t checked = 0;
    // Reads each Password line the way the format does and checks that the result is exactly the
    // scrambled password, so the writer must quote values that would otherwise be trimmed or
    // unquoted.
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Password=", 0) != 0) continue;
        // "Password=" is nine characters long, so the value starts at offset 9.
        std::string value = line.substr(9);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        // Only one pair of matching quotes is removed, e.g. a stored "'ab'" in double quotes gives
        // 'ab'.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        std::string expected = passwords[checked++];
        ScramblePassword(expected);
        EXPECT_EQ(value, expected);
    }
    EXPECT_EQ(checked, passwords.size());
}

TEST_F(ProfileStoreTest, LineBreaksInFieldsAreRefusedBeforeWriting) {
    AddProfile(store_, Profile("A", "s", "21", "u", "p"));
    const std::string before = ReadFile(store_);
    // Each case puts a line break or NUL into one field; the message names that field.
    const std::vector<std::pair<FtpProfile, std::string>> cases = {
        {Profile("A\n[B]", "s", "21", "u", "p"), "Invalid character in profile name"},
        {Profile("A", "s\r\nPassword=x", "21", "u", "p"), "Invalid character in server"},
        {Profile("A", "s", "2\n1", "u", "p"), "Invalid character in port"},
        {Profile("A", "s", "21", std::string("u\0v", 3), "p"), "Invalid character in user name"},
        {Profile("A", "s", "21", "u", "p\nq"), "Invalid character in password"},
    };
    for (const auto& [profile, message] : cases) {
        try {
            AddProfile(store_, profile);
            ADD_FAILURE() << message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // The file is unchanged, which shows each check runs before anything is written.
    EXPECT_EQ(ReadFile(store_), before);
}

TEST_F(ProfileStoreTest, KeepsForeignLinesAndReadsByTheFormatsRules) {
    // Foreign content includes a comment, CRLF endings, keys in other letter cases, padded and
    // quoted values, an extra key and a blank line between sections.
    WriteFile(store_,
              "; kept comment\r\n[Home]\r\nprofile name = Home \r\nSERVER=  ' spaced '  \r\n"
              "Port=\"2121\"\r\nExtra=keep me\r\n\r\n[Work]\r\nServer=w\r\n");
    EXPECT_EQ(ListProfileNames(store_), (std::vector<std::string>{"Home", "Work"}));
    const FtpProfile home = ReadProfile(store_, "home", "21");
    EXPECT_EQ(home.ProfileName, "Home");
    // Reading trims the outer blanks and then removes one pair of quotes, keeping the blanks
    // inside them.
    EXPECT_EQ(home.Server, " spaced ");
    EXPECT_EQ(home.Port, "2121");
    AddProfile(store_, Profile("Home", "h", "21", "u", "p"));
    const std::string text = ReadFile(store_);
    // Rewriting keeps the comment, CRLF and the existing key spellings, but drops the padding
    // around "=".
    EXPECT_EQ(text.rfind("; kept comment\r\n[Home]\r\nprofile name=Home\r\nSERVER=h\r\n", 0), 0u)
        << text;
    // Missing keys are appended after the section's last existing line, using the file's CRLF
    // endings.
    EXPECT_NE(text.find("Extra=keep me\r\nUsername=u\r\nPassword="), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n\r\n[Work]\r\nServer=w\r\n"), std::string::npos) << text;
}

TEST_F(ProfileStoreTest, EmptyNameReadsDefaults) {
    AddProfile(store_, Profile("", "somewhere", "1", "u", "p"));
    // A profile with an empty name is written and listed.
    EXPECT_EQ(ListProfileNames(store_), std::vector<std::string>{""});
    // Reading the empty name still returns defaults rather than the stored values.
    const FtpProfile none = ReadProfile(store_, "", "21");
    EXPECT_EQ(none.Server, "");
    EXPECT_EQ(none.Port, "21");
}

// A process killed in the middle of writing the new store leaves the old one whole; a write
// that fails (file too large) reports the store and leaves no temporary file behind.
TEST_F(ProfileStoreTest, InterruptedWriteLeavesTheOldFile) {
    AddProfile(store_, Profile("A", "s", "21", "u", "p"));
    const std::string before = ReadFile(store_);
    // A 4096-byte server value is far beyond the 16-byte file size limit set in the child.
    const std::string big(4096, 'x');
    for (const bool killed : {true, false}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // With the default action SIGXFSZ kills the child mid-write; when it is ignored, the
            // oversized write fails instead, and AddProfile must throw.
            signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
            rlimit limit{16, 16};
            setrlimit(RLIMIT_FSIZE, &limit);
            try {
                AddProfile(store_, Profile("B", big, "21", "u", "p"));
            } catch (const std::runtime_error& e) {
                // Exit code 42 means the expected message; 1 a different message and 0 no error.
                // _exit skips destructors and exit handlers in the forked copy.
                _exit(std::string(e.what()) == "Unable to write to " + store_ ? 42 : 1);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (killed) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 42);
        }
        // In both runs the parent sees the original store byte for byte, still holding only A.
        EXPECT_EQ(ReadFile(store_), before);
        EXPECT_EQ(ListProfileNames(store_), std::vector<std::string>{"A"});
    }
}

TEST_F(ProfileStoreTest, UnreadableStoreIsNeverReplaced) {
    // The folder makes the store exist but be unreadable as a file.
    ASSERT_EQ(mkdir(store_.c_str(), 0700), 0);  // a folder where the file should be
    // Listing reports an unreadable store as empty instead of failing.
    EXPECT_TRUE(ListProfileNames(store_).empty());
    try {
        AddProfile(store_, Profile("A", "s", "21", "u", "p"));
        ADD_FAILURE() << "a store that cannot be read was overwritten";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Unable to write to " + store_);
    }
}

// A store reached through a link is written to the link's target, also before the target
// exists; the link stays a link and nothing is left beside either.
TEST_F(ProfileStoreTest, WritesThroughALinkToItsTarget) {
    const std::string other = dir_ / "other";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    const std::string target = other + "/real.ini";
    // The link is relative, so it resolves inside dir_.
    ASSERT_EQ(symlink("other/real.ini", store_.c_str()), 0);  // dangling until the first write
    AddProfile(store_, Profile("A", "s", "21", "u", "p"));
    AddProfile(store_, Profile("B", "s", "21", "u", "p"));
    UpdateProfile(store_, "A", Profile("C", "s", "21", "u", ""));
    DeleteProfile(store_, "B");
    struct stat st {};
    ASSERT_EQ(lstat(store_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ListProfileNames(target), std::vector<std::string>{"C"});
    // Reading through the link finds C with the password carried over from A by the rename.
    EXPECT_EQ(ReadProfile(store_, "C", "").Password, "p");
    // dir_ holds only the link and the "other" folder, so no temporary file was left beside the
    // link.
    EXPECT_EQ(test::Entries(dir_.path()).size(), 2u);
    EXPECT_EQ(test::Entries(other), std::vector<std::string>{"real.ini"});
}

// A store that exists but cannot be read lists as empty for the window, and is an error for
// the callers that must tell the two apart.
TEST_F(ProfileStoreTest, UnreadableStoreRaisesOnlyWhenAskedTo) {
    EXPECT_TRUE(ListProfileNamesOrRaise(store_).empty());  // a missing store is empty
    ASSERT_EQ(mkdir(store_.c_str(), 0700), 0);
    EXPECT_TRUE(ListProfileNames(store_).empty());
    try {
        ListProfileNamesOrRaise(store_);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Unable to read " + store_);
    }
}

// Root writes anything; the refusals are made real by running varnock-cli as "nobody".
TEST(ProfileStoreRefusal, ReadOnlyStoreGivesUnableToWrite) {
    // Skips with the reason given when running as the unprivileged user is not possible.
    if (const std::string why = test::WhyNotAsNobody(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    // The test folder must be traversable by the unprivileged user to reach the stores.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string read_only_file_folder = dir / "open";
    const std::string closed_folder = dir / "closed";
    ASSERT_EQ(mkdir(read_only_file_folder.c_str(), 0777), 0);
    // chmod repeats the mode because the umask may clear bits requested from mkdir; the folder is
    // open to writes, so only the file's 0444 mode can cause the refusal.
    ASSERT_EQ(chmod(read_only_file_folder.c_str(), 0777), 0);
    // The closed folder is writable only by its owner, so the store cannot be created inside it.
    ASSERT_EQ(mkdir(closed_folder.c_str(), 0755), 0);
    const std::string read_only_store = read_only_file_folder + "/ftpsettings.ini";
    AddProfile(read_only_store, Profile("A", "s", "21", "u", "p"));
    ASSERT_EQ(chmod(read_only_store.c_str(), 0444), 0);
    const std::string missing_store = closed_folder + "/ftpsettings.ini";

    struct Case {
        std::string store;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {read_only_store, {"profiles", "add", "B", "--server", "s", "--port", "1", "--user", "u"}},
        {read_only_store, {"profiles", "delete", "A"}},
        {read_only_store,
         {"profiles", "edit", "A", "--name", "A", "--server", "x", "--port", "1", "--user", "u"}},
        {missing_store, {"profiles", "add", "B", "--server", "s", "--port", "1", "--user", "u"}},
    };
    const std::string before = ReadFile(read_only_store);
    for (const auto& c : cases) {
        std::vector<std::string> argv = {test::CliPath(), "--store", c.store};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The standard input line supplies the password the command reads.
        const auto result = RunProcess(test::AsNobody(argv), "secret\n");
        EXPECT_EQ(result.status, 1) << c.args[1] << ": " << result.err;
        // The command line reports the store path in the same "Unable to write to" message,
        // prefixed with the program name and version and ending in a full stop.
        EXPECT_EQ(result.err, "Varnock 1.03: Unable to write to " + c.store + ".\n");
    }
    EXPECT_EQ(ReadFile(read_only_store), before);
    // No temporary file may remain in the writable folder after the refused writes.
    EXPECT_EQ(test::Entries(read_only_file_folder), std::vector<std::string>{"ftpsettings.ini"});
    EXPECT_TRUE(test::Entries(closed_folder).empty());
}

}  // namespace
}  // namespace varnock

namespace varnock {
namespace {

// An installed copy cannot write beside itself: its store moves to the user's config folder,
// $XDG_CONFIG_HOME/varnock when that is an absolute path, ~/.config/varnock otherwise.
TEST(ProfileStoreLocation, FallsBackToTheConfigFolderWhenTheProgramsFolderIsClosed) {
    if (const std::string why = test::WhyNotAsNobody(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        std::vector<std::string> config_env;  // for env(1)
        std::string folder;                   // under the home folder
    };
    // Only an absolute XDG_CONFIG_HOME is honoured; unset, relative and empty values all fall back
    // to .config under HOME.
    const std::vector<Case> cases = {
        {"absolute XDG_CONFIG_HOME", {"XDG_CONFIG_HOME=HOME/config"}, "config/varnock"},
        {"XDG_CONFIG_HOME unset", {"-u", "XDG_CONFIG_HOME"}, ".config/varnock"},
        {"relative XDG_CONFIG_HOME", {"XDG_CONFIG_HOME=relative/config"}, ".config/varnock"},
        {"empty XDG_CONFIG_HOME", {"XDG_CONFIG_HOME="}, ".config/varnock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home;
        // The home folder's owner is changed so the command run below can create its config folder
        // there.
        ASSERT_EQ(chown(home.path().c_str(), 65534, 65534), 0);
        // Run from the home folder, so a relative path would show up there.
        std::vector<std::string> argv = {"/usr/bin/env", "-C", home.path()};
        for (std::string word : c.config_env) {
            // Replaces the four letters "HOME" and keeps the slash, so "HOME/config" becomes
            // "<home>/config".
            if (const auto at = word.find("HOME/"); at != std::string::npos)
                word.replace(at, 4, home.path());
            argv.push_back(word);
        }
        argv.push_back("HOME=" + home.path());  // after env's options
        const std::vector<std::string> cli =
            test::AsNobody({test::CliPath(), "profiles", "add", "A", "--server", "s", "--port",
                            "21", "--user", "u"});
        argv.insert(argv.end(), cli.begin(), cli.end());
        const auto added = RunProcess(argv, "pw\n");
        ASSERT_EQ(added.status, 0) << added.err;
        const std::string folder = home / c.folder;
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        // The created config folder must be private to its owner, and the store inside it 0600.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(stat((folder + "/ftpsettings.ini").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Reading the written store back shows the password fed on standard input was stored.
        EXPECT_EQ(ReadProfile(folder + "/ftpsettings.ini", "A", "21").Password, "pw");
        // The home folder holds only the first component of the expected path, e.g. "config" or
        // ".config", so a relative XDG_CONFIG_HOME created nothing under the working folder.
        EXPECT_EQ(test::Entries(home.path()),
                  std::vector<std::string>{c.folder.substr(0, c.folder.find('/'))});
    }
}

TEST(ProfileStoreLocation, BesideTheRunningProgramWhenItsFolderIsWritable) {
    // This test program's own folder is writable by us.
    char self[4096];
    // readlink does not add a terminator, so the length n is used and one byte is left spare.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::string folder(self, static_cast<std::size_t>(n));
    // Cutting at the last slash drops the executable's name and leaves its folder.
    folder.resize(folder.rfind('/'));
    if (access(folder.c_str(), W_OK) != 0) GTEST_SKIP() << folder << " is not writable";
    // When the program's folder is writable, the store sits directly beside it under the fixed
    // file name.
    EXPECT_EQ(ProfileStorePath(), folder + "/ftpsettings.ini");
}

}  // namespace
}  // namespace varnock
