#pragma once
// The FTP transport of the upload job.

#include <string>

#include "upload/ftp/ftp_client.h"
#include "upload/job/transport.h"

namespace varnock {

// FTP over a client the caller keeps, with its events, stop descriptor and time limit.
class FtpTransport final : public UploadTransport {
  public:
    explicit FtpTransport(FtpClient& client) : client_(client) {}

    void SetProgress(JobProgress* progress) override { client_.SetProgress(progress); }
    void Connect(const UploadTarget& target) override;
    void ChangeDir(const std::string& folder) override { client_.ChangeDir(folder); }
    void Store(const std::string& local_path, const std::string& remote_name) override {
        client_.Store(local_path, remote_name);
    }
    void Disconnect() noexcept override { client_.Disconnect(); }
    void Cancel() noexcept override { client_.Cancel(); }

  private:
    FtpClient& client_;
};

}  // namespace varnock
