#pragma once
// The Shred page (TabSheet3): overwrites and deletes the listed files.

#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>
#include <QToolButton>
#include <QWidget>

#include "app/file_list_panel.h"
#include "app/window_support.h"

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

    FileListPanel ListBox2;
    QLabel Label9;
    QSpinBox SpinEdit1;
    QCheckBox CheckBox3;
    QToolButton SpeedButton1;
    QToolButton SpeedButton7;
    QToolButton SpeedButton8;
    QToolButton SpeedButton9;
    FolderBrowserSettings ShredBrowser;

  private:
    void Run();

    PageEnv env_;
};

}  // namespace varnock
