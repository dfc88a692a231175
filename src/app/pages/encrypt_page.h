#pragma once
// The Encrypt page (TabSheet4): encrypts or decrypts the listed files with one password.

#include <QCheckBox>
#include <QComboBox>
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
#include "crypto/encrypt_job.h"

namespace varnock {

class EncryptPage : public QWidget {
    Q_OBJECT
  public:
    // recurse is the Shred page's "Do Subdirs" box, which this page's folder button obeys.
    EncryptPage(const PageEnv& env, const QCheckBox& recurse);

    // "Select Directory Containing Files".
    void SpeedButton10Click();
    // "Select Individual Files".
    void SpeedButton11Click();
    // "Start Encrypting/Decrypting".
    void SpeedButton12Click();
    // Runs exit when "Exit Varnock" is clicked; the window closes itself through it.
    void ConnectExit(const QObject* context, std::function<void()> exit) {
        connect(&SpeedButton13, &QToolButton::clicked, context, std::move(exit));
    }
    // Paths dropped on the window while this page is shown join the list.
    void DropFiles(std::vector<std::string> paths) { ListBox3.AddPaths(std::move(paths)); }

  private:
    FileListPanel ListBox3;     // the files to encrypt, or to decrypt when named *.!!!
    QLabel Label10;             // "Algorithm:"
    FittedComboBox ComboBox2;   // the cipher; none chosen at start
    QLabel Label11;             // "Password:"
    QLineEdit Edit1;            // the password, masked
    QToolButton SpeedButton10;  // "Select Directory Containing Files"
    QToolButton SpeedButton11;  // "Select Individual Files"
    QToolButton SpeedButton12;  // "Start Encrypting/Decrypting"
    QToolButton SpeedButton13;  // "Exit Varnock"
    FolderBrowserSettings EncBrowser;

    // Blowfish1, DES1, RC61 and Twofish1, as the window's stored settings leave them.
    CipherObjects Ciphers;

    void Run();

    PageEnv env_;
    const QCheckBox& recurse_;
};

}  // namespace varnock
