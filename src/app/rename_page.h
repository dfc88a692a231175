#pragma once
// The Rename page (TabSheet1): renames a folder's files by mask.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include "app/folder_lookup.h"
#include "app/radio_group.h"
#include "app/window_support.h"

namespace varnock {

class RenamePage : public QWidget {
    Q_OBJECT
  public:
    explicit RenamePage(const PageEnv& env);

    // Sets the four field labels for the chosen method.
    void RadioGroup1Click();
    // "Start Renaming Files".
    void SpeedButton2Click();

    RadioGroup RadioGroup1;
    QLabel Label1;
    FolderLookup AHMFolderLookup1;
    QCheckBox CheckBox1;
    QLabel Label8;
    QLabel Label2;
    QLineEdit Edit2;
    QLabel Label6;
    QLabel Label5;
    QLineEdit Edit5;
    QLabel Label7;
    QToolButton SpeedButton2;
    QToolButton SpeedButton3;

  private:
    void Run();

    PageEnv env_;
};

}  // namespace varnock
