// What the upload job reads before it connects: the port text of a profile, its further keys,
// whose unknown values stop the job before any connection, and the order of those checks.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/temp_dir.h"
#include "upload/job/upload_job.h"
#include "upload/profiles/scrambler.h"

namespace varnock {
namespace {

TEST(PortText, ReadAsAWholeNumberOrRefused) {
    const struct {
        const char* text;
        int value;  // when accepted
        bool accepted;
    } cases[] = {
        {"21", 21, true},
        {" 21", 21, true},
        {"+21", 21, true},
        {"-1", -1, true},
        {"2147483647", 2147483647, true},
        {"", 0, false},
        {" ", 0, false},
        {"+", 0, false},
        {"21 ", 0, false},
        {"2147483648", 0, false},
        {"abc", 0, false},
        {"0x15", 0, false},
    };
    for (const auto& c : cases) {
        if (c.accepted) {
            EXPECT_EQ(ParseIntegerText(c.text), c.value) << "'" << c.text << "'";
            continue;
        }
        try {
            ParseIntegerText(c.text);
            ADD_FAILURE() << "'" << c.text << "' accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("'") + c.text + "' is not a valid integer value");
        }
    }
}

TEST(FurtherKeys, UnknownValueStopsTheJobNamingProfileAndKey) {
    test::TempDir dir;
    const std::string store = dir / "ftpsettings.ini";
    const struct {
        std::string line;
        std::string error;
    } cases[] = {
        {"Transfer Mode=Passiv", "'Passiv' is not a valid Transfer Mode in profile P"},
        {"Security=SSL", "'SSL' is not a valid Security in profile P"},
        {"Certificate=AB:CD", "'AB:CD' is not a valid Certificate in profile P"},
    };
    for (const auto& c : cases) {
        // Port 1 of 127.0.0.1: a connection attempt would be refused, not stopped.
        test::WriteFile(store,
                        "[P]\nProfile Name=P\nServer=127.0.0.1\nPort=1\nUsername=u\n"
                        "Password=\n" +
                            c.line + "\n");
        int connected = 0;
        FtpClient client;
        client.SetEvents({[&connected] { ++connected; }, nullptr});
        const UploadResult result = UploadFiles(UploadTransports(client), store, "P", "", {});
        EXPECT_EQ(result.outcome, UploadOutcome::kStopped) << c.line;
        ASSERT_TRUE(result.report.has_value());
        EXPECT_EQ(result.report->text, c.error);
        EXPECT_EQ(connected, 0);
    }
}

// A profile resolves into what the client connects with: the port as a number, the password
// unscrambled, the further keys as typed options (a pinned certificate only with TLS).
TEST(ResolveProfile, GivesTheTypedConnection) {
    test::TempDir dir;
    const std::string store = dir / "ftpsettings.ini";
    std::string scrambled = "pw \"x\"";
    ScramblePassword(scrambled);
    std::string pin;
    for (int i = 0; i < 32; ++i) pin += i == 0 ? "ab" : ":ab";
    std::string upper = pin;
    for (char& c : upper) c = c == 'a' ? 'A' : c == 'b' ? 'B' : c;
    test::WriteFile(store,
                    "[Plain]\nProfile Name=Plain\nServer=example.org\nPort= 2121\n"
                    "Username=anna\nPassword=" +
                        scrambled + "\nCertificate=" + pin +
                        "\n\n[Tls]\nProfile Name=Tls\nServer=::1\nPort=990\n"
                        "Username=bob\nPassword=\nTransfer Mode=passive\n"
                        "Security=explicit tls\nCertificate=" +
                        pin + "\n");
    const struct {
        std::string name;
        std::string host;
        int port;
        std::string user;
        std::string secret;
        TransferMode mode;
        FtpSecurity security;
        std::string pinned;
    } cases[] = {
        {"Plain", "example.org", 2121, "anna", "pw \"x\"", TransferMode::kActive,
         FtpSecurity::kPlain, ""},
        {"Tls", "::1", 990, "bob", "", TransferMode::kPassive, FtpSecurity::kExplicitTls, upper},
        {"", "", 21, "", "", TransferMode::kActive, FtpSecurity::kPlain, ""},
    };
    for (const auto& c : cases) {
        const UploadTarget target = ResolveProfile(store, c.name, nullptr);
        EXPECT_EQ(target.protocol, UploadProtocol::kFtp) << c.name;
        EXPECT_EQ(target.host, c.host) << c.name;
        EXPECT_EQ(target.port, c.port) << c.name;
        EXPECT_EQ(target.user, c.user) << c.name;
        EXPECT_EQ(target.secret.view(), c.secret) << c.name;
        EXPECT_EQ(target.ftp.mode, c.mode) << c.name;
        EXPECT_EQ(target.ftp.security, c.security) << c.name;
        EXPECT_EQ(target.ftp.pinned_certificate, c.pinned) << c.name;
    }
}

// Everything is read and checked before a connection is tried, in a fixed order: with every
// fault present the first one is reported, and mending them one by one shows the next.
TEST(UploadChecks, ReportTheFirstFaultInOrderBeforeConnecting) {
    test::TempDir dir;
    const std::string store = dir / "ftpsettings.ini";
    std::string bad_password = std::string("p\rq");
    ScramblePassword(bad_password);
    const struct {
        std::string key;  // of the profile; empty for the remote folder
        std::string bad;
        std::string good;
        std::string error;
    } faults[] = {
        {"Port", "abc", "1", "'abc' is not a valid integer value"},
        {"Transfer Mode", "Passiv", "Passive",
         "'Passiv' is not a valid Transfer Mode in profile P"},
        {"Username", "a\rb", "anna", "Invalid character in user name"},
        {"Password Store", "Vault", "", "'Vault' is not a valid Password Store in profile P"},
        {"Password", bad_password, "", "Invalid character in password"},
        {"", "dir\r\nDELE x", "", "Invalid character in folder"},
    };
    const std::size_t count = std::size(faults);
    for (std::size_t mended = 0; mended <= count; ++mended) {
        std::string text = "[P]\nProfile Name=P\nServer=127.0.0.1\n";
        std::string folder;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& value = i < mended ? faults[i].good : faults[i].bad;
            if (faults[i].key.empty()) {
                folder = value;
            } else {
                text += faults[i].key + "=" + value + "\n";
            }
        }
        test::WriteFile(store, text);
        int connected = 0;
        FtpClient client;
        client.SetEvents({[&connected] { ++connected; }, nullptr});
        // Port 1 of 127.0.0.1: once every check passes, the attempt is refused.
        const UploadResult result = UploadFiles(UploadTransports(client), store, "P", folder, {});
        ASSERT_TRUE(result.report.has_value());
        if (mended < count) {
            EXPECT_EQ(result.outcome, UploadOutcome::kStopped) << mended;
            EXPECT_EQ(result.report->text, faults[mended].error) << mended;
        } else {
            EXPECT_EQ(result.outcome, UploadOutcome::kConnectFailed);
        }
        EXPECT_EQ(connected, 0) << mended;
    }
}

// The command an unknown host key's message gives can be pasted into a shell as it stands.
TEST(HostKeyRefusedText, NamesTheProfileAsAShellTakesIt) {
    const SshHostKeyError unknown(HostKeyProblem::kUnknown, "SHA256:k", "ssh-ed25519");
    const std::string plain = HostKeyRefusedText("h", "Backup", unknown);
    EXPECT_NE(plain.find("profiles edit Backup --host-key SHA256:k."), std::string::npos) << plain;
    const std::string spaced = HostKeyRefusedText("h", "Anna's server", unknown);
    EXPECT_NE(spaced.find("profiles edit 'Anna'\\''s server' --host-key"), std::string::npos)
        << spaced;
}

}  // namespace
}  // namespace varnock
