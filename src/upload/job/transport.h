#pragma once
// What the upload job drives: one connection to a server at a time, kept from job to job.
//
// Failures are raised with the message the user is shown: FtpCancelled when the caller's stop
// descriptor ended a wait, FtpCertificateError when the server's certificate was refused, any
// other std::exception otherwise.

#include <string>

#include "base/job_progress.h"
#include "upload/ftp/ftp_error.h"
#include "upload/job/upload_target.h"

namespace varnock {

class UploadTransport {
  public:
    virtual ~UploadTransport() = default;

    // While set, Store tells it the bytes of the file sent so far (nullptr: none).
    virtual void SetProgress(JobProgress* progress) = 0;
    // Connects to the target and logs in. While a connection is open it raises and leaves
    // that connection as it is; a failed login closes the connection first.
    virtual void Connect(const UploadTarget& target) = 0;
    // Changes to folder on the server; a refusal leaves the connection open.
    virtual void ChangeDir(const std::string& folder) = 0;
    // Stores the local file under remote_name, replacing a remote file of that name; returns
    // once the server has it. A failure leaves the connection open.
    virtual void Store(const std::string& local_path, const std::string& remote_name) = 0;
    // Closes the connection; harmless when there is none.
    virtual void Disconnect() noexcept = 0;
    // Ends a transfer under way and closes the connection, every error ignored.
    virtual void Cancel() noexcept = 0;

  protected:
    UploadTransport() = default;
    UploadTransport(const UploadTransport&) = default;
    UploadTransport& operator=(const UploadTransport&) = default;
};

}  // namespace varnock
