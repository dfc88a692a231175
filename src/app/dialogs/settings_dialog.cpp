#include "app/dialogs/settings_dialog.h"

#include <QHeaderView>
#include <QIcon>
#include <QScreen>
#include <cstring>
#include <memory>
#include <vector>

#include "base/ascii.h"
#include "base/secret.h"
#include "files/scan.h"
#include "upload/profiles/profile_store.h"

// Resources of a static library are linked in only when something names them.
static void InitSettingsIcons() {
    Q_INIT_RESOURCE(settings_icons);
}

namespace varnock {

namespace {

constexpr int kCaptionRole = Qt::UserRole;

// Row order of the list view, as lstrcmpA orders captions: without regard to letter case
// first; between captions equal but for case, lower case before upper case, so "alpha" <
// "Alpha" < "ALPHA".
int CompareCaptions(std::string_view a, std::string_view b) {
    const int folded = CompareNoCase(a, b);
    if (folded == 0 || a.size() != b.size()) return folded;
    // CompareNoCase breaks ties by bytes; a tie here means every byte is equal or the same
    // ASCII letter in the other case.
    std::size_t first_difference = a.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (LowerAscii(x) != LowerAscii(y)) return folded;
        if (x != y && first_difference == a.size()) first_difference = i;
    }
    // The lower-case letter has the higher code and comes first.
    return static_cast<unsigned char>(a[first_difference]) >
                   static_cast<unsigned char>(b[first_difference])
               ? -1
               : 1;
}

std::string Bytes(const QLineEdit& edit) {
    return edit.text().toUtf8().toStdString();
}

}  // namespace

std::vector<ProfileRow> ReadProfileRows(const std::string& store) {
    std::vector<ProfileRow> rows;
    for (FtpProfile& profile : ReadProfiles(store, "")) {
        WipeBytes(profile.Password.data(), profile.Password.size());
        rows.push_back({std::move(profile.ProfileName), std::move(profile.Server),
                        std::move(profile.Port), std::move(profile.Username),
                        std::move(profile.Mode), std::move(profile.Security),
                        std::move(profile.Certificate), std::move(profile.PasswordStore),
                        std::move(profile.Protocol), std::move(profile.HostKey)});
    }
    return rows;
}

std::string ConnectionSummary(const ProfileRow& row) {
    FtpProfile profile;
    profile.Name = row.caption;
    profile.Mode = row.mode;
    profile.Security = row.security;
    profile.Certificate = row.certificate;
    profile.PasswordStore = row.password_store;
    profile.Protocol = row.protocol;
    profile.HostKey = row.host_key;
    try {
        const ProfileConnection connection = ConnectionOf(profile);
        std::string summary;
        if (connection.sftp) {
            summary = "SFTP";
            if (!connection.host_key.empty()) summary += ", pinned host key";
        } else {
            summary = connection.passive ? "Passive mode" : "Active mode";
            summary += connection.tls ? ", explicit TLS" : ", plain FTP";
            if (!connection.certificate.empty()) summary += ", pinned certificate";
        }
        if (PasswordInKeyring(profile)) summary += ", password in the keyring";
        return summary;
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TSettings::TSettings(Dialogs& dialogs, std::string store, QWidget* parent)
    : QDialog(parent), env_{dialogs, this, this, icons_, nullptr}, store_(std::move(store)) {
    BuildControls();
    FormCreate();
}

TSettings::TSettings(Dialogs& dialogs, std::string store, const std::vector<ProfileRow>& rows,
                     QWidget* parent)
    : QDialog(parent), env_{dialogs, this, this, icons_, nullptr}, store_(std::move(store)) {
    BuildControls();
    FillRows(rows);
}

void TSettings::BuildControls() {
    InitSettingsIcons();
    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("FTP Settings"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(349, 210);
    setFont(WindowFont());
    setModal(true);

    tabs_.Build(
        this,
        {{tr("Add Profile"), icons_.Get(QStringLiteral(":/icons/settings/tab_add.svg"))},
         {tr("Manage Profiles"), icons_.Get(QStringLiteral(":/icons/settings/tab_manage.svg"))}},
        [this](int page) { ShowPage(page); });

    Place(PageControl1, this, "PageControl1", {4, 29, 341, 179});
    TabSheet1.setObjectName(QStringLiteral("TabSheet1"));
    TabSheet2.setObjectName(QStringLiteral("TabSheet2"));
    PageControl1.addWidget(&TabSheet1);
    PageControl1.addWidget(&TabSheet2);
    const QIcon close_picture = icons_.Get(QStringLiteral(":/icons/settings/close.svg"));
    BuildAddPage(close_picture);
    BuildManagePage(close_picture);
    // The five fields first, in their order, the password's place beside it; the transfer
    // settings after them.
    SetUpKeyboard(TabSheet1, {&Edit1, &Edit2, &Edit3, &Edit4, &Edit5, &CheckBox1, &ComboBox1,
                              &ComboBox2, &Edit10, &SpeedButton1, &SpeedButton2});
    ListView1.setAccessibleName(tr("Profiles"));
    // The edit row under the list has no labels: the list's columns name its fields.
    Edit6.setAccessibleName(tr("Profile"));
    Edit7.setAccessibleName(tr("Server"));
    Edit8.setAccessibleName(tr("Port"));
    Edit9.setAccessibleName(tr("User"));
    SetUpKeyboard(TabSheet2, {&ListView1, &Edit6, &Edit7, &Edit8, &Edit9, &SpeedButton5,
                              &SpeedButton3, &SpeedButton4});
    ShowPage(kManageProfiles);

    connect(&SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(&SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(&SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(&SpeedButton4, &QToolButton::clicked, this, [this] { SpeedButton4Click(); });
    connect(&SpeedButton5, &QToolButton::clicked, this, [this] { SpeedButton5Click(); });
    // clicked comes from a left mouse click only; moving the selection with the keys does
    // not fill the edits.
    connect(&ListView1, &QTreeWidget::clicked, this, [this] { ListView1Click(); });
    // clicked comes from the user only: what the user chose is kept.
    connect(&CheckBox1, &QCheckBox::clicked, this, [this] { keyring_chosen_ = true; });
    AskKeyring();
}

void TSettings::BuildAddPage(const QIcon& close_picture) {
    QWidget* page = &TabSheet1;
    SetUpLabel(Label1, page, "Label1", tr("Profile Name:"), {8, 8});
    Place(Edit1, page, "Edit1", {88, 8, 177, 21});
    SetUpLabel(Label2, page, "Label2", tr("Servername:"), {8, 34});
    Place(Edit2, page, "Edit2", {88, 32, 177, 21});
    SetUpLabel(Label3, page, "Label3", tr("Port:"), {9, 60});
    Edit3.setText(QStringLiteral("21"));
    Place(Edit3, page, "Edit3", {88, 56, 73, 21});
    SetUpLabel(Label4, page, "Label4", tr("Username:"), {8, 83});
    Place(Edit4, page, "Edit4", {88, 80, 177, 21});
    SetUpLabel(Label5, page, "Label5", tr("Password:"), {8, 107});
    // Masked like the Encrypt page's password.
    MaskPassword(Edit5);
    Place(Edit5, page, "Edit5", {88, 104, 177, 21});
    // Beside the password, in the column the page leaves free at its right; the full words
    // are its name and tip.
    CheckBox1.setText(tr("In keyring"));
    CheckBox1.setAccessibleName(tr("Keep password in the keyring"));
    CheckBox1.setToolTip(
        tr("Keep the password in the desktop's keyring, not scrambled in ftpsettings.ini"));
    Place(CheckBox1, page, "CheckBox1", {270, 104, 67, 21});
    // Beyond the five fields, in space the page leaves free: the mode beside the port, the
    // security and the pinned certificate left of the buttons. Their texts say what they are.
    ComboBox1.addItems({tr("Active mode"), tr("Passive mode")});
    ComboBox1.setToolTip(tr("Passive mode works behind routers and firewalls"));
    ComboBox1.setAccessibleName(tr("Transfer mode"));
    Place(ComboBox1, page, "ComboBox1", {165, 56, 100, 21});
    ComboBox2.addItems({tr("Plain FTP"), tr("Explicit TLS"), tr("SFTP")});
    ComboBox2.setToolTip(
        tr("Explicit TLS encrypts the login and the files (AUTH TLS); SFTP "
           "uploads to an SSH server"));
    ComboBox2.setAccessibleName(tr("Security"));
    Place(ComboBox2, page, "ComboBox2", {8, 132, 130, 21});
    SecurityChosen(0);
    Place(Edit10, page, "Edit10", {8, 155, 130, 21});
    connect(&ComboBox2, &QComboBox::currentIndexChanged, this,
            [this](int index) { SecurityChosen(index); });
    SetUpCaptionButton(SpeedButton1, page, "SpeedButton1", tr("Add Profile"),
                       icons_.Get(QStringLiteral(":/icons/settings/add.svg")), {144, 134, 109, 41});
    SetUpCaptionButton(SpeedButton2, page, "SpeedButton2", tr("Close"), close_picture,
                       {253, 134, 84, 41});
    setTabOrder(&Edit1, &Edit2);
    setTabOrder(&Edit2, &Edit3);
    setTabOrder(&Edit3, &Edit4);
    setTabOrder(&Edit4, &Edit5);
    setTabOrder(&Edit5, &CheckBox1);
    setTabOrder(&CheckBox1, &ComboBox1);
    setTabOrder(&ComboBox1, &ComboBox2);
    setTabOrder(&ComboBox2, &Edit10);
}

void TSettings::BuildManagePage(const QIcon& close_picture) {
    QWidget* page = &TabSheet2;
    Place(ListView1, page, "ListView1", {0, 0, 340, 107});
    ListView1.setColumnCount(4);
    ListView1.setHeaderLabels({tr("Profile"), tr("Server"), tr("Port"), tr("User")});
    ListView1.setRootIsDecorated(false);
    ListView1.setItemsExpandable(false);
    ListView1.setUniformRowHeights(true);
    ListView1.setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1.setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1.setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1.setIconSize(QSize(16, 16));
    ListView1.setSortingEnabled(false);  // rows are placed by caption as they come
    ListView1.header()->setSectionsClickable(false);
    ListView1.header()->setStretchLastSection(false);
    const int widths[] = {80, 110, 40, 80};
    for (int column = 0; column < 4; ++column) ListView1.setColumnWidth(column, widths[column]);
    Place(Edit6, page, "Edit6", {0, 108, 60, 21});
    Place(Edit7, page, "Edit7", {62, 108, 108, 21});
    Place(Edit8, page, "Edit8", {172, 108, 45, 21});
    Place(Edit9, page, "Edit9", {219, 108, 120, 21});
    SetUpCaptionButton(SpeedButton5, page, "SpeedButton5", tr("Delete"),
                       icons_.Get(QStringLiteral(":/icons/settings/delete.svg")),
                       {60, 134, 84, 41});
    SetUpCaptionButton(SpeedButton3, page, "SpeedButton3", tr("Apply Edit"),
                       icons_.Get(QStringLiteral(":/icons/settings/apply.svg")),
                       {144, 134, 109, 41});
    SetUpCaptionButton(SpeedButton4, page, "SpeedButton4", tr("Close"), close_picture,
                       {253, 134, 84, 41});
}

void TSettings::ShowPage(int page) {
    if (!tabs_.Check(page)) return;
    PageControl1.setCurrentIndex(page);
}

void TSettings::OfferKeyring(bool offered) {
    keyring_offered_ = offered;
    CheckBox1.setVisible(offered);
}

void TSettings::AskKeyring() {
    const bool answers = keyring_.WhyUnavailable().empty();
    OfferKeyring(answers);
    // Ticked by default only where the password can go now: a Secret Service without its
    // default collection (GNOME Keyring never given a login password) refuses it.
    if (answers && !keyring_chosen_) CheckBox1.setChecked(keyring_.HasDefaultCollection());
}

void TSettings::setVisible(bool visible) {
    if (visible && !isVisible()) {
        // A keyring may have started, gone or made its collection since the dialog was last
        // shown.
        AskKeyring();
        const QWidget* anchor = parentWidget() != nullptr ? parentWidget() : this;
        if (const QScreen* screen = anchor->screen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    QDialog::setVisible(visible);
}

void TSettings::FormCreate() {
    Guarded(env_, [this] { FillRows(ReadProfileRows(store_)); });
}

void TSettings::FillRows(const std::vector<ProfileRow>& rows) {
    for (const ProfileRow& row : rows) AddRow(row);
}

void TSettings::SpeedButton1Click() {
    Guarded(env_, [this] { AddProfileNow(); });
}

void TSettings::SecurityChosen(int index) {
    const bool sftp = index == 2;
    Edit10.setEnabled(index != 0);
    ComboBox1.setEnabled(!sftp);
    if (sftp) {
        Edit10.setPlaceholderText(tr("Pinned host key"));
        Edit10.setToolTip(
            tr("The SHA256 fingerprint of the server's host key, as ssh-keygen -l "
               "prints it, when the key is not in ~/.ssh/known_hosts"));
    } else {
        Edit10.setPlaceholderText(tr("Pinned certificate"));
        Edit10.setToolTip(
            tr("The SHA-256 fingerprint of the one server certificate to accept, "
               "for a server whose certificate no trusted authority signed"));
    }
    // Named by what it holds, as its placeholder shows it.
    Edit10.setAccessibleName(Edit10.placeholderText());
    // The other protocol's usual port, unless another was typed.
    if (Edit3.text() == QStringLiteral("21") && sftp) Edit3.setText(QStringLiteral("22"));
    if (Edit3.text() == QStringLiteral("22") && !sftp) Edit3.setText(QStringLiteral("21"));
}

void TSettings::AddProfileNow() {
    const bool sftp = ComboBox2.currentIndex() == 2;
    QLineEdit* const fields[] = {&Edit1, &Edit2, &Edit3, &Edit4, &Edit5};
    for (const QLineEdit* field : fields) {
        // An SSH login may go by the agent alone.
        if (sftp && field == &Edit5) continue;
        // A field of blanks counts as filled.
        if (field->text().isEmpty()) {
            env_.dialogs.Message(this, QMessageBox::Warning,
                                 QString::fromLatin1(kIncompleteProfileCaption),
                                 QString::fromLatin1(kIncompleteProfileText), QMessageBox::Ok);
            return;
        }
    }
    FtpProfile profile;
    const WipeOnExit wipe(profile.Password);
    profile.Name = Bytes(Edit1);
    profile.ProfileName = profile.Name;
    profile.Server = Bytes(Edit2);
    profile.Port = Bytes(Edit3);
    profile.Username = Bytes(Edit4);
    if (sftp) {
        profile.Protocol = kProtocolSftp;
        profile.HostKey = Bytes(Edit10);
    } else {
        profile.Mode = ComboBox1.currentIndex() == 1 ? kModePassive : kModeActive;
        const bool tls = ComboBox2.currentIndex() == 1;
        profile.Security = tls ? kSecurityTls : kSecurityPlain;
        if (tls) profile.Certificate = Bytes(Edit10);
    }
    if (keyring_offered_ && CheckBox1.isChecked()) profile.PasswordStore = kPasswordStoreKeyring;
    {
        QByteArray typed = Edit5.text().toUtf8();
        const SecretBytes password(typed.data(), static_cast<size_t>(typed.size()));
        profile.Password.assign(password.view());
    }
    AddProfile(store_, profile, &keyring_);
    AddRow({profile.Name, profile.Server, profile.Port, profile.Username, profile.Mode,
            profile.Security, profile.Certificate, profile.PasswordStore, profile.Protocol,
            profile.HostKey});
    // The mode and security stay chosen for the next profile; a fingerprint belongs to one
    // server.
    for (QLineEdit* field : fields) field->clear();
    Edit10.clear();
}

void TSettings::ListView1Click() {
    // Copying a row into the edits is a convenience: a failure on the way is ignored.
    try {
        const QTreeWidgetItem* row = Selected();
        if (row == nullptr) return;
        Edit6.setText(row->text(0));
        Edit7.setText(row->text(1));
        Edit8.setText(row->text(2));
        Edit9.setText(row->text(3));
    } catch (...) {
    }
}

void TSettings::SpeedButton3Click() {
    Guarded(env_, [this] { ApplyEditNow(); });
}

void TSettings::ApplyEditNow() {
    QTreeWidgetItem* row = Selected();
    if (row == nullptr) return;
    FtpProfile profile;
    profile.Name = Bytes(Edit6);
    profile.ProfileName = profile.Name;
    profile.Server = Bytes(Edit7);
    profile.Port = Bytes(Edit8);
    profile.Username = Bytes(Edit9);
    UpdateProfile(store_, RowName(row), profile, &keyring_);

    SetRow(*row, profile.Name, profile.Server, profile.Port, profile.Username);
    const int from = ListView1.indexOfTopLevelItem(row);
    const int to = SortedIndex(profile.Name, row);
    if (to != from) {
        // A row keeps its selection when it moves to its new place.
        ListView1.takeTopLevelItem(from);
        ListView1.insertTopLevelItem(to, row);
        ListView1.setCurrentItem(row);
    }
    for (QLineEdit* field : {&Edit6, &Edit7, &Edit8, &Edit9}) field->clear();
}

void TSettings::SpeedButton5Click() {
    Guarded(env_, [this] { DeleteNow(); });
}

void TSettings::DeleteNow() {
    QTreeWidgetItem* row = Selected();
    if (row == nullptr) return;
    DeleteProfile(store_, RowName(row), &keyring_);
    const std::unique_ptr<QTreeWidgetItem> gone(
        ListView1.takeTopLevelItem(ListView1.indexOfTopLevelItem(row)));
    // The view would select a neighbour; a second "Delete" must not erase a profile the user
    // never chose.
    ListView1.clearSelection();
}

void TSettings::SpeedButton2Click() {
    close();
}

void TSettings::SpeedButton4Click() {
    close();
}

std::string TSettings::RowName(const QTreeWidgetItem* row) {
    if (row == nullptr) return {};
    return row->data(0, kCaptionRole).toByteArray().toStdString();
}

QTreeWidgetItem* TSettings::Selected() const {
    const QList<QTreeWidgetItem*> selected = ListView1.selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

QTreeWidgetItem* TSettings::AddRow(const ProfileRow& profile) {
    auto row = std::make_unique<QTreeWidgetItem>();
    row->setIcon(0, icons_.Get(QStringLiteral(":/icons/settings/row.svg")));
    row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
    SetRow(*row, profile.caption, profile.server, profile.port, profile.user);
    // The list has no room for more columns; an edit keeps the stored settings, so the tip
    // stays true.
    const QString tip = DisplayText(ConnectionSummary(profile));
    for (int column = 0; column < 4; ++column) row->setToolTip(column, tip);
    QTreeWidgetItem* placed = row.get();
    ListView1.insertTopLevelItem(SortedIndex(profile.caption, nullptr), row.release());
    return placed;
}

void TSettings::SetRow(QTreeWidgetItem& row, const std::string& caption, const std::string& server,
                       const std::string& port, const std::string& user) {
    row.setData(0, kCaptionRole,
                QByteArray(caption.data(), static_cast<qsizetype>(caption.size())));
    row.setText(0, DisplayText(caption));
    row.setText(1, DisplayText(server));
    row.setText(2, DisplayText(port));
    row.setText(3, DisplayText(user));
}

int TSettings::SortedIndex(std::string_view caption, const QTreeWidgetItem* skip) const {
    int index = 0;
    for (int i = 0; i < ListView1.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ListView1.topLevelItem(i);
        if (row == skip) continue;
        if (CompareCaptions(RowName(row), caption) > 0) break;
        ++index;
    }
    return index;
}

}  // namespace varnock
