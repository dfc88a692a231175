#pragma once
// The SFTP transport of the upload job.

#include <functional>
#include <string>

#include "upload/job/transport.h"
#include "upload/sftp/sftp_client.h"

namespace varnock {

// SFTP over a client the caller keeps, with its stop descriptor and time limit.
class SftpTransport final : public UploadTransport {
  public:
    using AskPassphrase = std::function<SecretBytes(const std::string& identity_file)>;

    explicit SftpTransport(SftpClient& client, AskPassphrase ask = nullptr)
        : client_(client), ask_(std::move(ask)) {}

    void SetProgress(JobProgress* progress) override { client_.SetProgress(progress); }
    void Connect(const UploadTarget& target) override;
    void ChangeDir(const std::string& folder) override { client_.ChangeDir(folder); }
    void Store(const std::string& local_path, const std::string& remote_name) override {
        client_.Store(local_path, remote_name);
    }
    void Disconnect() noexcept override { client_.Disconnect(); }
    void Cancel() noexcept override { client_.Cancel(); }

  private:
    SftpClient& client_;
    AskPassphrase ask_;
};

}  // namespace varnock
