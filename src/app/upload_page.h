#pragma once
// The Upload page (TabSheet5): its controls; the upload itself and the profile dialog come
// with their own handlers.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>
#include <string>

#include "app/file_list_panel.h"
#include "app/window_support.h"

namespace varnock {

class UploadPage : public QWidget {
    Q_OBJECT
  public:
    UploadPage(const PageEnv& env, std::string store);

    // Replaces the items of ComboBox3 with the stored profile names; none is chosen.
    void LoadProfileNames();
    const std::string& Store() const { return store_; }

    FileListPanel CheckListBox1;
    QToolButton SpeedButton16;
    QToolButton SpeedButton18;
    QToolButton SpeedButton15;
    QToolButton SpeedButton17;
    QLabel Label12;
    QComboBox ComboBox3;
    QLabel Label13;
    QLineEdit Edit3;
    QToolButton SpeedButton14;

  private:
    PageEnv env_;
    std::string store_;
};

}  // namespace varnock
