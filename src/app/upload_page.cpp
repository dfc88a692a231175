/*
 * Builds the Upload page's controls at fixed pixel positions and fills its profile box from a
 * store path. The constructor names each control, puts the checkable file list across the top, and
 * lays the buttons and fields in one row below it. LoadProfileNames is a separate call that
 * refills ComboBox3 from the path kept in store_.
 */
#include "app/upload_page.h"

#include "upload/profile_store.h"

namespace varnock {

namespace {

// Unlike a default Options, this list is checkable and gets a "Save List..." popup item because
// save_name is set.
FileListPanel::Options ListOptions() {
    FileListPanel::Options o;
    o.name = QStringLiteral("CheckListBox1");
    o.menu_name = QStringLiteral("FTPPopup");
    o.delete_name = QStringLiteral("Delete4");
    o.open_name = QStringLiteral("Open4");
    o.clear_name = QStringLiteral("ClearAll3");
    o.save_name = QStringLiteral("SaveList1");
    o.checkable = true;
    return o;
}

}  // namespace

UploadPage::UploadPage(const PageEnv& env, std::string store)
    : CheckListBox1(ListOptions(), env.dialogs, env.owner, this),
      env_(env),
      store_(std::move(store)) {
    setObjectName(QStringLiteral("TabSheet5"));
    setFont(WindowFont());
    Place(CheckListBox1, this, "CheckListBox1", {0, 1, 421, 95});
    SetUpSpeedButton(SpeedButton16, this, "SpeedButton16", tr("FTP Settings"),
                     QStringLiteral(":/icons/ftp_settings.svg"), {0, 104, 51, 41});
    SetUpSpeedButton(SpeedButton18, this, "SpeedButton18", tr("Open File List"),
                     QStringLiteral(":/icons/open_list.svg"), {51, 104, 51, 41});
    SetUpSpeedButton(SpeedButton15, this, "SpeedButton15", tr("Start Uploading"),
                     QStringLiteral(":/icons/start_upload.svg"), {102, 104, 51, 41});
    SetUpSpeedButton(SpeedButton17, this, "SpeedButton17", tr("Cancel Upload"),
                     QStringLiteral(":/icons/cancel.svg"), {153, 104, 51, 41});
    // Its own picture while disabled, not a greyed copy of the enabled one.
    QIcon cancel;
    cancel.addFile(QStringLiteral(":/icons/cancel.svg"), QSize(), QIcon::Normal);
    cancel.addFile(QStringLiteral(":/icons/cancel.svg"), QSize(), QIcon::Active);
    cancel.addFile(QStringLiteral(":/icons/cancel_disabled.svg"), QSize(), QIcon::Disabled);
    SpeedButton17.setIcon(cancel);
    SpeedButton17.setEnabled(false);
    SetUpLabel(Label12, this, "Label12", tr("Profile:"), {208, 108});
    Place(ComboBox3, this, "ComboBox3", {258, 102, 103, 21});
    SetUpLabel(Label13, this, "Label13", tr("FTP Path:"), {208, 128});
    // With drops refused, a file dropped on the path field is not pasted into it as text.
    Edit3.setAcceptDrops(false);
    Place(Edit3, this, "Edit3", {258, 124, 103, 21});
    SetUpSpeedButton(SpeedButton14, this, "SpeedButton14", tr("Exit Varnock"),
                     QStringLiteral(":/icons/exit.svg"), {367, 104, 53, 41});
}

void UploadPage::LoadProfileNames() {
    ComboBox3.clear();
    // An empty store path lists no profiles, but the box is still cleared and left with nothing
    // chosen.
    if (!store_.empty()) {
        for (const std::string& name : ListProfileNames(store_))
            ComboBox3.addItem(DisplayText(name));
    }
    // addItem into an empty box makes the first item current, so the index is reset here to leave
    // no profile chosen.
    ComboBox3.setCurrentIndex(-1);
}

}  // namespace varnock
