#pragma once
// The Shred page (TabSheet3): overwrites and deletes the listed files.

#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/support/window_support.h"
#include "app/widgets/file_list_panel.h"

namespace varnock {

class ShredPage : public QWidget {
    Q_OBJECT
  public:
    explicit ShredPage(const PageEnv& env);

    // "Select Directory Containing Files".
    void SpeedButton1Click();
    // "Select Individual Files".
    void SpeedButton7Click();
    // "Start Shredding Files".
    void SpeedButton8Click();
    // Runs exit when "Exit Varnock" is clicked; the window closes itself through it.
    void ConnectExit(const QObject* context, std::function<void()> exit) {
        connect(&SpeedButton9, &QToolButton::clicked, context, std::move(exit));
    }
    // Paths dropped on the window while this page is shown join the list.
    void DropFiles(std::vector<std::string> paths) { ListBox2.AddPaths(std::move(paths)); }
    // "Do Subdirs", which the Encrypt page's folder button obeys too.
    const QCheckBox& DoSubdirs() const { return CheckBox3; }

  private:
    FileListPanel ListBox2;    // the files to shred
    QLabel Label9;             // "Times to Overwrite"
    QSpinBox SpinEdit1;        // passes over each file, 1 to 100
    QCheckBox CheckBox3;       // folder scans include sub-folders
    QToolButton SpeedButton1;  // "Select Directory Containing Files"
    QToolButton SpeedButton7;  // "Select Individual Files"
    QToolButton SpeedButton8;  // "Start Shredding Files"
    QToolButton SpeedButton9;  // "Exit Varnock"
    FolderBrowserSettings ShredBrowser;

    void Run();

    PageEnv env_;
};

}  // namespace varnock
