// The upload job against vsftpd, Debian's most common FTP server, on 127.0.0.1.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/vsftpd.h"
#include "upload/ftp_client.h"
#include "upload/profile_store.h"
#include "upload/upload_job.h"

namespace varnock {
namespace {

using test::ReadExistingFile;
using test::TempDir;
using test::Vsftpd;
using test::WriteFile;

class UploadVsftpdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<Vsftpd>(root_.path());
        // GTEST_SKIP() in SetUp skips the test body as well, and it comes before AddProfile, so no
        // store is written when the server could not start.
        if (!server_->ok()) GTEST_SKIP() << "no vsftpd: " << server_->why();
        // Profile "V" points at the server's own port and credentials, so each UploadFiles call
        // below reaches this server through the store alone.
        AddProfile(store_, {"V", "V", "127.0.0.1", std::to_string(server_->port()), server_->user(),
                            server_->password()});
    }

    // Members are destroyed in reverse order, so server_ stops before root_ removes the folder it
    // serves. store_ is built from local_, which must be declared ahead of it.
    TempDir root_{"varnock-vsftpd-root"};
    TempDir local_;
    std::string store_ = local_ / "ftpsettings.ini";
    std::unique_ptr<Vsftpd> server_;
};

TEST_F(UploadVsftpdTest, EmptyFolderSendsNoCwdAndNamedFoldersKeepTheirExchange) {
    ASSERT_EQ(mkdir((root_ / "sub").c_str(), 0777), 0);
    // mkdir's mode is masked by the umask, so the mode is set again here.
    ASSERT_EQ(chmod((root_ / "sub").c_str(), 0777), 0);  // writable by the server's user
    std::string bytes(70000, '\0');
    // Same pattern as PatternBytes: a block sent twice or dropped changes the bytes.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    WriteFile(local_ / "data.bin", bytes);

    FtpClient client;
    // The server's own folder: vsftpd answers an empty CWD with 550.
    UploadResult r = UploadFiles(client, store_, "V", "", {local_ / "data.bin"});
    EXPECT_EQ(r.outcome, UploadOutcome::kDone) << (r.report ? r.report->text : "");
    EXPECT_EQ(ReadExistingFile(root_ / "data.bin"), bytes);
    EXPECT_NE(server_->Commands().find("STOR data.bin\n"), std::string::npos);
    // Checked before any upload that names a folder could put a CWD in the server's log.
    EXPECT_EQ(server_->Commands().find("CWD"), std::string::npos) << server_->Commands();

    // The same client is used for all three jobs in turn.
    r = UploadFiles(client, store_, "V", "sub", {local_ / "data.bin"});
    EXPECT_EQ(r.outcome, UploadOutcome::kDone) << (r.report ? r.report->text : "");
    EXPECT_EQ(ReadExistingFile(root_ / "sub/data.bin"), bytes);
    EXPECT_NE(server_->Commands().find("CWD sub\n"), std::string::npos) << server_->Commands();

    r = UploadFiles(client, store_, "V", "nosuch", {local_ / "data.bin"});
    EXPECT_EQ(r.outcome, UploadOutcome::kFolderFailed);
    EXPECT_EQ(r.report->text,
              "There was an error opening the remote directory. Files not uploaded this time.");
    // A folder the server rejects is not created by the job.
    EXPECT_FALSE(test::Exists(root_ / "nosuch"));
}

}  // namespace
}  // namespace varnock
