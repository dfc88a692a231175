#pragma once
// The Upload page (TabSheet5): sends its list to an FTP server with a stored profile, opens
// the profile dialog, and saves and loads the list as a list file.

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/support/window_support.h"
#include "app/widgets/file_list_panel.h"
#include "app/widgets/fitted_combo_box.h"
#include "base/unique_fd.h"
#include "upload/ftp/ftp_client.h"
#include "upload/sftp/sftp_client.h"

namespace varnock {

class UploadPage : public QWidget {
    Q_OBJECT
  public:
    UploadPage(const PageEnv& env, std::string store);

    // Replaces the items of ComboBox3 with the stored profile names; none is chosen.
    void LoadProfileNames();
    const std::string& Store() const { return store_; }
    // Gives the profile dialog that "FTP Settings" shows; the window builds it when first
    // asked.
    void SetSettingsDialog(std::function<QDialog&()> settings) { settings_ = std::move(settings); }

    // "Start Uploading".
    void SpeedButton15Click();
    // "FTP Settings".
    void SpeedButton16Click();
    // "Cancel Upload".
    void SpeedButton17Click();
    // "Open File List".
    void SpeedButton18Click();
    // "Save List..." of the list's popup menu.
    void SaveList1Click();
    // The FTP client's connection stands / is closed.
    void IdFTP1Connected();
    void IdFTP1Disconnected();

    // The profile name chosen in ComboBox3 (bytes); empty when none is chosen.
    std::string ChosenProfile() const;
    // Whether the FTP client's connection still stands.
    bool FtpConnected() const { return IdFTP1.Connected() || Sftp1.Connected(); }
    // Runs exit when "Exit Varnock" is clicked; the window closes itself through it.
    void ConnectExit(const QObject* context, std::function<void()> exit) {
        connect(&SpeedButton14, &QToolButton::clicked, context, std::move(exit));
    }
    // Paths dropped on the window while this page is shown join the list.
    void DropFiles(std::vector<std::string> paths) { CheckListBox1.AddPaths(std::move(paths)); }

  private:
    FileListPanel CheckListBox1;  // the files to upload, ticked once stored
    QToolButton SpeedButton16;    // "FTP Settings": the profile dialog
    QToolButton SpeedButton18;    // "Open File List": list files to load and save
    QToolButton SpeedButton15;    // "Start Uploading"
    QToolButton SpeedButton17;    // "Cancel Upload"
    QLabel Label12;               // "Profile:"
    FittedComboBox ComboBox3;     // the stored profile to upload with
    QLabel Label13;               // "FTP Path:"
    QLineEdit Edit3;              // the remote folder; empty for the login folder
    QToolButton SpeedButton14;    // "Exit Varnock"
    // The file dialog of "Open File List" and "Save List...".
    FileDialogSettings OpenDialog1;
    // One client for the life of the window: a connection that a failed store left open
    // stays here until "Cancel Upload" or the next start.
    FtpClient IdFTP1;
    SftpClient Sftp1;  // the same for SFTP profiles
    // Written to when the user cancels an upload: it ends whatever the client waits for.
    UniqueFd stop_read_;
    UniqueFd stop_write_;
    bool uploading_ = false;

    void Upload();
    void OpenList();
    void SaveList();

    PageEnv env_;
    std::string store_;
    std::function<QDialog&()> settings_;
};

}  // namespace varnock
