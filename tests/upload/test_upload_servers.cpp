// The upload job against real servers of two families, vsftpd (Debian's most common FTP server)
// and ProFTPD, on 127.0.0.1 and ::1: the classic exchange, passive mode, and explicit TLS under
// both servers' default rule that every data connection resumes the control connection's TLS
// session. Then what only one family shows, and names with byte 0xFF on all three families.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ftp_servers.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "upload/ftp/ftp_client.h"
#include "upload/job/upload_job.h"
#include "upload/profiles/profile_store.h"
#include "upload/upload_test_util.h"

namespace varnock {
namespace {

using test::Outcome;
using test::PatternBytes;
using test::ReadExistingFile;
using test::RealServerOptions;
using test::ServerFamily;
using test::TempDir;
using test::TestCertificates;
using test::TrustOnly;
using test::WriteFile;

class UploadServerTest : public ::testing::TestWithParam<ServerFamily> {
  protected:
    // A server of its own for each test; false (and the test skipped) when there is none.
    bool Start(const RealServerOptions& options = {}) {
        server_ = test::StartServer(GetParam(), root_.path(), options);
        return server_->ok();
    }
    std::string Why() const {
        return std::string("no ") + test::FamilyName(GetParam()) + ": " + server_->why();
    }
    void AddServerProfile(const std::string& name, const std::string& host,
                          std::optional<std::string> mode, std::optional<std::string> security,
                          std::optional<std::string> certificate = std::nullopt) {
        AddProfile(store_, {name, name, host, std::to_string(server_->port()), server_->user(),
                            server_->password(), mode, security, certificate});
    }
    static RealServerOptions Tls(const TestCertificates& certificates, bool ipv6 = false) {
        return {ipv6, certificates.Certificate(), certificates.Key(), certificates.Pem()};
    }

    TempDir root_{"varnock-ftp-root"};
    TempDir local_;
    std::string store_ = local_ / "ftpsettings.ini";
    std::unique_ptr<test::RealFtpServer> server_;
};

class AllFamiliesTest : public ::testing::TestWithParam<ServerFamily> {};

std::string FamilyTestName(const ::testing::TestParamInfo<ServerFamily>& info) {
    return test::FamilyName(info.param);
}

TEST_P(UploadServerTest, EmptyFolderSendsNoCwdAndNamedFoldersKeepTheirExchange) {
    if (!Start()) GTEST_SKIP() << Why();
    AddServerProfile("V", "127.0.0.1", std::nullopt, std::nullopt);
    ASSERT_EQ(mkdir((root_ / "sub").c_str(), 0777), 0);
    ASSERT_EQ(chmod((root_ / "sub").c_str(), 0777), 0);  // writable by the server's user
    const std::string bytes = PatternBytes(70000);
    WriteFile(local_ / "data.bin", bytes);

    FtpClient client;
    // The server's own folder: vsftpd answers an empty CWD with 550.
    UploadResult r = UploadFiles(UploadTransports(client), store_, "V", "", {local_ / "data.bin"});
    EXPECT_EQ(Outcome(r), "done");
    EXPECT_EQ(ReadExistingFile(root_ / "data.bin"), bytes);
    EXPECT_NE(server_->Commands().find("STOR data.bin\n"), std::string::npos);
    EXPECT_EQ(server_->Commands().find("CWD"), std::string::npos) << server_->Commands();

    r = UploadFiles(UploadTransports(client), store_, "V", "sub", {local_ / "data.bin"});
    EXPECT_EQ(Outcome(r), "done");
    EXPECT_EQ(ReadExistingFile(root_ / "sub/data.bin"), bytes);
    EXPECT_NE(server_->Commands().find("CWD sub\n"), std::string::npos) << server_->Commands();

    r = UploadFiles(UploadTransports(client), store_, "V", "nosuch", {local_ / "data.bin"});
    EXPECT_EQ(r.outcome, UploadOutcome::kFolderFailed);
    EXPECT_EQ(r.report->text,
              "There was an error opening the remote directory. Files not uploaded this time.");
    EXPECT_FALSE(test::Exists(root_ / "nosuch"));
}

// Every mode on both address families: the files arrive whole, and the server's log shows
// the commands of the mode. vsftpd refuses a data connection that does not resume the TLS
// session, so two files over TLS show that each data connection resumed it.
TEST_P(UploadServerTest, EveryModeOnBothFamilies) {
    const TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.why();
    const TrustOnly trust(certificates.Ca());
    struct Case {
        bool ipv6;
        const char* mode;
        const char* security;
        std::string commands;  // what the server logged, one a line
    };
    const std::vector<Case> cases = {
        {false, kModePassive, kSecurityPlain, "EPSV\nSTOR big.bin\nEPSV\nSTOR small.txt\n"},
        {true, kModeActive, kSecurityPlain, "EPRT |2|::1|"},
        {false, kModePassive, kSecurityTls,
         "AUTH TLS\nUSER *\nPASS <password>\nPBSZ 0\nPROT P\nTYPE I\nSYST\nEPSV\nSTOR big.bin\n"
         "EPSV\nSTOR small.txt\n"},
        {true, kModePassive, kSecurityTls, "PBSZ 0\nPROT P\nTYPE I\nSYST\nEPSV\nSTOR big.bin\n"},
        {false, kModeActive, kSecurityTls, "PROT P\nTYPE I\nSYST\nPORT 127,0,0,1,"},
        {true, kModeActive, kSecurityTls, "PROT P\nTYPE I\nSYST\nEPRT |2|::1|"},
    };
    const std::string big = PatternBytes(3 * 1024 * 1024 + 5);
    WriteFile(local_ / "big.bin", big);
    WriteFile(local_ / "small.txt", "small\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ipv6 ? "::1 " : "127.0.0.1 ") + c.mode + " " + c.security);
        RealServerOptions options;
        options.ipv6 = c.ipv6;
        if (std::string(c.security) == kSecurityTls) options = Tls(certificates, c.ipv6);
        if (!Start(options)) GTEST_SKIP() << Why();
        AddServerProfile("V", c.ipv6 ? "::1" : "127.0.0.1", c.mode, c.security);
        FtpClient client;
        const UploadResult r = UploadFiles(UploadTransports(client), store_, "V", "",
                                           {local_ / "big.bin", local_ / "small.txt"});
        EXPECT_EQ(Outcome(r), "done");
        EXPECT_TRUE(ReadExistingFile(root_ / "big.bin") == big);
        EXPECT_EQ(ReadExistingFile(root_ / "small.txt"), "small\r\n");
        std::string commands = server_->Commands();
        const auto user = commands.find("USER " + server_->user());
        if (user != std::string::npos) commands.replace(user + 5, server_->user().size(), "*");
        EXPECT_NE(commands.find(c.commands), std::string::npos) << commands;
        unlink((root_ / "big.bin").c_str());
        unlink((root_ / "small.txt").c_str());
        server_.reset();
    }
}

// Forty small files over TLS: each data connection resumes a session (vsftpd takes a TLS 1.3
// ticket once only, so each needs the newest ticket, which came on the data connection before
// it), and vsftpd's log counts one full handshake, the control connection's. ProFTPD logs no
// such count, but refuses a data connection that does not resume: all forty arrive.
TEST_P(UploadServerTest, EveryDataConnectionResumesTheSession) {
    const TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.why();
    if (!Start(Tls(certificates))) {
        GTEST_SKIP() << Why();
    }
    AddServerProfile("V", "127.0.0.1", kModePassive, kSecurityTls, certificates.Fingerprint());
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(local_ / ("f" + std::to_string(i)));
        WriteFile(files.back(), "file " + std::to_string(i));
    }
    FtpClient client;
    EXPECT_EQ(Outcome(UploadFiles(UploadTransports(client), store_, "V", "", files)), "done");
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(ReadExistingFile(root_ / ("f" + std::to_string(i))), "file " + std::to_string(i));
    }
    if (const auto handshakes = server_->TlsHandshakes()) {
        EXPECT_EQ(*handshakes, (std::pair<int, int>{40, 1}));
    }
}

// A certificate that no trusted authority signed, or that is not the pinned one, is refused
// with its reason and fingerprint, and nothing is sent after the handshake: the server saw
// AUTH TLS and nothing else. The pinned fingerprint is accepted without any authority.
TEST_P(UploadServerTest, CertificateIsCheckedOrPinned) {
    const TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.why();
    if (!Start(Tls(certificates))) {
        GTEST_SKIP() << Why();
    }
    const std::string fingerprint = certificates.Fingerprint();
    std::string wrong = fingerprint;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    AddServerProfile("Untrusted", "127.0.0.1", kModePassive, kSecurityTls);
    AddServerProfile("WrongPin", "127.0.0.1", kModePassive, kSecurityTls, wrong);
    AddServerProfile("Pinned", "127.0.0.1", kModePassive, kSecurityTls, fingerprint);
    WriteFile(local_ / "a.txt", "alpha");
    const std::string refused = "The certificate of 127.0.0.1 was refused (";
    const std::string rest =
        "). Its SHA-256 fingerprint is " + fingerprint + ". Files not uploaded this time.";

    struct Case {
        const char* profile;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"Untrusted", refused + "unable to get local issuer certificate" + rest},
        {"WrongPin", refused + "not the pinned certificate" + rest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        FtpClient client;
        const UploadResult r =
            UploadFiles(UploadTransports(client), store_, c.profile, "", {local_ / "a.txt"});
        EXPECT_EQ(r.outcome, UploadOutcome::kCertificateRefused);
        EXPECT_EQ(Outcome(r), c.outcome);
        EXPECT_FALSE(client.Connected());
    }
    // ProFTPD logs a command once it is done with it, which AUTH TLS never is here.
    EXPECT_EQ(server_->Commands(),
              GetParam() == ServerFamily::kProftpd ? "" : "AUTH TLS\nAUTH TLS\n");
    EXPECT_FALSE(test::Exists(root_ / "a.txt"));

    FtpClient client;
    EXPECT_EQ(
        Outcome(UploadFiles(UploadTransports(client), store_, "Pinned", "", {local_ / "a.txt"})),
        "done");
    EXPECT_EQ(ReadExistingFile(root_ / "a.txt"), "alpha");
}

// ProFTPD's DisplayConnect and DisplayLogin files go into the greeting and the login reply,
// each line after the first indented by one blank: lines that are short, empty, or begin with
// a reply code there do not end the reply, and the exchange stays in step.
TEST(UploadProftpdTest, LoginMessagesOfAnyLinesKeepTheExchangeInStep) {
    const TempDir root("varnock-ftp-root");
    const TempDir local;
    test::ProftpdOptions options;
    options.display_connect = "Welcome\n220 MB free\nOK\n\n220\n220-more\n";
    options.display_login = "Hello\nOK\n\n230 not yet\n331 nor this\n";
    const test::Proftpd server(root.path(), options);
    if (!server.ok()) GTEST_SKIP() << "no ProFTPD: " << server.why();
    const std::string store = local / "ftpsettings.ini";
    for (const char* mode : {kModeActive, kModePassive}) {
        SCOPED_TRACE(mode);
        AddProfile(store, {"P", "P", "127.0.0.1", std::to_string(server.port()), server.user(),
                           server.password(), mode});
        WriteFile(local / "a.txt", std::string("alpha ") + mode);
        WriteFile(local / "b.txt", "beta");
        FtpClient client;
        const UploadResult r = UploadFiles(UploadTransports(client), store, "P", "",
                                           {local / "a.txt", local / "b.txt"});
        EXPECT_EQ(Outcome(r), "done");
        EXPECT_EQ(ReadExistingFile(root / "a.txt"), std::string("alpha ") + mode);
        EXPECT_EQ(ReadExistingFile(root / "b.txt"), "beta");
    }
    const std::string commands = server.Commands();
    EXPECT_NE(commands.find("SYST\nPORT 127,0,0,1,"), std::string::npos) << commands;
    EXPECT_NE(commands.find("SYST\nEPSV\nSTOR a.txt\nEPSV\nSTOR b.txt\n"), std::string::npos)
        << commands;
}

// Byte 0xFF is Telnet's IAC, which the servers read as the start of a Telnet command: a name
// holding "\xFF\xF4" (interrupt process) or "\xFF\xFE" (DON'T) arrives as itself, read back
// under that name, and the files whose names the bytes would have made are left alone.
TEST_P(AllFamiliesTest, NamesWithByte0xFFAreSentDoubledAndTouchNoOtherFile) {
    const TempDir root("varnock-ftp-root");
    const TempDir local;
    const auto server = test::StartServer(GetParam(), root.path());
    if (!server->ok())
        GTEST_SKIP() << "no " << test::FamilyName(GetParam()) << ": " << server->why();
    // The server's user may replace them: only their names protect them.
    for (const char* name : {"report.txt", "ame.txt"}) {
        WriteFile(root / name, "keep");
        chmod((root / name).c_str(), 0666);
    }
    const std::vector<std::string> names = {"report\xFF\xF4.txt", "\xFF\xFEname.txt",
                                            "\xFF\xFF.bin"};
    std::vector<std::string> files;
    for (const std::string& name : names) {
        files.push_back(local / name);
        WriteFile(files.back(), "content of " + name);
    }
    const std::string store = local / "ftpsettings.ini";
    AddProfile(store, {"P", "P", "127.0.0.1", std::to_string(server->port()), server->user(),
                       server->password(), kModePassive});
    FtpClient client;
    EXPECT_EQ(Outcome(UploadFiles(UploadTransports(client), store, "P", "", files)), "done");
    EXPECT_EQ(ReadExistingFile(root / "report.txt"), "keep");
    EXPECT_EQ(ReadExistingFile(root / "ame.txt"), "keep");
    // Each 0xFF goes out doubled, as RFC 959 asks. Two families read no Telnet: vsftpd keeps
    // the doubled bytes in the name, and pyftpdlib decodes each command as UTF-8, storing
    // U+FFFD for each byte it cannot read. Either way each name is a file of its own.
    auto stored = [family = GetParam()](const std::string& name) {
        if (family == ServerFamily::kProftpd) return name;
        std::string out;
        for (const char c : name) {
            const bool iac = static_cast<unsigned char>(c) == 0xFF;
            if (family == ServerFamily::kVsftpd) {
                out.append(iac ? 2 : 1, c);
            } else if (static_cast<unsigned char>(c) < 0x80) {
                out += c;
            } else {
                for (int i = 0; i < (iac ? 2 : 1); ++i) out += "\xEF\xBF\xBD";
            }
        }
        return out;
    };
    for (const std::string& name : names) {
        EXPECT_EQ(test::ReadFile(root / stored(name)), "content of " + name);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, UploadServerTest,
                         ::testing::Values(ServerFamily::kVsftpd, ServerFamily::kProftpd),
                         FamilyTestName);

INSTANTIATE_TEST_SUITE_P(Families, AllFamiliesTest,
                         ::testing::Values(ServerFamily::kPyftpdlib, ServerFamily::kVsftpd,
                                           ServerFamily::kProftpd),
                         FamilyTestName);

}  // namespace
}  // namespace varnock
