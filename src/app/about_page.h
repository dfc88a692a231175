#pragma once
// The About page (TabSheet6): the terms of use, the two links, the exit button and the
// message hidden behind the heading.

#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QWidget>

#include "app/about_text.h"
#include "app/url_label.h"
#include "app/window_support.h"

namespace varnock {

class AboutPage : public QWidget {
    Q_OBJECT
  public:
    explicit AboutPage(const PageEnv& env);

    QLabel Label14;
    QPlainTextEdit Memo1;
    TProUrlLabel ProUrlLabel2;
    QToolButton SpeedButton19;
    TProUrlLabel ProUrlLabel1;
    // Every fifth double-click of Label14 shows the hidden message.
    HiddenMessageTrigger Hidden;

  private:
    PageEnv env_;
};

}  // namespace varnock
