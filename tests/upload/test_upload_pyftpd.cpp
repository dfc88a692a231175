// The upload job against a real FTP server (pyftpdlib) on 127.0.0.1.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "support/non_regular_files.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/pty_program.h"
#include "support/pyftpd.h"
#include "support/recorded_progress.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "upload/ftp/ftp_client.h"
#include "upload/job/upload_job.h"
#include "upload/profiles/profile_store.h"

namespace varnock {
namespace {

using test::PyFtpd;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Counts the client's events and notes what the job reported, in order.
struct Recorder {
    // Event names in the order they arrived: "connected" and "disconnected" from the client, and
    // "open box: ..." or "closed box: ..." for each FTP error report. This shows whether an error
    // came before or after the disconnect.
    std::vector<std::string> events;
    // Indices into the job's file list, one for each on_stored call, in the order the files were
    // stored.
    std::vector<std::size_t> stored;

    FtpEvents Events() {
        return {[this] { events.push_back("connected"); },
                [this] { events.push_back("disconnected"); }};
    }
    // The error hook captures client by reference so it can ask Connected() at the moment the
    // report arrives, so the client must outlive the returned hooks.
    UploadHooks Hooks(const FtpClient& client) {
        UploadHooks hooks;
        hooks.on_stored = [this](std::size_t i) { stored.push_back(i); };
        hooks.on_ftp_error = [this, &client](const JobReport& report) {
            events.push_back(std::string(client.Connected() ? "open" : "closed") +
                             " box: " + report.text);
        };
        return hooks;
    }
};

// The job over a store of three profiles, for the cases that end before any server answers.
class UploadJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store_ = local_ / "ftpsettings.ini";
        // The port text "abc" makes this profile fail when its port is parsed, which happens
        // before any connection.
        AddProfile(store_, {"Letters", "Letters", "127.0.0.1", "abc", "anna", "x"});
        client_.SetEvents(recorder_.Events());
    }

    // Every run goes through the same client_, so a connection that one run leaves open is seen by
    // the next.
    UploadResult Run(const std::string& profile, const std::string& folder,
                     const std::vector<std::string>& files) {
        return UploadFiles(UploadTransports(client_), store_, profile, folder, files,
                           recorder_.Hooks(client_));
    }

    TempDir local_;
    std::string store_;
    FtpClient client_;
    Recorder recorder_;
};

TEST_F(UploadJobTest, NoProfileChosenReportsAnEmptyHost) {
    const UploadResult result = Run("", "incoming", {});
    EXPECT_EQ(result.outcome, UploadOutcome::kConnectFailed);
    // With no profile chosen the host is empty, so nothing stands between "to" and "." in the
    // message.
    const std::string text = "There was an error connecting to . Files not uploaded this time.";
    ASSERT_TRUE(result.report.has_value());
    EXPECT_EQ(result.report->text, text);
    // Only the box: no connection was made.
    EXPECT_EQ(recorder_.events, std::vector<std::string>{"closed box: " + text});
}

TEST_F(UploadJobTest, PortOfLettersFailsBeforeAnyConnection) {
    const UploadResult result = Run("Letters", "incoming", {});
    EXPECT_EQ(result.outcome, UploadOutcome::kStopped);
    ASSERT_TRUE(result.report.has_value());
    EXPECT_EQ(result.report->text, "'abc' is not a valid integer value");
    // No connect, no disconnect and no box: the port error stops the job and is reported only
    // through the result.
    EXPECT_TRUE(recorder_.events.empty());
}

// The same, with pyftpdlib serving root_ to "anna" on 127.0.0.1.
class UploadPyftpdTest : public UploadJobTest {
  protected:
    // The server and its root are shared by every test in the suite and started once. Each test's
    // SetUp skips when the server could not start.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        root_ = *dir_ / "root";
        mkdir(root_.c_str(), 0755);
        mkdir((root_ + "/incoming").c_str(), 0755);
        // The password starts with a blank and ends with a double quote, so a login only succeeds
        // if both characters survive the profile store and the FTP login unchanged.
        server_ = std::make_unique<PyFtpd>(root_, "anna", " s3cret\"");
    }
    static void TearDownTestSuite() {
        server_.reset();
        dir_.reset();
    }
    // The base SetUp runs after the skip check and before the two profiles are added, so store_ is
    // set and the Letters profile is also in the store.
    void SetUp() override {
        if (!server_->ok()) GTEST_SKIP() << "no local FTP server: " << server_->why();
        UploadJobTest::SetUp();
        const std::string port = std::to_string(server_->port());
        AddProfile(store_, {"Local", "Local", "127.0.0.1", port, "anna", " s3cret\""});
        AddProfile(store_, {"WrongPassword", "WrongPassword", "127.0.0.1", port, "anna", "nope"});
    }

    // These statics live for the whole test binary. TearDownTestSuite resets the server before the
    // folder, so the server has stopped before its root is removed.
    static inline std::unique_ptr<TempDir> dir_;
    static inline std::unique_ptr<PyFtpd> server_;
    static inline std::string root_;
};

TEST_F(UploadPyftpdTest, StoresFilesUnderBareNamesWithIdenticalBytes) {
    std::string all_bytes;
    // all_bytes holds every byte value once. Surrounding it with CR and LF runs shows the transfer
    // is binary, with no line-end conversion.
    for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
    std::string large(3 * 1024 * 1024 + 7, '\0');
    // Each byte comes from its index (i*131+7, cut to char), so a chunk that is misplaced or
    // dropped changes the content. The size, 3 MiB plus 7, is odd and so is not a multiple of any
    // power of two above 1.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 + 7);
    mkdir((local_ / "a").c_str(), 0755);
    struct File {
        std::string path, remote, content;
    };
    const std::vector<File> files = {
        {local_ / "a/binary.bin", "binary.bin", all_bytes + "\r\n\n\r" + all_bytes},
        {local_ / "empty.txt", "empty.txt", ""},
        {local_ / "large.dat", "large.dat", large},
        {local_ / "name with blanks.txt", "name with blanks.txt", "spaced"},
    };
    std::vector<std::string> paths;
    for (const File& file : files) {
        WriteFile(file.path, file.content);
        paths.push_back(file.path);
    }
    // The progress hook records (done, total) byte pairs for each file as it goes.
    test::RecordedProgress progress;
    UploadHooks hooks = recorder_.Hooks(client_);
    hooks.progress = &progress;
    const UploadResult result =
        UploadFiles(UploadTransports(client_), store_, "Local", "incoming", paths, hooks);
    EXPECT_EQ(result.outcome, UploadOutcome::kDone);
    // on_stored gives each file's index in the list, 0 to 3 here, in order.
    EXPECT_EQ(recorder_.stored, (std::vector<std::size_t>{0, 1, 2, 3}));
    // One connection serves the whole job and is closed at its end.
    EXPECT_EQ(recorder_.events, (std::vector<std::string>{"connected", "disconnected"}));
    EXPECT_FALSE(client_.Connected());
    for (const File& file : files) {
        EXPECT_EQ(ReadFile(root_ + "/incoming/" + file.remote), file.content) << file.path;
    }
    // The large file's bytes are told as they go, up to the whole.
    std::vector<std::uint64_t> large_bytes;
    // The large file's pairs are picked out by their total, because only its total equals
    // large.size(); the other totals are 516, 0 and 6.
    for (const auto& [done, total] : progress.bytes) {
        if (total == large.size()) large_bytes.push_back(done);
    }
    EXPECT_TRUE(std::is_sorted(large_bytes.begin(), large_bytes.end()));
    ASSERT_FALSE(large_bytes.empty());
    EXPECT_EQ(large_bytes.back(), large.size());
}

// Both files land as same.txt in the same folder. The second, shorter one must replace the first
// whole, with no tail of the longer content left.
TEST_F(UploadPyftpdTest, LaterFileOfTheSameNameReplacesTheEarlier) {
    mkdir((local_ / "one").c_str(), 0755);
    mkdir((local_ / "two").c_str(), 0755);
    WriteFile(local_ / "one/same.txt", "the first, longer content");
    WriteFile(local_ / "two/same.txt", "second");
    EXPECT_EQ(Run("Local", "incoming", {local_ / "one/same.txt", local_ / "two/same.txt"}).outcome,
              UploadOutcome::kDone);
    EXPECT_EQ(ReadFile(root_ + "/incoming/same.txt"), "second");
}

// With no files the job still logs in and changes folder, and no box is raised.
TEST_F(UploadPyftpdTest, EmptyListLogsInChangesFolderAndSendsNothing) {
    const UploadResult result = Run("Local", "incoming", {});
    EXPECT_EQ(result.outcome, UploadOutcome::kDone);
    EXPECT_TRUE(recorder_.stored.empty());
    EXPECT_EQ(recorder_.events, (std::vector<std::string>{"connected", "disconnected"}));
}

TEST_F(UploadPyftpdTest, LoginAndFolderFailuresGiveTheFtpErrorTexts) {
    const std::string connect_text =
        "There was an error connecting to 127.0.0.1. Files not uploaded this time.";
    const std::string folder_text =
        "There was an error opening the remote directory. Files not uploaded this time.";
    WriteFile(local_ / "f.txt", "x");

    UploadResult result = Run("WrongPassword", "incoming", {local_ / "f.txt"});
    EXPECT_EQ(result.outcome, UploadOutcome::kConnectFailed);
    EXPECT_EQ(result.report->text, connect_text);
    // For a refused login the client connects and disconnects, and only then is the box raised,
    // which is why it reads "closed box".
    EXPECT_EQ(recorder_.events, (std::vector<std::string>{"connected", "disconnected",
                                                          "closed box: " + connect_text}));

    recorder_.events.clear();
    result = Run("Local", "no/such/folder", {local_ / "f.txt"});
    EXPECT_EQ(result.outcome, UploadOutcome::kFolderFailed);
    EXPECT_EQ(result.report->text, folder_text);
    // A folder failure raises the box while the connection is still open, and the disconnect
    // follows.
    EXPECT_EQ(recorder_.events,
              (std::vector<std::string>{"connected", "open box: " + folder_text, "disconnected"}));
    // Nothing was stored, because the folder failure comes before the first file.
    EXPECT_TRUE(recorder_.stored.empty());
    EXPECT_FALSE(client_.Connected());
}

// A server named by a host name is found through the resolver.
TEST_F(UploadPyftpdTest, HostNameIsResolved) {
    AddProfile(store_, {"ByName", "ByName", "localhost", std::to_string(server_->port()), "anna",
                        " s3cret\""});
    WriteFile(local_ / "named.txt", "by name");
    EXPECT_EQ(Run("ByName", "incoming", {local_ / "named.txt"}).outcome, UploadOutcome::kDone);
    EXPECT_EQ(ReadFile(root_ + "/incoming/named.txt"), "by name");
}

// A file whose size the system does not give (a /proc file stats as empty) is still sent
// from its first byte to its end.
TEST_F(UploadPyftpdTest, FileOfUnknownSizeIsSentWhole) {
    // The job runs in the test's own process, so this read and the upload read the same command
    // line.
    const char* path = "/proc/self/cmdline";
    const std::string expected = test::ReadExistingFile(path);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Run("Local", "incoming", {path}).outcome, UploadOutcome::kDone);
    EXPECT_EQ(ReadFile(root_ + "/incoming/cmdline"), expected);
}

// A file that vanished stops the job there; the connection stays open until "Cancel
// Upload", or until the next start, which fails once, closes it, and then runs normally.
TEST_F(UploadPyftpdTest, MissingFileStopsTheJobAndLeavesTheConnectionOpen) {
    WriteFile(local_ / "first.txt", "1");
    WriteFile(local_ / "third.txt", "3");
    const std::vector<std::string> files = {local_ / "first.txt", local_ / "gone.txt",
                                            local_ / "third.txt"};
    // The shared root may still hold a third.txt from an earlier test. Removing it first means its
    // absence after the stop shows that the job went no further.
    unlink((root_ + "/incoming/third.txt").c_str());
    // The same stop is run twice: once ended by Cancel, and once by a new start.
    for (const bool cancel : {true, false}) {
        // A fresh recorder and fresh events for each round, so each round's expectations start
        // from empty.
        recorder_ = {};
        client_.SetEvents(recorder_.Events());
        const UploadResult stopped = Run("Local", "incoming", files);
        EXPECT_EQ(stopped.outcome, UploadOutcome::kStopped);
        ASSERT_TRUE(stopped.report.has_value());
        EXPECT_EQ(stopped.report->text, "Cannot open file " + local_ / "gone.txt");
        // Only first.txt (index 0) was stored; the job stopped at gone.txt and never reached
        // third.txt.
        EXPECT_EQ(recorder_.stored, std::vector<std::size_t>{0});
        EXPECT_TRUE(client_.Connected());
        EXPECT_EQ(ReadFile(root_ + "/incoming/first.txt"), "1");
        EXPECT_NE(access((root_ + "/incoming/third.txt").c_str(), F_OK), 0);
        if (cancel) {
            client_.Cancel();
            EXPECT_FALSE(client_.Connected());
            EXPECT_EQ(recorder_.events, (std::vector<std::string>{"connected", "disconnected"}));
        } else {
            // This start finds the connection the stop left open. It fails once with
            // kConnectFailed and closes that connection, and the start after it runs normally.
            const UploadResult again = Run("Local", "incoming", {local_ / "third.txt"});
            EXPECT_EQ(again.outcome, UploadOutcome::kConnectFailed);
            EXPECT_FALSE(client_.Connected());
            EXPECT_EQ(Run("Local", "incoming", {local_ / "third.txt"}).outcome,
                      UploadOutcome::kDone);
            EXPECT_EQ(ReadFile(root_ + "/incoming/third.txt"), "3");
        }
    }
}

// Only regular files are sent. A folder, FIFO or device in the list stops the job at that
// entry before anything about it reaches the server, so a remote file of its name is kept.
TEST_F(UploadPyftpdTest, EntryThatIsNoRegularFileStopsTheJobBeforeItIsSent) {
    std::string why_not;
    // MakeSpecialFiles makes the kinds this system allows and gives the reason for the others in
    // why_not. A folder is added by hand.
    std::vector<test::SpecialFile> entries = test::MakeSpecialFiles(local_.path(), why_not);
    entries.push_back({"folder", local_ / "folder"});
    ASSERT_EQ(mkdir(entries.back().path.c_str(), 0755), 0);
    WriteFile(local_ / "first.txt", "1");
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.kind);
        const std::string remote =
            root_ + "/incoming/" + std::filesystem::path(entry.path).filename().string();
        // A remote file with the entry's name must survive, which shows no transfer for that entry
        // reached the server.
        WriteFile(remote, "kept");
        recorder_ = {};
        const UploadResult stopped = Run("Local", "incoming", {local_ / "first.txt", entry.path});
        EXPECT_EQ(stopped.outcome, UploadOutcome::kStopped);
        ASSERT_TRUE(stopped.report.has_value());
        EXPECT_EQ(stopped.report->text, "Cannot open file " + entry.path);
        // first.txt was stored before the job stopped at the entry.
        EXPECT_EQ(recorder_.stored, std::vector<std::size_t>{0});
        EXPECT_EQ(ReadFile(remote), "kept");
        // Cancel closes the connection the stop left open, so each kind starts fresh. The remote
        // file is then removed for the next kind.
        client_.Cancel();
        unlink(remote.c_str());
    }
    // The skip comes after the loop, so the kinds that could be made are tested before the missing
    // ones are reported.
    if (!why_not.empty()) GTEST_SKIP() << why_not;
}

// Names that cannot be printed ("| head -1") do not stop the upload; on a terminal the bar
// and the names each take lines of their own.
TEST_F(UploadPyftpdTest, CommandLineUploadOnAClosedPipeAndOnATerminal) {
    // 64 files of 8 bytes each, each holding its own name, so the bar's total reads 512 B.
    std::vector<std::string> args = {test::CliPath(), "--store", store_,         "upload",
                                     "--profile",     "Local",   "--remote-dir", "incoming"};
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i) {
        names.push_back("f" + std::to_string(100 + i) + ".dat");
        WriteFile(local_ / names.back(), names.back());
        args.push_back(local_ / names.back());
    }
    // With standard output closed, printing the stored names fails with a broken pipe. The run
    // ends with status 1 and that message, yet every file still reaches the server.
    const test::Ended closed = test::RunWithClosedOutput(args, local_ / "err");
    ASSERT_TRUE(WIFEXITED(closed.status)) << closed.status;
    EXPECT_EQ(WEXITSTATUS(closed.status), 1);
    EXPECT_EQ(closed.err, "Varnock 1.03: Cannot write to standard output: Broken pipe.\n");
    for (const std::string& name : names) {
        EXPECT_EQ(ReadFile(root_ + "/incoming/" + name), name);
        // The files are removed so that the terminal run below has to send them again.
        unlink((root_ + "/incoming/" + name).c_str());
    }

    test::PtyProgram run(args);
    EXPECT_EQ(run.Finish(), 0) << run.screen;
    for (const std::string& name : names) {
        // Each name follows a carriage return and an erase to the end of the line (ESC [K), so it
        // overwrites the bar's line and then ends its own line with CR LF.
        EXPECT_NE(run.screen.find("\r\033[K" + name + "\r\n"), std::string::npos) << name;
        EXPECT_EQ(ReadFile(root_ + "/incoming/" + name), name);
    }
    // The bar ends full, with 30 '#' for 64 of 64 files and all 512 bytes. The rate that follows
    // varies, so only the start is matched.
    EXPECT_NE(run.screen.find("\rUploading [##############################] 64/64 files, 512 B of "
                              "512 B, "),
              std::string::npos)
        << run.screen;
    // The output ends with the bar's rate ("/s"), cleared to the end of the line and followed by a
    // line break.
    EXPECT_TRUE(run.screen.ends_with("/s\033[K\r\n")) << run.screen;
}

TEST_F(UploadPyftpdTest, CommandLineUploadPrintsEachStoredName) {
    WriteFile(local_ / "a.txt", "alpha");
    WriteFile(local_ / "b.txt", "beta");
    // A CR LF list with one missing entry, passed with --list next to the direct file b.txt.
    WriteFile(local_ / "list.lst", local_ / "a.txt" + "\r\n" + local_ / "missing" + "\r\n");
    const auto result = test::RunProcess(
        {test::CliPath(), "upload", "--profile", "Local", "--remote-dir", "incoming", "--list",
         local_ / "list.lst", local_ / "b.txt", "--store", store_},
        "");
    EXPECT_EQ(result.status, 0) << result.err;
    // Only the stored names are printed to standard output, bare and one per line; the missing
    // entry is reported on standard error.
    EXPECT_EQ(result.out, "a.txt\nb.txt\n");
    EXPECT_EQ(result.err,
              "File Search: 1files in the filelist do not exist. These entries have been removed "
              "from the list.\n");
    EXPECT_EQ(ReadFile(root_ + "/incoming/b.txt"), "beta");

    // The list through a pipe ("--list -"), in the list file's form.
    WriteFile(local_ / "c.txt", "gamma");
    const auto piped =
        test::RunProcess({test::CliPath(), "upload", "--profile", "Local", "--remote-dir",
                          "incoming", "--list", "-", "--store", store_},
                         local_ / "c.txt" + "\r\n" + local_ / "missing" + "\n");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, "c.txt\n");
    EXPECT_EQ(ReadFile(root_ + "/incoming/c.txt"), "gamma");

    const auto refused = test::RunProcess({test::CliPath(), "--store", store_, "upload",
                                           "--profile", "WrongPassword", local_ / "a.txt"},
                                          "");
    // A refused login exits with status 1 and prints no names.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // The tool adds the server's reason, which the window's box leaves out.
    EXPECT_EQ(refused.err,
              "FTP Error: There was an error connecting to 127.0.0.1. Files not uploaded this "
              "time.\n530 Authentication failed.\n");
}

// Each mode against its own server: passive, IPv6 and TLS, the files whole on the server and
// the server's log showing how they came (TLS on every data connection, each resuming the
// control connection's session).
class UploadModesTest : public ::testing::Test {
  protected:
    // Stores profile M with the given mode, security and pin, uploads big.bin and small.txt to the
    // server's root, and returns the report text or "done". Each call uses a fresh client, which
    // must be disconnected when the job returns.
    std::string Upload(const test::PyFtpd& server, const std::string& host,
                       std::optional<std::string> mode, std::optional<std::string> security,
                       std::optional<std::string> certificate = std::nullopt) {
        AddProfile(store_, {"M", "M", host, std::to_string(server.port()), "anna", "pw", mode,
                            security, certificate});
        FtpClient client;
        const UploadResult r = UploadFiles(UploadTransports(client), store_, "M", "",
                                           {local_ / "big.bin", local_ / "small.txt"});
        EXPECT_FALSE(client.Connected());
        return r.report ? r.report->text : "done";
    }
    // The commands of the server's log after the login, which every case shares; the data
    // connections apart, as they may be logged before or after the STOR they belong to.
    static std::string Transfers(const test::PyFtpd& server, std::string* data) {
        std::istringstream log(server.Log());
        std::string commands;
        bool logged_in = false;
        for (std::string line; std::getline(log, line);) {
            // Lines that start with "DATA " go to *data wherever they appear. All other lines are
            // kept only after "CMD syst", where the login sequence ends.
            if (line.rfind("DATA ", 0) == 0) {
                *data += line + "\n";
            } else if (logged_in) {
                commands += line + "\n";
            }
            // The flag is set after the check, so the "CMD syst" line itself is not kept.
            logged_in = logged_in || line == "CMD syst";
        }
        return commands;
    }

    TempDir root_;
    TempDir local_;
    std::string store_ = local_ / "ftpsettings.ini";
    // Just over 5 MiB with a distinct tail, so an upload cut short fails the comparison.
    const std::string big_ = std::string(5 * 1024 * 1024 + 3, 'q') + "end";
};

TEST_F(UploadModesTest, EveryModeOnBothFamilies) {
    const test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.why();
    const test::TrustOnly trust(certificates.Ca());
    WriteFile(local_ / "big.bin", big_);
    WriteFile(local_ / "small.txt", "");
    struct Case {
        std::string host;
        const char* mode;
        const char* security;
        test::PyFtpdOptions server;
        std::string commands;  // from the first command after the login
        std::string data;      // the data connections the server logged
    };
    const std::string tls = certificates.Pem();
    // Two data connections, one for each file. "reused=1" shows that each TLS data connection
    // resumed the control connection's session.
    const std::string plain = "DATA PLAIN\nDATA PLAIN\n";
    const std::string resumed = "DATA TLS reused=1\nDATA TLS reused=1\n";
    // Active IPv6 uses EPRT with family 2, and active IPv4 uses PORT with the address as
    // comma-separated bytes. Only the prefix of the commands is compared, because the port that
    // follows varies.
    const std::vector<Case> cases = {
        {"127.0.0.1",
         kModePassive,
         kSecurityPlain,
         {},
         "CMD EPSV\nCMD STOR big.bin\nCMD EPSV\nCMD STOR small.txt\n",
         plain},
        {"::1", kModeActive, kSecurityPlain, {"::1"}, "CMD EPRT |2|::1|", plain},
        {"::1",
         kModePassive,
         kSecurityTls,
         {"::1", tls},
         "CMD EPSV\nCMD STOR big.bin\nCMD EPSV\nCMD STOR small.txt\n",
         resumed},
        {"127.0.0.1",
         kModeActive,
         kSecurityTls,
         {"127.0.0.1", tls},
         "CMD PORT 127,0,0,1,",
         resumed},
        // A server that refuses EPSV and names another address in its PASV replies (as one
        // behind NAT does): the data goes to the control connection's peer all the same, and
        // the second file asks PASV at once.
        {"127.0.0.1",
         kModePassive,
         kSecurityPlain,
         {"127.0.0.1", "", "203.0.113.9", true},
         "CMD EPSV\nCMD PASV\nCMD STOR big.bin\nCMD PASV\nCMD STOR small.txt\n",
         plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + c.mode + " " + c.security);
        const test::PyFtpd server(root_.path(), "anna", "pw", c.server);
        // GTEST_SKIP inside the loop ends the whole test, so the later cases are skipped as well.
        if (!server.ok()) GTEST_SKIP() << "no local FTP server: " << server.why();
        EXPECT_EQ(Upload(server, c.host, c.mode, c.security), "done");
        // EXPECT_TRUE on the comparison keeps a failure from printing over 5 MiB of content.
        EXPECT_TRUE(ReadFile(root_ / "big.bin") == big_);
        EXPECT_EQ(ReadFile(root_ / "small.txt"), "");
        if (std::string(c.security) == kSecurityTls) {
            // With TLS the log must start with AUTH TLS before the user name, and PBSZ 0 and PROT
            // P must come before any transfer, so that data connections are protected.
            EXPECT_EQ(server.Log().rfind("CMD AUTH TLS\nCMD user anna\nCMD PASS ***\nCMD PBSZ 0\n"
                                         "CMD PROT P\nCMD type I\nCMD syst\n",
                                         0),
                      0u)
                << server.Log();
        }
        std::string data;
        const std::string commands = Transfers(server, &data);
        // rfind with position 0 returns 0 only when commands starts with c.commands.
        EXPECT_EQ(commands.rfind(c.commands, 0), 0u) << commands;
        EXPECT_EQ(data, c.data);
        unlink((root_ / "big.bin").c_str());
        unlink((root_ / "small.txt").c_str());
    }
}

// A name with an IPv6 and an IPv4 address (::1 first, as the resolver sorts them), given to
// varnock-cli through a hosts file of its own in a private mount namespace: whichever of the
// two addresses the server listens on, the upload arrives.
TEST_F(UploadModesTest, HostNameWithBothFamiliesTriesEachInTurn) {
    const std::string hosts = local_ / "hosts";
    WriteFile(hosts, "127.0.0.1 dual.test\n::1 dual.test\n");
    // The sh -c script receives the hosts path as $0 and the program to run as "$@". It
    // bind-mounts the file over /etc/hosts inside the new mount namespace and then execs the
    // program.
    const std::vector<std::string> in_namespace = {
        "unshare", "--mount", "sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"", hosts};
    std::vector<std::string> probe = in_namespace;
    probe.insert(probe.end(), {"getent", "ahostsv6", "dual.test"});
    // The probe succeeds only if unshare, the bind mount and the IPv6 lookup of dual.test all
    // work.
    if (test::RunProcess(probe, "").status != 0) {
        GTEST_SKIP() << "cannot give a program a hosts file of its own here (unshare --mount "
                        "needs root)";
    }
    WriteFile(local_ / "dual.txt", "either way");
    // In each round the server listens on one family only while the name resolves to both, so the
    // upload succeeds only if the client moves on from an address that refuses.
    for (const std::string host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        const test::PyFtpd server(root_.path(), "anna", "pw", {host});
        if (!server.ok()) GTEST_SKIP() << "no local FTP server: " << server.why();
        AddProfile(store_, {"D", "D", "dual.test", std::to_string(server.port()), "anna", "pw",
                            kModePassive});
        std::vector<std::string> upload = in_namespace;
        upload.insert(upload.end(), {test::CliPath(), "--store", store_, "upload", "--profile", "D",
                                     local_ / "dual.txt"});
        const test::ProcessResult r = test::RunProcess(upload, "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "dual.txt\n");
        EXPECT_EQ(ReadFile(root_ / "dual.txt"), "either way");
        unlink((root_ / "dual.txt").c_str());
    }
}

// A certificate for the name localhost only, from an authority the client trusts or not:
// refused with its reason and fingerprint and nothing sent after the handshake (the server
// saw AUTH TLS alone), unless it checks out or is the pinned one.
TEST_F(UploadModesTest, CertificateIsCheckedOrPinned) {
    const test::TestCertificates certificates("DNS:localhost");
    ASSERT_TRUE(certificates.ok()) << certificates.why();
    const test::PyFtpd server(root_.path(), "anna", "pw", {"127.0.0.1", certificates.Pem()});
    if (!server.ok()) GTEST_SKIP() << "no local FTP server: " << server.why();
    WriteFile(local_ / "big.bin", big_);
    WriteFile(local_ / "small.txt", "");
    const std::string fingerprint = certificates.Fingerprint();
    std::string wrong = fingerprint;
    // Changing the last character gives a fingerprint that differs from the real one in a single
    // place.
    wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
    auto refused = [&fingerprint](const std::string& host, const std::string& reason) {
        return "The certificate of " + host + " was refused (" + reason +
               "). Its SHA-256 fingerprint is " + fingerprint + ". Files not uploaded this time.";
    };
    struct Case {
        std::string name;
        bool trusted;
        std::string host;
        std::optional<std::string> pin;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"untrusted", false, "localhost", std::nullopt,
         refused("localhost", "unable to get local issuer certificate")},
        {"another name", true, "127.0.0.1", std::nullopt,
         refused("127.0.0.1", "IP address mismatch")},
        {"wrong pin", true, "localhost", wrong, refused("localhost", "not the pinned certificate")},
        {"trusted", true, "localhost", std::nullopt, "done"},
        // Written as the user may copy it: lower case, without colons.
        {"pinned", false, "127.0.0.1", ToLowerAscii(fingerprint), "done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared so that a refusal is checked against this case's commands only.
        server.ClearLog();
        std::optional<test::TrustOnly> trust;
        // The authority is trusted only while trust holds a value, which is for this iteration and
        // only in the trusted cases.
        if (c.trusted) trust.emplace(certificates.Ca());
        std::string pin = c.pin.value_or("");
        // Colons are removed from every pin. Together with the lower-case pinned case, this shows
        // that a pin matches regardless of case and colons.
        pin.erase(std::remove(pin.begin(), pin.end(), ':'), pin.end());
        EXPECT_EQ(Upload(server, c.host, kModePassive, kSecurityTls, c.pin ? pin : ""), c.outcome);
        if (c.outcome == "done") {
            EXPECT_TRUE(ReadFile(root_ / "big.bin") == big_);
            unlink((root_ / "big.bin").c_str());
        } else {
            // On a refusal the server logged AUTH TLS alone: no user name or password followed the
            // handshake, and no file was stored.
            EXPECT_EQ(server.Log(), "CMD AUTH TLS\n");
            EXPECT_FALSE(test::Exists(root_ / "big.bin"));
        }
    }
}

}  // namespace
}  // namespace varnock
