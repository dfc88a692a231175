// The upload job over SFTP against a real OpenSSH sshd on 127.0.0.1 and ::1: every way in,
// the host key checks (nothing offered before a refusal, as sshd's log shows), and what a
// cancel, a dead or a stalled server leave behind: never a file under its real name.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sshd.h"
#include "support/temp_dir.h"
#include "upload/job/upload_job.h"
#include "upload/profiles/profile_store.h"
#include "upload/sftp/sftp_client.h"
#include "upload/upload_test_util.h"

namespace varnock {
namespace {

using test::Outcome;
using test::PatternBytes;
using test::ReadExistingFile;
using test::Sshd;
using test::SshdOptions;
using test::TempDir;
using test::WriteFile;

// Calls back at the first bytes of a file that moved, once.
class OnFirstBytes : public JobProgress {
  public:
    // Keeps the action until the first report of moved bytes; after it has run, the object does
    // nothing more.
    explicit OnFirstBytes(std::function<void()> act) : act_(std::move(act)) {}
    // Fires only when done > 0, so a report of zero bytes does not count; std::exchange empties
    // act_ before the old action runs, so even an OnBytes call made during the action finds
    // nothing left to run. The second argument, the total, is ignored.
    void OnBytes(std::uint64_t done, std::uint64_t) override {
        if (done > 0 && act_) std::exchange(act_, nullptr)();
    }

  private:
    // Empty once it has fired, or if constructed from an empty function.
    std::function<void()> act_;
};

// Each test starts its own sshd through Start, which a looping test calls again for each case. The
// fixture holds both an FtpClient and an SftpClient because UploadTransports takes both, while
// every profile added here sets kProtocolSftp.
class SftpUploadTest : public ::testing::Test {
  protected:
    // A server of its own; false (and the test skipped) when the machine cannot start one.
    bool Start(const SshdOptions& options = {}) {
        // Assigning the new server destroys the one a previous iteration started.
        server_ = std::make_unique<Sshd>(options);
        if (!server_->ok()) {
            // Only the machine's lack (no root, no sshd) skips; anything else is a fault.
            if (!server_->unavailable()) ADD_FAILURE() << server_->why();
            return false;
        }
        // Rewritten on every Start because the line belongs to this server, so the known hosts
        // always match the running sshd; tests that check host keys overwrite it afterwards.
        WriteFile(known_hosts_, server_->KnownHostsLine() + "\n");
        // The client consults only this file, never the user's own known_hosts.
        client_.SetKnownHostsFiles({known_hosts_});
        // Ten seconds is the ceiling for a normal exchange; the fault test lowers it to two so a
        // stalled server ends quickly.
        client_.SetTimeout(std::chrono::seconds(10));
        return true;
    }
    std::string Why() const { return "no sshd: " + server_->why(); }

    // An SFTP profile "S" for the server's user; the password only when asked.
    void AddSftpProfile(bool with_password, std::optional<std::string> host_key = std::nullopt,
                        std::optional<std::string> identity = std::nullopt) {
        // Built field by field. Without a password, only a key file or an agent can log in.
        FtpProfile profile;
        profile.Name = "S";
        profile.Server = server_->host();
        profile.Port = std::to_string(server_->port());
        profile.Username = server_->user();
        if (with_password) profile.Password = server_->password();
        profile.Protocol = kProtocolSftp;
        // A pinned host key fingerprint; left empty, the known_hosts file alone decides.
        profile.HostKey = std::move(host_key);
        profile.IdentityFile = std::move(identity);
        // Tests that add "S" again first unlink store_, so the store never holds two profiles of
        // that name.
        AddProfile(store_, profile);
    }

    // Always uploads through profile "S"; ask is handed to the SFTP transport, which calls it when
    // a key file needs a passphrase.
    UploadResult Upload(const std::vector<std::string>& files, const std::string& folder = "",
                        JobProgress* progress = nullptr,
                        SftpTransport::AskPassphrase ask = nullptr) {
        UploadHooks hooks;
        hooks.progress = progress;
        return UploadFiles(UploadTransports(ftp_, client_, std::move(ask)), store_, "S", folder,
                           files, hooks);
    }

    // What the server's user has in its home (or a folder of it), sshd's own files aside.
    std::vector<std::string> Remote(const std::string& folder = "") const {
        std::vector<std::string> names;
        // With an empty folder the path ends in "/", which lists the home itself.
        for (const std::string& name : test::Entries(server_->home() + "/" + folder)) {
            // Skips sshd's own entries, so a list equal to the uploaded names shows that no part
            // file was left.
            if (!name.starts_with(".ssh")) names.push_back(name);
        }
        return names;
    }

    // Declared before store_ and known_hosts_ because their initialisers read local_, and members
    // are built in declaration order.
    TempDir local_;
    std::string store_ = local_ / "ftpsettings.ini";
    std::string known_hosts_ = local_ / "known_hosts";
    std::unique_ptr<Sshd> server_;
    FtpClient ftp_;
    SftpClient client_;
};

TEST_F(SftpUploadTest, FilesArriveByteForByteOnBothFamiliesUnderTheirOwnNames) {
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "::1" : "127.0.0.1");
        // Each family gets a fresh server, and with it a fresh home, profile and known_hosts line.
        if (!Start({.ipv6 = ipv6})) GTEST_SKIP() << Why();
        AddSftpProfile(true);
        // 5 * 1024 * 1024 + 123 = 5,243,003 bytes, several megabytes of patterned data whose
        // comparison catches any lost or reordered chunk.
        const std::string big = PatternBytes(5 * 1024 * 1024 + 123);
        WriteFile(local_ / "big.bin", big);
        // An empty file must still arrive, and arrive empty.
        WriteFile(local_ / "empty", "");
        // Bytes 0xE9 and 0xFF are not valid UTF-8; the remote name must match them byte for byte.
        WriteFile(local_ / "caf\xe9 \xff.txt", "latin-1");
        // Narrows the local mode so the server-side stat below can show the upload did not widen
        // it.
        ASSERT_EQ(::chmod((local_ / "big.bin").c_str(), 0600), 0);
        const UploadResult r =
            Upload({local_ / "big.bin", local_ / "empty", local_ / "caf\xe9 \xff.txt"});
        // ASSERT rather than EXPECT, so the reads below do not run after a failed job.
        ASSERT_EQ(r.outcome, UploadOutcome::kDone) << Outcome(r) << r.reason;
        EXPECT_EQ(ReadExistingFile(server_->home() + "/big.bin"), big);
        EXPECT_EQ(ReadExistingFile(server_->home() + "/empty"), "");
        EXPECT_EQ(ReadExistingFile(server_->home() + "/caf\xe9 \xff.txt"), "latin-1");
        // No part left, and no mode wider than the local file's.
        EXPECT_EQ(Remote(), (std::vector<std::string>{"big.bin", "caf\xe9 \xff.txt", "empty"}));
        struct stat st {};
        ASSERT_EQ(::stat((server_->home() + "/big.bin").c_str(), &st), 0);
        // Only the permission bits are compared; the file type bits are masked off.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The job disconnects when it finishes, even after a success.
        EXPECT_FALSE(client_.Connected());
    }
}

TEST_F(SftpUploadTest, AFileIsReplacedOnlyWholeAndAStalePartGoes) {
    if (!Start()) GTEST_SKIP() << Why();
    AddSftpProfile(true);
    ASSERT_EQ(::mkdir((server_->home() + "/in").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((server_->home() + "/in").c_str(), 0777), 0);
    WriteFile(server_->home() + "/in/a.txt", "old");
    // A part file left over from an earlier run; the final listing shows that it is gone.
    WriteFile(server_->home() + "/in/.a.txt.varnock-part", "stale");
    WriteFile(local_ / "a.txt", "new content");
    // A name of 250 bytes has no room for ".<name>.varnock-part" within the 255 of a name.
    const std::string longest(250, 'n');
    // The part name would need 1 + 250 + 13 = 264 bytes, more than 255, yet the file must still
    // arrive.
    WriteFile(local_ / longest, "long");
    const UploadResult r = Upload({local_ / "a.txt", local_ / longest}, "in");
    ASSERT_EQ(r.outcome, UploadOutcome::kDone) << Outcome(r) << r.reason;
    EXPECT_EQ(ReadExistingFile(server_->home() + "/in/a.txt"), "new content");
    EXPECT_EQ(ReadExistingFile(server_->home() + "/in/" + longest), "long");
    // Exactly these two names: the stale part is gone and no new part remains.
    EXPECT_EQ(Remote("in"), (std::vector<std::string>{"a.txt", longest}));

    // A part that is a link is replaced, never written through; a folder at the target's name
    // stops the file, which leaves no part behind.
    WriteFile(local_ / "outside", "not theirs");
    // The part name of b.txt is a link to a local file; "outside" keeping its text afterwards
    // shows the link was replaced, not followed.
    ASSERT_EQ(::symlink((local_ / "outside").c_str(),
                        (server_->home() + "/in/.b.txt.varnock-part").c_str()),
              0);
    // A folder named d means the file d cannot be stored under its name.
    ASSERT_EQ(::mkdir((server_->home() + "/in/d").c_str(), 0777), 0);
    WriteFile(local_ / "b.txt", "b");
    WriteFile(local_ / "d", "d");
    // b.txt comes first and arrives; d then stops the job with kStopped.
    const UploadResult folder = Upload({local_ / "b.txt", local_ / "d"}, "in");
    EXPECT_EQ(folder.outcome, UploadOutcome::kStopped) << Outcome(folder);
    EXPECT_NE(Outcome(folder).find("Storing " + local_ / "d" + " as d failed."), std::string::npos)
        << Outcome(folder);
    EXPECT_EQ(ReadExistingFile(local_ / "outside"), "not theirs");
    EXPECT_EQ(ReadExistingFile(server_->home() + "/in/b.txt"), "b");
    // Neither b.txt nor d left a part file behind.
    EXPECT_EQ(Remote("in"), (std::vector<std::string>{"a.txt", "b.txt", "d", longest}));
}

TEST_F(SftpUploadTest, EveryWayInLogsInWithWhatTheServerOffers) {
    struct Case {
        const char* name;
        SshdOptions server;
        bool password;    // stored in the profile
        const char* key;  // passphrase of a key file named in the profile; nullptr: none
        bool agent;
        const char* method;  // what sshd accepted
    };
    // key nullptr means no key file, "" a key file without a stored passphrase, and any other text
    // the passphrase the prompt returns.
    const Case cases[] = {
        {"password", {}, true, nullptr, false, "Accepted password"},
        {"keyboard-interactive",
         {.password = false, .keyboard_interactive = true},
         true,
         nullptr,
         false,
         "Accepted keyboard-interactive"},
        {"key file", {.password = false}, false, "", false, "Accepted publickey"},
        {"key file with passphrase",
         {.password = false},
         false,
         "sesame",
         false,
         "Accepted publickey"},
        {"key file opened by the profile's password",
         {.password = false},
         true,
         "",
         false,
         "Accepted publickey"},
        {"agent", {.password = false}, false, nullptr, true, "Accepted publickey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!Start(c.server)) GTEST_SKIP() << Why();
        TempDir keys;
        std::optional<std::string> identity;
        std::unique_ptr<test::SshAgent> agent;
        if (c.key != nullptr || c.agent) {
            // The profile's password as the passphrase, where the profile holds one.
            const std::string phrase =
                c.key == nullptr ? "" : (c.password ? server_->password() : c.key);
            const std::string key = test::MakeSshKey(keys.path(), "id", phrase);
            // The new public key goes into the user's authorised keys, so publickey login can
            // succeed.
            server_->AuthorizeKey(test::ReadExistingFile(key + ".pub"));
            // The agent case names no identity file, so the key can only come from the agent.
            if (c.key != nullptr) identity = key;
            if (c.agent) {
                agent = std::make_unique<test::SshAgent>();
                ASSERT_TRUE(agent->ok()) << agent->why();
                ASSERT_TRUE(agent->Add(key));
            }
        }
        // Copied into saved before setenv or unsetenv can change the environment that getenv's
        // pointer refers to.
        const char* old_sock = std::getenv("SSH_AUTH_SOCK");
        const std::string saved = old_sock ? old_sock : "";
        if (agent) {
            ::setenv("SSH_AUTH_SOCK", agent->socket().c_str(), 1);
        } else {
            ::unsetenv("SSH_AUTH_SOCK");
        }
        ::unlink(store_.c_str());
        // The store is unlinked just above, so each case starts from a single profile.
        AddSftpProfile(c.password, std::nullopt, identity);
        WriteFile(local_ / "f.txt", c.name);
        int asked = 0;
        // Counts the prompts and answers with the case's passphrase, or "" when there is none.
        const UploadResult r = Upload({local_ / "f.txt"}, "", nullptr, [&](const std::string&) {
            ++asked;
            return SecretBytes(std::string(c.key ? c.key : ""));
        });
        // Restored before any ASSERT below can return early and leave the agent socket set for
        // later tests.
        if (old_sock != nullptr) {
            ::setenv("SSH_AUTH_SOCK", saved.c_str(), 1);
        } else {
            ::unsetenv("SSH_AUTH_SOCK");
        }
        ASSERT_EQ(r.outcome, UploadOutcome::kDone) << Outcome(r) << r.reason;
        EXPECT_EQ(ReadExistingFile(server_->home() + "/f.txt"), c.name);
        // sshd's log records which method it accepted, e.g. "Accepted publickey".
        EXPECT_NE(server_->Log().find(c.method), std::string::npos) << server_->Log();
        // Only "key file with passphrase" has a non-empty key, so it is the only case where one
        // prompt is expected; every other case expects none.
        EXPECT_EQ(asked, c.key != nullptr && *c.key != '\0' ? 1 : 0);
    }
}

TEST_F(SftpUploadTest, HostKeysKnownHashedOrPinnedAreTakenAndNoOtherIsOfferedAnything) {
    if (!Start()) GTEST_SKIP() << Why();
    TempDir keys;
    const std::string other = test::MakeSshKey(keys.path(), "other", "");
    const std::string other_line = test::ReadExistingFile(other + ".pub");
    const std::string name_and_type =
        "[" + server_->host() + "]:" + std::to_string(server_->port()) + " ";
    const std::string hashed = local_ / "hashed";
    WriteFile(hashed, server_->KnownHostsLine() + "\n");
    // ssh-keygen -H hashes the host names in the file in place, so that case must match a hashed
    // entry.
    ASSERT_EQ(test::RunProcess({"ssh-keygen", "-q", "-H", "-f", hashed}, "").status, 0);
    struct Case {
        const char* name;
        std::string known_hosts;  // its text
        std::optional<std::string> pin;
        UploadOutcome outcome;
        const char* text;  // in the report
    };
    const Case cases[] = {
        {"plain", server_->KnownHostsLine() + "\n", std::nullopt, UploadOutcome::kDone, "done"},
        {"hashed", ReadExistingFile(hashed), std::nullopt, UploadOutcome::kDone, "done"},
        {"pinned", "", server_->HostKeyFingerprint(), UploadOutcome::kDone, "done"},
        {"unknown", "", std::nullopt, UploadOutcome::kHostKeyRefused, "is not known"},
        {"changed", "# mine\n" + name_and_type + other_line, std::nullopt,
         UploadOutcome::kHostKeyRefused, "has changed! It does not match"},
        {"pinned other", "", "SHA256:" + std::string(43, 'A'), UploadOutcome::kHostKeyRefused,
         "is not the one the profile pins"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Auth methods sshd logged before this case; a refused host key must not add to them.
        const std::size_t log_before = server_->AuthMethods().size();
        // An empty text leaves no known host, which is the "unknown" case unless a pin is set.
        WriteFile(known_hosts_, c.known_hosts);
        ::unlink(store_.c_str());
        AddSftpProfile(true, c.pin);
        WriteFile(local_ / "k.txt", c.name);
        const UploadResult r = Upload({local_ / "k.txt"});
        EXPECT_EQ(r.outcome, c.outcome) << Outcome(r) << r.reason;
        EXPECT_NE(Outcome(r).find(c.text), std::string::npos) << Outcome(r);
        if (c.outcome == UploadOutcome::kHostKeyRefused) {
            // The fingerprint to check and pin, and not even "none" was asked for.
            EXPECT_NE(Outcome(r).find(server_->HostKeyFingerprint()), std::string::npos);
            // An unchanged count shows that no authentication request at all, not even "none",
            // reached sshd.
            EXPECT_EQ(server_->AuthMethods().size(), log_before) << server_->Log();
        }
        if (std::string(c.name) == "changed") {
            EXPECT_NE(Outcome(r).find(known_hosts_ + " line 2"), std::string::npos);
        }
    }
}

TEST_F(SftpUploadTest, RefusalsNameWhatFailedAndStoreNothing) {
    if (!Start()) GTEST_SKIP() << Why();
    FtpProfile profile;
    profile.Name = "S";
    profile.Server = server_->host();
    profile.Port = std::to_string(server_->port());
    profile.Username = server_->user();
    // A wrong password must fail the connection with sshd's "Permission denied".
    profile.Password = "not the password";
    profile.Protocol = kProtocolSftp;
    AddProfile(store_, profile);
    WriteFile(local_ / "r.txt", "r");
    const UploadResult wrong = Upload({local_ / "r.txt"});
    EXPECT_EQ(wrong.outcome, UploadOutcome::kConnectFailed) << Outcome(wrong);
    EXPECT_NE(wrong.reason.find("Permission denied"), std::string::npos) << wrong.reason;

    ::unlink(store_.c_str());
    AddSftpProfile(true);
    // A nested folder that does not exist gives kFolderFailed, not a connection failure.
    const UploadResult folder = Upload({local_ / "r.txt"}, "no/such/folder");
    EXPECT_EQ(folder.outcome, UploadOutcome::kFolderFailed) << Outcome(folder) << folder.reason;

    // A key file that is not there is named, not taken for one under a passphrase.
    ::unlink(store_.c_str());
    // The identity names a path with no file behind it.
    AddSftpProfile(true, std::nullopt, local_ / "no-such-key");
    int asked = 0;
    const UploadResult key = Upload({local_ / "r.txt"}, "", nullptr, [&](const std::string&) {
        ++asked;
        return SecretBytes(std::string("x"));
    });
    EXPECT_EQ(key.outcome, UploadOutcome::kConnectFailed);
    EXPECT_NE(key.reason.find("Cannot read the key file " + local_ / "no-such-key"),
              std::string::npos)
        << key.reason;
    // A missing key file is reported without ever asking for a passphrase.
    EXPECT_EQ(asked, 0);

    // A known_hosts that is a FIFO holds nothing: read, it would hang the upload.
    ::unlink(known_hosts_.c_str());
    // known_hosts is unlinked first because mkfifo fails on an existing name.
    ASSERT_EQ(::mkfifo(known_hosts_.c_str(), 0600), 0);
    ::unlink(store_.c_str());
    AddSftpProfile(true);
    // With nothing readable from the FIFO the host key is unknown, so the upload is refused
    // instead of hanging.
    EXPECT_EQ(Upload({local_ / "r.txt"}).outcome, UploadOutcome::kHostKeyRefused);
    // None of the refused attempts stored anything in the home.
    EXPECT_TRUE(Remote().empty());
}

TEST_F(SftpUploadTest, ACancelADeadOrAStalledServerLeaveNoFileUnderItsName) {
    enum class Fault { kCancel, kKill, kStall };
    for (const Fault fault : {Fault::kCancel, Fault::kKill, Fault::kStall}) {
        // The trace shows 0 for cancel, 1 for kill and 2 for stall.
        SCOPED_TRACE(static_cast<int>(fault));
        if (!Start()) GTEST_SKIP() << Why();
        AddSftpProfile(true);
        client_.SetTimeout(std::chrono::seconds(2));
        // 48 * 1024 * 1024 = 50,331,648 bytes.
        WriteFile(local_ / "large.bin", PatternBytes(48 * 1024 * 1024));
        // stop[0] goes to the client; writing a byte to stop[1] makes stop[0] readable, which is
        // the signal to stop.
        int stop[2];
        ASSERT_EQ(::pipe(stop), 0);
        // The stop descriptor is what ends a transfer mid-file, as the window's cancel does.
        client_.SetStopFd(stop[0]);
        // Runs once, at the first bytes moved, so each fault strikes while the file is part-way
        // sent.
        OnFirstBytes progress([&] {
            switch (fault) {
                case Fault::kCancel:
                    // Inside the lambda, a failed ASSERT returns only from the lambda, not from
                    // the test.
                    ASSERT_EQ(::write(stop[1], "x", 1), 1);
                    break;
                case Fault::kKill:
                    server_->Kill();
                    break;
                case Fault::kStall:
                    // The paused sshd stays connected but answers nothing, so only the two-second
                    // timeout can end the transfer.
                    server_->Pause();
                    break;
            }
        });
        const UploadResult r = Upload({local_ / "large.bin"}, "", &progress);
        ::close(stop[0]);
        ::close(stop[1]);
        // The pipe is already closed, so the client must drop the descriptor before a later case
        // reuses it or its number is handed out again.
        client_.SetStopFd(-1);
        // Restores the paused sshd so it can run again before it is replaced or destroyed.
        if (fault == Fault::kStall) server_->Resume();
        EXPECT_EQ(r.outcome, UploadOutcome::kStopped) << Outcome(r);
        // Whatever the fault, nothing exists under the real name; only a part file could have been
        // written.
        EXPECT_FALSE(test::Exists(server_->home() + "/large.bin"));
        EXPECT_FALSE(client_.Connected());
        if (fault == Fault::kStall) {
            // Only the stall must be reported as a timeout.
            EXPECT_NE(Outcome(r).find("timed out"), std::string::npos) << Outcome(r);
        }
    }
}

// Through the real tool: an unknown host key stops it with the fingerprint and the command
// that pins it; pinned so, the file goes up and its name is printed.
TEST_F(SftpUploadTest, TheToolNamesTheFingerprintToPinAndUploadsOncePinned) {
    if (!Start()) GTEST_SKIP() << Why();
    // Pointing HOME at an empty folder gives the tool no known_hosts of its own, so the host key
    // is unknown.
    TempDir home;  // no known_hosts of the user's
    const std::string env = "HOME=" + home.path();
    // The tool's path comes from the VARNOCK_CLI macro.
    const std::string cli = VARNOCK_CLI;
    const std::vector<std::string> add = {"env",        env,
                                          cli,          "--store",
                                          store_,       "profiles",
                                          "add",        "T",
                                          "--server",   server_->host(),
                                          "--port",     std::to_string(server_->port()),
                                          "--user",     server_->user(),
                                          "--protocol", "sftp"};
    // The tool reads the password from stdin, ended by a newline.
    ASSERT_EQ(test::RunProcess(add, server_->password() + "\n").status, 0);
    WriteFile(local_ / "t.txt", "through the tool");
    const std::vector<std::string> upload = {"env",    env,         cli, "--store",       store_,
                                             "upload", "--profile", "T", local_ / "t.txt"};
    test::ProcessResult r = test::RunProcess(upload, "");
    // Exit status 1 when the unknown host key stops the upload.
    EXPECT_EQ(r.status, 1) << r.err;
    // The error text must hold the exact option that pins this server's key.
    const std::string pin = "--host-key " + server_->HostKeyFingerprint();
    EXPECT_NE(r.err.find(pin), std::string::npos) << r.err;
    EXPECT_FALSE(test::Exists(server_->home() + "/t.txt"));

    // The edit gives name, server, port and user again, together with the host key to pin.
    std::vector<std::string> edit = {"env",        env,
                                     cli,          "--store",
                                     store_,       "profiles",
                                     "edit",       "T",
                                     "--name",     "T",
                                     "--server",   server_->host(),
                                     "--port",     std::to_string(server_->port()),
                                     "--user",     server_->user(),
                                     "--host-key", server_->HostKeyFingerprint()};
    // Empty stdin: the password is not entered again.
    ASSERT_EQ(test::RunProcess(edit, "").status, 0);
    r = test::RunProcess(upload, "");
    EXPECT_EQ(r.status, 0) << r.err;
    // On success the tool prints each uploaded file's name, one per line.
    EXPECT_EQ(r.out, "t.txt\n");
    EXPECT_EQ(ReadExistingFile(server_->home() + "/t.txt"), "through the tool");
}

}  // namespace
}  // namespace varnock
