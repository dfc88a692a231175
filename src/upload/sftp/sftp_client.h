#pragma once
// An SFTP client (protocol version 3, as OpenSSH's server speaks it) over an SSH link: logs
// in only after the server's host key checked out, and stores files under a temporary name
// beside the target, renamed over it once the server has every byte. Writes are pipelined,
// as OpenSSH's client does: many requests of 32 KiB in flight.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/job_progress.h"
#include "base/secret.h"
#include "base/unique_fd.h"
#include "upload/ftp/ftp_client.h"  // FtpEvents
#include "upload/ftp/ftp_error.h"
#include "upload/ftp/net_io.h"
#include "upload/sftp/known_hosts.h"  // HmacSha1
#include "upload/sftp/ssh_link.h"

namespace varnock {

struct SftpLogin {
    std::string host;
    int port = 22;
    std::string user;
    SecretBytes password;         // empty: none stored
    std::string identity_file;    // a private key file; empty: none
    std::string pinned_host_key;  // "SHA256:..."; empty: none
    // Asked for the identity file's passphrase when the key needs one; nullptr: never.
    std::function<SecretBytes(const std::string& identity_file)> ask_passphrase;
};

// Why a server's host key was refused.
enum class HostKeyProblem {
    kUnknown,         // in no known_hosts file and not pinned
    kChanged,         // a known_hosts line holds another key of its type for the server
    kRevoked,         // marked @revoked in a known_hosts file
    kPinnedMismatch,  // not the key the profile pins
};

// Raised before anything of the user's was sent.
class SshHostKeyError : public FtpError {
  public:
    SshHostKeyError(HostKeyProblem problem, std::string fingerprint, std::string where)
        : FtpError("The server's host key was refused"),
          problem_(problem),
          fingerprint_(std::move(fingerprint)),
          where_(std::move(where)) {}
    HostKeyProblem problem() const { return problem_; }
    const std::string& fingerprint() const { return fingerprint_; }  // "SHA256:..."
    // kChanged, kRevoked: "<file> line <n>"; kPinnedMismatch: the pinned fingerprint.
    const std::string& where() const { return where_; }

  private:
    HostKeyProblem problem_;
    std::string fingerprint_;
    std::string where_;
};

// The known_hosts files read, in order: the user's (~/.ssh/known_hosts), then the system's.
std::vector<std::string> KnownHostsFiles();

class SftpClient {
  public:
    // Write requests in flight while a file is sent, each one packet of the channel's.
    static constexpr int kWritesInFlight = 64;
    static constexpr std::size_t kWriteSize = 32700;

    SftpClient() = default;
    ~SftpClient() {
        events_ = {};  // nothing is told from here
        Disconnect();
    }
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // Told when a connection stands (after the login) and when it is closed.
    void SetEvents(FtpEvents events) { events_ = std::move(events); }
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    void SetStopFd(int stop_fd) { stop_fd_ = stop_fd; }
    void SetProgress(JobProgress* progress) { progress_ = progress; }
    // For the tests: other known_hosts files than KnownHostsFiles().
    void SetKnownHostsFiles(std::vector<std::string> files) { known_hosts_ = std::move(files); }

    // Connects, checks the host key (SshHostKeyError), logs in (FtpError "Permission denied
    // (<the methods offered>)" when no way in was accepted) and starts SFTP. While a
    // connection is open it raises "Already connected." and leaves that connection as it is.
    void Connect(const SftpLogin& login);
    // Files go to folder from now on (relative to the login folder); it must be a folder.
    void ChangeDir(const std::string& folder);
    // Stores the local file as remote_name in the folder, replacing a file of that name only
    // once the whole file is on the server.
    void Store(const std::string& local_path, const std::string& remote_name);
    // Closes the connection; harmless when there is none.
    void Disconnect() noexcept;
    void Cancel() noexcept { Disconnect(); }
    bool Connected() const { return link_ != nullptr; }

  private:
    struct Reply {
        std::uint8_t type = 0;
        std::string body;  // after the request id
    };

    WaitRules Rules() const { return {timeout_, stop_fd_}; }
    // texts: the known_hosts files' contents; host: the server's name as they hold it.
    void CheckHostKey(const SshHostKey& key, const std::vector<std::string>& texts,
                      const std::string& host, const HmacSha1& hmac, const SftpLogin& login);
    void LogIn(const SftpLogin& login);
    // One request: id assigned, queued for sending; returns the id.
    std::uint32_t Send(std::uint8_t type, const std::string& body);
    // Sends what is queued and reads what came, waiting when neither moved.
    void Pump();
    void Exchange();
    // The reply to request id (others that arrive meanwhile are kept).
    Reply Await(std::uint32_t id);
    // Await for a STATUS reply; raises with the server's message unless it is OK.
    void ExpectOk(std::uint32_t id, const std::string& what);
    void Failed(const std::string& what, const Reply& reply);
    void StartSession();
    void Rename(const std::string& from, const std::string& to);
    void Remove(const std::string& path) noexcept;
    // Writes the file through the handle and closes it; raises at the first failure.
    void SendFile(int fd, const std::string& path, const std::string& handle, std::uint64_t size);
    void Drop() noexcept;
    void OpenFolder(const std::string& folder);
    void StoreFile(const std::string& local_path, const std::string& remote_name);
    // Runs f; a connection that broke under it is closed before the error goes on.
    template <typename F>
    void DropWhenBroken(F&& f) {
        try {
            f();
        } catch (...) {
            if (broken_) Drop();
            throw;
        }
    }

    std::chrono::milliseconds timeout_{std::chrono::seconds(60)};
    int stop_fd_ = -1;
    JobProgress* progress_ = nullptr;
    FtpEvents events_;
    bool announced_ = false;  // on_connected was told, on_disconnected not yet
    std::vector<std::string> known_hosts_ = KnownHostsFiles();

    UniqueFd socket_;
    std::unique_ptr<SshLink> link_;
    std::deque<std::string> out_;  // packets to send, in order
    std::size_t out_sent_ = 0;     // of the first
    std::string in_;
    std::uint32_t next_id_ = 1;
    std::map<std::uint32_t, Reply> replies_;
    std::set<std::uint32_t> discard_;      // requests whose replies nobody waits for
    std::set<std::uint32_t> outstanding_;  // requests sent and not yet answered
    bool awaiting_version_ = false;
    bool posix_rename_ = false;
    bool broken_ = false;  // the last exchange failed: the connection is dropped next
    std::string folder_;   // with its "/" at the end; empty: the login folder
};

}  // namespace varnock
