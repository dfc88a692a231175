// The profile dialog driven through its real controls against real store files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/dialogs/settings_dialog.h"
#include "app/gtest_qt_app.h"
#include "support/control.h"
#include "support/roles.h"
#include "support/scripted_dialogs.h"
#include "support/secret_service.h"  // no test reaches the keyring of whoever runs them
#include "support/temp_dir.h"
#include "upload/profiles/ini_file.h"
#include "upload/profiles/profile_store.h"

namespace fs = std::filesystem;

namespace varnock {
namespace {

using test::BoxCall;
using test::Control;
using test::ScriptedDialogs;
namespace roles = test::roles;

// Each test gets a fresh TSettings over a store file inside a temporary folder. The dialog is
// handed dialogs_, and the tests read the boxes it records after each click.
class SettingsDialog : public ::testing::Test {
  protected:
    // Builds the dialog only when called, so a test can first seed store_ or reassign it, and the
    // dialog then reads that file. Waiting for exposure lays out the list, which ClickRow needs to
    // get real row rectangles. A second call replaces and destroys the earlier dialog.
    TSettings& Open() {
        dialog_ = std::make_unique<TSettings>(dialogs_, store_);
        dialog_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        return *dialog_;
    }

    // Seeds the store directly, without the dialog. Section and caption are both name, the port is
    // "21" and the user is "user-" plus name. That is why later tests expect edits such as "21"
    // and "user-Alpha".
    static void Add(const std::string& store, const std::string& name, const std::string& server,
                    const std::string& password) {
        AddProfile(store, FtpProfile{name, name, server, "21", "user-" + name, password});
    }

    // Gives the row names in the order the list shows them, so sorting tests compare what the user
    // sees rather than the store's order.
    std::vector<std::string> Rows() const {
        const QTreeWidget& view = Control<QTreeWidget>(*dialog_, roles::profiles::kList);
        std::vector<std::string> rows;
        for (int i = 0; i < view.topLevelItemCount(); ++i) {
            rows.push_back(TSettings::RowName(view.topLevelItem(i)));
        }
        return rows;
    }

    // Qt returns null for an index past the last row, so callers that dereference the result rely
    // on a row count checked earlier.
    QTreeWidgetItem* RowAt(int index) const {
        return Control<QTreeWidget>(*dialog_, roles::profiles::kList).topLevelItem(index);
    }

    // Uses a real mouse click on the row's centre rather than a selection call, because only a
    // mouse click fills the edits on "Manage Profiles". An invalid rectangle, from a row that is
    // not laid out, stops the test here.
    void ClickRow(int index) {
        QTreeWidget& view = Control<QTreeWidget>(*dialog_, roles::profiles::kList);
        const QRect place = view.visualItemRect(RowAt(index));
        ASSERT_TRUE(place.isValid());
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, place.center());
    }

    // Lets a braced list of edits be passed directly; it forwards to the vector overload.
    static void Fill(std::initializer_list<QLineEdit*> edits, std::vector<QString> texts) {
        Fill(std::vector<QLineEdit*>(edits), std::move(texts));
    }
    // Pairs edits and texts by position. texts.at throws std::out_of_range when there are fewer
    // texts than edits, and extra texts are ignored.
    static void Fill(const std::vector<QLineEdit*>& edits, std::vector<QString> texts) {
        size_t i = 0;
        for (QLineEdit* edit : edits) edit->setText(texts.at(i++));
    }
    // The five fields of "Add Profile", in their order.
    static std::vector<QLineEdit*> AddPageFields(TSettings& d) {
        return {&Control<QLineEdit>(d, roles::profiles::kName),
                &Control<QLineEdit>(d, roles::profiles::kServer),
                &Control<QLineEdit>(d, roles::profiles::kPort),
                &Control<QLineEdit>(d, roles::profiles::kUser),
                &Control<QLineEdit>(d, roles::profiles::kPassword)};
    }

    // Returns the texts in the order given, so comparing with an expected vector checks each field
    // at its position.
    std::vector<QString> Texts(std::initializer_list<const QLineEdit*> edits) const {
        std::vector<QString> texts;
        for (const QLineEdit* edit : edits) texts.push_back(edit->text());
        return texts;
    }

    // The "Password" value exactly as the file holds it, still scrambled.
    std::string StoredPassword(const std::string& name) const {
        // Reads the raw file so the scrambled bytes can be compared unchanged across a rename.
        // "<missing>" makes an absent key differ from any real value, an empty one included.
        return IniDocument::Parse(test::ReadFile(store_)).ReadString(name, "Password", "<missing>");
    }

    // Handed to the dialog. Tests inspect and clear its boxes to see which messages a click
    // raised.
    ScriptedDialogs dialogs_;
    // store_ points inside this folder and may be reassigned before Open.
    test::TempDir dir_{"varnock-settings"};
    std::string store_ = dir_ / "ftpsettings.ini";
    // Declared after dir_. Members are destroyed in reverse order, so the dialog is torn down
    // before the temporary folder.
    std::unique_ptr<TSettings> dialog_;  // goes before the folder
};

// Checks the fixed layout the dialog opens with, before any store exists: its size, titles, icons,
// tab order and the list's columns.
TEST_F(SettingsDialog, LooksAsDesigned) {
    TSettings& d = Open();
    EXPECT_EQ(d.windowTitle(), "FTP Settings");
    EXPECT_EQ(d.size(), QSize(349, 210));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
    EXPECT_FALSE(d.windowFlags() & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint));
    // The dialog opens on "Manage Profiles", not on the first tab.
    EXPECT_EQ(d.PageIndex(), TSettings::kManageProfiles);
    EXPECT_EQ(d.TabButton(0).text(), "Add Profile");
    EXPECT_EQ(d.TabButton(1).text(), "Manage Profiles");
    EXPECT_FALSE(d.TabButton(0).icon().isNull());
    EXPECT_FALSE(d.TabButton(1).icon().isNull());
    for (const QToolButton* b : {&Control<QToolButton>(d, roles::profiles::kAdd),
                                 &Control<QToolButton>(d, roles::profiles::kAddClose),
                                 &Control<QToolButton>(d, roles::profiles::kApply),
                                 &Control<QToolButton>(d, roles::profiles::kManageClose),
                                 &Control<QToolButton>(d, roles::profiles::kDelete)}) {
        // Asking for a 24x24 pixmap checks that each icon has an image to draw, not only that an
        // icon object was set.
        EXPECT_FALSE(b->icon().pixmap(24, 24).isNull()) << b->objectName().toStdString();
    }
    // The port edit starts filled with the default for plain FTP.
    EXPECT_EQ(Control<QLineEdit>(d, roles::profiles::kPort).text(), "21");
    EXPECT_EQ(Control<QLineEdit>(d, roles::profiles::kPassword).echoMode(), QLineEdit::Password);
    // The Tab key moves through Edit1 to Edit5 in that order.
    const auto next_by_tab = [](QWidget* w) {
        do w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    EXPECT_EQ(next_by_tab(&Control<QLineEdit>(d, roles::profiles::kName)),
              &Control<QLineEdit>(d, roles::profiles::kServer));
    EXPECT_EQ(next_by_tab(&Control<QLineEdit>(d, roles::profiles::kServer)),
              &Control<QLineEdit>(d, roles::profiles::kPort));
    EXPECT_EQ(next_by_tab(&Control<QLineEdit>(d, roles::profiles::kPort)),
              &Control<QLineEdit>(d, roles::profiles::kUser));
    EXPECT_EQ(next_by_tab(&Control<QLineEdit>(d, roles::profiles::kUser)),
              &Control<QLineEdit>(d, roles::profiles::kPassword));
    QTreeWidget& view = Control<QTreeWidget>(d, roles::profiles::kList);
    // The geometry is relative to the list's parent page, with the list at the page's origin.
    EXPECT_EQ(view.geometry(), QRect(0, 0, 340, 107));
    EXPECT_EQ(view.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(view.editTriggers(), QAbstractItemView::NoEditTriggers);
    const char* headers[] = {"Profile", "Server", "Port", "User"};
    const int widths[] = {80, 110, 40, 80};
    // The four columns' headers and widths are compared in pairs by column index.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(view.headerItem()->text(c), headers[c]);
        EXPECT_EQ(view.columnWidth(c), widths[c]);
    }
}

// The mode, the security and the pinned certificate sit in space the page left free: every
// control of the page keeps its place and none overlaps another.
TEST_F(SettingsDialog, ConnectionControlsFitWithoutMovingAnything) {
    TSettings& d = Open();
    const QComboBox& mode = Control<QComboBox>(d, roles::profiles::kMode);
    const QComboBox& security = Control<QComboBox>(d, roles::profiles::kSecurity);
    QLineEdit& certificate = Control<QLineEdit>(d, roles::profiles::kPinnedCertificate);
    // Expected rectangles are in page coordinates. The last three are the connection controls, set
    // in gaps between the others. For example, the mode box starts at x 165, just right of the
    // port edit, which ends at 88 + 73 = 161.
    const std::vector<std::pair<const char*, QRect>> places = {
        {roles::profiles::kName, {88, 8, 177, 21}},
        {roles::profiles::kServer, {88, 32, 177, 21}},
        {roles::profiles::kPort, {88, 56, 73, 21}},
        {roles::profiles::kUser, {88, 80, 177, 21}},
        {roles::profiles::kPassword, {88, 104, 177, 21}},
        {roles::profiles::kAdd, {144, 134, 109, 41}},
        {roles::profiles::kAddClose, {253, 134, 84, 41}},
        {roles::profiles::kMode, {165, 56, 100, 21}},
        {roles::profiles::kSecurity, {8, 132, 130, 21}},
        {roles::profiles::kPinnedCertificate, {8, 155, 130, 21}},
    };
    // Collects every direct widget child of the "Add Profile" page, labels included, so overlaps
    // with any control can be counted.
    QWidget& page = Control<QWidget>(d, roles::profiles::kAddPage);
    std::vector<QRect> taken;
    for (const QObject* child : page.children()) {
        if (const auto* widget = qobject_cast<const QWidget*>(child)) {
            taken.push_back(widget->geometry());
        }
    }
    // Each control intersects its own geometry, so a count of exactly 1 means it overlaps nothing
    // else. This works only because every listed control is a direct child of the page and so
    // appears in taken.
    for (const auto& [name, place] : places) {
        EXPECT_EQ(Control<QWidget>(d, name).geometry(), place) << name;
        int overlaps = 0;
        for (const QRect& other : taken) overlaps += other.intersects(place) ? 1 : 0;
        EXPECT_EQ(overlaps, 1) << name << " overlaps another control";
        // Also checks that each control lies wholly inside the page, so none is clipped.
        EXPECT_TRUE(QRect(QPoint(0, 0), page.size()).contains(place)) << name;
    }
    EXPECT_EQ(mode.itemText(0), "Active mode");
    EXPECT_EQ(mode.itemText(1), "Passive mode");
    EXPECT_EQ(mode.currentIndex(), 0);
    EXPECT_EQ(security.itemText(0), "Plain FTP");
    EXPECT_EQ(security.itemText(1), "Explicit TLS");
    EXPECT_EQ(security.currentIndex(), 0);
    // A fingerprint is asked for only with TLS.
    EXPECT_FALSE(certificate.isEnabled());
    // Index 1 is "Explicit TLS", as checked above; choosing it enables the fingerprint field.
    Control<QComboBox>(d, roles::profiles::kSecurity).setCurrentIndex(1);
    EXPECT_TRUE(certificate.isEnabled());
}

// Added with the defaults, a profile holds the five keys alone; with passive mode, TLS and a
// fingerprint it holds three more. The choices stay for the next profile, the fingerprint
// does not; an edit keeps the stored settings; each row's tip says how it connects.
TEST_F(SettingsDialog, AddKeepsModeSecurityAndCertificateThroughEdits) {
    TSettings& d = Open();
    const std::vector<QLineEdit*> five = AddPageFields(d);
    // Lists one section's key lines in file order. A line starting with '[' sets in to true only
    // for that exact header, so reaching "[Secure]" ends "[Plain]". The password is masked to
    // "Password=*" because its stored form is scrambled.
    auto keys = [this](const std::string& section) {
        std::vector<std::string> names;
        bool in = false;
        std::istringstream text(test::ReadFile(store_));
        for (std::string line; std::getline(text, line);) {
            if (!line.empty() && line[0] == '[') in = line == "[" + section + "]";
            if (in && line.find('=') != std::string::npos) {
                names.push_back(line.find("Password=") == 0 ? "Password=*" : line);
            }
        }
        return names;
    };
    // Leaves mode and security at index 0, their defaults, so only the five basic keys are
    // expected.
    Fill(five, {"Plain", "a.example", "21", "ann", "pw"});
    Control<QToolButton>(d, roles::profiles::kAdd).click();
    EXPECT_EQ(keys("Plain"), (std::vector<std::string>{"Profile Name=Plain", "Server=a.example",
                                                       "Port=21", "Username=ann", "Password=*"}));

    // This is the stored form of the fingerprint: the 64 lowercase hex digits entered below become
    // 32 uppercase pairs joined by colons.
    const std::string pinned =
        "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:"
        "DD:EE:FF";
    // Index 1 of each box is "Passive mode" and "Explicit TLS", as the layout test checks.
    Control<QComboBox>(d, roles::profiles::kMode).setCurrentIndex(1);
    Control<QComboBox>(d, roles::profiles::kSecurity).setCurrentIndex(1);
    Control<QLineEdit>(d, roles::profiles::kPinnedCertificate)
        .setText("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    Fill(five, {"Secure", "b.example", "990", "bob", "pw"});
    Control<QToolButton>(d, roles::profiles::kAdd).click();
    // No message box means the fingerprint was accepted.
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_EQ(keys("Secure"),
              (std::vector<std::string>{"Profile Name=Secure", "Server=b.example", "Port=990",
                                        "Username=bob", "Password=*", "Transfer Mode=Passive",
                                        "Security=Explicit TLS", "Certificate=" + pinned}));
    // A successful add empties the five fields and the fingerprint, while the mode and security
    // stay set for the next profile.
    for (const QLineEdit* field : five) EXPECT_EQ(field->text(), "");
    EXPECT_EQ(Control<QLineEdit>(d, roles::profiles::kPinnedCertificate).text(), "");
    EXPECT_EQ(Control<QComboBox>(d, roles::profiles::kMode).currentIndex(), 1);
    EXPECT_EQ(Control<QComboBox>(d, roles::profiles::kSecurity).currentIndex(), 1);
    ASSERT_EQ(Rows(), (std::vector<std::string>{"Plain", "Secure"}));
    // The tip is read from column 0 of one row and column 3 of the other, so both columns carry
    // it.
    EXPECT_EQ(RowAt(0)->toolTip(0), "Active mode, plain FTP");
    EXPECT_EQ(RowAt(1)->toolTip(3), "Passive mode, explicit TLS, pinned certificate");

    // Renamed on "Manage Profiles": the settings go with it, and the click changed nothing on
    // "Add Profile".
    d.ShowPage(TSettings::kManageProfiles);
    // Row 1 is "Secure", since the rows are sorted "Plain" then "Secure".
    ClickRow(1);
    Control<QLineEdit>(d, roles::profiles::kEditName).setText("Renamed");
    // Only the name was edited. The renamed section keeps the server, port, user, password and all
    // three connection keys.
    Control<QToolButton>(d, roles::profiles::kApply).click();
    EXPECT_EQ(keys("Renamed"),
              (std::vector<std::string>{"Profile Name=Renamed", "Server=b.example", "Port=990",
                                        "Username=bob", "Password=*", "Transfer Mode=Passive",
                                        "Security=Explicit TLS", "Certificate=" + pinned}));
    EXPECT_EQ(RowAt(1)->toolTip(0), "Passive mode, explicit TLS, pinned certificate");
    // Clicking a row on "Manage Profiles" fills its edits but leaves the mode and security on "Add
    // Profile" as they were.
    EXPECT_EQ(Control<QComboBox>(d, roles::profiles::kMode).currentIndex(), 1);
    EXPECT_EQ(Control<QComboBox>(d, roles::profiles::kSecurity).currentIndex(), 1);

    // A fingerprint that is none is refused before anything is written.
    const std::string before = test::ReadFile(store_);
    // Security is still Explicit TLS, so the fingerprint is checked, and "AB:CD" is refused.
    Control<QLineEdit>(d, roles::profiles::kPinnedCertificate).setText("AB:CD");
    Fill(five, {"Bad", "c.example", "21", "cy", "pw"});
    Control<QToolButton>(d, roles::profiles::kAdd).click();
    // boxes was empty before, as checked above, so a single box means only this refusal was
    // raised.
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dialogs_.boxes[0].text, "'AB:CD' is not a valid Certificate in profile Bad.");
    EXPECT_EQ(test::ReadFile(store_), before);
    // No row was added for the refused profile.
    EXPECT_EQ(Rows().size(), 2u);
}

// SFTP: the port becomes SSH's, the fingerprint field asks for the host key, the password may
// stay empty (the agent logs in), and the profile holds Protocol and Host Key alone of the
// further keys. A host key that is none is refused before anything is written.
TEST_F(SettingsDialog, SftpTakesAHostKeyAndNoPassword) {
    TSettings& d = Open();
    const std::vector<QLineEdit*> five = AddPageFields(d);
    QComboBox& security = Control<QComboBox>(d, roles::profiles::kSecurity);
    QLineEdit& key = Control<QLineEdit>(d, roles::profiles::kPinnedCertificate);
    EXPECT_EQ(security.itemText(2), "SFTP");
    // Index 2, "SFTP", changes the port edit from "21" to "22", enables the key field with a
    // host-key placeholder and disables the mode box.
    security.setCurrentIndex(2);
    EXPECT_EQ(Control<QLineEdit>(d, roles::profiles::kPort).text(), "22");
    EXPECT_TRUE(key.isEnabled());
    EXPECT_EQ(key.placeholderText(), "Pinned host key");
    EXPECT_FALSE(Control<QComboBox>(d, roles::profiles::kMode).isEnabled());

    // This is the prefix plus 43 characters. The test expects this form to be accepted and
    // "SHA256:short" below to be refused.
    const std::string pinned = "SHA256:" + std::string(42, 'A') + "E";
    key.setText(QString::fromStdString(pinned));
    // An empty password is accepted under SFTP. Under the default plain FTP, the next test shows
    // it raises the incomplete-fields warning.
    Fill(five, {"Ssh", "s.example", "22", "sue", ""});
    Control<QToolButton>(d, roles::profiles::kAdd).click();
    EXPECT_TRUE(dialogs_.boxes.empty());
    const std::string text = test::ReadFile(store_);
    EXPECT_NE(text.find("Protocol=SFTP"), std::string::npos) << text;
    EXPECT_NE(text.find("Host Key=" + pinned), std::string::npos) << text;
    // No transfer mode key is written for SFTP, matching the disabled mode box.
    EXPECT_EQ(text.find("Transfer Mode"), std::string::npos) << text;
    ASSERT_EQ(Rows(), std::vector<std::string>{"Ssh"});
    EXPECT_EQ(RowAt(0)->toolTip(0), "SFTP, pinned host key");

    key.setText("SHA256:short");
    // The successful add emptied the fields, so they are refilled here and only the host key is at
    // fault.
    Fill(five, {"Bad", "c.example", "22", "cy", ""});
    Control<QToolButton>(d, roles::profiles::kAdd).click();
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text, "'SHA256:short' is not a valid Host Key in profile Bad.");
    // The file still equals the text read right after the good add, so the refusal wrote nothing.
    EXPECT_EQ(test::ReadFile(store_), text);

    // Back on plain FTP, the port edit becomes "21" again although it held "22", and the key field
    // is disabled.
    security.setCurrentIndex(0);
    EXPECT_EQ(Control<QLineEdit>(d, roles::profiles::kPort).text(), "21");
    EXPECT_FALSE(key.isEnabled());
}

// A stored value the program never writes shows in the row's tip.
TEST_F(SettingsDialog, RowTipNamesAnUnknownStoredValue) {
    // Written before Open, so the dialog reads this section as it starts.
    test::WriteFile(store_,
                    "[Odd]\nProfile Name=Odd\nServer=s\nPort=21\nUsername=u\nPassword=\n"
                    "Security=SSL\n");
    Open();
    // The tip uses the same wording as the refusal boxes, but without a closing period.
    EXPECT_EQ(RowAt(0)->toolTip(0), "'SSL' is not a valid Security in profile Odd");
}

TEST_F(SettingsDialog, AddRefusesAnEmptyFieldButTakesBlanks) {
    TSettings& d = Open();
    QLineEdit* const fields[] = {&Control<QLineEdit>(d, roles::profiles::kName),
                                 &Control<QLineEdit>(d, roles::profiles::kServer),
                                 &Control<QLineEdit>(d, roles::profiles::kPort),
                                 &Control<QLineEdit>(d, roles::profiles::kUser),
                                 &Control<QLineEdit>(d, roles::profiles::kPassword)};
    // Runs five rounds, each leaving a different field empty and setting the rest to "x".
    for (int empty = 0; empty < 5; ++empty) {
        SCOPED_TRACE(empty);
        for (int i = 0; i < 5; ++i) fields[i]->setText(i == empty ? "" : "x");
        // Cleared every round so that each round sees only its own box.
        dialogs_.boxes.clear();
        Control<QToolButton>(d, roles::profiles::kAdd).click();
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(dialogs_.boxes[0].caption, "Information Incomplete");
        EXPECT_EQ(dialogs_.boxes[0].text, "You must fill in all fields to create a profile.");
        EXPECT_EQ(dialogs_.boxes[0].buttons, QMessageBox::Ok);
        // A refused add creates no store file; the folder started without one.
        EXPECT_FALSE(fs::exists(store_));
        EXPECT_TRUE(Rows().empty());
        // A refusal leaves every field's text as it was.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(fields[i]->text(), i == empty ? "" : "x");
    }

    // A password of one blank is a filled field.
    Fill({&Control<QLineEdit>(d, roles::profiles::kName),
          &Control<QLineEdit>(d, roles::profiles::kServer),
          &Control<QLineEdit>(d, roles::profiles::kPort),
          &Control<QLineEdit>(d, roles::profiles::kUser),
          &Control<QLineEdit>(d, roles::profiles::kPassword)},
         {"Home", "h", "21", "u", " "});
    dialogs_.boxes.clear();
    Control<QToolButton>(d, roles::profiles::kAdd).click();
    EXPECT_TRUE(dialogs_.boxes.empty());
    // The single blank is stored and read back as is, not trimmed.
    EXPECT_EQ(ReadProfile(store_, "Home", "").Password, " ");
}

TEST_F(SettingsDialog, AddingANameTwiceKeepsOneSectionAndListsTwoRows) {
    TSettings& d = Open();
    Fill({&Control<QLineEdit>(d, roles::profiles::kName),
          &Control<QLineEdit>(d, roles::profiles::kServer),
          &Control<QLineEdit>(d, roles::profiles::kPort),
          &Control<QLineEdit>(d, roles::profiles::kUser),
          &Control<QLineEdit>(d, roles::profiles::kPassword)},
         {"Office", "one.example", "2121", "ann", "pw1"});
    Control<QToolButton>(d, roles::profiles::kAdd).click();
    // Every field is emptied, the port too.
    EXPECT_EQ(Texts({&Control<QLineEdit>(d, roles::profiles::kName),
                     &Control<QLineEdit>(d, roles::profiles::kServer),
                     &Control<QLineEdit>(d, roles::profiles::kPort),
                     &Control<QLineEdit>(d, roles::profiles::kUser),
                     &Control<QLineEdit>(d, roles::profiles::kPassword)}),
              std::vector<QString>(5, QString()));
    // Adds the same caption again with a different server, port, user and password.
    Fill({&Control<QLineEdit>(d, roles::profiles::kName),
          &Control<QLineEdit>(d, roles::profiles::kServer),
          &Control<QLineEdit>(d, roles::profiles::kPort),
          &Control<QLineEdit>(d, roles::profiles::kUser),
          &Control<QLineEdit>(d, roles::profiles::kPassword)},
         {"Office", "two.example", "21", "bob", "pw2"});
    Control<QToolButton>(d, roles::profiles::kAdd).click();
    EXPECT_TRUE(dialogs_.boxes.empty());

    // The second add rewrote the one "Office" section, so the stored values are now the second
    // ones.
    EXPECT_EQ(ListProfileNames(store_), std::vector<std::string>{"Office"});
    const FtpProfile stored = ReadProfile(store_, "Office", "");
    EXPECT_EQ(stored.Server, "two.example");
    EXPECT_EQ(stored.Password, "pw2");
    // The list gains a row for each add, and the first row keeps the first values, so the list no
    // longer matches the store.
    ASSERT_EQ(Rows(), (std::vector<std::string>{"Office", "Office"}));
    const std::vector<QString> first{RowAt(0)->text(1), RowAt(0)->text(2), RowAt(0)->text(3)};
    const std::vector<QString> second{RowAt(1)->text(1), RowAt(1)->text(2), RowAt(1)->text(3)};
    EXPECT_EQ(first, (std::vector<QString>{"one.example", "2121", "ann"}));
    EXPECT_EQ(second, (std::vector<QString>{"two.example", "21", "bob"}));

    // Deleting one row erases the section; the other row stays though nothing is left.
    ClickRow(0);
    // Deleting row 0 ("one.example") removes the shared section, which leaves the store empty.
    Control<QToolButton>(d, roles::profiles::kDelete).click();
    EXPECT_TRUE(ListProfileNames(store_).empty());
    EXPECT_EQ(Rows(), std::vector<std::string>{"Office"});
}

TEST_F(SettingsDialog, ApplyEditRenamesAndKeepsTheStoredPasswordByteForByte) {
    // Blanks and quotes at the ends are where an ini value is easily changed on the way.
    const std::string password = " \"pa ss=;'x\" ";
    // "Alpha" sorts before "Mid", so row 0 is Alpha.
    Add(store_, "Alpha", "a.example", password);
    Add(store_, "Mid", "m.example", "m");
    // Read before the dialog opens, to show that the rename carries the scrambled value over
    // unchanged.
    const std::string scrambled = StoredPassword("Alpha");
    TSettings& d = Open();
    ASSERT_EQ(Rows(), (std::vector<std::string>{"Alpha", "Mid"}));

    // The edits show Alpha's seeded values, port "21" and user "user-Alpha". This page has no
    // password edit.
    ClickRow(0);
    EXPECT_EQ(Texts({&Control<QLineEdit>(d, roles::profiles::kEditName),
                     &Control<QLineEdit>(d, roles::profiles::kEditServer),
                     &Control<QLineEdit>(d, roles::profiles::kEditPort),
                     &Control<QLineEdit>(d, roles::profiles::kEditUser)}),
              (std::vector<QString>{"Alpha", "a.example", "21", "user-Alpha"}));
    Control<QLineEdit>(d, roles::profiles::kEditName).setText("Zulu");
    Control<QLineEdit>(d, roles::profiles::kEditServer).setText("z.example");
    // Apply renames: section Alpha disappears and section Zulu is written.
    Control<QToolButton>(d, roles::profiles::kApply).click();
    EXPECT_TRUE(dialogs_.boxes.empty());

    EXPECT_EQ(ListProfileNames(store_), (std::vector<std::string>{"Mid", "Zulu"}));
    // The stored bytes under the new name equal those read before the rename.
    EXPECT_EQ(StoredPassword("Zulu"), scrambled);
    const FtpProfile renamed = ReadProfile(store_, "Zulu", "");
    // Reading the section back gives the original password, with its edge blanks and quotes
    // intact.
    EXPECT_EQ(renamed.Password, password);
    EXPECT_EQ(renamed.Server, "z.example");
    // The row moved to its sorted place, still selected; the edits are emptied.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Mid", "Zulu"}));
    EXPECT_EQ(RowAt(1)->text(1), "z.example");
    // The selection follows the row from index 0 to index 1 after re-sorting.
    EXPECT_EQ(d.Selected(), RowAt(1));
    EXPECT_EQ(Texts({&Control<QLineEdit>(d, roles::profiles::kEditName),
                     &Control<QLineEdit>(d, roles::profiles::kEditServer),
                     &Control<QLineEdit>(d, roles::profiles::kEditPort),
                     &Control<QLineEdit>(d, roles::profiles::kEditUser)}),
              std::vector<QString>(4, QString()));
    // No password is shown anywhere in the list.
    for (int r = 0; r < Control<QTreeWidget>(d, roles::profiles::kList).topLevelItemCount(); ++r) {
        // Compares every column of every row with the plain password.
        for (int c = 0; c < 4; ++c) EXPECT_NE(RowAt(r)->text(c).toStdString(), password);
    }
}

TEST_F(SettingsDialog, DeleteLeavesTheEditsFilled) {
    Add(store_, "Alpha", "a.example", "pa");
    Add(store_, "Beta", "b.example", "pb");
    TSettings& d = Open();
    // Row 1 is Beta; the click fills the edits with its values.
    ClickRow(1);
    // Delete removes Beta's section and row but does not clear the edits.
    Control<QToolButton>(d, roles::profiles::kDelete).click();
    EXPECT_EQ(ListProfileNames(store_), std::vector<std::string>{"Alpha"});
    EXPECT_EQ(Rows(), std::vector<std::string>{"Alpha"});
    EXPECT_EQ(Texts({&Control<QLineEdit>(d, roles::profiles::kEditName),
                     &Control<QLineEdit>(d, roles::profiles::kEditServer),
                     &Control<QLineEdit>(d, roles::profiles::kEditPort),
                     &Control<QLineEdit>(d, roles::profiles::kEditUser)}),
              (std::vector<QString>{"Beta", "b.example", "21", "user-Beta"}));
    // No row is selected now: Delete and Apply Edit do nothing.
    EXPECT_EQ(d.Selected(), nullptr);
    // Takes a snapshot to show that the two clicks below change nothing while no row is selected.
    const std::string before = test::ReadFile(store_);
    Control<QToolButton>(d, roles::profiles::kDelete).click();
    // Apply, with the edits still holding Beta's values but no row selected, must not write Beta
    // back.
    Control<QToolButton>(d, roles::profiles::kApply).click();
    EXPECT_EQ(test::ReadFile(store_), before);
    EXPECT_EQ(Rows(), std::vector<std::string>{"Alpha"});
}

TEST_F(SettingsDialog, OnlyAMouseClickFillsTheEdits) {
    Add(store_, "A", "a.example", "pa");
    Add(store_, "B", "b.example", "pb");
    TSettings& d = Open();
    ClickRow(0);
    ASSERT_EQ(Control<QLineEdit>(d, roles::profiles::kEditName).text(), "A");
    // The arrow key selects B but the edits keep A's values.
    Control<QTreeWidget>(d, roles::profiles::kList).setFocus();
    // The down arrow moves the selection from A to B without a mouse click, so the edits are not
    // refilled.
    QTest::keyClick(&Control<QTreeWidget>(d, roles::profiles::kList), Qt::Key_Down);
    ASSERT_EQ(d.Selected(), RowAt(1));
    EXPECT_EQ(Texts({&Control<QLineEdit>(d, roles::profiles::kEditName),
                     &Control<QLineEdit>(d, roles::profiles::kEditServer),
                     &Control<QLineEdit>(d, roles::profiles::kEditPort),
                     &Control<QLineEdit>(d, roles::profiles::kEditUser)}),
              (std::vector<QString>{"A", "a.example", "21", "user-A"}));

    // Apply Edit writes A's values under A's name with B's password and removes B.
    Control<QToolButton>(d, roles::profiles::kApply).click();
    EXPECT_EQ(ListProfileNames(store_), std::vector<std::string>{"A"});
    const FtpProfile a = ReadProfile(store_, "A", "");
    EXPECT_EQ(a.Server, "a.example");
    // The password comes from the selected row B, not from A's own section, which this write
    // replaced.
    EXPECT_EQ(a.Password, "pb");
    // Row B is relabelled A while A's own row stays, so the list shows two rows named A for a
    // single section.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"A", "A"}));
}

TEST_F(SettingsDialog, RowsSortByCaptionWithCaseDecidingOnlyTies) {
    // Captions are the "Profile Name" values; sections differ where captions differ only by
    // case, since section names match without regard to case. File order is mixed on purpose.
    // Between captions equal but for case the first letter of differing case decides, lower
    // case first, as lstrcmpA orders them.
    std::string text;
    // Numbers the sections s1, s2 and so on, so no two share a section name even where captions
    // differ only by case.
    int section = 0;
    for (const char* caption : {"beta", "ALPHA", "alphA", "_under", "Zeta", "Alpha",
                                "\xC3\xA9t\xC3\xA9", "10", "9", "alpha", "alphab"}) {
        text += "[s" + std::to_string(++section) + "]\nProfile Name=" + caption +
                "\nServer=s\nPort=21\nUsername=u\nPassword=\n";
    }
    // The temporary stream is flushed and closed at the end of this statement, before Open reads
    // the file.
    std::ofstream(store_) << text;
    TSettings& d = Open();
    // Comparison goes character by character, so "10" comes before "9" and '_' comes before the
    // letters; the non-ASCII caption sorts last.
    const std::vector<std::string> expected{
        "10",   "9",    "_under",           "alpha", "alphA", "Alpha", "ALPHA", "alphab",
        "beta", "Zeta", "\xC3\xA9t\xC3\xA9"};
    EXPECT_EQ(Rows(), expected);

    // A new row and an edited row go to their sorted places too.
    d.ShowPage(TSettings::kAddProfile);
    Fill({&Control<QLineEdit>(d, roles::profiles::kName),
          &Control<QLineEdit>(d, roles::profiles::kServer),
          &Control<QLineEdit>(d, roles::profiles::kPort),
          &Control<QLineEdit>(d, roles::profiles::kUser),
          &Control<QLineEdit>(d, roles::profiles::kPassword)},
         {"Bz", "s", "21", "u", "p"});
    // "Bz" is added on "Add Profile", and the list on the other page takes the new row too.
    Control<QToolButton>(d, roles::profiles::kAdd).click();
    d.ShowPage(TSettings::kManageProfiles);
    std::vector<std::string> now = Rows();
    // There are twelve rows now. Compared without case, "bz" follows "beta" at index 8 and
    // precedes "Zeta", so it lands at index 9.
    EXPECT_EQ(now[9], "Bz");
    ClickRow(0);  // "10"
    // Renaming "10" takes it off the front, shifting the rows that were before its new place up by
    // one.
    Control<QLineEdit>(d, roles::profiles::kEditName).setText("Alpha");
    Control<QToolButton>(d, roles::profiles::kApply).click();
    now = Rows();
    // After the rows equal to it, before the first that sorts after it.
    EXPECT_EQ(
        std::vector<std::string>(now.begin(), now.begin() + 7),
        (std::vector<std::string>{"9", "_under", "alpha", "alphA", "Alpha", "Alpha", "ALPHA"}));
    // The renamed row sits at index 5, after the existing "Alpha" at 4, and stays selected.
    EXPECT_EQ(d.Selected(), RowAt(5));
}

TEST_F(SettingsDialog, PageAndFieldsAreKeptBetweenShowings) {
    Add(store_, "Alpha", "a.example", "pa");
    TSettings& d = Open();
    // Fills the Manage edits with Alpha's values, which must survive hiding and showing again.
    ClickRow(0);
    // A real mouse click on the tab button, so the checked state and the page change go through
    // Qt's own click handling.
    QTest::mouseClick(&d.TabButton(TSettings::kAddProfile), Qt::LeftButton);
    ASSERT_EQ(d.PageIndex(), TSettings::kAddProfile);
    // Fills only the name and password; the port keeps its default "21".
    Fill({&Control<QLineEdit>(d, roles::profiles::kName),
          &Control<QLineEdit>(d, roles::profiles::kPassword)},
         {"half done", "secret"});
    // Close hides the dialog; the object itself lives on in dialog_.
    Control<QToolButton>(d, roles::profiles::kAddClose).click();
    EXPECT_FALSE(d.isVisible());

    // Shown again modally, as the Upload page shows it; "Close" ends the modal showing.
    bool checked = false;
    // A zero-delay timer fires once exec's local event loop runs, so these checks see the dialog
    // while it is modal. The Close click inside ends exec, which would otherwise never return.
    QTimer::singleShot(0, &d, [&] {
        checked = true;
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.PageIndex(), TSettings::kAddProfile);
        EXPECT_TRUE(d.TabButton(TSettings::kAddProfile).isChecked());
        EXPECT_EQ(Control<QLineEdit>(d, roles::profiles::kName).text(), "half done");
        EXPECT_EQ(Control<QLineEdit>(d, roles::profiles::kPort).text(), "21");
        EXPECT_EQ(Control<QLineEdit>(d, roles::profiles::kPassword).text(), "secret");
        EXPECT_EQ(Control<QLineEdit>(d, roles::profiles::kEditName).text(), "Alpha");
        Control<QToolButton>(d, roles::profiles::kAddClose).click();
    });
    d.exec();
    // Proves the timer ran; otherwise the checks inside it would have been skipped silently.
    EXPECT_TRUE(checked);
    EXPECT_FALSE(d.isVisible());
    // Closing saved nothing.
    EXPECT_EQ(ListProfileNames(store_), std::vector<std::string>{"Alpha"});
    // Shows the dialog again to check that the other page's Close button also hides it.
    d.show();
    d.ShowPage(TSettings::kManageProfiles);
    Control<QToolButton>(d, roles::profiles::kManageClose).click();
    EXPECT_FALSE(d.isVisible());
}

TEST_F(SettingsDialog, AStoreThatRefusesWritesLeavesListAndEditsAsTheyWere) {
    // A folder that became a plain file refuses every write, also for root.
    const std::string folder = dir_ / "sub";
    ASSERT_TRUE(fs::create_directory(folder));
    // Set before Open, so the dialog and Add both use the file inside the subfolder.
    store_ = folder + "/ftpsettings.ini";
    // Written while the folder is still real, so the dialog starts with one row.
    Add(store_, "Alpha", "a.example", "pa");
    TSettings& d = Open();
    // Moves the folder, store included, away after the dialog has loaded it; the list still shows
    // Alpha.
    fs::rename(folder, dir_ / "moved");
    // Puts a plain file at the folder's path, so a write to a file beneath that path fails.
    std::ofstream(folder) << "not a folder";

    const std::string expected = "Unable to write to " + store_ + ".";
    // Checks one refusal and clears boxes for the next action. A failing ASSERT inside returns
    // only from the lambda, and the test goes on.
    const auto expect_refusal = [&](const char* what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(dialogs_.boxes[0].caption, "Varnock 1.03");
        EXPECT_EQ(dialogs_.boxes[0].text.toStdString(), expected);
        EXPECT_EQ(Rows(), std::vector<std::string>{"Alpha"});
        dialogs_.boxes.clear();
    };

    Fill({&Control<QLineEdit>(d, roles::profiles::kName),
          &Control<QLineEdit>(d, roles::profiles::kServer),
          &Control<QLineEdit>(d, roles::profiles::kPort),
          &Control<QLineEdit>(d, roles::profiles::kUser),
          &Control<QLineEdit>(d, roles::profiles::kPassword)},
         {"New", "n", "21", "u", "p"});
    Control<QToolButton>(d, roles::profiles::kAdd).click();
    expect_refusal("add");
    // The refused add keeps the typed values, whereas a successful add empties them.
    EXPECT_EQ(Texts({&Control<QLineEdit>(d, roles::profiles::kName),
                     &Control<QLineEdit>(d, roles::profiles::kServer),
                     &Control<QLineEdit>(d, roles::profiles::kPort),
                     &Control<QLineEdit>(d, roles::profiles::kUser),
                     &Control<QLineEdit>(d, roles::profiles::kPassword)}),
              (std::vector<QString>{"New", "n", "21", "u", "p"}));

    ClickRow(0);
    Control<QLineEdit>(d, roles::profiles::kEditName).setText("Renamed");
    Control<QToolButton>(d, roles::profiles::kApply).click();
    expect_refusal("apply");
    EXPECT_EQ(Control<QLineEdit>(d, roles::profiles::kEditName).text(), "Renamed");
    // The row keeps its text; only the edit holds the new name.
    EXPECT_EQ(RowAt(0)->text(1), "a.example");

    Control<QToolButton>(d, roles::profiles::kDelete).click();
    expect_refusal("delete");
    // None of the three refused writes touched the plain file at the folder's path.
    EXPECT_EQ(test::ReadFile(folder), "not a folder");
}

}  // namespace
}  // namespace varnock
