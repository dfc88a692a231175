#include "upload/job/upload_job.h"

#include <climits>
#include <stdexcept>

#include "base/secret.h"
#include "upload/profiles/profile_store.h"

namespace varnock {

int ParseIntegerText(const std::string& text) {
    auto invalid = [&text]() {
        return std::runtime_error("'" + text + "' is not a valid integer value");
    };
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) throw invalid();
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') throw invalid();
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) throw invalid();
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) throw invalid();
    return static_cast<int>(value);
}

std::string CertificateRefusedText(const std::string& host, const std::string& reason,
                                   const std::string& fingerprint) {
    return "The certificate of " + host + " was refused (" + reason +
           "). Its SHA-256 fingerprint is " + fingerprint + ". Files not uploaded this time.";
}

std::string StoreFailureText(const std::string& error, const std::string& local_path,
                             const std::string& remote_name) {
    // The text of a file that cannot be opened names it already.
    if (error == "Cannot open file " + local_path) return error;
    return error + "\nStoring " + local_path + " as " + remote_name + " failed.";
}

UploadResult UploadFiles(FtpClient& client, const std::string& store,
                         const std::string& profile_name, const std::string& remote_folder,
                         const std::vector<std::string>& files, const UploadHooks& hooks) {
    auto stopped = [](const std::exception& e) {
        UploadResult result;
        result.outcome = UploadOutcome::kStopped;
        result.report = JobReport::Error(e.what());
        return result;
    };
    auto ftp_error = [&hooks](UploadOutcome outcome, std::string text) {
        UploadResult result;
        result.outcome = outcome;
        result.report = JobReport{ReportKind::kWarning, kFtpErrorCaption, std::move(text)};
        if (hooks.on_ftp_error) hooks.on_ftp_error(*result.report);
        return result;
    };

    FtpProfile profile;
    const WipeOnExit wipe(profile.Password);
    int port = 0;
    FtpOptions options;
    try {
        profile = ReadProfile(store, profile_name, "21");
        port = ParseIntegerText(profile.Port);
        const ProfileConnection connection = ConnectionOf(profile);
        options.mode = connection.passive ? TransferMode::kPassive : TransferMode::kActive;
        options.security = connection.tls ? FtpSecurity::kExplicitTls : FtpSecurity::kPlain;
        options.pinned_certificate = connection.certificate;
        CheckFtpArgument(profile.Username, "user name");
        FillPasswordFromKeyring(store, profile, hooks.keyring);
        CheckFtpArgument(profile.Password, "password");
        CheckFtpArgument(remote_folder, "folder");
    } catch (const std::runtime_error& e) {
        return stopped(e);
    }

    auto cancelled = [&client, &stopped](const FtpCancelled& e) {
        client.Cancel();
        UploadResult result = stopped(e);
        result.cancelled = true;
        return result;
    };

    // The file's bytes too, for a bar that moves during a large one.
    client.SetProgress(hooks.progress);
    struct Unset {
        FtpClient& client;
        ~Unset() { client.SetProgress(nullptr); }
    } unset{client};

    try {
        client.Connect(profile.Server, port, profile.Username, profile.Password, options);
    } catch (const FtpCancelled& e) {
        return cancelled(e);
    } catch (const FtpCertificateError& e) {
        client.Disconnect();
        return ftp_error(UploadOutcome::kCertificateRefused,
                         CertificateRefusedText(profile.Server, e.reason(), e.fingerprint()));
    } catch (const std::exception& e) {
        client.Disconnect();
        UploadResult result = ftp_error(UploadOutcome::kConnectFailed,
                                        "There was an error connecting to " + profile.Server +
                                            ". Files not uploaded this time.");
        result.reason = e.what();
        return result;
    }

    try {
        // An empty folder is the one the server logs in to; vsftpd answers "CWD " with 550.
        if (!remote_folder.empty()) client.ChangeDir(remote_folder);
    } catch (const FtpCancelled& e) {
        return cancelled(e);
    } catch (const std::exception& e) {
        UploadResult result = ftp_error(
            UploadOutcome::kFolderFailed,
            "There was an error opening the remote directory. Files not uploaded this time.");
        result.reason = e.what();
        client.Disconnect();
        return result;
    }

    try {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (hooks.progress != nullptr) {
                if (hooks.progress->Cancelled()) {
                    client.Disconnect();
                    UploadResult result;
                    result.cancelled = true;
                    return result;
                }
                hooks.progress->OnFile(i, files.size(), files[i]);
            }
            const std::string remote = BareFileName(files[i]);
            try {
                client.Store(files[i], remote);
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
    client.Disconnect();
    return {};
}

}  // namespace varnock
