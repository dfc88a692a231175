#pragma once
// The profile manager "FTP Settings": adds, edits and deletes the FTP profiles of the store.
// Created once, hidden, right after the main window and shown modally by the Upload page;
// it reads the store once, when created, and afterwards applies every change both to the
// store and to its own list.

#include <QButtonGroup>
#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/support/dialogs.h"
#include "app/support/window_support.h"
#include "app/widgets/tab_strip.h"
#include "upload/profiles/desktop_keyring.h"

namespace varnock {

// One row of the profile list: what the dialog shows of a stored profile (no password).
struct ProfileRow {
    std::string caption;  // the profile's "Profile Name"
    std::string server;
    std::string port;
    std::string user;
    // The further keys as stored, shown in the row's tooltip.
    std::optional<std::string> mode = std::nullopt;
    std::optional<std::string> security = std::nullopt;
    std::optional<std::string> certificate = std::nullopt;
    std::optional<std::string> password_store = std::nullopt;
    std::optional<std::string> protocol = std::nullopt;
    std::optional<std::string> host_key = std::nullopt;
};

// A row's tooltip: how its profile connects ("Passive mode, explicit TLS, pinned
// certificate", and where its password is when in the keyring), or why its stored values
// cannot be used.
std::string ConnectionSummary(const ProfileRow& row);

// The rows of every stored profile, in the store's order.
std::vector<ProfileRow> ReadProfileRows(const std::string& store);

class TSettings : public QDialog {
    Q_OBJECT

  public:
    // store is the profile file (the program passes ProfileStorePath()); the constructor
    // runs FormCreate.
    TSettings(Dialogs& dialogs, std::string store, QWidget* parent = nullptr);
    // For a dialog built after the store was read: rows are what ReadProfileRows gave then.
    TSettings(Dialogs& dialogs, std::string store, const std::vector<ProfileRow>& rows,
              QWidget* parent = nullptr);

    // Fills ListView1 from the store.
    void FormCreate();
    // "Add Profile".
    void SpeedButton1Click();
    // A mouse click on ListView1: copies the selected row into Edit6..Edit9.
    void ListView1Click();
    // "Apply Edit".
    void SpeedButton3Click();
    // "Delete".
    void SpeedButton5Click();
    // The two "Close" buttons.
    void SpeedButton2Click();
    void SpeedButton4Click();

    // The profile name a row stands for (its caption as bytes); null item gives "".
    static std::string RowName(const QTreeWidgetItem* row);
    // The first selected row, as the list view's Selected; nullptr when none is.
    QTreeWidgetItem* Selected() const;

    enum Page { kAddProfile = 0, kManageProfiles = 1 };
    void ShowPage(int page);
    int PageIndex() const { return PageControl1.currentIndex(); }
    QToolButton& TabButton(int page) { return tabs_.Button(page); }

    void setVisible(bool visible) override;

    // Shows or hides "Keep password in the keyring" on the "Add Profile" page; the dialog
    // shows it whenever it is shown while a Secret Service answers, ticked while the
    // service's default collection exists, until the user ticks or clears it.
    void OfferKeyring(bool offered);

  private:
    TabStrip tabs_;

    QStackedWidget PageControl1;  // the two pages below the tabs
    QWidget TabSheet1;            // "Add Profile"
    QWidget TabSheet2;            // "Manage Profiles"

    QLabel Label1;             // "Profile Name:"
    QLineEdit Edit1;           // the new profile's name
    QLabel Label2;             // "Servername:"
    QLineEdit Edit2;           // its server
    QLabel Label3;             // "Port:"
    QLineEdit Edit3;           // its port, "21" at start
    QLabel Label4;             // "Username:"
    QLineEdit Edit4;           // its user name
    QLabel Label5;             // "Password:"
    QLineEdit Edit5;           // its password, masked
    QCheckBox CheckBox1;       // keep the password in the keyring, when one answers
    QComboBox ComboBox1;       // its transfer mode: active or passive
    QComboBox ComboBox2;       // its security: plain FTP, explicit TLS or SFTP
    QLineEdit Edit10;          // with TLS: the SHA-256 fingerprint of a certificate to pin;
                               // with SFTP: the server's host key's, "SHA256:..."
    QToolButton SpeedButton1;  // "Add Profile"
    QToolButton SpeedButton2;  // "Close"

    QTreeWidget ListView1;     // every stored profile: name, server, port, user
    QLineEdit Edit6;           // the chosen profile's name, to edit
    QLineEdit Edit7;           // its server
    QLineEdit Edit8;           // its port
    QLineEdit Edit9;           // its user name
    QToolButton SpeedButton5;  // "Delete"
    QToolButton SpeedButton3;  // "Apply Edit"
    QToolButton SpeedButton4;  // "Close"

    void BuildControls();
    // "Add Profile": the five fields and their button.
    void BuildAddPage(const QIcon& close_picture);
    // "Manage Profiles": the list, its four edit fields and their buttons.
    void BuildManagePage(const QIcon& close_picture);
    void FillRows(const std::vector<ProfileRow>& rows);
    // Asks the keyring whether it answers and has its default collection, for CheckBox1.
    void AskKeyring();
    // The security item chosen: the fingerprint field and the port follow it.
    void SecurityChosen(int index);
    void AddProfileNow();
    void ApplyEditNow();
    void DeleteNow();
    // A new row in its sorted place.
    QTreeWidgetItem* AddRow(const ProfileRow& row);
    void SetRow(QTreeWidgetItem& row, const std::string& caption, const std::string& server,
                const std::string& port, const std::string& user);
    // Where a row of this caption goes: after every row that sorts before it or equal to it.
    int SortedIndex(std::string_view caption, const QTreeWidgetItem* skip) const;

    IconCache icons_;
    PageEnv env_;
    std::string store_;
    DesktopKeyring keyring_;
    bool keyring_offered_ = false;
    bool keyring_chosen_ = false;  // the user ticked or cleared CheckBox1
};

}  // namespace varnock
