// The main window driven through its real controls, offscreen, with real files in a
// temporary folder and every box answered through ScriptedDialogs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/folder_browser.h"
#include "app/tform1.h"
#include "crypto/encrypt_job.h"
#include "crypto/twofish_engine.h"
#include "support/busy_file.h"
#include "support/control.h"
#include "support/file_times.h"
#include "support/roles.h"
#include "support/scripted_dialogs.h"
#include "support/state_home.h"
#include "support/temp_dir.h"
#include "support/window_fixture.h"
#include "upload/profiles/profile_store.h"

using varnock::FileListPanel;
using varnock::FolderLookup;
using varnock::RadioGroup;
using varnock::TForm1;
using varnock::test::BoxCall;
using varnock::test::Control;
using varnock::test::ScriptedDialogs;
namespace roles = varnock::test::roles;

namespace {

using varnock::test::Exists;
using varnock::test::ReadFile;
using varnock::test::SetTimes;
using varnock::test::Times;
using varnock::test::TimesOf;
using varnock::test::WriteFile;

// Converts a QString path to the file system's byte encoding with QFile::encodeName. The expected
// paths then compare as raw bytes with the std::string paths the helpers and the window's lists
// use. This matters for names that are not valid UTF-8.
std::string Bytes(const QString& s) {
    return QFile::encodeName(s).toStdString();
}

// A drop of these paths, as a file manager sends it: percent-encoded file URLs.
void Drop(TForm1& form, const std::vector<std::string>& paths) {
    QByteArray list;
    for (const std::string& path : paths) {
        list += "file://" + QByteArray::fromStdString(path).toPercentEncoding("/") + "\r\n";
    }
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), list);
    // The window must accept the drag-enter first. On failure QVERIFY returns from Drop only, so
    // no drop is sent and the calling test records the failure.
    QDragEnterEvent enter(QPoint(200, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QVERIFY(enter.isAccepted());
    // The drop goes to the same point and action as the enter event, so the window sees one
    // continuous drag.
    QDropEvent drop(QPointF(200, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
}

}  // namespace

// QtTest runs each private slot as a test, with init before it and cleanup after it. The window
// form_, the scripted dialogs dialogs_ and the temporary folder dir_ are fields of WindowFixture.
// Each test therefore starts from a fresh window and an empty folder.
class WindowTest : public QObject, public varnock::test::WindowFixture {
    Q_OBJECT

  private:
    // Joins a file name onto the temporary folder and returns it as bytes, so it can be compared
    // with the paths the lists hold.
    std::string Path(const char* name) const {
        return Bytes(dir_->filePath(QString::fromUtf8(name)));
    }
    // The temporary folder itself, as bytes.
    std::string Folder() const { return Bytes(dir_->path()); }
    // Used where a test expects exactly one message box to have been recorded since the last
    // clear.
    BoxCall OnlyBox() const { return dialogs_->OnlyBox(); }

    // Shows the window and waits for the pages it builds once it has been drawn.
    void ShowAndBuildAllPages() {
        // The window must be shown and exposed before the deferred pages are built. The About page
        // is used as the sign that the others exist too. QTRY_VERIFY keeps processing events until
        // it appears or times out.
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        QTRY_VERIFY(form_->findChild<QWidget*>(roles::about::kPage) != nullptr);
    }

  private slots:
    // Each test gets a new window. If OpenWindow fails, the test stops before touching any
    // control.
    void init() { QVERIFY(OpenWindow()); }
    void cleanup() {
        // The window goes first because it holds a reference to the dialogs; TForm1 takes
        // *dialogs_ in its constructor. Removing the dialogs first would leave the window pointing
        // at a dead object.
        form_.reset();
        dialogs_.reset();
        // By bytes: QDir cannot remove names that are not UTF-8.
        std::error_code ignored;
        // Folder() reads dir_, so this removal must run before dir_ is reset. The error_code
        // overload reports failure without throwing, so a partly removed folder cannot abort
        // cleanup.
        std::filesystem::remove_all(Folder(), ignored);
        dir_.reset();
    }

    // The equal minimum and maximum sizes fix the window's size. The loop then walks all six tab
    // buttons, checking each caption and icon, that the button fits inside the 431-pixel width,
    // and that a click selects the matching stacked page by name.
    void WindowIsFixedAndTitled() {
        TForm1& f = *form_;
        QCOMPARE(f.windowTitle(), QStringLiteral("Varnock 1.03"));
        QCOMPARE(f.minimumSize(), QSize(431, 197));
        QCOMPARE(f.maximumSize(), QSize(431, 197));
        QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(f.windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(f.statusBar()->height(), 19);
        QCOMPARE(f.PageIndex(), int{TForm1::kRename});
        const QStringList captions{"Rename", "Timestamp", "Shred", "Encrypt", "Upload", "About"};
        // The index doubles as page number: clicking button i must give PageIndex() == i and show
        // kPagesInOrder[i], so the captions list and the page order must stay aligned.
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(f.TabButton(i).text(), captions[i]);
            QVERIFY(!f.TabButton(i).icon().isNull());
            QVERIFY(f.TabButton(i).geometry().right() < 431);
            QTest::mouseClick(&f.TabButton(i), Qt::LeftButton);
            QCOMPARE(f.PageIndex(), i);
            QCOMPARE(
                f.findChild<QStackedWidget*>(roles::window::kPages)->currentWidget()->objectName(),
                QString::fromLatin1(roles::window::kPagesInOrder[i]));
        }
        // The date field starts at today, read when the test runs.
        QVERIFY(Control<QDateEdit>(f.TabSheet2(), roles::timestamp::kDate).date() ==
                QDate::currentDate());
        // The fixture's settings path has no profile file, so the profile combo is empty.
        QCOMPARE(Control<QComboBox>(f.TabSheet5(), roles::upload::kProfile).count(),
                 0);  // no ftpsettings.ini
    }

    // Only the page shown at start is built with the window; the others follow its first
    // drawing, each at its place in the page control whatever order they were asked for in.
    void HiddenPagesBuiltAfterFirstDrawing() {
        // Before the window is first drawn, only the start page exists.
        QVERIFY(form_->findChild<QWidget*>(roles::rename::kPage));
        QVERIFY(!form_->findChild<QWidget*>(roles::timestamp::kPage));
        QVERIFY(!form_->findChild<QWidget*>(roles::about::kPage));
        form_->TabSheet4();  // builds the Shred page too: Encrypt shares its check box
        // Upload is still missing here, so asking for one page builds only that page and what it
        // depends on, not everything.
        QVERIFY(form_->findChild<QWidget*>(roles::shred::kPage));
        QVERIFY(!form_->findChild<QWidget*>(roles::upload::kPage));
        // After the first drawing all six pages exist. The loop checks that Shred and Encrypt,
        // built early, still sit at indices 2 and 3.
        ShowAndBuildAllPages();
        const auto* stack = form_->findChild<QStackedWidget*>(roles::window::kPages);
        QCOMPARE(stack->count(), 6);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(stack->widget(i)->objectName(),
                     QString::fromLatin1(roles::window::kPagesInOrder[i]));
        }
        // Building pages out of order must not move the current page away from Rename.
        QCOMPARE(form_->PageIndex(), int{TForm1::kRename});
    }

    // Every control of the design at its place, with its size where one is given.
    void ControlsAtTheirPlaces() {
        // findChild finds only built widgets, so every page must exist before the table is
        // checked.
        ShowAndBuildAllPages();
        // One expected placement. A width of 0 means only the position is checked and the size is
        // left to the widget.
        struct Place {
            const char* name;
            int x, y, w, h;
        };
        const Place places[] = {
            {roles::rename::kMethod, 8, 8, 97, 137},
            {roles::rename::kFolderLabel, 120, 19, 0, 0},
            {roles::rename::kFolder, 176, 14, 201, 21},
            {roles::rename::kSubfolders, 176, 38, 0, 0},
            {roles::rename::kCount, 320, 37, 0, 0},
            {roles::rename::kOldLabel, 120, 57, 0, 0},
            {roles::rename::kOld, 176, 54, 81, 21},
            {roles::rename::kOldExample, 264, 58, 0, 0},
            {roles::rename::kNewLabel, 120, 82, 0, 0},
            {roles::rename::kNew, 176, 78, 81, 21},
            {roles::rename::kNewExample, 264, 80, 0, 0},
            {roles::rename::kStart, 314, 104, 53, 41},
            {roles::rename::kExit, 367, 104, 53, 41},
            {roles::timestamp::kList, 0, 1, 421, 95},
            {roles::timestamp::kDateLabel, 8, 104, 0, 0},
            {roles::timestamp::kDate, 40, 101, 84, 20},
            {roles::timestamp::kTimeLabel, 127, 104, 0, 0},
            {roles::timestamp::kTime, 159, 100, 50, 21},
            {roles::timestamp::kScope, 8, 125, 115, 21},
            {roles::timestamp::kSubfolders, 141, 126, 0, 0},
            {roles::timestamp::kAddFolder, 261, 104, 53, 41},
            {roles::timestamp::kStart, 314, 104, 53, 41},
            {roles::timestamp::kExit, 367, 104, 53, 41},
            {roles::shred::kList, 0, 1, 421, 95},
            {roles::shred::kPassesLabel, 1, 105, 0, 0},
            {roles::shred::kPasses, 1, 121, 73, 22},
            {roles::shred::kSubfolders, 96, 125, 0, 0},
            {roles::shred::kAddFolder, 208, 104, 53, 41},
            {roles::shred::kAddFiles, 261, 104, 53, 41},
            {roles::shred::kStart, 314, 104, 53, 41},
            {roles::shred::kExit, 367, 104, 53, 41},
            {roles::encrypt::kList, 0, 1, 421, 95},
            {roles::encrypt::kAlgorithmLabel, 6, 102, 0, 0},
            {roles::encrypt::kAlgorithm, 64, 100, 97, 21},
            {roles::encrypt::kPasswordLabel, 5, 126, 0, 0},
            {roles::encrypt::kPassword, 64, 124, 95, 21},
            {roles::encrypt::kAddFolder, 208, 104, 53, 41},
            {roles::encrypt::kAddFiles, 261, 104, 53, 41},
            {roles::encrypt::kStart, 314, 104, 53, 41},
            {roles::encrypt::kExit, 367, 104, 53, 41},
            {roles::upload::kList, 0, 1, 421, 95},
            {roles::upload::kSettings, 0, 104, 51, 41},
            {roles::upload::kOpenList, 51, 104, 51, 41},
            {roles::upload::kStart, 102, 104, 51, 41},
            {roles::upload::kCancel, 153, 104, 51, 41},
            {roles::upload::kProfileLabel, 208, 108, 0, 0},
            {roles::upload::kProfile, 258, 102, 103, 21},
            {roles::upload::kPathLabel, 208, 128, 0, 0},
            {roles::upload::kPath, 258, 124, 103, 21},
            {roles::upload::kExit, 367, 104, 53, 41},
            {roles::about::kHeading, 2, 0, 0, 0},
            {roles::about::kTerms, 0, 14, 422, 84},
            {roles::about::kMail, 0, 101, 0, 0},
            {roles::about::kExit, 162, 102, 97, 43},
            {roles::about::kSite, 379, 101, 0, 0},
        };
        // For each entry, the control must exist by object name, sit directly on a page whose name
        // has the page prefix, and be at the exact position.
        for (const Place& p : places) {
            const auto* control = form_->findChild<QWidget*>(QString::fromLatin1(p.name));
            QVERIFY2(control, p.name);
            QVERIFY2(
                control->parentWidget()->objectName().startsWith(roles::window::kPageNamePrefix),
                p.name);
            QCOMPARE(control->pos(), QPoint(p.x, p.y));
            if (p.w > 0) QCOMPARE(control->size(), QSize(p.w, p.h));
            // Nothing sticks out of its page.
            QVERIFY2(control->geometry().right() < 424 && control->geometry().bottom() < 148,
                     p.name);
        }
        // "<name>:<hint>", the hint being what the button's tool tip says.
        const auto entry_of = [](const char* name, const char* hint) {
            return QString::fromLatin1(name) + QLatin1Char(':') + QString::fromLatin1(hint);
        };
        const QStringList hints{
            entry_of(roles::rename::kStart, "Start Renaming Files"),
            entry_of(roles::rename::kExit, "Exit Varnock"),
            entry_of(roles::timestamp::kAddFolder, "Select Directory Containing Files"),
            entry_of(roles::timestamp::kStart, "Start Changing Timestamps"),
            entry_of(roles::timestamp::kExit, "Exit Varnock"),
            entry_of(roles::shred::kAddFolder, "Select Directory Containing Files"),
            entry_of(roles::shred::kAddFiles, "Select Individual Files"),
            entry_of(roles::shred::kStart, "Start Shredding Files"),
            entry_of(roles::shred::kExit, "Exit Varnock"),
            entry_of(roles::encrypt::kAddFolder, "Select Directory Containing Files"),
            entry_of(roles::encrypt::kAddFiles, "Select Individual Files"),
            entry_of(roles::encrypt::kStart, "Start Encrypting/Decrypting"),
            entry_of(roles::encrypt::kExit, "Exit Varnock"),
            entry_of(roles::upload::kSettings, "FTP Settings"),
            entry_of(roles::upload::kOpenList, "Open File List"),
            entry_of(roles::upload::kStart, "Start Uploading"),
            entry_of(roles::upload::kCancel, "Cancel Upload"),
            entry_of(roles::upload::kExit, "Exit Varnock"),
            entry_of(roles::about::kExit, "Exit Varnock")};
        // Each listed tool button needs the exact tool tip and an icon, and must show no text
        // beside it: either empty text or icon-only style. It must also be auto-raised.
        for (const QString& entry : hints) {
            const QString name = entry.section(':', 0, 0);
            const auto* button = form_->findChild<QToolButton*>(name);
            QVERIFY2(button, qPrintable(name));
            QCOMPARE(button->toolTip(), entry.section(':', 1));
            QVERIFY(button->text().isEmpty() ||
                    button->toolButtonStyle() == Qt::ToolButtonIconOnly);
            QVERIFY2(!button->icon().isNull(), qPrintable(name));
            QVERIFY(button->autoRaise());
        }
        // The cancel button starts disabled and has its own picture for that.
        const QIcon cancel =
            Control<QToolButton>(form_->TabSheet5(), roles::upload::kCancel).icon();
        QVERIFY(!Control<QToolButton>(form_->TabSheet5(), roles::upload::kCancel).isEnabled());
        QVERIFY(cancel.pixmap(32, QIcon::Disabled).toImage() !=
                cancel.pixmap(32, QIcon::Normal).toImage());
        // Texts and defaults.
        QCOMPARE(Control<QLineEdit>(form_->TabSheet1(), roles::rename::kOld).text(),
                 QStringLiteral("*.txt"));
        QCOMPARE(Control<QLineEdit>(form_->TabSheet1(), roles::rename::kNew).text(),
                 QStringLiteral("bak"));
        QCOMPARE(Control<QLabel>(form_->TabSheet1(), roles::rename::kCount).text(),
                 QStringLiteral("0"));
        QCOMPARE(Control<RadioGroup>(form_->TabSheet1(), roles::rename::kMethod).ItemIndex(), 0);
        QCOMPARE(Control<QLineEdit>(form_->TabSheet2(), roles::timestamp::kTime).text(),
                 QStringLiteral("00:00:00"));
        // Index -1 means no scope is chosen at start. The timestamp test relies on this as a case
        // of its own.
        QCOMPARE(Control<QComboBox>(form_->TabSheet2(), roles::timestamp::kScope).currentIndex(),
                 -1);
        QCOMPARE(Control<QComboBox>(form_->TabSheet2(), roles::timestamp::kScope).itemText(2),
                 QStringLiteral("Creation, Write, Accessed"));
        // Shred passes start at 1 and cannot go above 100.
        QCOMPARE(Control<QSpinBox>(form_->TabSheet3(), roles::shred::kPasses).value(), 1);
        QCOMPARE(Control<QSpinBox>(form_->TabSheet3(), roles::shred::kPasses).maximum(), 100);
        // No algorithm is chosen at start. Starting then does nothing, as
        // EncryptWithoutAlgorithmDoesNothing checks.
        QCOMPARE(Control<QComboBox>(form_->TabSheet4(), roles::encrypt::kAlgorithm).currentIndex(),
                 -1);
        QCOMPARE(Control<QComboBox>(form_->TabSheet4(), roles::encrypt::kAlgorithm).itemText(3),
                 QStringLiteral("Twofish"));
        QCOMPARE(Control<QLineEdit>(form_->TabSheet4(), roles::encrypt::kPassword).echoMode(),
                 QLineEdit::Password);
        QCOMPARE(Control<QLabel>(form_->TabSheet6(), roles::about::kHeading).text(),
                 QStringLiteral("License Agreement:"));
        // The terms text is read-only and must name the program's title string.
        QVERIFY(Control<QPlainTextEdit>(form_->TabSheet6(), roles::about::kTerms).isReadOnly());
        QVERIFY(Control<QPlainTextEdit>(form_->TabSheet6(), roles::about::kTerms)
                    .toPlainText()
                    .contains("Varnock 1.03"));
    }

    // The profile dialog's password shows what the Encrypt page's shows for the same typing:
    // a "*" for each character.
    void PasswordsAreMaskedAlike() {
        // Both fields are filled with real key clicks. text() keeps the typed characters while
        // displayText() shows the mask, so comparing displayText proves the masking itself, not
        // the content.
        QLineEdit& encrypt = Control<QLineEdit>(form_->TabSheet4(), roles::encrypt::kPassword);
        QLineEdit& profile = Control<QLineEdit>(form_->Settings(), roles::profiles::kPassword);
        for (QLineEdit* field : {&encrypt, &profile}) QTest::keyClicks(field, "s3cret");
        QCOMPARE(profile.text(), QStringLiteral("s3cret"));
        QCOMPARE(encrypt.displayText(), QStringLiteral("******"));
        QCOMPARE(profile.displayText(), encrypt.displayText());
    }

    // Each page's own Exit button must hide the window.
    void ExitButtonsCloseTheWindow() {
        const char* exits[] = {roles::rename::kExit,  roles::timestamp::kExit, roles::shred::kExit,
                               roles::encrypt::kExit, roles::upload::kExit,    roles::about::kExit};
        for (int page = 0; page < 6; ++page) {
            // The window is shown again on each pass because the previous Exit hid it.
            form_->show();
            form_->ShowPage(page == 3 ? 3 : page);
            QVERIFY(form_->isVisible());
            auto* button = form_->findChild<QToolButton*>(exits[page]);
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY2(!form_->isVisible(), exits[page]);
        }
        // Closing through Exit must not ask anything; no box is recorded.
        QVERIFY(dialogs_->boxes.empty());
    }

    // Method items: 2 is add suffix, 1 is add prefix, 0 is change extension. Each click must
    // relabel both fields and their examples. The old-field example stays "(eg. *.txt)" in every
    // method.
    void RelabelAfterAddSuffixThenChangeExt() {
        auto& page = form_->TabSheet1();
        QTest::mouseClick(&Control<RadioGroup>(page, roles::rename::kMethod).Item(2),
                          Qt::LeftButton);
        QCOMPARE(Control<QLabel>(page, roles::rename::kOldLabel).text(),
                 QStringLiteral("Extension:"));
        QCOMPARE(Control<QLabel>(page, roles::rename::kNewLabel).text(), QStringLiteral("Suffix:"));
        QCOMPARE(Control<QLabel>(page, roles::rename::kOldExample).text(),
                 QStringLiteral("(eg. *.txt)"));
        QCOMPARE(Control<QLabel>(page, roles::rename::kNewExample).text(),
                 QStringLiteral("(eg. _bak)"));
        QTest::mouseClick(&Control<RadioGroup>(page, roles::rename::kMethod).Item(1),
                          Qt::LeftButton);
        QCOMPARE(Control<QLabel>(page, roles::rename::kNewLabel).text(), QStringLiteral("Prefix:"));
        QCOMPARE(Control<QLabel>(page, roles::rename::kNewExample).text(),
                 QStringLiteral("(eg. bak_)"));
        QTest::mouseClick(&Control<RadioGroup>(page, roles::rename::kMethod).Item(0),
                          Qt::LeftButton);
        QCOMPARE(Control<QLabel>(page, roles::rename::kOldLabel).text(),
                 QStringLiteral("Old Ext.:"));
        QCOMPARE(Control<QLabel>(page, roles::rename::kNewLabel).text(),
                 QStringLiteral("New Ext.:"));
        QCOMPARE(Control<QLabel>(page, roles::rename::kOldExample).text(),
                 QStringLiteral("(eg. *.txt)"));
        QCOMPARE(Control<QLabel>(page, roles::rename::kNewExample).text(),
                 QStringLiteral("(eg. bak)"));
    }

    // Shift+click previews the run in a table and renames only on "Rename"; Ctrl+Z asks and
    // renames the files back.
    void RenamePreviewAndUndo() {
        // Any journal left from an earlier test is removed first, so the undo count below only
        // reflects this test's run.
        std::filesystem::remove_all(varnock::test::JournalFolder());
        auto& page = form_->TabSheet1();
        QVERIFY(ShowActive());
        form_->ShowPage(TForm1::kRename);
        // a.txt and b.txt match the default "*.txt", while the existing b.bak blocks b.txt from
        // becoming b.bak. A run therefore has one success and one failure.
        WriteFile(Path("a.txt"), "a");
        WriteFile(Path("b.txt"), "b");
        WriteFile(Path("b.bak"), "kept");
        Control<FolderLookup>(page, roles::rename::kFolder).Edit().setText(dir_->path());
        QToolButton& start = Control<QToolButton>(page, roles::rename::kStart);

        // The first preview is answered Cancel and the second Rename, in that order.
        dialogs_->preview_answers = {false, true};
        QTest::mouseClick(&start, Qt::LeftButton, Qt::ShiftModifier);
        // The rename runs as a background job; Wait blocks until it has finished before the
        // results are checked.
        form_->Jobs().Wait();
        QCOMPARE(dialogs_->previews.size(), size_t{1});
        const std::vector<varnock::PreviewRow>& rows = dialogs_->previews[0];
        // Preview rows follow the sorted file names. a.txt → a.bak has an empty status; b.txt →
        // b.bak is marked "target exists" because b.bak is there.
        QCOMPARE(rows.size(), size_t{2});
        QCOMPARE(rows[0].old_name.toStdString(), Path("a.txt"));
        QCOMPARE(rows[0].new_name.toStdString(), Path("a.bak"));
        QCOMPARE(rows[0].status, QString());
        QCOMPARE(rows[1].new_name.toStdString(), Path("b.bak"));
        QCOMPARE(rows[1].status, QStringLiteral("target exists"));
        QVERIFY(Exists(Path("a.txt")));  // "Cancel": nothing renamed
        QVERIFY(dialogs_->boxes.empty());

        // Shift+Enter on the focused button, then "Rename": the run of a plain click.
        start.setFocus();
        // The keyboard path goes through event handling, so QTRY_COMPARE polls until the second
        // preview has been recorded before waiting for the job.
        QTest::keyClick(&start, Qt::Key_Return, Qt::ShiftModifier);
        QTRY_COMPARE(dialogs_->previews.size(), size_t{2});
        form_->Jobs().Wait();
        QVERIFY(Exists(Path("a.bak")) && !Exists(Path("a.txt")));
        // Accepting the preview still fails on b.txt, because b.bak already exists.
        QCOMPARE(OnlyBox().text,
                 QStringLiteral("Could not rename 1 file(s). They may be in use or missing."));

        // Ctrl+Z (where no text field takes it for its own undo): "No" leaves it, "Yes"
        // renames back.
        dialogs_->boxes.clear();
        // The two Ctrl+Z presses take the scripted answers in order: No leaves a.bak in place,
        // then Yes renames it back.
        dialogs_->answers = {QMessageBox::No, QMessageBox::Yes};
        start.setFocus();
        QTest::keyClick(&start, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(Exists(Path("a.bak")));
        QTest::keyClick(&start, Qt::Key_Z, Qt::ControlModifier);
        form_->Jobs().Wait();
        QCOMPARE(dialogs_->boxes.size(), size_t{2});
        QCOMPARE(dialogs_->boxes[0].caption, QStringLiteral("Undo"));
        // The count is 1 because only a.txt was renamed and journalled. The blocked b.txt is not
        // part of the undo, and b.bak keeps its content.
        QCOMPARE(dialogs_->boxes[0].text, QStringLiteral("Undo the last rename of 1 files?"));
        QCOMPARE(dialogs_->boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QVERIFY(Exists(Path("a.txt")) && !Exists(Path("a.bak")));
        QCOMPARE(ReadFile(Path("b.bak")), std::string("kept"));

        // Nothing left to undo.
        dialogs_->boxes.clear();
        // The successful undo used up the only journal entry.
        QTest::keyClick(&start, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(OnlyBox().text, QStringLiteral("Nothing to undo."));
    }

    // A run that cannot be journalled asks before renaming without undo; undo shows the
    // journal folder's refusal in its box, as the tool prints it.
    void RenameWithoutJournal() {
        // Putting a regular file where the journal folder should be makes journalling fail. Every
        // run must then ask before renaming without undo.
        const std::string journals = varnock::test::JournalFolder();
        std::filesystem::remove_all(journals);
        WriteFile(journals, "not a folder");
        auto& page = form_->TabSheet1();
        QVERIFY(ShowActive());
        form_->ShowPage(TForm1::kRename);
        WriteFile(Path("c.txt"), "c");
        Control<FolderLookup>(page, roles::rename::kFolder).Edit().setText(dir_->path());
        QToolButton& start = Control<QToolButton>(page, roles::rename::kStart);
        // The expected refusal text holds the journal path as bytes. The question box appends "
        // Rename without undo?" to it.
        const QString refused = QString::fromStdString("Cannot use the journal folder " + journals +
                                                       ": it is not a folder.");
        dialogs_->boxes.clear();
        dialogs_->answers = {QMessageBox::No, QMessageBox::Yes};
        // The first attempt is answered No and c.txt stays; the second is answered Yes and c.txt
        // is renamed. The running box count shows one question per attempt.
        for (int attempt = 0; attempt < 2; ++attempt) {
            StartJob(start);
            form_->Jobs().Wait();
            QTRY_COMPARE(dialogs_->boxes.size(), size_t(attempt + 1));
            QCOMPARE(dialogs_->boxes[attempt].icon, QMessageBox::Question);
            QCOMPARE(dialogs_->boxes[attempt].text, refused + " Rename without undo?");
            QCOMPARE(Exists(Path("c.txt")), attempt == 0);
        }
        form_->Jobs().Wait();
        QVERIFY(Exists(Path("c.bak")));
        dialogs_->boxes.clear();
        start.setFocus();
        // Nothing was journalled, so undo cannot proceed. Its warning box repeats the same refusal
        // text, with no question appended.
        QTest::keyClick(&start, Qt::Key_Z, Qt::ControlModifier);
        const BoxCall box = OnlyBox();
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.caption, QStringLiteral("Undo"));
        QCOMPARE(box.text, refused);
        // The blocking file lies at the journal path, not necessarily in the temporary folder, so
        // it is removed here rather than left to cleanup.
        std::filesystem::remove(journals);
    }

    void RenameBoxesAndCount() {
        auto& page = form_->TabSheet1();
        // A folder that does not exist: "Directory Error", Label8 unchanged.
        Control<FolderLookup>(page, roles::rename::kFolder)
            .Edit()
            .setText(dir_->filePath("missing"));
        // The count is preset to "7" so the test can see that a missing folder leaves the count
        // untouched.
        Control<QLabel>(page, roles::rename::kCount).setText("7");
        StartJob(Control<QToolButton>(page, roles::rename::kStart));
        {
            const BoxCall box = OnlyBox();
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.caption, QStringLiteral("Directory Error"));
            QCOMPARE(box.text, QStringLiteral("Chosen directory does not exist."));
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(Control<QLabel>(page, roles::rename::kCount).text(), QStringLiteral("7"));
        }
        // No match: "File Search", Label8 0.
        dialogs_->boxes.clear();
        // notes.doc does not match "*.txt", so the search finds nothing and the count becomes 0.
        WriteFile(Path("notes.doc"), "n");
        Control<FolderLookup>(page, roles::rename::kFolder).Edit().setText(dir_->path());
        StartJob(Control<QToolButton>(page, roles::rename::kStart));
        {
            const BoxCall box = OnlyBox();
            QCOMPARE(box.icon, QMessageBox::Information);
            QCOMPARE(box.caption, QStringLiteral("File Search"));
            QCOMPARE(box.text, QStringLiteral("No matching files found."));
            QCOMPARE(Control<QLabel>(page, roles::rename::kCount).text(), QStringLiteral("0"));
        }
        // Two matches, one of them blocked by an existing name: one failure reported.
        dialogs_->boxes.clear();
        WriteFile(Path("report.txt"), "r");
        WriteFile(Path("report.bak"), "kept");
        // Two names match: report.txt and plan.TXT, since the extension match ignores case.
        // report.txt is blocked by report.bak, giving one failure and a count of 2. plan.TXT
        // becomes plan.bak.
        WriteFile(Path("plan.TXT"), "p");
        StartJob(Control<QToolButton>(page, roles::rename::kStart));
        {
            const BoxCall box = OnlyBox();
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.caption, QStringLiteral("Warning"));
            QCOMPARE(box.text,
                     QStringLiteral("Could not rename 1 file(s). They may be in use or missing."));
            QCOMPARE(Control<QLabel>(page, roles::rename::kCount).text(), QStringLiteral("2"));
        }
        QVERIFY(Exists(Path("plan.bak")));
        QVERIFY(Exists(Path("report.txt")));
        QCOMPARE(ReadFile(Path("report.bak")), std::string("kept"));
        // A run without failures shows nothing; prefix method, sub-folders included.
        dialogs_->boxes.clear();
        QVERIFY(QDir(dir_->path()).mkdir("sub"));
        WriteFile(Path("sub/inner.txt"), "i");
        // Prefix method with "old_". The click toggles the Subfolders box on, and the pattern
        // names a single file, so only sub/inner.txt matches and becomes sub/old_inner.txt.
        Control<RadioGroup>(page, roles::rename::kMethod).SetItemIndex(1);
        Control<QLineEdit>(page, roles::rename::kNew).setText("old_");
        QTest::mouseClick(&Control<QCheckBox>(page, roles::rename::kSubfolders), Qt::LeftButton);
        Control<QLineEdit>(page, roles::rename::kOld).setText("inner.txt");
        StartJob(Control<QToolButton>(page, roles::rename::kStart));
        QVERIFY(dialogs_->boxes.empty());
        QCOMPARE(Control<QLabel>(page, roles::rename::kCount).text(), QStringLiteral("1"));
        QVERIFY(Exists(Path("sub/old_inner.txt")));
        // A separator in the text would move files out of their folder: refused, nothing moved.
        dialogs_->boxes.clear();
        // A prefix containing a path separator would move files out of their folder, so the run is
        // refused before searching. The count keeps its previous value, 1.
        Control<QLineEdit>(page, roles::rename::kNew).setText("../");
        Control<QLineEdit>(page, roles::rename::kOld).setText("*.*");
        StartJob(Control<QToolButton>(page, roles::rename::kStart));
        {
            const BoxCall box = OnlyBox();
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.caption, QStringLiteral("Warning"));
            QCOMPARE(box.text, QStringLiteral("'../' cannot be part of a file name."));
            QCOMPARE(Control<QLabel>(page, roles::rename::kCount).text(), QStringLiteral("1"));
        }
        QVERIFY(Exists(Path("sub/old_inner.txt")));
        QVERIFY(Exists(Path("plan.bak")));
    }

    void FolderFieldBrowsesFromTypedFolder() {
        auto& field = Control<FolderLookup>(form_->TabSheet1(), roles::rename::kFolder);
        // With text in the field, the browser must open at that folder. A cancelled browser, the
        // nullopt answer, leaves the text as typed.
        field.Edit().setText(dir_->path());
        dialogs_->folders.push_back(std::nullopt);  // cancel: text unchanged
        QTest::mouseClick(&field.Button(), Qt::LeftButton);
        QCOMPARE(dialogs_->browsers.back().return_path, Folder());
        QCOMPARE(field.Edit().text(), dir_->path());
        // A chosen folder whose name is not UTF-8 keeps its bytes.
        const std::string odd = Folder() + "/d\xe9j\xe0";
        // The folder name carries bytes that are not valid UTF-8. The field must hand back exactly
        // those bytes through Path(), and the default rename must then work inside that folder.
        QCOMPARE(::mkdir(odd.c_str(), 0700), 0);
        WriteFile(odd + "/a.txt", "a");
        dialogs_->folders.push_back(odd);
        QTest::mouseClick(&field.Button(), Qt::LeftButton);
        QCOMPARE(field.Path(), odd);
        StartJob(Control<QToolButton>(form_->TabSheet1(), roles::rename::kStart));
        QVERIFY(dialogs_->boxes.empty());
        QVERIFY(Exists(odd + "/a.bak"));
    }

    void TimestampScopesAndInvalidTime() {
        auto& page = form_->TabSheet2();
        const std::string a = Path("a.txt");
        const std::string b = Path("b.txt");
        WriteFile(a, "a");
        WriteFile(b, "b");
        // Both files are reset to this fixed time before each case, so any change seen afterwards
        // comes from the run alone.
        const time_t old_time = 1000000000;
        // The files are added in reverse order. The list sorts them, and the run must touch both
        // either way.
        Control<FileListPanel>(page, roles::timestamp::kList).AddPaths({b, a});
        Control<QDateEdit>(page, roles::timestamp::kDate).setDate(QDate(2024, 5, 1));
        Control<QLineEdit>(page, roles::timestamp::kTime).setText("14:30:15");
        // The expected stamp is the chosen date and time read as local time, the same way the page
        // is expected to read them.
        const time_t stamp =
            QDateTime(QDate(2024, 5, 1), QTime(14, 30, 15), Qt::LocalTime).toSecsSinceEpoch();

        struct Case {
            int scope;
            bool write;
            bool access;
        };
        // Scopes -1 (none chosen) and 0 leave both times unchanged. Scope 1 changes only the write
        // time; scope 2 changes write and access.
        for (const Case c : {Case{-1, false, false}, Case{0, false, false}, Case{1, true, false},
                             Case{2, true, true}}) {
            QVERIFY(SetTimes(a, old_time, old_time));
            QVERIFY(SetTimes(b, old_time, old_time));
            Control<QComboBox>(page, roles::timestamp::kScope).setCurrentIndex(c.scope);
            StartJob(Control<QToolButton>(page, roles::timestamp::kStart));
            QVERIFY(dialogs_->boxes.empty());
            for (const std::string& path : {a, b}) {
                const Times t = TimesOf(path);
                QCOMPARE(t.write.tv_sec, c.write ? stamp : old_time);
                QCOMPARE(t.access.tv_sec, c.access ? stamp : old_time);
            }
        }
        // A timestamp run does not empty its list, unlike shred and encrypt.
        QCOMPARE(Control<FileListPanel>(page, roles::timestamp::kList).Count(), 2);

        // An invalid time is refused before any file is touched, even with no scope chosen.
        for (const int scope : {2, -1}) {
            dialogs_->boxes.clear();
            QVERIFY(SetTimes(a, old_time, old_time));
            Control<QComboBox>(page, roles::timestamp::kScope).setCurrentIndex(scope);
            Control<QLineEdit>(page, roles::timestamp::kTime).setText("24:00:00");
            StartJob(Control<QToolButton>(page, roles::timestamp::kStart));
            const BoxCall box = OnlyBox();
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.caption, QStringLiteral("Varnock 1.03"));
            QCOMPARE(box.text, QStringLiteral("'24:00:00' is not a valid time."));
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(TimesOf(a).write.tv_sec, old_time);
        }
    }

    void ShredQuestionNoAndYes() {
        auto& page = form_->TabSheet3();
        const std::string a = Path("a.bin");
        const std::string b = Path("b.bin");
        // Files of different sizes, with three passes. The No answer must leave both files and
        // their content intact.
        WriteFile(a, std::string(10000, 'x'));
        WriteFile(b, "secret");
        Control<FileListPanel>(page, roles::shred::kList).AddPaths({a, b});
        Control<QSpinBox>(page, roles::shred::kPasses).setValue(3);

        dialogs_->answers.push_back(QMessageBox::No);
        StartJob(Control<QToolButton>(page, roles::shred::kStart));
        {
            const BoxCall box = OnlyBox();
            QCOMPARE(box.icon, QMessageBox::Question);
            QCOMPARE(box.caption, QStringLiteral("Confirm Shreddings"));
            QCOMPARE(box.text, QStringLiteral("Are you sure you want to shred these 2 files?"));
            QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        }
        QVERIFY(Exists(a) && Exists(b));
        QCOMPARE(ReadFile(b), std::string("secret"));
        QCOMPARE(Control<FileListPanel>(page, roles::shred::kList).Count(), 2);

        dialogs_->boxes.clear();
        // On Yes, the only box is the question itself. Both files are gone and the list is
        // emptied.
        dialogs_->answers.push_back(QMessageBox::Yes);
        StartJob(Control<QToolButton>(page, roles::shred::kStart));
        QCOMPARE(dialogs_->boxes.size(), size_t{1});
        QVERIFY(!Exists(a) && !Exists(b));
        QCOMPARE(Control<FileListPanel>(page, roles::shred::kList).Count(), 0);

        // An empty list is still asked about, with n = 0.
        dialogs_->boxes.clear();
        // With an empty list the question is still asked, with the count 0.
        dialogs_->answers.push_back(QMessageBox::Yes);
        StartJob(Control<QToolButton>(page, roles::shred::kStart));
        QCOMPARE(OnlyBox().text, QStringLiteral("Are you sure you want to shred these 0 files?"));
    }

    // A row that cannot be shredded stops the run there with the error box; every row stays,
    // the shredded one too, and the rows after it are not touched.
    void ShredStopsAtARowAndKeepsTheList() {
        auto& page = form_->TabSheet3();
        const std::string a = Path("a.bin"), linked = Path("linked.bin"), z = Path("z.bin");
        WriteFile(a, "a");
        WriteFile(linked, "shared");
        // The second hard link gives linked.bin a link count of 2, which the shredder refuses.
        QCOMPARE(::link(linked.c_str(), Path("other-name.bin").c_str()), 0);
        WriteFile(z, "z");
        // The list sorts to a, linked, z. The run shreds a first, stops at linked, and never
        // reaches z. The two boxes are the question and the error.
        Control<FileListPanel>(page, roles::shred::kList).AddPaths({z, linked, a});
        dialogs_->answers.push_back(QMessageBox::Yes);
        StartJob(Control<QToolButton>(page, roles::shred::kStart));
        QCOMPARE(dialogs_->boxes.size(), size_t{2});
        const BoxCall& box = dialogs_->boxes.back();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.caption, QStringLiteral("Varnock 1.03"));
        QCOMPARE(box.text.toStdString(), "Cannot shred a file with 2 hard links: " + linked + ".");
        QVERIFY(!Exists(a));
        QCOMPARE(ReadFile(linked), std::string("shared"));
        QCOMPARE(ReadFile(z), std::string("z"));
        // The list keeps all three rows, including the already shredded a.bin.
        QCOMPARE(Control<FileListPanel>(page, roles::shred::kList).Items(),
                 (std::vector<std::string>{a, linked, z}));
    }

    void ShredFileButtonTakesSeveral() {
        auto& page = form_->TabSheet3();
        // The dialog answer is {y, x}; the list sorts it to x, y. The files need not exist,
        // because adding does not check them.
        dialogs_->files.push_back(std::vector<std::string>{Path("y"), Path("x")});
        QTest::mouseClick(&Control<QToolButton>(page, roles::shred::kAddFiles), Qt::LeftButton);
        QCOMPARE(dialogs_->file_dialogs.back().first, QStringLiteral("Select Files to Shred"));
        // The recorded flag is true for the Shred page's file button and false for the Encrypt
        // page's, as the next block checks.
        QVERIFY(dialogs_->file_dialogs.back().second);
        QCOMPARE(Control<FileListPanel>(page, roles::shred::kList).Items(),
                 (std::vector<std::string>{Path("x"), Path("y")}));
        dialogs_->files.push_back(std::nullopt);  // cancel changes nothing
        QTest::mouseClick(&Control<QToolButton>(page, roles::shred::kAddFiles), Qt::LeftButton);
        QCOMPARE(Control<FileListPanel>(page, roles::shred::kList).Count(), 2);

        auto& enc = form_->TabSheet4();
        dialogs_->files.push_back(std::vector<std::string>{Path("z")});
        QTest::mouseClick(&Control<QToolButton>(enc, roles::encrypt::kAddFiles), Qt::LeftButton);
        QVERIFY(!dialogs_->file_dialogs.back().second);
        QCOMPARE(Control<FileListPanel>(enc, roles::encrypt::kList).Items(),
                 std::vector<std::string>{Path("z")});
    }

    void CaseInsensitiveOrder() {
        auto& list = Control<FileListPanel>(form_->TabSheet3(), roles::shred::kList);
        // Case is ignored in sorting: "/data/C/a.txt" comes before "/data/c/b.txt" because 'c'
        // equals 'C' and 'a' comes before 'b'.
        list.AddPaths({"/data/c/b.txt"});
        list.AddPaths({"/data/C/a.txt"});
        QCOMPARE(list.Item(0), std::string("/data/C/a.txt"));
        // Byte order would put "B" before "a"; the list does not.
        list.ClearAll();
        list.AddPaths({"/x/B/a.txt"});
        list.AddPaths({"/x/a/b.txt"});
        QCOMPARE(list.Items(), (std::vector<std::string>{"/x/a/b.txt", "/x/B/a.txt"}));
        // A batch merges into its places, duplicates kept, the selection stays on its entry.
        list.SetItemIndex(1);
        list.AddPaths({"/x/c", "/x/A/z", "/x/a/b.txt", "/x/b/0"});
        QCOMPARE(list.Items(), (std::vector<std::string>{"/x/a/b.txt", "/x/a/b.txt", "/x/A/z",
                                                         "/x/b/0", "/x/B/a.txt", "/x/c"}));
        QCOMPARE(list.ItemIndex(), 4);
        QCOMPARE(list.Item(list.ItemIndex()), std::string("/x/B/a.txt"));
    }

    void DropRoutedByPage() {
        const std::string file = Path("dropped.txt");
        WriteFile(file, "d");
        const std::string folder = Path("box");
        QCOMPARE(::mkdir(folder.c_str(), 0700), 0);
        // The same file is dropped once on each page. Only the four list pages take it, so each
        // list ends with exactly one entry. The Rename and About pages ignore the drop.
        for (int page = 0; page < 6; ++page) {
            form_->ShowPage(page);
            Drop(*form_, {file});
        }
        QCOMPARE(Control<FileListPanel>(form_->TabSheet2(), roles::timestamp::kList).Items(),
                 std::vector<std::string>{file});
        QCOMPARE(Control<FileListPanel>(form_->TabSheet3(), roles::shred::kList).Items(),
                 std::vector<std::string>{file});
        QCOMPARE(Control<FileListPanel>(form_->TabSheet4(), roles::encrypt::kList).Items(),
                 std::vector<std::string>{file});
        QCOMPARE(Control<FileListPanel>(form_->TabSheet5(), roles::upload::kList).Items(),
                 std::vector<std::string>{file});
        // A dropped file lands unchecked in the Upload list.
        QVERIFY(!Control<FileListPanel>(form_->TabSheet5(), roles::upload::kList).Checked(0));
        // A folder is taken as it is, not expanded.
        form_->ShowPage(TForm1::kShred);
        // The folder is listed as one entry, sorted before dropped.txt because "box" <
        // "dropped.txt".
        Drop(*form_, {folder});
        QCOMPARE(Control<FileListPanel>(form_->TabSheet3(), roles::shred::kList).Items(),
                 (std::vector<std::string>{folder, file}));
    }

    void KeyDDeletesOnTheFirstThreeListsOnly() {
        form_->show();
        auto& shred = Control<FileListPanel>(form_->TabSheet3(), roles::shred::kList);
        form_->ShowPage(TForm1::kShred);
        shred.AddPaths({"/a", "/b", "/c"});
        shred.setFocus();
        // Right after AddPaths nothing is selected, so the first D deletes nothing. With item 1
        // selected, D removes "/b", and Shift+D also deletes.
        QTest::keyClick(&shred, Qt::Key_D);
        QCOMPARE(shred.Count(), 3);
        shred.SetItemIndex(1);
        QTest::keyClick(&shred, Qt::Key_D);
        QCOMPARE(shred.Items(), (std::vector<std::string>{"/a", "/c"}));
        shred.SetItemIndex(0);
        QTest::keyClick(&shred, Qt::Key_D, Qt::ShiftModifier);
        QCOMPARE(shred.Items(), std::vector<std::string>{"/c"});

        auto& upload = Control<FileListPanel>(form_->TabSheet5(), roles::upload::kList);
        form_->ShowPage(TForm1::kUpload);
        upload.AddPaths({"/a", "/d"});
        upload.SetItemIndex(1);
        upload.setFocus();
        // On the Upload list, D deletes nothing even with a selection; both entries stay.
        QTest::keyClick(&upload, Qt::Key_D);
        QCOMPARE(upload.Count(), 2);
    }

    void PopupItems() {
        ShowAndBuildAllPages();
        auto& list = Control<FileListPanel>(form_->TabSheet2(), roles::timestamp::kList);
        QMenu* menu = form_->findChild<QMenu*>(roles::timestamp::kMenu);
        QVERIFY(menu);
        QStringList texts;
        for (QAction* action : menu->actions()) texts << action->text();
        QCOMPARE(texts, (QStringList{"Delete", "Open", "Clear All"}));
        QStringList upload_texts;
        for (QAction* action : form_->findChild<QMenu*>(roles::upload::kMenu)->actions()) {
            upload_texts << action->text();
        }
        QCOMPARE(upload_texts, (QStringList{"Delete", "Open", "Clear All", "Save List..."}));

        // The actions are found by object name and triggered directly. On an empty list, or with
        // no selection, Delete and Open do nothing and no file is opened.
        auto* remove = form_->findChild<QAction*>(roles::timestamp::kMenuDelete);
        auto* open = form_->findChild<QAction*>(roles::timestamp::kMenuOpen);
        auto* clear = form_->findChild<QAction*>(roles::timestamp::kMenuClearAll);
        remove->trigger();  // nothing to delete
        clear->trigger();   // nothing to clear
        list.AddPaths({"/x/one", "/x/two \"q\""});
        remove->trigger();  // no selection: nothing
        open->trigger();    // no selection: nothing
        QCOMPARE(list.Count(), 2);
        QVERIFY(dialogs_->opened.empty());
        list.SetItemIndex(1);
        // Opening is made to fail, so the critical "Error" box shows the path inside quotes. The
        // quotes in the name appear unescaped, and the list stays as it was.
        dialogs_->open_succeeds = false;
        open->trigger();
        QCOMPARE(dialogs_->opened, std::vector<std::string>{"/x/two \"q\""});
        {
            const BoxCall box = OnlyBox();
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.caption, QStringLiteral("Error"));
            QCOMPARE(box.text, QStringLiteral("Error Opening \"/x/two \"q\"\"."));
        }
        QCOMPARE(list.Count(), 2);
        remove->trigger();
        QCOMPARE(list.Items(), std::vector<std::string>{"/x/one"});
        clear->trigger();
        QCOMPARE(list.Count(), 0);
    }

    void FolderAddedTwiceListsTwice() {
        auto& page = form_->TabSheet3();
        QVERIFY(QDir(dir_->path()).mkpath("f/sub"));
        WriteFile(Path("f/b.txt"), "b");
        WriteFile(Path("f/A.txt"), "a");
        WriteFile(Path("f/sub/a.txt"), "s");
        const std::string f = Path("f");
        // The same folder is chosen twice with subfolders off. sub/a.txt is left out, duplicates
        // are kept, and the case-insensitive sort puts A.txt before b.txt.
        dialogs_->folders = {f, f};
        QTest::mouseClick(&Control<QToolButton>(page, roles::shred::kAddFolder), Qt::LeftButton);
        QTest::mouseClick(&Control<QToolButton>(page, roles::shred::kAddFolder), Qt::LeftButton);
        QCOMPARE(
            Control<FileListPanel>(page, roles::shred::kList).Items(),
            (std::vector<std::string>{f + "/A.txt", f + "/A.txt", f + "/b.txt", f + "/b.txt"}));
        // The browser reopens at the folder chosen last on this page.
        QCOMPARE(dialogs_->browsers.back().return_path, f);
        QVERIFY(dialogs_->browsers.back().caption.isEmpty());

        // The Encrypt page follows the Shred page's "Do Subdirs" box, with its own caption.
        auto& enc = form_->TabSheet4();
        dialogs_->folders = {f};
        QTest::mouseClick(&Control<QToolButton>(enc, roles::encrypt::kAddFolder), Qt::LeftButton);
        QCOMPARE(Control<FileListPanel>(enc, roles::encrypt::kList).Count(), 2);
        QCOMPARE(dialogs_->browsers.back().caption, QStringLiteral("Select Folder to Encrypt"));
        QVERIFY(dialogs_->browsers.back().show_path_in_status);
        Control<FileListPanel>(enc, roles::encrypt::kList).ClearAll();
        // The Encrypt page reads the Shred page's Subfolders box. Checking it there makes the next
        // Encrypt scan include sub/a.txt, giving three entries.
        Control<QCheckBox>(page, roles::shred::kSubfolders).setChecked(true);
        dialogs_->folders = {f};
        QTest::mouseClick(&Control<QToolButton>(enc, roles::encrypt::kAddFolder), Qt::LeftButton);
        QCOMPARE(Control<FileListPanel>(enc, roles::encrypt::kList).Items(),
                 (std::vector<std::string>{f + "/A.txt", f + "/b.txt", f + "/sub/a.txt"}));
        // A cancelled browser changes nothing.
        dialogs_->folders = {std::nullopt};
        QTest::mouseClick(&Control<QToolButton>(enc, roles::encrypt::kAddFolder), Qt::LeftButton);
        QCOMPARE(Control<FileListPanel>(enc, roles::encrypt::kList).Count(), 3);
    }

    void ControlsDisabledWhileScanning() {
        QVERIFY(QDir(dir_->path()).mkpath("s/t"));
        dialogs_->folders = {Path("s")};
        // The scan is made recursive over s, which holds the subfolder t.
        Control<QCheckBox>(form_->TabSheet2(), roles::timestamp::kSubfolders).setChecked(true);
        bool enabled_during_scan = true;
        bool ran = false;
        // This zero-time timer fires during the folder scan started by the click below. The lambda
        // records whether Start or the first tab button was still enabled at that moment. `ran`
        // proves it did fire before the click returned.
        QTimer::singleShot(0, this, [&] {
            ran = true;
            enabled_during_scan =
                Control<QToolButton>(form_->TabSheet2(), roles::timestamp::kStart).isEnabled() ||
                form_->TabButton(0).isEnabled();
        });
        QTest::mouseClick(&Control<QToolButton>(form_->TabSheet2(), roles::timestamp::kAddFolder),
                          Qt::LeftButton);
        QVERIFY(ran);
        QVERIFY(!enabled_during_scan);
        // When the scan ends, the controls are enabled again.
        QVERIFY(Control<QToolButton>(form_->TabSheet2(), roles::timestamp::kStart).isEnabled());
    }

    void NonUtf8NameFromDropToShred() {
        // A file name with bytes that are not valid UTF-8 and a space. The drop percent-encodes
        // the raw bytes, and the list must hold them unchanged so the shred can find the file.
        const std::string odd = Folder() + "/caf\xe9 \xff.txt";
        WriteFile(odd, "data");
        form_->ShowPage(TForm1::kShred);
        Drop(*form_, {odd});
        auto& list = Control<FileListPanel>(form_->TabSheet3(), roles::shred::kList);
        QCOMPARE(list.Items(), std::vector<std::string>{odd});
        dialogs_->answers.push_back(QMessageBox::Yes);
        StartJob(Control<QToolButton>(form_->TabSheet3(), roles::shred::kStart));
        QCOMPARE(dialogs_->boxes.size(), size_t{1});
        QVERIFY(!Exists(odd));
        QCOMPARE(list.Count(), 0);
    }

    void EncryptWithoutAlgorithmDoesNothing() {
        auto& page = form_->TabSheet4();
        const std::string a = Path("a.txt");
        WriteFile(a, "plain");
        Control<FileListPanel>(page, roles::encrypt::kList).AddPaths({a});
        Control<QLineEdit>(page, roles::encrypt::kPassword).setText("pw");
        // With no algorithm chosen, Start returns silently: no box, the file is unchanged, no
        // encrypted copy is made, and the list keeps its row.
        StartJob(Control<QToolButton>(page, roles::encrypt::kStart));
        QVERIFY(dialogs_->boxes.empty());
        QCOMPARE(ReadFile(a), std::string("plain"));
        QVERIFY(!Exists(a + ".!!!"));
        QCOMPARE(Control<FileListPanel>(page, roles::encrypt::kList).Count(), 1);
    }

    void EncryptMixedListThenDecryptBack() {
        auto& page = form_->TabSheet4();
        const std::string a = Path("a.txt");
        const std::string b = Path("b.txt");
        const std::string a_text(5000, 'a');
        WriteFile(a, a_text);
        WriteFile(b, "bee");
        // b.txt.!!! made beforehand with the same algorithm and password.
        QVERIFY(varnock::RunEncryptJob(varnock::Algorithm::kBlowfish, "s3cret", {b}).done);
        QVERIFY(!Exists(b) && Exists(b + ".!!!"));

        Control<FileListPanel>(page, roles::encrypt::kList).AddPaths({b + ".!!!", a});
        // Index 0 is the Blowfish item, as the error texts in EncryptErrorsKeepFilesAndList also
        // show. It must be the algorithm used above, or the decryption would fail.
        Control<QComboBox>(page, roles::encrypt::kAlgorithm).setCurrentIndex(0);
        QTest::keyClicks(&Control<QLineEdit>(page, roles::encrypt::kPassword), "s3cret");
        QCOMPARE(Control<QLineEdit>(page, roles::encrypt::kPassword).text(),
                 QStringLiteral("s3cret"));
        // One run handles both directions. The .!!! file is decrypted back to b.txt, and a.txt is
        // encrypted to a.txt.!!! with its source removed. The list is emptied.
        StartJob(Control<QToolButton>(page, roles::encrypt::kStart));
        QVERIFY(dialogs_->boxes.empty());
        QVERIFY(!Exists(a));
        QVERIFY(Exists(a + ".!!!"));
        QCOMPARE(ReadFile(b), std::string("bee"));
        QVERIFY(Exists(b + ".!!!"));  // an encrypted source is kept after its decryption
        QCOMPARE(Control<FileListPanel>(page, roles::encrypt::kList).Count(), 0);

        // And back through the page: the content returns.
        Control<FileListPanel>(page, roles::encrypt::kList).AddPaths({a + ".!!!"});
        StartJob(Control<QToolButton>(page, roles::encrypt::kStart));
        QVERIFY(dialogs_->boxes.empty());
        QCOMPARE(ReadFile(a), a_text);
    }

    // The fifth item is the age format, the password its passphrase; ".age" files decrypt.
    void EncryptAgeItemTakesThePasswordAsPassphrase() {
        auto& page = form_->TabSheet4();
        auto& algorithm = Control<QComboBox>(page, roles::encrypt::kAlgorithm);
        QCOMPARE(algorithm.count(), 5);
        QCOMPARE(algorithm.itemText(3), QStringLiteral("Twofish"));
        QCOMPARE(algorithm.itemText(4), QStringLiteral("age (ChaCha20-Poly1305)"));
        const std::string a = Path("a.txt");
        const std::string b = Path("b.txt");
        WriteFile(a, std::string(5000, 'a'));
        WriteFile(b, "bee");
        varnock::age::Keys keys;
        keys.password = "s3cret";
        // The passphrase keys are built directly, with a work factor of 10. RunEncryptJob then
        // writes b.txt.age, which the page must decrypt with the same typed password.
        keys.work_factor = 10;
        QVERIFY(varnock::RunEncryptJob(keys, /*armor=*/false, {b}).done);

        auto& list = Control<FileListPanel>(page, roles::encrypt::kList);
        list.AddPaths({b + ".age", a});
        algorithm.setCurrentIndex(4);
        QTest::keyClicks(&Control<QLineEdit>(page, roles::encrypt::kPassword), "s3cret");
        StartJob(Control<QToolButton>(page, roles::encrypt::kStart));
        QVERIFY(dialogs_->boxes.empty());
        QCOMPARE(ReadFile(b), std::string("bee"));
        QVERIFY(!Exists(a));
        // The plain file comes out in the binary age format, which starts with its version line.
        QVERIFY(ReadFile(a + ".age").starts_with("age-encryption.org/v1\n"));
        QCOMPARE(list.Count(), 0);

        // A wrong password says so, and leaves no file.
        list.AddPaths({a + ".age"});
        // One character short of the real password. Decryption fails with a single box, no a.txt
        // is written, and the row stays.
        Control<QLineEdit>(page, roles::encrypt::kPassword).setText("s3cre");
        StartJob(Control<QToolButton>(page, roles::encrypt::kStart));
        QCOMPARE(dialogs_->boxes.size(), size_t{1});
        QCOMPARE(dialogs_->boxes[0].text, QStringLiteral("age: Wrong password."));
        QVERIFY(!Exists(a));
        QCOMPARE(list.Count(), 1);
    }

    void EncryptErrorsKeepFilesAndList() {
        auto& page = form_->TabSheet4();
        const std::string a = Path("a.txt");
        WriteFile(a, "plain");
        Control<FileListPanel>(page, roles::encrypt::kList).AddPaths({a});
        // An empty password. Blowfish (0), RC6 (2) and Twofish (3) each refuse it with their
        // key-length text, leaving the file, no copy, and the row in the list.
        Control<QLineEdit>(page, roles::encrypt::kPassword).clear();
        struct Case {
            int algorithm;
            const char* text;
        };
        for (const Case c : {Case{0, "Blowfish: Key must be between 1 and 56 bytes."},
                             Case{2, "RC6: Key must be between 1 and 156 bytes."},
                             Case{3, "Twofish: Key must be between 1 and 156 bytes."}}) {
            dialogs_->boxes.clear();
            Control<QComboBox>(page, roles::encrypt::kAlgorithm).setCurrentIndex(c.algorithm);
            StartJob(Control<QToolButton>(page, roles::encrypt::kStart));
            const BoxCall box = OnlyBox();
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.caption, QStringLiteral("Varnock 1.03"));
            QCOMPARE(box.text, QString::fromLatin1(c.text));
            QCOMPARE(ReadFile(a), std::string("plain"));
            QVERIFY(!Exists(a + ".!!!"));
            QCOMPARE(Control<FileListPanel>(page, roles::encrypt::kList).Count(), 1);
        }
        // DES takes the empty password.
        dialogs_->boxes.clear();
        // DES (index 1) accepts the empty password and encrypts a.txt.
        Control<QComboBox>(page, roles::encrypt::kAlgorithm).setCurrentIndex(1);
        StartJob(Control<QToolButton>(page, roles::encrypt::kStart));
        QVERIFY(dialogs_->boxes.empty());
        QVERIFY(!Exists(a) && Exists(a + ".!!!"));
        QCOMPARE(Control<FileListPanel>(page, roles::encrypt::kList).Count(), 0);

        // A wrong password stops at the file and keeps it.
        Control<FileListPanel>(page, roles::encrypt::kList).AddPaths({a + ".!!!"});
        Control<QLineEdit>(page, roles::encrypt::kPassword).setText("wrong");
        // The DES-made file is decrypted with Twofish and a wrong password. The run stops at that
        // file and keeps both it and its row. Only the "Twofish: " prefix of the text is checked.
        Control<QComboBox>(page, roles::encrypt::kAlgorithm).setCurrentIndex(3);
        StartJob(Control<QToolButton>(page, roles::encrypt::kStart));
        QCOMPARE(OnlyBox().text.left(9), QStringLiteral("Twofish: "));
        QVERIFY(Exists(a + ".!!!"));
        QCOMPARE(Control<FileListPanel>(page, roles::encrypt::kList).Count(), 1);
    }

    // The page shows the job's own texts: a link's file named as plaintext (a warning, the
    // list emptied as the job is done), and a source that could not be shredded once its
    // copy was made.
    void EncryptNamesPlaintextAndTheCopyMade() {
        auto& page = form_->TabSheet4();
        const std::string target = Path("tgt.txt"), link = Path("lnk.txt");
        WriteFile(target, "the secret");
        // The link is relative, pointing at tgt.txt in the same folder. Encrypting through it
        // removes only the link, so the target stays readable. The warning names the target by its
        // canonical path.
        QCOMPARE(::symlink("tgt.txt", link.c_str()), 0);
        Control<FileListPanel>(page, roles::encrypt::kList).AddPaths({link});
        Control<QComboBox>(page, roles::encrypt::kAlgorithm).setCurrentIndex(1);
        Control<QLineEdit>(page, roles::encrypt::kPassword).setText("pw");
        StartJob(Control<QToolButton>(page, roles::encrypt::kStart));
        const BoxCall warning = OnlyBox();
        QCOMPARE(warning.icon, QMessageBox::Warning);
        QCOMPARE(warning.caption, QStringLiteral("Warning"));
        const std::string real = std::filesystem::canonical(target).string();
        QCOMPARE(warning.text.toStdString(),
                 real + " was left as plaintext: only the link " + link + " was removed");
        QCOMPARE(ReadFile(target), std::string("the secret"));
        QVERIFY(!Exists(link) && Exists(link + ".!!!"));
        QCOMPARE(Control<FileListPanel>(page, roles::encrypt::kList).Count(), 0);

        dialogs_->boxes.clear();
        const std::string busy_path = Path("running");
        // BusyFile holds a program running from busy_path. On kernels that refuse to open a
        // running program for writing, the source cannot be shredded after its copy is made. On
        // other kernels the test is skipped.
        const varnock::test::BusyFile busy(busy_path);
        if (!busy.busy()) QSKIP("this kernel lets a running program be opened for writing");
        const std::string before = ReadFile(busy_path);
        Control<FileListPanel>(page, roles::encrypt::kList).AddPaths({busy_path});
        StartJob(Control<QToolButton>(page, roles::encrypt::kStart));
        const BoxCall error = OnlyBox();
        QCOMPARE(error.icon, QMessageBox::Critical);
        // The error names both the busy source and the copy that was made. The source content is
        // unchanged and the row stays in the list.
        QCOMPARE(error.text.toStdString(), "Cannot open file " + busy_path + ": Text file busy; '" +
                                               busy_path + ".!!!' was made.");
        QCOMPARE(ReadFile(busy_path), before);
        QVERIFY(Exists(busy_path + ".!!!"));
        QCOMPARE(Control<FileListPanel>(page, roles::encrypt::kList).Count(), 1);
    }

    void ProfileListFilledAtStart() {
        varnock::FtpProfile profile;
        // Two profiles go into a settings file inside the temporary folder. The second loop pass
        // reuses the same object with only the names changed.
        for (const char* name : {"zeta", "Alpha"}) {
            profile.Name = profile.ProfileName = name;
            profile.Server = "127.0.0.1";
            profile.Port = "21";
            varnock::AddProfile(Path("ftpsettings.ini"), profile);
        }
        // A separate window built with that settings path. The fixture's window uses a path
        // without the file.
        TForm1 form(*dialogs_, Path("ftpsettings.ini"));
        QCOMPARE(Control<QComboBox>(form.TabSheet5(), roles::upload::kProfile).count(), 2);
        // The combo keeps the store's order, so "zeta" comes before "Alpha". Nothing is selected.
        QCOMPARE(Control<QComboBox>(form.TabSheet5(), roles::upload::kProfile).itemText(0),
                 QStringLiteral("zeta"));  // store order
        QCOMPARE(Control<QComboBox>(form.TabSheet5(), roles::upload::kProfile).currentIndex(), -1);
    }

    // Rows of 18 pixels: the type icon at (1,1), the text from 22 pixels on.
    void RowsDrawIconAndText() {
        form_->show();
        form_->ShowPage(TForm1::kUpload);
        auto& list = Control<FileListPanel>(form_->TabSheet5(), roles::upload::kList);
        WriteFile(Path("notes.txt"), "n");
        list.AddPaths({Path("notes.txt"), Folder(), Path("missing.bin")});
        list.SetChecked(1, true);
        auto& shred = Control<FileListPanel>(form_->TabSheet3(), roles::shred::kList);
        shred.AddPaths({Path("notes.txt"), Folder()});
        // Every row in both lists is 18 pixels high.
        for (auto* panel : {&list, &shred}) {
            const QRect row = panel->visualRect(panel->model()->index(0, 0));
            QCOMPARE(row.height(), 18);
        }
        form_->ShowPage(TForm1::kShred);
        const QImage image = shred.viewport()->grab().toImage();
        const QColor base = shred.palette().color(QPalette::Base);
        // Returns true if any pixel in the area differs from the list's base colour. It treats the
        // grabbed viewport as empty background wherever nothing was drawn.
        const auto differs = [&](QRect area) {
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (image.pixelColor(x, y) != base) return true;
            return false;
        };
        // QRect(x, y, w, h) areas: the icon at x 1–16, an empty gap at x 18–20, and text from x
        // 22. The second row's icon starts at y 19, which is 18 + 1.
        QVERIFY(differs({1, 1, 16, 16}));   // the icon
        QVERIFY(!differs({18, 0, 3, 18}));  // the gap between icon and text
        QVERIFY(differs({22, 1, 60, 16}));  // the text
        QVERIFY(differs({1, 19, 16, 16}));  // the second row's icon
        // When the environment variable is set, pictures of both lists are saved there; otherwise
        // this block does nothing.
        if (const QByteArray out = qgetenv("VARNOCK_SCREENSHOT_DIR"); !out.isEmpty()) {
            form_->ShowPage(TForm1::kUpload);
            form_->grab().save(QString::fromLocal8Bit(out) + "/lists-upload.png");
            form_->ShowPage(TForm1::kShred);
            form_->grab().save(QString::fromLocal8Bit(out) + "/lists-shred.png");
        }
    }

    void StatusPathShortening() {
        using varnock::ShortenPathForStatus;
        // The leading folders are replaced by "/..." and the last three names are kept.
        QCOMPARE(ShortenPathForStatus("/Documents and Settings/Owner/Pictures/Holiday 2001/Beach"),
                 QStringLiteral("/.../Pictures/Holiday 2001/Beach"));
        // Short paths, and paths with only one folder and a name, are returned unchanged.
        QCOMPARE(ShortenPathForStatus("/short/path"), QStringLiteral("/short/path"));
        const QString two_parts = "/" + QString(40, 'x');
        QCOMPARE(ShortenPathForStatus(two_parts), two_parts);
        // Only three parts left: may stay longer than the limit.
        QCOMPARE(ShortenPathForStatus("/aaaa/" + QString(40, 'b')), "/.../" + QString(40, 'b'));
    }

    // With an existing return path, the dialog selects it, enables OK, and fills the status label
    // because show_path_in_status is set.
    void FolderBrowserSelectsLastFolder() {
        varnock::FolderBrowserSettings settings;
        settings.caption = "Select Folder to Encrypt";
        settings.show_path_in_status = true;
        settings.return_path = Folder();
        varnock::FolderBrowserDialog dialog(nullptr, settings);
        QCOMPARE(dialog.SelectedPath(), Folder());
        auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QVERIFY(ok->isEnabled());
        QVERIFY(!dialog.findChild<QLabel*>(roles::folder_browser::kStatus)->text().isEmpty());

        // A return path that does not exist leaves no selection and OK disabled.
        settings.return_path = Folder() + "/not-there";
        varnock::FolderBrowserDialog empty(nullptr, settings);
        QVERIFY(empty.SelectedPath().empty());
        QVERIFY(!empty.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
    }
};

int main(int argc, char** argv) {
    // The Twofish tables are set up once before any test runs, since the encryption tests use that
    // algorithm.
    varnock::InitTwofishTables();
    // QApplication must exist before any widget is created. qExec then runs init, each test slot
    // and cleanup in turn.
    QApplication app(argc, argv);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qtest_window.moc"
