#pragma once
// The Upload page's job: log in with a stored profile, change to the remote folder (none when
// it is empty: the files go to the folder the server logs in to) and store every listed file
// there under its bare name, in list order.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/job_progress.h"
#include "base/job_report.h"
#include "base/path_parts.h"  // BareFileName: the remote name of a file

#include "upload/ftp/ftp_client.h"
#include "upload/job/ftp_transport.h"
#include "upload/job/sftp_transport.h"
#include "upload/job/transport.h"
#include "upload/job/upload_target.h"  // ResolveProfile, ParseIntegerText
#include "upload/profiles/keyring.h"

namespace varnock {

enum class UploadOutcome {
    kDone,                // every file stored, connection closed
    kConnectFailed,       // connection or login failed; nothing sent, connection closed
    kCertificateRefused,  // the server's TLS certificate was refused; nothing sent, closed
    kHostKeyRefused,      // the SSH server's host key was refused; nothing sent, closed
    kFolderFailed,        // the remote folder was refused; nothing sent, connection closed
    kStopped,             // an error before connecting, or while storing (see UploadFiles)
};

inline constexpr const char* kFtpErrorCaption = "FTP Error";

// For the two FTP failures the report is a warning "FTP Error" box; for kStopped it is an
// error with the message to show.
struct UploadResult : JobOutcome {
    UploadOutcome outcome = UploadOutcome::kDone;
    // For kConnectFailed and kFolderFailed: the server's reply or the system's words, which the
    // box leaves out and the tool prints (e.g. "530 Login incorrect.").
    std::string reason;
};

struct UploadHooks {
    // Entry `index` of the list is on the server.
    std::function<void(std::size_t index)> on_stored;
    // Called with the "FTP Error" report at the moment the window shows its box: after the
    // connection is closed for a login failure, before it is closed for a folder failure.
    // The result carries the same report.
    std::function<void(const JobReport& report)> on_ftp_error;
    // Follows each file; a cancel stops the job before the next file and closes the
    // connection (cancelled, no report).
    JobProgress* progress = nullptr;
    // Holds the password of a profile kept there; without one such a profile stops the job.
    Keyring* keyring = nullptr;
};

// The transports a caller keeps from job to job, one per protocol: a connection that a failed
// store left open stays in its transport until the next job or a cancel.
class UploadTransports {
  public:
    explicit UploadTransports(FtpClient& ftp) : ftp_(ftp) {}
    UploadTransports(FtpClient& ftp, SftpClient& sftp, SftpTransport::AskPassphrase ask = nullptr)
        : ftp_(ftp), sftp_(std::in_place, sftp, std::move(ask)) {}

    // The transport of the target's protocol.
    UploadTransport& For(const UploadTarget& target);

  private:
    FtpTransport ftp_;
    std::optional<SftpTransport> sftp_;
};

// Resolves the profile (ResolveProfile) and checks the folder for CR, LF and NUL ("Invalid
// character in folder"); an error there stops the job with kStopped before any connection.
// A connection an earlier job left open fails the connect, is closed, and kConnectFailed
// comes back. While storing, the first error stops the job with kStopped and
// StoreFailureText, the files before it stored and the connection left open. The stop
// descriptor ending a wait cancels the connection: kStopped with "Upload cancelled".
UploadResult UploadFiles(UploadTransports transports, const std::string& store,
                         const std::string& profile_name, const std::string& remote_folder,
                         const std::vector<std::string>& files, const UploadHooks& hooks = {});

// The message of an error while storing a file, followed by a line that names the file and
// its remote name: "<error>\nStoring <local_path> as <remote_name> failed." ("Cannot open
// file <local_path>" stays as it is).
std::string StoreFailureText(const std::string& error, const std::string& local_path,
                             const std::string& remote_name);

// The "FTP Error" text for a refused SSH host key: what was wrong, the fingerprint, and for an
// unknown key how to pin it in the profile.
std::string HostKeyRefusedText(const std::string& host, const std::string& profile,
                               const SshHostKeyError& error);

// The "FTP Error" text for a refused certificate: the host, the reason and the fingerprint
// that the user may pin in the profile.
std::string CertificateRefusedText(const std::string& host, const std::string& reason,
                                   const std::string& fingerprint);

}  // namespace varnock
