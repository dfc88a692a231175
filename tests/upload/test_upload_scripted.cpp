// The upload job against a scripted peer, for the replies and behaviours a real server
// will not show on demand.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/programs.h"
#include "support/scripted_ftp_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "upload/ftp/ftp_client.h"
#include "upload/job/upload_job.h"
#include "upload/profiles/profile_store.h"
#include "upload/profiles/scrambler.h"

namespace varnock {
namespace {

using test::FtpSession;
using test::ScriptedFtpServer;
using test::TempDir;
using Lines = std::vector<std::string>;

const std::string kConnectText =
    "There was an error connecting to 127.0.0.1. Files not uploaded this time.";
const std::string kFolderText =
    "There was an error opening the remote directory. Files not uploaded this time.";

// The line that names the file of a failed store.
std::string Storing(const std::string& path) {
    return "\nStoring " + path + " as " + BareFileName(path) + " failed.";
}

// What one run of the job came to.
struct JobRun {
    std::string outcome;  // "done", the FTP Error text, or "raised: <message>"
    std::vector<std::size_t> stored;
};

class ScriptedUploadTest : public ::testing::Test {
  protected:
    std::string File(const std::string& name, const std::string& content) {
        const std::string path = dir_ / name;
        test::WriteFile(path, content);
        return path;
    }

    JobRun Upload(ScriptedFtpServer& server, const std::vector<std::string>& files,
                  const std::string& folder = "dir", std::optional<std::string> mode = std::nullopt,
                  std::optional<std::string> security = std::nullopt,
                  std::optional<std::string> certificate = std::nullopt) {
        const std::string store = dir_ / "ftpsettings.ini";
        AddProfile(store, {"P", "P", "127.0.0.1", std::to_string(server.port()), "anna", "secret",
                           mode, security, certificate});
        return UploadWith(store, files, folder);
    }
    JobRun UploadWith(const std::string& store, const std::vector<std::string>& files,
                      const std::string& folder = "dir") {
        JobRun run;
        UploadHooks hooks;
        hooks.on_stored = [&run](std::size_t i) { run.stored.push_back(i); };
        const UploadResult result =
            UploadFiles(UploadTransports(client_), store, "P", folder, files, hooks);
        if (!result.report) {
            run.outcome = "done";
        } else if (result.outcome == UploadOutcome::kStopped) {
            run.outcome = "raised: " + result.report->text;
        } else {
            run.outcome = result.report->text;
        }
        return run;
    }

    // Ends the session from the client's side and waits for the script.
    void Finish(ScriptedFtpServer& server) {
        client_.Cancel();
        server.Finish();
        EXPECT_EQ(server.failures(), Lines{});
    }

    TempDir dir_;
    FtpClient client_;
};

// A TCP socket bound to a free port of 127.0.0.1 (in address), not listening; -1 on failure.
int BindLoopback(sockaddr_in& address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// PORT, STOR and the data of one file, answered as given.
std::string StoreOne(FtpSession& s, const std::string& name, const std::string& stor_reply,
                     const Lines& transfer_replies) {
    const auto port = s.Read();
    if (!port || port->rfind("PORT 127,0,0,1,", 0) != 0) s.Fail("no PORT: " + port.value_or(""));
    s.Reply("200 PORT ok");
    s.Expect("STOR " + name, stor_reply);
    const int data = s.ConnectData();
    const std::string received = data >= 0 ? FtpSession::ReceiveAll(data) : "";
    for (const auto& reply : transfer_replies) s.Reply(reply);
    return received;
}

// How the job reads the replies of the login and the change of folder.
TEST_F(ScriptedUploadTest, LoginAndFolderReplies) {
    struct Case {
        std::string name;
        std::function<void(FtpSession&)> script;
        std::string folder;
        std::string outcome;
        Lines commands;
    };
    const std::vector<Case> cases = {
        {"502 to syst is a login failure",
         [](FtpSession& s) {
             s.Reply("220 scripted");
             s.Expect("user anna", "331 password please");
             s.Expect("pass secret", "230 logged in");
             s.Expect("type I", "200 binary");
             s.Expect("syst", "502 not implemented");
         },
         "dir", kConnectText, Lines{"user anna", "pass secret", "type I", "syst"}},
        {"200 to CWD is a folder failure, nothing sent",
         [](FtpSession& s) {
             s.Login();
             s.Expect("CWD dir", "200 fine, I guess");
         },
         "dir", kFolderText, Lines{"user anna", "pass secret", "type I", "syst", "CWD dir"}},
        // An empty folder is the one the server logs in to: no CWD (vsftpd refuses "CWD ").
        {"no password step, empty folder",
         [](FtpSession& s) {
             s.Reply("220 scripted");
             s.Expect("user anna", "230 no password needed");
             s.Expect("type I", "200 binary");
             s.Expect("syst", "500 what?");
         },
         "", "done", Lines{"user anna", "type I", "syst"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server([&c](FtpSession& s) {
            c.script(s);
            s.ExpectClose();
        });
        const std::vector<std::string> files =
            c.folder.empty() ? std::vector<std::string>{} : std::vector{File("a.txt", "a")};
        EXPECT_EQ(Upload(server, files, c.folder).outcome, c.outcome);
        EXPECT_FALSE(client_.Connected());
        Finish(server);
        EXPECT_EQ(server.commands(), c.commands);
    }
}

// Nothing listens on the port: the connection box, and no connection event.
TEST_F(ScriptedUploadTest, RefusedConnectionIsAConnectFailure) {
    // A bound socket that does not listen keeps the port taken and refusing.
    sockaddr_in address{};
    const int bound = BindLoopback(address);
    ASSERT_GE(bound, 0);
    int connected = 0;
    client_.SetEvents({[&connected] { ++connected; }, nullptr});
    try {
        client_.Connect("127.0.0.1", ntohs(address.sin_port), "anna", "secret");
        ADD_FAILURE() << "connected";
    } catch (const FtpError& e) {
        EXPECT_STREQ(e.what(), "Socket Error # 111\nConnection refused");
    }
    const std::string store = dir_ / "ftpsettings.ini";
    AddProfile(store,
               {"P", "P", "127.0.0.1", std::to_string(ntohs(address.sin_port)), "anna", "secret"});
    const UploadResult result =
        UploadFiles(UploadTransports(client_), store, "P", "dir", {File("a.txt", "a")}, {});
    EXPECT_EQ(result.outcome, UploadOutcome::kConnectFailed);
    ASSERT_TRUE(result.report.has_value());
    EXPECT_EQ(result.report->text, kConnectText);
    EXPECT_EQ(connected, 0);
    EXPECT_FALSE(client_.Connected());
    close(bound);
}

// The transfer replies the job accepts, 426 followed by 226 among them, and the exact
// commands of a whole job: no QUIT at the end.
TEST_F(ScriptedUploadTest, TransferRepliesAndTheWholeExchange) {
    std::string got[4];
    ScriptedFtpServer server([&got](FtpSession& s) {
        s.Login();
        s.Expect("CWD dir", "250 ok");
        got[0] = StoreOne(s, "a.txt", "150 go",
                          {"426 connection closed; transfer aborted", "226 but all is there"});
        got[1] = StoreOne(s, "b.txt", "125 already open", {"250 done"});
        got[2] = StoreOne(s, "c.txt", "150 go", {"225 data connection open"});
        got[3] = StoreOne(s, "d.txt", "150 go", {"226 done"});
        s.ExpectClose();
    });
    const std::string big(300000, 'z');
    const JobRun run = Upload(server, {File("a.txt", "alpha"), File("b.txt", ""),
                                       File("c.txt", big), File("d.txt", "delta")});
    EXPECT_EQ(run.outcome, "done");
    EXPECT_EQ(run.stored, (std::vector<std::size_t>{0, 1, 2, 3}));
    server.Finish();
    EXPECT_EQ(server.failures(), Lines{});
    EXPECT_EQ(got[0], "alpha");
    EXPECT_EQ(got[1], "");
    EXPECT_EQ(got[2], big);
    EXPECT_EQ(got[3], "delta");
    Lines commands = server.commands();
    ASSERT_EQ(commands.size(), 13u);
    for (std::size_t i : {5u, 7u, 9u, 11u}) commands[i] = commands[i].substr(0, 15);
    EXPECT_EQ(commands, (Lines{"user anna", "pass secret", "type I", "syst", "CWD dir",
                               "PORT 127,0,0,1,", "STOR a.txt", "PORT 127,0,0,1,", "STOR b.txt",
                               "PORT 127,0,0,1,", "STOR c.txt", "PORT 127,0,0,1,", "STOR d.txt"}));
}

// Refusals while storing raise the server's line and leave the connection open.
TEST_F(ScriptedUploadTest, StoreRefusalsRaiseTheServersLine) {
    struct Case {
        std::string name;
        std::function<void(FtpSession&)> store;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"426 then not 226",
         [](FtpSession& s) {
             StoreOne(s, "a.txt", "150 go", {"426 aborted", "451 local error"});
         },
         "451 local error"},
        {"STOR refused",
         [](FtpSession& s) {
             s.Read();
             s.Reply("200 PORT ok");
             s.Expect("STOR a.txt", "553 Could not create file.");
         },
         "553 Could not create file."},
        {"PORT refused",
         [](FtpSession& s) {
             s.Read();
             s.Reply("501 Rejected data connection to foreign address");
         },
         "501 Rejected data connection to foreign address"},
        {"reply instead of the data connection",
         [](FtpSession& s) {
             s.Read();
             s.Reply("200 PORT ok");
             s.Expect("STOR a.txt", "150 go");
             s.Reply("425 Can't open data connection.");
         },
         "425 Can't open data connection."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server([&c](FtpSession& s) {
            s.Login();
            s.Expect("CWD dir", "250 ok");
            c.store(s);
            s.Expect("ABOR", "");
            s.ExpectClose();
        });
        const JobRun run = Upload(server, {File("a.txt", "alpha"), File("b.txt", "beta")});
        EXPECT_EQ(run.outcome, "raised: " + c.error + Storing(dir_ / "a.txt"));
        EXPECT_TRUE(run.stored.empty());
        EXPECT_TRUE(client_.Connected());
        Finish(server);
    }
}

// Multi-line replies end only at a line that is their code followed by a blank (RFC 959,
// 4.2); the lines between may be anything. LF alone ends a line too, and blank lines before a
// reply are skipped.
TEST_F(ScriptedUploadTest, MultiLineReplies) {
    std::string got;
    ScriptedFtpServer server([&got](FtpSession& s) {
        s.SendRaw("220-Welcome\r\nmore text, 220 inside\n220-still going\r\n\r\n   \r\n");
        s.SendRaw("OK\r\n 220 indented, not the end\r\n220\r\n220MB free\r\n220 ready  \r\n");
        s.Expect("user anna", "331-Password\r\n331-for anna\r\n331 please");
        s.Expect("pass secret", "230-Hi\r\n230\r\nOK\r\n\r\n  230 not yet\r\n230 in");
        s.Expect("type I", "\r\n200-x\r\n200 ok");
        s.Expect("syst", "215-UNIX\r\n215 Type: L8");
        s.Expect("CWD dir", "250-Folder\r\n250 changed");
        got = StoreOne(s, "a.txt", "150-Opening\r\n150 now", {"226-Transfer\r\n\r\n226 complete"});
        s.ExpectClose();
    });
    EXPECT_EQ(Upload(server, {File("a.txt", "alpha")}).outcome, "done");
    Finish(server);
    EXPECT_EQ(got, "alpha");
}

// A reply whose last line never comes is bounded all the same: a server that trickles a
// greeting line by line, each well within the time limit, is given up at the time limit.
TEST_F(ScriptedUploadTest, ATricklingReplyEndsAtTheTimeLimit) {
    constexpr int kLines = 300;  // 30 s of greeting
    int sent = 0;
    ScriptedFtpServer server([&sent](FtpSession& s) {
        s.SendRaw("220-Welcome\r\n");
        for (; sent < kLines && !s.PeerClosed(); ++sent) {
            s.SendRaw("220-still here\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    client_.SetTimeout(std::chrono::seconds(1));
    const std::string store = dir_ / "ftpsettings.ini";
    AddProfile(store, {"P", "P", "127.0.0.1", std::to_string(server.port()), "anna", "secret"});
    const UploadResult result = UploadFiles(UploadTransports(client_), store, "P", "dir", {}, {});
    EXPECT_EQ(result.outcome, UploadOutcome::kConnectFailed);
    EXPECT_EQ(result.reason, "Socket Error # 110\nConnection timed out");
    server.Finish();
    EXPECT_LT(sent, kLines) << "the client waited for the whole greeting";
}

// RFC 959 lets a server say "120" before its "220" greeting; any other first reply, and a
// "120" that no "220" follows within the time limit, fail the login.
TEST_F(ScriptedUploadTest, GreetingMayBeginWith120) {
    struct Case {
        std::string name;
        std::function<void(FtpSession&)> script;
        std::string outcome;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"120 then 220",
         [](FtpSession& s) {
             s.Reply("120 Service ready in 1 minute");
             s.Reply("120-Still\r\n120 starting");
             s.Login();
             s.ExpectClose();
         },
         "done", ""},
        {"120 then 421",
         [](FtpSession& s) {
             s.Reply("120 Service ready in 1 minute");
             s.Reply("421 Service not available");
             s.ExpectClose();
         },
         kConnectText, "421 Service not available"},
        {"120 alone",
         [](FtpSession& s) {
             s.Reply("120 Service ready in 5 minutes");
             s.ExpectClose();
         },
         kConnectText, "Socket Error # 110\nConnection timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(c.script);
        client_.SetTimeout(std::chrono::seconds(1));
        const std::string store = dir_ / "ftpsettings.ini";
        AddProfile(store, {"P", "P", "127.0.0.1", std::to_string(server.port()), "anna", "secret"});
        const UploadResult result = UploadFiles(UploadTransports(client_), store, "P", "", {}, {});
        EXPECT_EQ(result.report ? result.report->text : "done", c.outcome);
        EXPECT_EQ(result.reason, c.reason);
        Finish(server);
    }
}

// Byte 0xFF is Telnet's IAC: in every argument it goes out doubled, so that "r\xFF\xF4.txt"
// reaches the server as that name and not as "r.txt" after a Telnet "interrupt process".
TEST_F(ScriptedUploadTest, IacBytesAreSentDoubled) {
    std::string got;
    ScriptedFtpServer server([&got](FtpSession& s) {
        s.Reply("220 scripted");
        s.Expect("user a\xFF\xFFnna", "331 password please");
        s.Expect(
            "pass se\xFF\xFF\xF4"
            "cret",
            "230 logged in");
        s.Expect("type I", "200 binary");
        s.Expect("syst", "215 UNIX Type: L8");
        s.Expect("CWD d\xFF\xFF\xFEir", "250 ok");
        got = StoreOne(s, "r\xFF\xFF\xF4.txt", "150 go", {"226 done"});
        s.ExpectClose();
    });
    const std::string store = dir_ / "ftpsettings.ini";
    AddProfile(store, {"P", "P", "127.0.0.1", std::to_string(server.port()), "a\xFFnna",
                       "se\xFF\xF4"
                       "cret"});
    EXPECT_EQ(UploadWith(store, {File("r\xFF\xF4.txt", "alpha")}, "d\xFF\xFEir").outcome, "done");
    Finish(server);
    EXPECT_EQ(got, "alpha");
}

TEST_F(ScriptedUploadTest, ServerClosingTheConnection) {
    ScriptedFtpServer server([](FtpSession& s) {
        s.Login();
        s.Expect("CWD dir", "250 ok");
        s.Read();  // PORT, then the server goes away
    });
    int disconnected = 0;
    client_.SetEvents({nullptr, [&disconnected] { ++disconnected; }});
    const JobRun run = Upload(server, {File("a.txt", "alpha")});
    EXPECT_EQ(run.outcome, "raised: Connection Closed Gracefully." + Storing(dir_ / "a.txt"));
    EXPECT_FALSE(client_.Connected());
    EXPECT_EQ(disconnected, 1);
    Finish(server);
}

// The server drops the data connection after the first bytes: the store fails with the
// socket's error, the control connection stays open (ABOR, as for any failed store), and
// the file counts as not stored.
TEST_F(ScriptedUploadTest, DataConnectionDroppedMidFile) {
    std::size_t received = 0;
    ScriptedFtpServer server([&received](FtpSession& s) {
        s.Login();
        s.Expect("CWD dir", "250 ok");
        s.Read();
        s.Reply("200 PORT ok");
        s.Expect("STOR big.dat", "150 go");
        const int data = s.ConnectData();
        if (data < 0) return;
        char chunk[65536];
        const ssize_t n = recv(data, chunk, sizeof chunk, MSG_WAITALL);
        received = n > 0 ? static_cast<std::size_t>(n) : 0;
        // Unread data at close makes the kernel reset the connection.
        const linger reset{1, 0};
        setsockopt(data, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(data);
        s.Expect("ABOR", "");
        s.ExpectClose();
    });
    const JobRun run = Upload(server, {File("big.dat", std::string(32 << 20, 'b'))});
    // Which of the two the kernel reports depends on when the reset arrives.
    const Lines reset = {
        "raised: Socket Error # 104\nConnection reset by peer" + Storing(dir_ / "big.dat"),
        "raised: Socket Error # 32\nBroken pipe" + Storing(dir_ / "big.dat")};
    EXPECT_NE(std::find(reset.begin(), reset.end(), run.outcome), reset.end()) << run.outcome;
    EXPECT_TRUE(run.stored.empty());
    EXPECT_TRUE(client_.Connected());
    Finish(server);
    EXPECT_EQ(received, 65536u);
}

// A foreign peer for the data connection needs a second local address.
bool SecondLocalAddressUsable() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    const bool bindable = bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(probe);
    return bindable;
}

TEST_F(ScriptedUploadTest, DataConnectionFromAnotherAddressIsRefused) {
    if (!SecondLocalAddressUsable()) {
        GTEST_SKIP() << "cannot use 127.0.0.2 as a second local address";
    }
    std::string foreign_got = "?";
    std::string got;
    ScriptedFtpServer server([&](FtpSession& s) {
        s.Login();
        s.Expect("CWD dir", "250 ok");
        s.Read();
        s.Reply("200 PORT ok");
        s.Expect("STOR a.txt", "150 go");
        const int foreign = s.ConnectData("127.0.0.2");
        if (foreign >= 0) foreign_got = FtpSession::ReceiveAll(foreign);  // closed unread
        const int data = s.ConnectData("127.0.0.1");
        if (data >= 0) got = FtpSession::ReceiveAll(data);
        s.Reply("226 done");
        s.ExpectClose();
    });
    EXPECT_EQ(Upload(server, {File("a.txt", "alpha")}).outcome, "done");
    Finish(server);
    EXPECT_EQ(foreign_got, "");
    EXPECT_EQ(got, "alpha");
}

TEST_F(ScriptedUploadTest, ReplyLinesAreBounded) {
    for (const std::size_t length : {std::size_t{60000}, std::size_t{70000}}) {
        SCOPED_TRACE(length);
        const bool too_long = length > FtpClient::kMaxReplyLine;
        ScriptedFtpServer server([length, too_long](FtpSession& s) {
            s.Reply("220 " + std::string(length, 'x'));
            if (too_long) return s.ExpectClose();
            s.Expect("user anna", "230 ok");
            s.Expect("type I", "200 ok");
            s.Expect("syst", "215 ok");
        });
        try {
            client_.Connect("127.0.0.1", server.port(), "anna", "secret");
            EXPECT_FALSE(too_long);
            EXPECT_TRUE(client_.Connected());
        } catch (const FtpError& e) {
            EXPECT_TRUE(too_long);
            EXPECT_STREQ(e.what(), "The server sent a reply line longer than 65536 bytes");
            EXPECT_FALSE(client_.Connected());
        }
        client_.Disconnect();
        server.Finish();
        EXPECT_EQ(server.failures(), Lines{});
    }
}

// A name that would smuggle a second command is refused before anything is sent for it.
TEST_F(ScriptedUploadTest, LineBreaksInRemoteNamesAreRefused) {
    for (const std::string bad : {"bad\nDELE x", "bad\rname"}) {
        SCOPED_TRACE(bad);
        ScriptedFtpServer server([](FtpSession& s) {
            s.Login();
            s.Expect("CWD dir", "250 ok");
            StoreOne(s, "ok.txt", "150 go", {"226 done"});
            s.Expect("ABOR", "");
            s.ExpectClose();
        });
        const JobRun run = Upload(server, {File("ok.txt", "fine"), File(bad, "evil")});
        EXPECT_EQ(run.outcome,
                  "raised: Invalid character in remote file name" + Storing(dir_ / bad));
        EXPECT_EQ(run.stored, std::vector<std::size_t>{0});
        Finish(server);
        EXPECT_EQ(server.commands().back(), "ABOR");
    }
}

TEST_F(ScriptedUploadTest, LineBreakInFolderIsRefusedBeforeConnecting) {
    ScriptedFtpServer server([](FtpSession& s) { s.Fail("the client connected"); });
    EXPECT_EQ(Upload(server, {}, "dir\r\nDELE x").outcome, "raised: Invalid character in folder");
    EXPECT_FALSE(server.connected());
}

TEST_F(ScriptedUploadTest, LeftOpenConnectionFailsTheNextStartOnce) {
    ScriptedFtpServer server([](FtpSession& s) {
        s.Login();
        s.Expect("CWD dir", "250 ok");
        s.Read();
        s.Reply("200 PORT ok");
        s.Expect("STOR a.txt", "550 Permission denied.");
        s.ExpectClose();  // the next start closes this connection without a word
    });
    EXPECT_EQ(Upload(server, {File("a.txt", "a")}).outcome,
              "raised: 550 Permission denied." + Storing(dir_ / "a.txt"));
    EXPECT_TRUE(client_.Connected());
    EXPECT_EQ(Upload(server, {}).outcome, kConnectText);
    EXPECT_FALSE(client_.Connected());
    server.Finish();
    EXPECT_EQ(server.failures(), Lines{});
}

// Reads PORT and STOR and answers them so that the client waits for the data connection.
void StartStore(FtpSession& s, const std::string& name = "big.dat") {
    s.Login();
    s.Expect("CWD dir", "250 ok");
    s.Read();
    s.Reply("200 PORT ok");
    s.Expect("STOR " + name, "150 go");
}

// A peer on which nothing moves ends the job after the client's time limit. A stall of the
// control connection closes it; a stalled transfer leaves it open, like any failed store.
TEST_F(ScriptedUploadTest, StalledPeerEndsTheJobAfterTheTimeLimit) {
    const std::string timed_out = "raised: Socket Error # 110\nConnection timed out";
    struct Case {
        std::string name;
        std::function<void(FtpSession&)> script;
        std::string outcome;
        bool still_connected;
        bool large_file = true;
    };
    std::vector<Case> cases = {
        {"silent after connecting", [](FtpSession& s) { s.ExpectClose(); }, kConnectText, false},
        {"150 and no data connection",
         [](FtpSession& s) {
             StartStore(s);
             s.Expect("ABOR", "");
             s.ExpectClose();
         },
         timed_out, true},
        {"data connection never read",
         [](FtpSession& s) {
             StartStore(s);
             const int data = s.ConnectData();
             s.Expect("ABOR", "");
             if (data >= 0) close(data);
             s.ExpectClose();
         },
         timed_out, true},
        // A file the socket buffers hold, so that only the wait for the reply can run out,
        // however slowly a loaded machine lets the server read.
        {"no reply after the data",
         [](FtpSession& s) {
             StartStore(s, "small.dat");
             const int data = s.ConnectData();
             if (data >= 0) FtpSession::ReceiveAll(data);
             s.ExpectClose();
         },
         timed_out, false, false},
    };
    if (SecondLocalAddressUsable()) {
        cases.push_back({"only foreign data connections",
                         [](FtpSession& s) {
                             StartStore(s);
                             // Refused peers come until the client stops listening; they must
                             // not stretch its wait for the server's own connection.
                             const auto give_up =
                                 std::chrono::steady_clock::now() + std::chrono::seconds(40);
                             while (std::chrono::steady_clock::now() < give_up &&
                                    s.TryConnectData("127.0.0.2")) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                             }
                             s.Expect("ABOR", "");
                             s.ExpectClose();
                         },
                         timed_out, true});
    }
    // Larger than every socket buffer between the two ends.
    const std::string big = File("big.dat", std::string(64 << 20, 'b'));
    const std::string small = File("small.dat", std::string(4096, 's'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(c.script);
        client_.SetTimeout(std::chrono::seconds(1));
        const auto start = std::chrono::steady_clock::now();
        const std::string run_file = c.large_file ? big : small;
        const JobRun run = Upload(server, {run_file});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        // A failed store names its file.
        const std::string stored_as = c.outcome == kConnectText ? "" : Storing(run_file);
        EXPECT_EQ(run.outcome, c.outcome + stored_as);
        EXPECT_TRUE(run.stored.empty());
        EXPECT_EQ(client_.Connected(), c.still_connected);
        Finish(server);
    }
}

// A listener whose queue is full drops further connection attempts, so connecting never
// completes; the attempt ends at the time limit without a connection ever standing.
TEST_F(ScriptedUploadTest, ConnectingThatNeverCompletesEndsAfterTheTimeLimit) {
    sockaddr_in address{};
    const int listener = BindLoopback(address);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<int> queued;
    bool full = false;
    for (int i = 0; i < 4 && !full; ++i) {
        queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd p{queued.back(), POLLOUT, 0};
        full = poll(&p, 1, 300) == 0;
    }
    if (full) {
        int connected = 0;
        client_.SetEvents({[&connected] { ++connected; }, nullptr});
        client_.SetTimeout(std::chrono::seconds(1));
        const auto start = std::chrono::steady_clock::now();
        try {
            client_.Connect("127.0.0.1", ntohs(address.sin_port), "anna", "secret");
            ADD_FAILURE() << "connected";
        } catch (const FtpError& e) {
            EXPECT_STREQ(e.what(), "Socket Error # 110\nConnection timed out");
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(connected, 0);
        EXPECT_FALSE(client_.Connected());
    }
    for (const int fd : queued) close(fd);
    close(listener);
    if (!full) GTEST_SKIP() << "the system completes every connection to a full listener";
}

// The command line sets the time limit; a limit that is not a positive whole number is a
// usage error and nothing is sent.
TEST_F(ScriptedUploadTest, CommandLineTimeout) {
    ScriptedFtpServer server([](FtpSession& s) {
        StartStore(s);
        s.ExpectClose();
    });
    const std::string store = dir_ / "ftpsettings.ini";
    AddProfile(store, {"P", "P", "127.0.0.1", std::to_string(server.port()), "anna", "secret"});
    const std::string file = File("big.dat", "data");
    for (const std::string bad : {"0", "-1", "1.5", "abc"}) {
        const auto r = test::RunProcess({test::CliPath(), "--store", store, "upload", "--profile",
                                         "P", "--remote-dir", "dir", "--timeout", bad, file},
                                        "");
        EXPECT_EQ(r.status, 2) << bad << ": " << r.err;
    }
    const auto r = test::RunProcess({test::CliPath(), "--store", store, "upload", "--profile", "P",
                                     "--remote-dir", "dir", "--timeout", "1", file},
                                    "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Varnock 1.03: Socket Error # 110\nConnection timed out" + Storing(file) + "\n");
    server.Finish();
    EXPECT_EQ(server.failures(), Lines{});
}

// A store as written before the further keys existed: five keys, CR LF line ends. It uploads
// with exactly the classic exchange, is left as it was, and an edit that changes nothing
// writes it back byte for byte, with no new key.
TEST_F(ScriptedUploadTest, FiveKeyStoreKeepsTheClassicExchange) {
    ScriptedFtpServer server([](FtpSession& s) {
        s.Login();
        s.Expect("CWD dir", "250 ok");
        StoreOne(s, "a.txt", "150 go", {"226 done"});
        s.ExpectClose();
    });
    std::string scrambled = "secret";
    ScramblePassword(scrambled);
    const std::string store = dir_ / "ftpsettings.ini";
    const std::string text =
        "[P]\r\nProfile Name=P\r\nServer=127.0.0.1\r\nPort=" + std::to_string(server.port()) +
        "\r\nUsername=anna\r\nPassword=" + scrambled + "\r\n";
    test::WriteFile(store, text);
    EXPECT_EQ(UploadWith(store, {File("a.txt", "alpha")}).outcome, "done");
    server.Finish();
    EXPECT_EQ(server.failures(), Lines{});
    const std::string port = server.commands().at(5);
    ASSERT_EQ(port.rfind("PORT 127,0,0,1,", 0), 0u) << port;
    EXPECT_EQ(server.raw(), "user anna\r\npass secret\r\ntype I\r\nsyst\r\nCWD dir\r\n" + port +
                                "\r\nSTOR a.txt\r\n");
    EXPECT_EQ(test::ReadFile(store), text);

    UpdateProfile(store, "P", {"P", "P", "127.0.0.1", std::to_string(server.port()), "anna", ""});
    EXPECT_EQ(test::ReadFile(store), text);
}

// EPSV refused: PASV, for this file and the rest of the session. The PASV reply names an
// address of its own; the data goes to the control connection's peer all the same.
TEST_F(ScriptedUploadTest, PassiveModeFallsBackToPasvAndKeepsToTheControlPeer) {
    std::string got[2];
    ScriptedFtpServer server([&got](FtpSession& s) {
        s.Login();
        s.Expect("CWD dir", "250 ok");
        s.Expect("EPSV", "500 'EPSV': command not understood");
        for (int i = 0; i < 2; ++i) {
            if (i == 1) s.Read();  // PASV
            const int port = s.ListenPassive();
            s.Reply("227 Entering Passive Mode (10,9,8,7," + std::to_string(port / 256) + "," +
                    std::to_string(port % 256) + ")");
            s.Expect(i == 0 ? "STOR a.txt" : "STOR b.txt", "150 go");
            got[i] = s.AcceptPassive().ReceiveAll();
            s.Reply("226 done");
            if (i == 0) s.Expect("PASV", "");
        }
        s.ExpectClose();
    });
    // Each command is read before it is answered: the first PASV comes after EPSV.
    const JobRun run =
        Upload(server, {File("a.txt", "alpha"), File("b.txt", "beta")}, "dir", kModePassive);
    EXPECT_EQ(run.outcome, "done");
    server.Finish();
    EXPECT_EQ(got[0], "alpha");
    EXPECT_EQ(got[1], "beta");
    EXPECT_EQ(server.commands(), (Lines{"user anna", "pass secret", "type I", "syst", "CWD dir",
                                        "EPSV", "PASV", "STOR a.txt", "PASV", "STOR b.txt"}));
}

// Passive replies that name no usable port stop the store with the reply, before STOR.
TEST_F(ScriptedUploadTest, PassiveRepliesWithoutAPortAreRefused) {
    struct Case {
        std::string epsv_reply;
        std::string pasv_reply;  // when EPSV is refused
        std::string error;
    };
    const std::vector<Case> cases = {
        {"229 Entering Extended Passive Mode (|||0|)", "",
         "Invalid passive mode reply: 229 Entering Extended Passive Mode (|||0|)"},
        {"229 Entering Extended Passive Mode (|||65536|)", "",
         "Invalid passive mode reply: 229 Entering Extended Passive Mode (|||65536|)"},
        {"229 Entering Extended Passive Mode (|1|127.0.0.1|21|)", "",
         "Invalid passive mode reply: 229 Entering Extended Passive Mode (|1|127.0.0.1|21|)"},
        {"502 no", "227 Entering Passive Mode (127,0,0,1,300,1)",
         "Invalid passive mode reply: 227 Entering Passive Mode (127,0,0,1,300,1)"},
        {"502 no", "227 Entering Passive Mode (127,0,0,1,0,0)",
         "Invalid passive mode reply: 227 Entering Passive Mode (127,0,0,1,0,0)"},
        {"502 no", "425 Cannot open passive connection", "425 Cannot open passive connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epsv_reply + " / " + c.pasv_reply);
        ScriptedFtpServer server([&c](FtpSession& s) {
            s.Login();
            s.Expect("CWD dir", "250 ok");
            s.Expect("EPSV", c.epsv_reply);
            if (!c.pasv_reply.empty()) s.Expect("PASV", c.pasv_reply);
            s.Expect("ABOR", "");
            s.ExpectClose();
        });
        const JobRun run = Upload(server, {File("a.txt", "alpha")}, "dir", kModePassive);
        EXPECT_EQ(run.outcome, "raised: " + c.error + Storing(dir_ / "a.txt"));
        EXPECT_TRUE(client_.Connected());
        Finish(server);
    }
}

// The TLS login and two files. The first arrives over a data connection that resumed the
// control connection's session and ended with close_notify; the second data connection
// breaks in its handshake, which stops the job with the file's name; the first stays stored.
// Cancelling then says ABOR over TLS and closes the session with close_notify.
TEST_F(ScriptedUploadTest, TlsFailureOnADataConnectionNamesTheFile) {
    const test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.why();
    const test::ScriptedTls tls(certificates.Certificate(), certificates.Key());
    ASSERT_TRUE(tls.ok());
    std::string got;
    bool resumed = false;
    bool data_clean = false;
    bool control_clean = false;
    ScriptedFtpServer server([&](FtpSession& s) {
        s.TlsLogin(tls);
        s.Expect("CWD dir", "250 ok");
        s.AnswerEpsv();
        s.Expect("STOR a.txt", "150 go");
        test::DataConnection first = s.AcceptPassive(&tls);
        resumed = first.resumed;
        got = first.ReceiveAll(&data_clean);
        s.Reply("226 done");
        s.AnswerEpsv();
        s.Expect("STOR b.txt", "150 go");
        test::DataConnection second = s.AcceptPassive();  // answered in the clear
        const std::string junk = "HTTP/1.0 400 Bad Request\r\n\r\n";
        send(second.fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        second.Close();
        s.Expect("ABOR", "");
        s.ExpectClose();
        control_clean = s.ClosedCleanly();
    });
    const test::TrustOnly trust(certificates.Ca());
    const std::string b = File("b.txt", "beta");
    const JobRun run =
        Upload(server, {File("a.txt", "alpha"), b}, "dir", kModePassive, kSecurityTls);
    const std::string prefix = "raised: TLS failure while sending " + b + ": ";
    EXPECT_EQ(run.outcome.rfind(prefix, 0), 0u) << run.outcome;
    EXPECT_GT(run.outcome.size(), prefix.size());
    EXPECT_EQ(run.stored, std::vector<std::size_t>{0});
    EXPECT_TRUE(client_.Connected());
    Finish(server);
    EXPECT_EQ(got, "alpha");
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(data_clean);
    EXPECT_TRUE(control_clean);
}

// A server that answers only once the client has ended the data connection's TCP stream, not
// at its close_notify, and never closes first: the client says close_notify, half-closes, and
// takes the reply, instead of waiting for the server's close until the time limit.
TEST_F(ScriptedUploadTest, TlsDataConnectionEndsWithAHalfClose) {
    const test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.why();
    const test::ScriptedTls tls(certificates.Certificate(), certificates.Key());
    ASSERT_TRUE(tls.ok());
    std::string got;
    bool clean = false;
    bool ended = false;
    ScriptedFtpServer server([&](FtpSession& s) {
        s.TlsLogin(tls);
        s.Expect("CWD dir", "250 ok");
        s.AnswerEpsv();
        s.Expect("STOR a.txt", "150 go");
        test::DataConnection data = s.AcceptPassive(&tls);
        if (data.ssl == nullptr) return;
        char chunk[4096];
        int n = 0;
        while ((n = SSL_read(data.ssl, chunk, sizeof chunk)) > 0) {
            got.append(chunk, static_cast<std::size_t>(n));
        }
        clean = SSL_get_error(data.ssl, n) == SSL_ERROR_ZERO_RETURN;
        // No close_notify back, no close: only the end of the client's stream.
        pollfd p{data.fd, POLLIN, 0};
        ended = poll(&p, 1, 20000) == 1 && recv(data.fd, chunk, sizeof chunk, 0) == 0;
        s.Reply(ended ? "226 done" : "426 the client never ended the connection");
        data.Close();
        s.ExpectClose();
    });
    client_.SetTimeout(std::chrono::seconds(5));
    const test::TrustOnly trust(certificates.Ca());
    const JobRun run = Upload(server, {File("a.txt", "alpha")}, "dir", kModePassive, kSecurityTls);
    EXPECT_EQ(run.outcome, "done");
    Finish(server);
    EXPECT_EQ(got, "alpha");
    EXPECT_TRUE(clean);
    EXPECT_TRUE(ended);
}

// A server that takes only P-256, as vsftpd: the control connection's handshake is asked
// again for that group (OpenSSL opens with X25519); the data connections open with it and
// resume, so none of them is.
TEST_F(ScriptedUploadTest, DataConnectionsOpenWithTheGroupTheControlConnectionAgreed) {
    const test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.why();
    const test::ScriptedTls tls(certificates.Certificate(), certificates.Key(), "P-256");
    ASSERT_TRUE(tls.ok());
    int control_retries = -1;
    std::vector<std::string> got;
    std::vector<bool> resumed;
    ScriptedFtpServer server([&](FtpSession& s) {
        s.TlsLogin(tls);
        control_retries = tls.retries();
        s.Expect("CWD dir", "250 ok");
        for (const char* name : {"a.txt", "b.txt"}) {
            s.AnswerEpsv();
            s.Expect(std::string("STOR ") + name, "150 go");
            test::DataConnection data = s.AcceptPassive(&tls);
            resumed.push_back(data.resumed);
            got.push_back(data.ReceiveAll());
            s.Reply("226 done");
        }
        s.ExpectClose();
    });
    const test::TrustOnly trust(certificates.Ca());
    const JobRun run = Upload(server, {File("a.txt", "alpha"), File("b.txt", "beta")}, "dir",
                              kModePassive, kSecurityTls);
    EXPECT_EQ(run.outcome, "done");
    server.Finish();
    EXPECT_EQ(server.failures(), Lines{});
    EXPECT_EQ(got, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(resumed, (std::vector<bool>{true, true}));
    EXPECT_EQ(control_retries, 1);
    EXPECT_EQ(tls.retries(), 1);
}

// Ctrl-C while varnock-cli sends a file over TLS: the job ends at once, says ABOR, closes the
// TLS session with close_notify, reports the cancel and ends by the signal.
TEST_F(ScriptedUploadTest, CommandLineCtrlCEndsTheTlsSessionCleanly) {
    const test::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.why();
    const test::ScriptedTls tls(certificates.Certificate(), certificates.Key());
    ASSERT_TRUE(tls.ok());
    std::promise<void> sending;
    bool control_clean = false;
    ScriptedFtpServer server([&](FtpSession& s) {
        s.Reply("220 scripted");
        s.StartTls(tls);
        s.Expect("user anna", "230 logged in");
        s.Expect("PBSZ 0", "200 PBSZ=0");
        s.Expect("PROT P", "200 private");
        s.Expect("type I", "200 binary");
        s.Expect("syst", "215 UNIX Type: L8");
        s.AnswerEpsv();
        s.Expect("STOR big.dat", "150 go");
        test::DataConnection data = s.AcceptPassive(&tls);  // and never read
        sending.set_value();
        s.Expect("ABOR", "");
        s.ExpectClose();
        control_clean = s.ClosedCleanly();
        data.Close();
    });
    const std::string store = dir_ / "ftpsettings.ini";
    AddProfile(store, {"P", "P", "127.0.0.1", std::to_string(server.port()), "anna", "secret",
                       kModePassive, kSecurityTls, certificates.Fingerprint()});
    const std::string big = File("big.dat", std::string(64 << 20, 'b'));
    const std::vector<std::string> argv = {test::CliPath(), "--store", store, "upload",
                                           "--profile",     "P",       big};
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = dir_ / "out", err = dir_ / "err";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    const bool started =
        sending.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(started) << "the transfer never started";
    kill(pid, SIGINT);
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.Finish();
    EXPECT_EQ(server.failures(), Lines{});
    // Once all is in order it ends by the signal, so that a shell's loop stops too.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(test::ReadFile(out), "");
    EXPECT_EQ(test::ReadFile(err), "Varnock 1.03: Upload cancelled.\n");
    EXPECT_TRUE(control_clean);
}

}  // namespace
}  // namespace varnock
