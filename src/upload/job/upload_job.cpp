/*
 * Runs an upload job and builds the texts the user is shown when it fails. The job resolves the
 * profile, picks the transport for its protocol, connects, changes folder, then stores each file
 * and disconnects. Each stage turns its exceptions into an UploadResult with its own outcome. An
 * FtpCancelled from any stage goes through the transport's Cancel. Progress reporting is attached
 * to the transport for the whole run and detached on every return.
 */
#include "upload/job/upload_job.h"

#include <stdexcept>

namespace varnock {

// The reason and fingerprint come from the FtpCertificateError that UploadFiles catches around
// Connect.
std::string CertificateRefusedText(const std::string& host, const std::string& reason,
                                   const std::string& fingerprint) {
    return "The certificate of " + host + " was refused (" + reason +
           "). Its SHA-256 fingerprint is " + fingerprint + ". Files not uploaded this time.";
}

std::string StoreFailureText(const std::string& error, const std::string& local_path,
                             const std::string& remote_name) {
    // The text of a file that cannot be opened names it already.
    if (error == "Cannot open file " + local_path) return error;
    // Example: error "550 Permission denied", path /tmp/a.txt and remote a.txt give "550
    // Permission denied\nStoring /tmp/a.txt as a.txt failed."
    return error + "\nStoring " + local_path + " as " + remote_name + " failed.";
}

namespace {

// A profile name as a shell takes it back: in single quotes unless it is one plain word.
std::string ShellWord(const std::string& name) {
    // Plain only when non-empty and every character is in the set. An empty name therefore comes
    // back as '', and "my profile" comes back as 'my profile'.
    const bool plain = !name.empty() && name.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789._-+:@/") == std::string::npos;
    if (plain) return name;
    std::string quoted = "'";
    // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (const char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

// Only an unknown key gets a ready command line. Its profile name is shell-quoted so the line can
// be pasted as it stands.
std::string HostKeyRefusedText(const std::string& host, const std::string& profile,
                               const SshHostKeyError& error) {
    const std::string& key = error.fingerprint();
    std::string text;
    switch (error.problem()) {
        case HostKeyProblem::kUnknown:
            text = "The host key of " + host + " is not known (" + key +
                   "). If it is the server's key, pin it in the profile: varnock-cli profiles "
                   "edit " +
                   ShellWord(profile) + " --host-key " + key + ".";
            break;
        case HostKeyProblem::kChanged:
            text = "WARNING: the host key of " + host + " has changed! It does not match " +
                   error.where() + ": someone may be listening in. Its fingerprint is now " + key +
                   ".";
            break;
        case HostKeyProblem::kRevoked:
            text = "The host key of " + host + " is revoked (" + error.where() + ").";
            break;
        case HostKeyProblem::kPinnedMismatch:
            text = "WARNING: the host key of " + host + " is not the one the profile pins (" +
                   error.where() + ")! Its fingerprint is " + key + ".";
            break;
    }
    return text + " Files not uploaded this time.";
}

// FTP is always available, but SFTP only when its transport was supplied. Otherwise the
// logic_error raised below becomes a stopped result in UploadFiles.
UploadTransport& UploadTransports::For(const UploadTarget& target) {
    switch (target.protocol) {
        case UploadProtocol::kFtp:
            return ftp_;
        case UploadProtocol::kSftp:
            if (sftp_) return *sftp_;
            break;
    }
    throw std::logic_error("No transport for the profile's protocol");
}

UploadResult UploadFiles(UploadTransports transports, const std::string& store,
                         const std::string& profile_name, const std::string& remote_folder,
                         const std::vector<std::string>& files, const UploadHooks& hooks) {
    // Unlike ftp_error, this calls no hook and reports an error rather than a warning.
    auto stopped = [](const std::exception& e) {
        UploadResult result;
        result.outcome = UploadOutcome::kStopped;
        result.report = JobReport::Error(e.what());
        return result;
    };
    // The warning is passed to on_ftp_error before the result is returned.
    auto ftp_error = [&hooks](UploadOutcome outcome, std::string text) {
        UploadResult result;
        result.outcome = outcome;
        result.report = JobReport{ReportKind::kWarning, kFtpErrorCaption, std::move(text)};
        if (hooks.on_ftp_error) hooks.on_ftp_error(*result.report);
        return result;
    };

    UploadTarget target;
    // FtpError derives from runtime_error, so a CR, LF or NUL in the folder stops the job here,
    // before any connection is made.
    try {
        target = ResolveProfile(store, profile_name, hooks.keyring);
        CheckFtpArgument(remote_folder, "folder");
    } catch (const std::runtime_error& e) {
        return stopped(e);
    }
    UploadTransport* chosen = nullptr;
    try {
        chosen = &transports.For(target);
    } catch (const std::logic_error& e) {
        return stopped(e);
    }
    UploadTransport& transport = *chosen;

    // Cancel ends any transfer under way and closes the connection before the result is marked
    // cancelled.
    auto cancelled = [&transport, &stopped](const FtpCancelled& e) {
        transport.Cancel();
        UploadResult result = stopped(e);
        result.cancelled = true;
        return result;
    };

    // The file's bytes too, for a bar that moves during a large one.
    transport.SetProgress(hooks.progress);
    // Its destructor runs on every return below, so the transport never keeps the caller's
    // progress object after this function.
    struct Unset {
        UploadTransport& transport;
        ~Unset() { transport.SetProgress(nullptr); }
    } unset{transport};

    // Specific errors are caught before std::exception, which would otherwise take them.
    try {
        transport.Connect(target);
    } catch (const FtpCancelled& e) {
        return cancelled(e);
    } catch (const FtpCertificateError& e) {
        // This is harmless when the failed login already closed the connection.
        transport.Disconnect();
        return ftp_error(UploadOutcome::kCertificateRefused,
                         CertificateRefusedText(target.host, e.reason(), e.fingerprint()));
    } catch (const SshHostKeyError& e) {
        transport.Disconnect();
        return ftp_error(UploadOutcome::kHostKeyRefused,
                         HostKeyRefusedText(target.host, profile_name, e));
    } catch (const std::exception& e) {
        transport.Disconnect();
        UploadResult result = ftp_error(
            UploadOutcome::kConnectFailed,
            "There was an error connecting to " + target.host + ". Files not uploaded this time.");
        // The report keeps a general text, while reason keeps the underlying message.
        result.reason = e.what();
        return result;
    }

    try {
        // An empty folder is the one the server logs in to; vsftpd answers "CWD " with 550.
        if (!remote_folder.empty()) transport.ChangeDir(remote_folder);
    } catch (const FtpCancelled& e) {
        return cancelled(e);
    } catch (const std::exception& e) {
        UploadResult result = ftp_error(
            UploadOutcome::kFolderFailed,
            "There was an error opening the remote directory. Files not uploaded this time.");
        result.reason = e.what();
        // A refused folder leaves the connection open, so it is closed here.
        transport.Disconnect();
        return result;
    }

    try {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (hooks.progress != nullptr) {
                // Checked between files. No transfer is under way, so Disconnect is used instead
                // of Cancel, and the result carries no report.
                if (hooks.progress->Cancelled()) {
                    transport.Disconnect();
                    UploadResult result;
                    result.cancelled = true;
                    return result;
                }
                hooks.progress->OnFile(i, files.size(), files[i]);
            }
            // Only the file name is kept, so files from different local folders land in the one
            // remote folder.
            const std::string remote = BareFileName(files[i]);
            try {
                transport.Store(files[i], remote);
            } catch (const FtpCancelled&) {
                throw;
            } catch (const std::runtime_error& e) {
                throw std::runtime_error(StoreFailureText(e.what(), files[i], remote));
            }
            if (hooks.on_stored) hooks.on_stored(i);
            if (hooks.progress != nullptr) hooks.progress->OnDone(i + 1, files.size());
        }
    } catch (const FtpCancelled& e) {
        return cancelled(e);
    } catch (const std::runtime_error& e) {
        return stopped(e);  // the connection stays open, as the window's job left it
    }
    // Reached after every file is stored. With no files, the job only connects, changes folder and
    // disconnects.
    transport.Disconnect();
    return {};
}

}  // namespace varnock
