#pragma once
// The Timestamp page (TabSheet2): sets the times of the listed files to one moment.

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/support/window_support.h"
#include "app/widgets/file_list_panel.h"
#include "app/widgets/fitted_combo_box.h"

namespace varnock {

class TimestampPage : public QWidget {
    Q_OBJECT
  public:
    explicit TimestampPage(const PageEnv& env);

    // "Select Directory Containing Files".
    void SpeedButton4Click();
    // "Start Changing Timestamps".
    void SpeedButton5Click();
    // Runs exit when "Exit Varnock" is clicked; the window closes itself through it.
    void ConnectExit(const QObject* context, std::function<void()> exit) {
        connect(&SpeedButton6, &QToolButton::clicked, context, std::move(exit));
    }
    // Paths dropped on the window while this page is shown join the list.
    void DropFiles(std::vector<std::string> paths) { ListBox1.AddPaths(std::move(paths)); }

  private:
    FileListPanel ListBox1;     // the files whose times change
    QLabel Label3;              // "Date:"
    QDateEdit DateTimePicker1;  // the day to set, today at start
    QLabel Label4;              // "Time:"
    QLineEdit MaskEdit1;        // the time of day to set, H:MM:SS
    FittedComboBox ComboBox1;   // which times to set
    QCheckBox CheckBox2;        // "Do Subdirs": folder scans include sub-folders
    QToolButton SpeedButton4;   // "Select Directory Containing Files"
    QToolButton SpeedButton5;   // "Start Changing Timestamps"
    QToolButton SpeedButton6;   // "Exit Varnock"
    FolderBrowserSettings TimeStampBrowser;

    // The date field in the locale's short format and the masked time field.
    void SetUpDateAndTime();
    // The day picked, as the job takes it.
    std::chrono::year_month_day ChosenDay() const;
    void Run();

    PageEnv env_;
};

}  // namespace varnock
