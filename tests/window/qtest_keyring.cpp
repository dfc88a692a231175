// The profile dialog and the Upload page with a keyring: a real GNOME Keyring on a bus of its
// own, started before the window, a real pyftpdlib server on 127.0.0.1, the window's real
// controls offscreen. (Without a keyring the dialog hides the box: qtest_upload.)

#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tform1.h"
#include "support/control.h"
#include "support/pyftpd.h"
#include "support/roles.h"
#include "support/scripted_dialogs.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "support/window_fixture.h"
#include "upload/profiles/profile_store.h"
#include "upload/profiles/scrambler.h"

using varnock::FileListPanel;
using varnock::TForm1;
using varnock::TSettings;
using varnock::test::Control;
namespace roles = varnock::test::roles;

namespace {

// The server is started with this user and password, and every profile is filled in with them, so
// an upload succeeds only if the stored password comes back intact.
constexpr const char* kUser = "tester";
constexpr const char* kPassword = "kept in the keyring";

}  // namespace

// The server and its folder live for the whole run (initTestCase); each test gets a fresh window
// on the Upload page (init).
class KeyringTest : public QObject, public varnock::test::WindowFixture {
    Q_OBJECT

  private:
    std::unique_ptr<varnock::test::TempDir> server_dir_;
    // Declared after server_dir_, and reset before it in cleanupTestCase, so the server stops
    // before its folder goes.
    std::unique_ptr<varnock::test::PyFtpd> server_;

    std::string Path(const std::string& name) const {
        return dir_->path().toStdString() + "/" + name;
    }
    std::string Store() const { return Path("ftpsettings.ini"); }
    // Kept looks entries up under the store's resolved path, so a temporary folder reached through
    // a symbolic link still matches.
    std::string Canonical() const {
        return std::filesystem::canonical(dir_->path().toStdString()).string() + "/ftpsettings.ini";
    }
    const varnock::test::GnomeKeyring& Gnome() const { return varnock::test::SharedKeyring(); }
    varnock::UploadPage& Page() { return form_->TabSheet5(); }
    // What the keyring holds for a profile of the window's store.
    std::string Kept(const char* profile) const {
        // A missing entry reads as "(none)", so a failed QCOMPARE prints something readable.
        // Entries are keyed by the lowercased profile name: "Office" is looked up as "office".
        return Gnome().Lookup(Canonical(), profile).value_or("(none)");
    }

    // Shows the dialog from the Upload page, runs `steps` in it and closes it.
    void InDialog(const std::function<void(TSettings&)>& steps) {
        TSettings& settings = form_->Settings();
        // Queued before the click below, so the steps run from the event loop after the click has
        // shown the dialog. The last step presses Add & Close, which ends it. settings is captured
        // by reference and the window owns the dialog.
        QTimer::singleShot(0, form_.get(), [&] {
            steps(settings);
            QTest::mouseClick(&Control<QToolButton>(settings, roles::profiles::kAddClose),
                              Qt::LeftButton);
        });
        QTest::mouseClick(&Control<QToolButton>(Page(), roles::upload::kSettings), Qt::LeftButton);
    }
    static void FillAddPage(TSettings& settings, const char* name, int port) {
        // The dialog can open on another page, so the Add tab is selected first.
        QTest::mouseClick(&settings.TabButton(TSettings::kAddProfile), Qt::LeftButton);
        Control<QLineEdit>(settings, roles::profiles::kName).setText(QString::fromLatin1(name));
        Control<QLineEdit>(settings, roles::profiles::kServer).setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>(settings, roles::profiles::kPort).setText(QString::number(port));
        Control<QLineEdit>(settings, roles::profiles::kUser).setText(QString::fromLatin1(kUser));
        Control<QLineEdit>(settings, roles::profiles::kPassword)
            .setText(QString::fromLatin1(kPassword));
    }
    static void ClickRow(TSettings& settings, const char* caption) {
        QTreeWidget& view = Control<QTreeWidget>(settings, roles::profiles::kList);
        const QList<QTreeWidgetItem*> rows =
            view.findItems(QString::fromLatin1(caption), Qt::MatchExactly);
        // Exactly one row must carry the caption. A failure returns from this helper only, and the
        // test fails there.
        QCOMPARE(rows.size(), 1);
        // The click lands at the centre of the row, as a user's would, so selecting it fills the
        // edit fields.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                          view.visualItemRect(rows.front()).center());
    }
    void Upload(const char* profile, const std::string& file) {
        Control<FileListPanel>(Page(), roles::upload::kList).AddPaths({file});
        QComboBox& profiles = Control<QComboBox>(Page(), roles::upload::kProfile);
        // findText gives -1 for a missing profile, and that clears the selection, which the next
        // check catches.
        profiles.setCurrentIndex(profiles.findText(QString::fromLatin1(profile)));
        QVERIFY(profiles.currentIndex() >= 0);
        StartJob(Control<QToolButton>(Page(), roles::upload::kStart));
    }

  private slots:
    void initTestCase() {
        // Before any window: the dialog asks the bus when it is made.
        if (!Gnome().ok()) QSKIP(Gnome().why().c_str());
        server_dir_ = std::make_unique<varnock::test::TempDir>();
        // The server accepts only kUser with kPassword.
        server_ = std::make_unique<varnock::test::PyFtpd>(server_dir_->path(), kUser, kPassword);
        // Skipping here skips every test in the case.
        if (!server_->ok()) QSKIP(server_->why().c_str());
    }
    void cleanupTestCase() {
        server_.reset();
        server_dir_.reset();
    }
    void init() {
        QVERIFY(OpenWindow());
        // The window is shown without waiting for it to become active.
        form_->show();
        form_->ShowPage(TForm1::kUpload);
    }
    void cleanup() { CloseWindow(); }

    // Offered and checked: the profile's password goes to the keyring, the file keeps none,
    // and the page uploads with it. A rename moves the entry, a delete removes it.
    void CheckedBoxKeepsThePasswordInTheKeyring() {
        InDialog([&](TSettings& settings) {
            FillAddPage(settings, "Office", server_->port());
            QCheckBox& box = Control<QCheckBox>(settings, roles::profiles::kInKeyring);
            // With the shared keyring reachable, the box is shown and ticked by default.
            QVERIFY(box.isVisible());
            QVERIFY(box.isChecked());
            QTest::mouseClick(&Control<QToolButton>(settings, roles::profiles::kAdd),
                              Qt::LeftButton);
            // After a successful Add, the password field is emptied.
            QVERIFY(Control<QLineEdit>(settings, roles::profiles::kPassword).text().isEmpty());
        });
        QVERIFY(dialogs_->boxes.empty());
        // A scrambled copy lets the file be checked for neither the plain nor the scrambled form.
        std::string scrambled = kPassword;
        varnock::ScramblePassword(scrambled);
        const std::string file = varnock::test::ReadFile(Store());
        // The Password key stays with an empty value, and Password Store=Keyring records where the
        // password went.
        QVERIFY(file.find("Password=\n") != std::string::npos);
        QVERIFY(file.find("Password Store=Keyring\n") != std::string::npos);
        QVERIFY(file.find(kPassword) == std::string::npos);
        QVERIFY(file.find(scrambled) == std::string::npos);
        QCOMPARE(Kept("office"), std::string(kPassword));

        varnock::test::WriteFile(Path("up.txt"), "from the window");
        // The file holds no password, so this upload only succeeds if the page fetched it from the
        // keyring.
        Upload("Office", Path("up.txt"));
        QVERIFY(dialogs_->boxes.empty());
        QCOMPARE(varnock::test::ReadFile(server_dir_->path() + "/up.txt"),
                 std::string("from the window"));

        InDialog([&](TSettings& settings) {
            QTest::mouseClick(&settings.TabButton(TSettings::kManageProfiles), Qt::LeftButton);
            QTreeWidget& view = Control<QTreeWidget>(settings, roles::profiles::kList);
            // The row's tooltip names where its password is kept.
            QVERIFY(view.topLevelItem(0)->toolTip(0).endsWith(
                QStringLiteral(", password in the keyring")));
            ClickRow(settings, "Office");
            Control<QLineEdit>(settings, roles::profiles::kEditName)
                .setText(QStringLiteral("Moved"));
            QTest::mouseClick(&Control<QToolButton>(settings, roles::profiles::kApply),
                              Qt::LeftButton);
        });
        // Renaming moves the entry to the new lowercased name and leaves none under the old one.
        QCOMPARE(Kept("moved"), std::string(kPassword));
        QCOMPARE(Kept("office"), std::string("(none)"));
        InDialog([&](TSettings& settings) {
            ClickRow(settings, "Moved");
            QTest::mouseClick(&Control<QToolButton>(settings, roles::profiles::kDelete),
                              Qt::LeftButton);
        });
        QVERIFY(dialogs_->boxes.empty());
        QCOMPARE(Kept("moved"), std::string("(none)"));
        // Deleting the profile also removes the keyring entry, and the store is left empty.
        QVERIFY(varnock::ListProfileNames(Store()).empty());
    }

    // Unchecked, the password is scrambled in the file as always.
    void UncheckedBoxKeepsThePasswordScrambled() {
        InDialog([&](TSettings& settings) {
            FillAddPage(settings, "Plain", server_->port());
            Control<QCheckBox>(settings, roles::profiles::kInKeyring).setChecked(false);
            QTest::mouseClick(&Control<QToolButton>(settings, roles::profiles::kAdd),
                              Qt::LeftButton);
        });
        const varnock::FtpProfile stored = varnock::ReadProfile(Store(), "Plain", "");
        QCOMPARE(stored.Password, std::string(kPassword));
        // The unticked box leaves the password in the file and nothing in the keyring.
        QVERIFY(!stored.PasswordStore);
        QCOMPARE(Kept("plain"), std::string("(none)"));
    }

    // A Secret Service without the default collection a password would go to, running or
    // one the bus would start: the box is offered unticked, so "Add Profile" keeps the
    // password scrambled in the file and asking started nothing. Back on a keyring with its
    // login collection the box is ticked again; once the user clears it, it stays cleared.
    void WithoutADefaultCollectionTheBoxIsOfferedUnticked() {
        using Kind = varnock::test::SecretServiceKind;
        // Each kind gets its own service for one pass. ScopedSessionBus points the session bus at
        // it for that pass and restores the shared keyring when the pass ends.
        for (const Kind kind : {Kind::kNoDefaultCollection, Kind::kActivatable}) {
            const varnock::test::GnomeKeyring gnome(kind);
            // A service that cannot be started skips the rest of the test.
            if (!gnome.ok()) QSKIP(gnome.why().c_str());
            const varnock::test::ScopedSessionBus bus(gnome.address());
            const char* name = kind == Kind::kActivatable ? "Activatable" : "Running";
            InDialog([&](TSettings& settings) {
                FillAddPage(settings, name, server_->port());
                const QCheckBox& box = Control<QCheckBox>(settings, roles::profiles::kInKeyring);
                QVERIFY(box.isVisible());
                QVERIFY(box.isEnabled());
                QVERIFY(!box.isChecked());
                QTest::mouseClick(&Control<QToolButton>(settings, roles::profiles::kAdd),
                                  Qt::LeftButton);
            });
            QVERIFY(dialogs_->boxes.empty());
            const varnock::FtpProfile stored = varnock::ReadProfile(Store(), name, "");
            QCOMPARE(stored.Password, std::string(kPassword));
            QVERIFY(!stored.PasswordStore);
            // For the activatable kind, deciding whether to tick the box must not start the
            // service.
            if (kind == Kind::kActivatable) QVERIFY(!gnome.ServiceRuns());
        }
        // Back on the shared keyring, the box is ticked again, and clicking it clears it.
        InDialog([&](TSettings& settings) {
            QCheckBox& box = Control<QCheckBox>(settings, roles::profiles::kInKeyring);
            QVERIFY(box.isChecked());
            QTest::mouseClick(&box, Qt::LeftButton);
        });
        InDialog([&](TSettings& settings) {
            // The cleared state is remembered when the dialog is shown the next time.
            QVERIFY(!Control<QCheckBox>(settings, roles::profiles::kInKeyring).isChecked());
        });
    }

    // A keyring that goes away while the dialog offers it: adding says so and writes nothing,
    // keeping the fields; the upload of a profile kept there stops with the reason and sends
    // nothing. Shown again, the dialog no longer offers it.
    void KeyringThatIsGoneIsNamed() {
        // "Kept" is added with the box left ticked, so its password goes to the keyring while the
        // bus still answers.
        InDialog([&](TSettings& settings) {
            FillAddPage(settings, "Kept", server_->port());
            QTest::mouseClick(&Control<QToolButton>(settings, roles::profiles::kAdd),
                              Qt::LeftButton);
        });
        // A snapshot of the file, to show that the failed add below writes nothing.
        const std::string file = varnock::test::ReadFile(Store());
        InDialog([&](TSettings& settings) {
            FillAddPage(settings, "Later", server_->port());
            QVERIFY(Control<QCheckBox>(settings, roles::profiles::kInKeyring).isVisible());
            // The bus goes away only after the dialog has offered the box, and it returns when
            // this lambda ends.
            const varnock::test::ScopedSessionBus gone(varnock::test::NoSessionBus());
            QTest::mouseClick(&Control<QToolButton>(settings, roles::profiles::kAdd),
                              Qt::LeftButton);
            // The failed add keeps what was typed, including the password.
            QCOMPARE(Control<QLineEdit>(settings, roles::profiles::kPassword).text(),
                     QString::fromLatin1(kPassword));
        });
        QCOMPARE(varnock::test::ReadFile(Store()), file);
        // The bus stays gone for the rest of the test, covering the next dialog and the upload.
        const varnock::test::ScopedSessionBus gone(varnock::test::NoSessionBus());
        InDialog([&](TSettings& settings) {
            QVERIFY(!Control<QCheckBox>(settings, roles::profiles::kInKeyring).isVisible());
        });
        varnock::test::WriteFile(Path("no.txt"), "not sent");
        Upload("Kept", Path("no.txt"));
        // Two boxes in order: the failed add, then the upload that could not fetch its password.
        QCOMPARE(dialogs_->boxes.size(), size_t{2});
        for (const auto& [box, text] :
             {std::pair{dialogs_->boxes[0],
                        "The keyring did not take the password of profile "
                        "\"Later\": no D-Bus session bus."},
              std::pair{dialogs_->boxes[1],
                        "The keyring did not give the password of profile "
                        "\"Kept\": no D-Bus session bus."}}) {
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.caption, QStringLiteral("Varnock 1.03"));
            QCOMPARE(box.text, QString::fromLatin1(text));
        }
        // The upload stopped before sending anything.
        QVERIFY(!varnock::test::Exists(server_dir_->path() + "/no.txt"));
    }
};

int main(int argc, char** argv) {
    // QApplication must exist before the test object builds any widget.
    QApplication app(argc, argv);
    KeyringTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qtest_keyring.moc"
