// The Upload page, its list files, the profile dialog it opens and the About page, driven
// through the window's real controls offscreen; uploads go to a real pyftpdlib server on
// 127.0.0.1 and every box is answered through ScriptedDialogs. Only the functions that
// upload need the server: without it they alone are skipped.

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/pages/about_text.h"
#include "app/tform1.h"
#include "support/control.h"
#include "support/pyftpd.h"
#include "support/roles.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/window_fixture.h"
#include "upload/profiles/profile_store.h"

using varnock::FileListPanel;
using varnock::TForm1;
using varnock::TProUrlLabel;
using varnock::UploadPage;
using varnock::test::BoxCall;
using varnock::test::Control;
using varnock::test::ScriptedDialogs;
namespace roles = varnock::test::roles;

namespace {

using varnock::test::Exists;
using varnock::test::ReadFile;
using varnock::test::WriteFile;

namespace fs = std::filesystem;

// Records every change of a button's enabled state, with the number of boxes shown by then,
// so a test sees when "Cancel Upload" came and went relative to the boxes.
class EnabledLog : public QObject {
  public:
    // Installs itself as an event filter on the button. The button and the dialogs must outlive
    // the log, since only references are kept; each test keeps its log local, and the window is
    // only destroyed in cleanup, after the test returns.
    EnabledLog(QWidget& button, const ScriptedDialogs& dialogs)
        : button_(button), dialogs_(dialogs) {
        button_.installEventFilter(this);
    }
    // One pair per change: the enabled state after the change, and how many boxes had been
    // recorded at that moment. For example, {{true, 0}, {false, 1}} means enabled before any box
    // and disabled only after one box was shown.
    std::vector<std::pair<bool, size_t>> changes;

  protected:
    // EnabledChange arrives after the state has already flipped, so isEnabled() reads the new
    // value.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &button_ && event->type() == QEvent::EnabledChange) {
            changes.emplace_back(button_.isEnabled(), dialogs_.boxes.size());
        }
        // Returning false lets the button still handle the event; the log only watches.
        return false;
    }

  private:
    // Not owned; the test's window owns the button.
    QWidget& button_;
    // Not owned; read at each change so the box count is the one at that instant.
    const ScriptedDialogs& dialogs_;
};

using Changes = std::vector<std::pair<bool, size_t>>;

// Skips the calling test function when the server could not be started.
#define NEED_SERVER() \
    if (!server_->ok()) QSKIP(server_->why().c_str())

// Login name the shared server is started with and every stored profile uses.
constexpr const char* kUser = "tester";
// The password given to the server and to stored profiles, unless a test passes a different one,
// as the refused-login case does.
constexpr const char* kPassword = "s3cret pw";

}  // namespace

// Qt Test calls initTestCase once, then init, one test slot and cleanup for each slot in turn,
// then cleanupTestCase. dir_, dialogs_ and form_ are used here but declared in the fixture base.
class UploadTest : public QObject, public varnock::test::WindowFixture {
    Q_OBJECT

  private:
    // Started once in initTestCase and shared by every test; ok() tells NEED_SERVER whether tests
    // that upload can run.
    std::unique_ptr<varnock::test::PyFtpd> server_;
    // The server's root on disk, inside the temporary directory; uploads to folder "incoming" land
    // in its incoming subfolder.
    std::string server_root_;

    // Joins the temporary directory and a relative name with '/', so names like "files/sub" work
    // as nested paths.
    std::string Path(const std::string& name) const {
        return dir_->path().toStdString() + "/" + name;
    }
    // The profile store the window reads; cleanup deletes it, so each test starts with only the
    // "Local" profile added by init.
    std::string Store() const { return Path("ftpsettings.ini"); }
    // Where a file uploaded to the remote folder "incoming" appears on the server's disk, keyed by
    // file name only.
    std::string Remote(const std::string& name) const { return server_root_ + "/incoming/" + name; }
    UploadPage& Page() { return form_->TabSheet5(); }

    void AddStoredProfile(const std::string& name, const std::string& port,
                          const std::string& password = kPassword) {
        varnock::AddProfile(Store(), {name, name, "127.0.0.1", port, kUser, password});
    }
    // A fresh window over the store as it is now, showing the Upload page.
    void Reopen() {
        // The new window reads the store as it is now; assigning to form_ destroys the previous
        // window.
        form_ = std::make_unique<TForm1>(*dialogs_, Store());
        form_->show();
        form_->ShowPage(TForm1::kUpload);
    }
    // Selects a profile by its shown text. If it is missing, QVERIFY returns only from this
    // helper: the failure is recorded, but the calling test keeps running.
    void Choose(const char* profile) {
        const int index = Control<QComboBox>(Page(), roles::upload::kProfile)
                              .findText(QString::fromLatin1(profile));
        QVERIFY(index >= 0);
        Control<QComboBox>(Page(), roles::upload::kProfile).setCurrentIndex(index);
    }
    // Tests check results right after Start, so they rely on StartJob returning only when the job
    // is over. The cancel-mid-file test clicks Start directly instead, because it must act while
    // the transfer runs.
    void Start() { StartJob(Control<QToolButton>(Page(), roles::upload::kStart)); }
    // Reads the ticked state of each row in the list's row order; a ticked row marks an entry the
    // upload counted as sent.
    std::vector<bool> Ticks() {
        std::vector<bool> ticks;
        for (int row = 0; row < Control<FileListPanel>(Page(), roles::upload::kList).Count(); ++row)
            ticks.push_back(Control<FileListPanel>(Page(), roles::upload::kList).Checked(row));
        return ticks;
    }
    // Every box these tests expect offers only an Ok button, so the buttons are checked here
    // instead of at each call.
    void ExpectBox(const BoxCall& box, QMessageBox::Icon icon, const char* caption,
                   const std::string& text) {
        QCOMPARE(box.icon, icon);
        QCOMPARE(box.caption, QString::fromLatin1(caption));
        QCOMPARE(box.text.toStdString(), text);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    BoxCall OnlyBox() const { return dialogs_->OnlyBox(); }

  private slots:
    // The incoming folder exists before the server starts. Whether the server came up is only
    // checked per test, so tests that need no server still run.
    void initTestCase() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        server_root_ = Path("server");
        fs::create_directories(server_root_ + "/incoming");
        server_ = std::make_unique<varnock::test::PyFtpd>(server_root_, kUser, kPassword);
    }
    void cleanupTestCase() {
        // The server goes before the directory, so it stops before its root is deleted.
        server_.reset();
        dir_.reset();
    }
    void init() {
        // A fresh ScriptedDialogs for each test, so recorded boxes, file choosers and queued
        // answers never carry over between tests.
        dialogs_ = std::make_unique<ScriptedDialogs>();
        // "Local" points at the shared server's port; the window opened next lists it.
        AddStoredProfile("Local", std::to_string(server_->port()));
        Reopen();
    }
    void cleanup() {
        // The window goes before the dialogs, because it was built on a reference to *dialogs_.
        form_.reset();
        dialogs_.reset();
        // The error_code overloads keep removal of absent paths from throwing.
        std::error_code ignored;
        fs::remove(Store(), ignored);
        fs::remove_all(Path("files"), ignored);
        fs::remove_all(server_root_ + "/incoming", ignored);
        // Recreated empty, because the next test's uploads to "incoming" need it.
        fs::create_directories(server_root_ + "/incoming");
    }

    void FullUploadTicksEveryEntryAndClosesTheConnection() {
        NEED_SERVER();
        fs::create_directories(Path("files/sub"));
        std::string binary;
        // 70000 bytes of i*7 wrapped to a char. Since 7 is odd, the values cycle through all 256
        // byte values, including CR and LF; for example, i = 37 gives 259, stored as 3. A
        // byte-for-byte comparison then catches any alteration in transfer.
        for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>(i * 7));
        // A binary file, a text file with mixed CR LF and LF endings inside a subfolder, and an
        // empty file.
        const std::vector<std::pair<std::string, std::string>> files{
            {Path("files/b.bin"), binary},
            {Path("files/sub/A.txt"), "line one\r\nline two\n"},
            {Path("files/c.txt"), ""},
        };
        for (const auto& [path, content] : files) WriteFile(path, content);
        Control<FileListPanel>(Page(), roles::upload::kList)
            .AddPaths({files[0].first, files[1].first, files[2].first});
        Choose("Local");
        Control<QLineEdit>(Page(), roles::upload::kPath).setText("incoming");
        // Created before Start so it sees the enable on connect and the disable at the end.
        EnabledLog log(Control<QToolButton>(Page(), roles::upload::kCancel), *dialogs_);
        Start();
        QVERIFY(dialogs_->boxes.empty());
        QCOMPARE(Ticks(), std::vector<bool>(3, true));
        for (const auto& [path, content] : files) {
            // Only the file name is used: sub/A.txt is expected flat in incoming, with no
            // subfolder on the server.
            const std::string remote = Remote(fs::path(path).filename().string());
            QVERIFY2(ReadFile(remote) == content, remote.c_str());
        }
        // "Cancel Upload" was enabled while connected, and is disabled again.
        QCOMPARE(log.changes, (Changes{{true, 0}, {false, 0}}));
        QVERIFY(!Page().FtpConnected());

        // A second run sends ticked entries again, replacing the remote files.
        WriteFile(files[2].first, "changed");
        // c.txt is still ticked from the first run, yet it is sent again and overwritten.
        Start();
        QVERIFY(dialogs_->boxes.empty());
        QCOMPARE(ReadFile(Remote("c.txt")), std::string("changed"));
        QCOMPARE(Ticks(), std::vector<bool>(3, true));
    }

    // The status bar's cancel in the middle of a file ends the transfer there: no box, the
    // row not ticked, the connection closed.
    void CancelInTheMiddleOfAFile() {
        NEED_SERVER();
        const std::string big = Path("big.bin");
        {
            std::ofstream out(big, std::ios::binary);
            // Seeking to (512 << 20) - 1 = 536870911 and writing one byte makes the file exactly
            // 536870912 bytes.
            out.seekp((512 << 20) - 1);
            out.put('x');  // 512 MiB, most of it a hole: quick to make, slow enough to send
        }
        // The real mouse clicks below need the window shown and active first.
        QVERIFY(ShowActive());
        Control<FileListPanel>(Page(), roles::upload::kList).AddPaths({big});
        Choose("Local");
        Control<QLineEdit>(Page(), roles::upload::kPath).setText("incoming");
        // A direct click rather than Start, so control comes back while the upload is still
        // running.
        QTest::mouseClick(&Control<QToolButton>(Page(), roles::upload::kStart), Qt::LeftButton);
        // Once the server has some of it, the transfer is under way.
        QTRY_VERIFY_WITH_TIMEOUT(Exists(Remote("big.bin")) && fs::file_size(Remote("big.bin")) > 0,
                                 60000);
        // This is the window's job cancel, found by object name; it is a different control from
        // the Upload page's "Cancel Upload".
        QToolButton* cancel =
            form_->findChild<QToolButton*>(QString::fromLatin1(roles::window::kJobCancel));
        QVERIFY(cancel != nullptr && cancel->isVisible());
        QTest::mouseClick(cancel, Qt::LeftButton);
        // Waits for the cancelled job to finish before checking its results.
        form_->Jobs().Wait();
        QVERIFY(dialogs_->boxes.empty());
        QCOMPARE(Ticks(), std::vector<bool>{false});
        QVERIFY(!Page().FtpConnected());
        // Smaller than the full 512 MiB shows the transfer stopped partway through.
        QVERIFY(fs::file_size(Remote("big.bin")) < (std::uintmax_t{512} << 20));
        fs::remove(big);
    }

    void EmptyListLogsInChangesFolderAndSendsNothing() {
        NEED_SERVER();
        Choose("Local");
        // No files are added: this test runs with an empty list.
        EnabledLog log(Control<QToolButton>(Page(), roles::upload::kCancel), *dialogs_);
        // The folder is really asked for: one the server lacks gives the directory box, shown
        // while the connection still stands.
        Control<QLineEdit>(Page(), roles::upload::kPath).setText("missing-folder");
        Start();
        ExpectBox(OnlyBox(), QMessageBox::Warning, "FTP Error",
                  "There was an error opening the remote directory. Files not uploaded this "
                  "time.");
        // Enabled on connect with no box yet; disabled only after the one box, so the box came
        // while still connected.
        QCOMPARE(log.changes, (Changes{{true, 0}, {false, 1}}));

        // Both records are cleared so the second run is checked on its own.
        dialogs_->boxes.clear();
        log.changes.clear();
        Control<QLineEdit>(Page(), roles::upload::kPath).setText("incoming");
        Start();
        QVERIFY(dialogs_->boxes.empty());
        QCOMPARE(log.changes, (Changes{{true, 0}, {false, 0}}));
        // With an existing folder and an empty list, no error appears and nothing arrives.
        QVERIFY(fs::is_empty(server_root_ + "/incoming"));
    }

    // The first half needs no server; NEED_SERVER comes only before the login part.
    void ConnectionFailures() {
        WriteFile(Path("one.txt"), "1");
        Control<FileListPanel>(Page(), roles::upload::kList).AddPaths({Path("one.txt")});
        Control<QLineEdit>(Page(), roles::upload::kPath).setText("incoming");
        EnabledLog log(Control<QToolButton>(Page(), roles::upload::kCancel), *dialogs_);

        // No profile chosen: an empty server name, nothing between "to " and ".".
        QCOMPARE(Control<QComboBox>(Page(), roles::upload::kProfile).currentIndex(), -1);
        Start();
        ExpectBox(OnlyBox(), QMessageBox::Warning, "FTP Error",
                  "There was an error connecting to . Files not uploaded this time.");
        // Connecting never succeeded, so "Cancel Upload" never changed state.
        QVERIFY(log.changes.empty());

        // A refused login: the connection is closed before the box is shown.
        NEED_SERVER();
        dialogs_->boxes.clear();
        AddStoredProfile("Wrong", std::to_string(server_->port()), "not the password");
        // Re-reads the store so the newly stored "Wrong" profile appears in the combo box.
        Page().LoadProfileNames();
        Choose("Wrong");
        Start();
        ExpectBox(OnlyBox(), QMessageBox::Warning, "FTP Error",
                  "There was an error connecting to 127.0.0.1. Files not uploaded this time.");
        // Both changes happen with zero boxes counted: the disable comes before the box.
        QCOMPARE(log.changes, (Changes{{true, 0}, {false, 0}}));
        // The one file was not sent, so its row stays unticked and it is absent remotely.
        QCOMPARE(Ticks(), std::vector<bool>{false});
        QVERIFY(!Exists(Remote("one.txt")));
    }

    void PortOfLettersStopsBeforeAnyConnection() {
        // Port "abc" cannot be parsed; no server is needed, since the test stops before any
        // connection.
        AddStoredProfile("Letters", "abc");
        Page().LoadProfileNames();
        Choose("Letters");
        WriteFile(Path("one.txt"), "1");
        Control<FileListPanel>(Page(), roles::upload::kList).AddPaths({Path("one.txt")});
        EnabledLog log(Control<QToolButton>(Page(), roles::upload::kCancel), *dialogs_);
        Start();
        ExpectBox(OnlyBox(), QMessageBox::Critical, "Varnock 1.03",
                  "'abc' is not a valid integer value.");
        // "Cancel Upload" never changed state: the port check fails before a connection is made.
        QVERIFY(log.changes.empty());
        QVERIFY(!Page().FtpConnected());
        QCOMPARE(Ticks(), std::vector<bool>{false});
    }

    void MissingFileLeavesConnectionOpenUntilCancelOrNextStart() {
        NEED_SERVER();
        fs::create_directories(Path("files"));
        // Each file contains its own name, so the remote content shows which file arrived.
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(Path("files/") + name, name);
        // Added in the order c, a, b; the expected ticks show the rows come out as a, b, c.
        Control<FileListPanel>(Page(), roles::upload::kList)
            .AddPaths({Path("files/c.txt"), Path("files/a.txt"), Path("files/b.txt")});
        // b.txt is deleted after being listed, so the upload meets a missing file partway through.
        fs::remove(Path("files/b.txt"));
        Choose("Local");
        Control<QLineEdit>(Page(), roles::upload::kPath).setText("incoming");
        EnabledLog log(Control<QToolButton>(Page(), roles::upload::kCancel), *dialogs_);
        Start();
        ExpectBox(OnlyBox(), QMessageBox::Critical, "Varnock 1.03",
                  "Cannot open file " + Path("files/b.txt") + ".");
        // In row order: a was sent, b could not be opened and stopped the run, and c was never
        // tried.
        QCOMPARE(Ticks(), (std::vector<bool>{true, false, false}));
        QCOMPARE(ReadFile(Remote("a.txt")), std::string("a.txt"));
        QVERIFY(!Exists(Remote("c.txt")));
        // After that box the connection stays open, and so "Cancel Upload" stays enabled.
        QVERIFY(Control<QToolButton>(Page(), roles::upload::kCancel).isEnabled());
        QVERIFY(Page().FtpConnected());

        // "Cancel Upload" closes the connection that was left open.
        QTest::mouseClick(&Control<QToolButton>(Page(), roles::upload::kCancel), Qt::LeftButton);
        QVERIFY(!Control<QToolButton>(Page(), roles::upload::kCancel).isEnabled());
        QVERIFY(!Page().FtpConnected());
        // Enabled on connect, then disabled only by the click, which came after the one box.
        QCOMPARE(log.changes, (Changes{{true, 0}, {false, 1}}));

        // Left open again, a start fails to connect over the old connection, closes it and
        // shows the connection box; the start after that runs normally.
        dialogs_->boxes.clear();
        // b.txt is still missing, so this run again stops at it and leaves the connection open.
        Start();
        QVERIFY(Control<QToolButton>(Page(), roles::upload::kCancel).isEnabled());
        dialogs_->boxes.clear();
        Start();
        ExpectBox(OnlyBox(), QMessageBox::Warning, "FTP Error",
                  "There was an error connecting to 127.0.0.1. Files not uploaded this time.");
        QVERIFY(!Control<QToolButton>(Page(), roles::upload::kCancel).isEnabled());
        QVERIFY(!Page().FtpConnected());
        dialogs_->boxes.clear();
        // b.txt is restored, so the final run can send all three files.
        WriteFile(Path("files/b.txt"), "b again");
        Start();
        QVERIFY(dialogs_->boxes.empty());
        QCOMPARE(Ticks(), (std::vector<bool>{true, true, true}));
        QCOMPARE(ReadFile(Remote("b.txt")), std::string("b again"));
        QVERIFY(!Control<QToolButton>(Page(), roles::upload::kCancel).isEnabled());
    }

    void OpenFileListDropsMissingEntriesAndReplacesTheList() {
        fs::create_directories(Path("files"));
        const std::string a = Path("files/a.txt"), b = Path("files/B.txt");
        WriteFile(a, "a");
        WriteFile(b, "b");
        WriteFile(Path("files/old.txt"), "old");
        // A ticked existing entry, to show that opening a list replaces it rather than adding to
        // it.
        Control<FileListPanel>(Page(), roles::upload::kList).AddPaths({Path("files/old.txt")});
        Control<FileListPanel>(Page(), roles::upload::kList).SetChecked(0, true);

        // A missing file first, an empty line, CR LF and LF line ends, no end on the last line.
        const std::string list = Path("list.txt");
        // The count of 2 in the expected message covers gone.txt and the empty line, the only
        // lines that are not existing files.
        WriteFile(list, Path("files/gone.txt") + "\r\n" + b + "\r\n\n" + a);
        // The answer the scripted file chooser gives for the next open command.
        dialogs_->chosen_files.push_back(list);
        QTest::mouseClick(&Control<QToolButton>(Page(), roles::upload::kOpenList), Qt::LeftButton);
        ExpectBox(OnlyBox(), QMessageBox::Information, "File Search",
                  "2files in the filelist do not exist. These entries have been removed from "
                  "the list.");
        QCOMPARE(Control<FileListPanel>(Page(), roles::upload::kList).Items(),
                 (std::vector<std::string>{a, b}));
        // Loaded entries come in unticked, and the old ticked entry is gone.
        QCOMPARE(Ticks(), (std::vector<bool>{false, false}));

        // A click on a row's box ticks or unticks that row; a click on its name only selects.
        FileListPanel& rows = Control<FileListPanel>(Page(), roles::upload::kList);
        // The second row's rectangle; CheckRect gives its tick-box area, and the click goes to
        // that area's centre.
        const QRect second = rows.visualRect(rows.model()->index(1, 0));
        const QPoint box = varnock::FileRowDelegate::CheckRect(second).center();
        QTest::mouseClick(rows.viewport(), Qt::LeftButton, {}, box);
        QCOMPARE(Ticks(), (std::vector<bool>{false, true}));
        // A point 40 px right of the row's centre, away from the box, changes no tick.
        QTest::mouseClick(rows.viewport(), Qt::LeftButton, {}, second.center() + QPoint(40, 0));
        QCOMPARE(Ticks(), (std::vector<bool>{false, true}));
        QTest::mouseClick(rows.viewport(), Qt::LeftButton, {}, box);
        QCOMPARE(Ticks(), (std::vector<bool>{false, false}));

        // The first chooser the page opened records a Delphi-style filter, and no file name is
        // offered on first use.
        const varnock::FileDialogSettings& first = dialogs_->file_choosers.at(0);
        QCOMPARE(first.title, QStringLiteral("Select File List"));
        QCOMPARE(first.filter, QStringLiteral("All Files|*.*"));
        QVERIFY(first.file_name.empty());

        // Cancel changes nothing; a list file that cannot be opened leaves the list as it was.
        dialogs_->boxes.clear();
        QTest::mouseClick(&Control<QToolButton>(Page(), roles::upload::kOpenList), Qt::LeftButton);
        QVERIFY(dialogs_->boxes.empty());
        // The chooser offered the list file chosen before.
        QCOMPARE(dialogs_->file_choosers.back().file_name, list);
        dialogs_->chosen_files.push_back(Path("no-such-list.txt"));
        QTest::mouseClick(&Control<QToolButton>(Page(), roles::upload::kOpenList), Qt::LeftButton);
        ExpectBox(OnlyBox(), QMessageBox::Critical, "Varnock 1.03",
                  "Cannot open file " + Path("no-such-list.txt") + ".");
        QCOMPARE(Control<FileListPanel>(Page(), roles::upload::kList).Items(),
                 (std::vector<std::string>{a, b}));
    }

    void SaveListThenOpenItAgain() {
        fs::create_directories(Path("files"));
        const std::string a = Path("files/a.txt"), b = Path("files/b.txt");
        WriteFile(a, "a");
        WriteFile(b, "b");
        // Added as b, a; the saved file below lists a first, matching row order.
        Control<FileListPanel>(Page(), roles::upload::kList).AddPaths({b, a});
        Control<FileListPanel>(Page(), roles::upload::kList).SetChecked(1, true);

        const std::string list = Path("saved.lst");
        dialogs_->chosen_files.push_back(list);
        Control<FileListPanel>(Page(), roles::upload::kList).SaveListAction()->trigger();
        QVERIFY(dialogs_->boxes.empty());
        // Saved in row order with CR LF after every line, the last included; ticks are not saved.
        QCOMPARE(ReadFile(list), a + "\r\n" + b + "\r\n");
        QCOMPARE(dialogs_->file_choosers.back().title, QStringLiteral("Select File List"));

        // Both commands offer the name chosen last; loading gives the same entries, unticked.
        dialogs_->chosen_files.push_back(std::nullopt);
        QTest::mouseClick(&Control<QToolButton>(Page(), roles::upload::kOpenList), Qt::LeftButton);
        // The chooser for Open List was offered the name just used to save.
        QCOMPARE(dialogs_->file_choosers.back().file_name, list);
        Control<FileListPanel>(Page(), roles::upload::kList).ClearAll();
        dialogs_->chosen_files.push_back(list);
        QTest::mouseClick(&Control<QToolButton>(Page(), roles::upload::kOpenList), Qt::LeftButton);
        QVERIFY(dialogs_->boxes.empty());
        QCOMPARE(Control<FileListPanel>(Page(), roles::upload::kList).Items(),
                 (std::vector<std::string>{a, b}));
        QCOMPARE(Ticks(), (std::vector<bool>{false, false}));

        // An empty list overwrites the file, without a question, with 0 bytes; opening that
        // file empties the list without a message.
        Control<FileListPanel>(Page(), roles::upload::kList).ClearAll();
        dialogs_->chosen_files.push_back(list);
        Control<FileListPanel>(Page(), roles::upload::kList).SaveListAction()->trigger();
        QVERIFY(Exists(list));
        QCOMPARE(fs::file_size(list), std::uintmax_t{0});
        // One entry is added so that opening the empty file visibly empties the list.
        Control<FileListPanel>(Page(), roles::upload::kList).AddPaths({a});
        dialogs_->chosen_files.push_back(list);
        QTest::mouseClick(&Control<QToolButton>(Page(), roles::upload::kOpenList), Qt::LeftButton);
        QVERIFY(dialogs_->boxes.empty());
        QCOMPARE(Control<FileListPanel>(Page(), roles::upload::kList).Count(), 0);
    }

    void SettingsButtonShowsTheDialogAndReloadsProfiles() {
        varnock::TSettings& settings = form_->Settings();
        QVERIFY(!settings.isVisible());
        Choose("Local");
        bool shown = false;
        // Queued before the click: the dialog runs modally inside the click, so this lambda
        // executes within its event loop. A failing QCOMPARE here returns only from the lambda.
        QTimer::singleShot(0, form_.get(), [&] {
            shown = settings.isVisible() && settings.isModal();
            QCOMPARE(settings.PageIndex(), int{varnock::TSettings::kManageProfiles});
            // Renamed on the dialog: the stored password goes with it.
            QTreeWidget& view = Control<QTreeWidget>(settings, roles::profiles::kList);
            QCOMPARE(view.topLevelItemCount(), 1);
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                              view.visualItemRect(view.topLevelItem(0)).center());
            Control<QLineEdit>(settings, roles::profiles::kEditName).setText("Renamed");
            QTest::mouseClick(&Control<QToolButton>(settings, roles::profiles::kApply),
                              Qt::LeftButton);
            QTest::mouseClick(&settings.TabButton(varnock::TSettings::kAddProfile), Qt::LeftButton);
            // No Secret Service answers here: no keyring is offered.
            QVERIFY(!Control<QCheckBox>(settings, roles::profiles::kInKeyring).isVisible());
            Control<QLineEdit>(settings, roles::profiles::kName).setText("Added");
            Control<QLineEdit>(settings, roles::profiles::kServer).setText("example.org");
            Control<QLineEdit>(settings, roles::profiles::kPort).setText("2121");
            Control<QLineEdit>(settings, roles::profiles::kUser).setText("ann");
            Control<QLineEdit>(settings, roles::profiles::kPassword).setText("pw");
            QTest::mouseClick(&Control<QToolButton>(settings, roles::profiles::kAdd),
                              Qt::LeftButton);
            // Closing the dialog ends the modal loop, and the Settings click returns.
            QTest::mouseClick(&Control<QToolButton>(settings, roles::profiles::kAddClose),
                              Qt::LeftButton);
        });
        QTest::mouseClick(&Control<QToolButton>(Page(), roles::upload::kSettings), Qt::LeftButton);
        QVERIFY(shown);
        QVERIFY(!settings.isVisible());
        QVERIFY(dialogs_->boxes.empty());
        // Both profiles are listed in store order after the dialog closes.
        QCOMPARE(Control<QComboBox>(Page(), roles::upload::kProfile).count(), 2);
        QCOMPARE(Control<QComboBox>(Page(), roles::upload::kProfile).itemText(0),
                 QStringLiteral("Renamed"));
        QCOMPARE(Control<QComboBox>(Page(), roles::upload::kProfile).itemText(1),
                 QStringLiteral("Added"));
        // After the dialog no profile is selected, even though "Local" was chosen before.
        QCOMPARE(Control<QComboBox>(Page(), roles::upload::kProfile).currentIndex(), -1);
        // Not stored in the keyring: the password is kept in the store and read back as "pw".
        QVERIFY(!varnock::ReadProfile(Store(), "Added", "").PasswordStore);
        QCOMPARE(varnock::ReadProfile(Store(), "Added", "").Password, std::string("pw"));

        // Closed without a change: still no profile chosen afterwards.
        Choose("Added");
        // Closes the dialog at once, without touching anything.
        QTimer::singleShot(0, form_.get(), [&] { settings.close(); });
        QTest::mouseClick(&Control<QToolButton>(Page(), roles::upload::kSettings), Qt::LeftButton);
        QCOMPARE(Control<QComboBox>(Page(), roles::upload::kProfile).count(), 2);
        QCOMPARE(Control<QComboBox>(Page(), roles::upload::kProfile).currentIndex(), -1);

        // The renamed profile logs in with the password given when it was added.
        NEED_SERVER();
        WriteFile(Path("one.txt"), "1");
        Control<FileListPanel>(Page(), roles::upload::kList).AddPaths({Path("one.txt")});
        Control<QLineEdit>(Page(), roles::upload::kPath).setText("incoming");
        // The profile formerly named "Local" still has kPassword, so the login succeeds.
        Choose("Renamed");
        Start();
        QVERIFY(dialogs_->boxes.empty());
        QCOMPARE(ReadFile(Remote("one.txt")), std::string("1"));
    }

    // A profile for a TLS server made on the dialog (passive mode, explicit TLS, the server's
    // certificate pinned), then used by the page: the file arrives over TLS, on a data
    // connection that resumed the session.
    void TlsProfileFromTheDialogUploads() {
        const varnock::test::TestCertificates certificates;
        QVERIFY2(certificates.ok(), certificates.why().c_str());
        const std::string root = Path("tls-server");
        fs::create_directories(root);
        const varnock::test::PyFtpd server(root, kUser, kPassword,
                                           {"127.0.0.1", certificates.Pem()});
        if (!server.ok()) QSKIP(server.why().c_str());
        varnock::TSettings& settings = form_->Settings();
        QTimer::singleShot(0, form_.get(), [&] {
            QTest::mouseClick(&settings.TabButton(varnock::TSettings::kAddProfile), Qt::LeftButton);
            Control<QLineEdit>(settings, roles::profiles::kName).setText("Secure");
            Control<QLineEdit>(settings, roles::profiles::kServer).setText("127.0.0.1");
            Control<QLineEdit>(settings, roles::profiles::kPort)
                .setText(QString::number(server.port()));
            Control<QLineEdit>(settings, roles::profiles::kUser).setText(kUser);
            Control<QLineEdit>(settings, roles::profiles::kPassword).setText(kPassword);
            // Index 1 on each of these two combo boxes gives the passive mode and explicit TLS
            // named above.
            Control<QComboBox>(settings, roles::profiles::kMode).setCurrentIndex(1);
            Control<QComboBox>(settings, roles::profiles::kSecurity).setCurrentIndex(1);
            // The fingerprint of the server's own certificate, so the pin matches.
            Control<QLineEdit>(settings, roles::profiles::kPinnedCertificate)
                .setText(QString::fromStdString(certificates.Fingerprint()));
            QTest::mouseClick(&Control<QToolButton>(settings, roles::profiles::kAdd),
                              Qt::LeftButton);
            QTest::mouseClick(&Control<QToolButton>(settings, roles::profiles::kAddClose),
                              Qt::LeftButton);
        });
        // The dialog runs modally inside this click, and the queued lambda fills it in.
        QTest::mouseClick(&Control<QToolButton>(Page(), roles::upload::kSettings), Qt::LeftButton);
        WriteFile(Path("secret.txt"), "over TLS");
        Control<FileListPanel>(Page(), roles::upload::kList).AddPaths({Path("secret.txt")});
        // "Secure" is listed, so the page reloaded profiles after the dialog.
        Choose("Secure");
        // No remote folder is typed here, and the file is expected in the server's root.
        Start();
        QVERIFY(dialogs_->boxes.empty());
        QCOMPARE(Ticks(), std::vector<bool>{true});
        QCOMPARE(ReadFile(root + "/secret.txt"), std::string("over TLS"));
        // PROT P protects the data channel, EPSV is extended passive mode, and the reused=1 line
        // shows the data connection resumed the TLS session.
        const std::string log = server.Log();
        QVERIFY2(log.find("CMD PROT P\n") != std::string::npos, log.c_str());
        QVERIFY2(log.find("CMD EPSV\n") != std::string::npos, log.c_str());
        QVERIFY2(log.find("DATA TLS reused=1\n") != std::string::npos, log.c_str());
        QVERIFY(!Page().FtpConnected());
    }

    void AboutPageLinksTermsAndHiddenMessage() {
        form_->ShowPage(TForm1::kAbout);
        varnock::AboutPage& about = form_->TabSheet6();
        // The page shows the same terms text, site and mail addresses the about_text functions
        // return.
        QCOMPARE(Control<QPlainTextEdit>(about, roles::about::kTerms).toPlainText(),
                 varnock::TermsOfUseText());
        QCOMPARE(Control<TProUrlLabel>(about, roles::about::kSite).Url(), varnock::SiteUrl());
        QCOMPARE(Control<TProUrlLabel>(about, roles::about::kMail).Url(), varnock::MailUrl());
        QCOMPARE(Control<TProUrlLabel>(about, roles::about::kSite).text(),
                 QStringLiteral("Visit Site"));
        QCOMPARE(Control<TProUrlLabel>(about, roles::about::kMail).text(),
                 QStringLiteral("Send Mail"));

        QLabel& heading = Control<QLabel>(about, roles::about::kHeading);
        const QPoint at = heading.rect().center();
        // Ten double-clicks; the expected count is i / 5 with integer division. It is 0 after the
        // first four, 1 after the fifth through the ninth, and 2 after the tenth, so every fifth
        // double-click shows one box.
        for (int i = 1; i <= 10; ++i) {
            QTest::mouseDClick(&heading, Qt::LeftButton, {}, at);
            // Single clicks between the double-clicks count for nothing.
            QTest::mouseClick(&heading, Qt::LeftButton, {}, at);
            QCOMPARE(dialogs_->boxes.size(), static_cast<size_t>(i / 5));
        }
        // Each box is the hidden message, with no icon and only an Ok button.
        for (const BoxCall& box : dialogs_->boxes) {
            QCOMPARE(box.icon, QMessageBox::NoIcon);
            QCOMPARE(box.caption, QStringLiteral("Varnock 1.03"));
            QCOMPARE(box.text, varnock::HiddenMessage());
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
    }
};

int main(int argc, char** argv) {
    // The widgets need a QApplication to exist before the test object builds any window.
    QApplication app(argc, argv);
    UploadTest test;
    // Runs the private slots in declaration order, with init and cleanup around each one.
    return QTest::qExec(&test, argc, argv);
}

#include "qtest_upload.moc"
