#pragma once
// The Timestamp page (TabSheet2): sets the times of the listed files to one moment.

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include "app/file_list_panel.h"
#include "app/window_support.h"

namespace varnock {

class TimestampPage : public QWidget {
    Q_OBJECT
  public:
    explicit TimestampPage(const PageEnv& env);

    // "Select Directory Containing Files".
    void SpeedButton4Click();
    // "Start Changing Timestamps".
    void SpeedButton5Click();

    FileListPanel ListBox1;
    QLabel Label3;
    QDateEdit DateTimePicker1;
    QLabel Label4;
    QLineEdit MaskEdit1;
    QComboBox ComboBox1;
    QCheckBox CheckBox2;
    QToolButton SpeedButton4;
    QToolButton SpeedButton5;
    QToolButton SpeedButton6;
    FolderBrowserSettings TimeStampBrowser;

  private:
    PageEnv env_;
};

}  // namespace varnock
