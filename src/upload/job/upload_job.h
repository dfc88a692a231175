#pragma once
// The Upload page's job: log in with a stored profile, change to the remote folder (none when
// it is empty: the files go to the folder the server logs in to) and store every listed file
// there under its bare name, in list order.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/job_progress.h"
#include "base/job_report.h"
#include "base/path_parts.h"  // BareFileName: the remote name of a file

#include "upload/ftp/ftp_client.h"
#include "upload/profiles/keyring.h"

namespace varnock {

enum class UploadOutcome {
    kDone,                // every file stored, connection closed
    kConnectFailed,       // connection or login failed; nothing sent, connection closed
    kCertificateRefused,  // the server's TLS certificate was refused; nothing sent, closed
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

// Runs the job on `client`, which may still hold a connection that an earlier job left open:
// then the attempt to connect fails, that connection is closed and kConnectFailed comes back;
// the next run goes normally.
//
// Stops with kStopped before any connection for a profile port that is not a whole number
// ("'<port>' is not a valid integer value"), for a further key of the profile with an unknown
// value (see ConnectionOf), for a password the keyring does not give (see
// FillPasswordFromKeyring) and for a user name, password or folder holding CR, LF or NUL
// ("Invalid character in <what>"). While storing, the first error stops the job with kStopped
// and its message, the file named after it (StoreFailureText); the entries before it were
// stored and reported, and the connection stays open until client.Cancel() or the next run.
// When the client's stop descriptor ends a wait,
// the job cancels the connection (ABOR, TLS closed cleanly) and stops with kStopped and
// "Upload cancelled".
UploadResult UploadFiles(FtpClient& client, const std::string& store,
                         const std::string& profile_name, const std::string& remote_folder,
                         const std::vector<std::string>& files, const UploadHooks& hooks = {});

// The message of an error while storing a file, followed by a line that names the file and
// its remote name: "<error>\nStoring <local_path> as <remote_name> failed." ("Cannot open
// file <local_path>" stays as it is).
std::string StoreFailureText(const std::string& error, const std::string& local_path,
                             const std::string& remote_name);

// The "FTP Error" text for a refused certificate: the host, the reason and the fingerprint
// that the user may pin in the profile.
std::string CertificateRefusedText(const std::string& host, const std::string& reason,
                                   const std::string& fingerprint);

// The whole number in text, as the port of a profile is read; raises std::runtime_error
// "'<text>' is not a valid integer value" otherwise.
int ParseIntegerText(const std::string& text);

}  // namespace varnock
