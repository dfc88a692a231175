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

    QLabel Label14;  // "License Agreement:"; every fifth double-click shows the hidden message
    QPlainTextEdit Memo1;       // the terms of use, read only
    TProUrlLabel ProUrlLabel2;  // "Send Mail"
    QToolButton SpeedButton19;  // "Exit Varnock"
    TProUrlLabel ProUrlLabel1;  // "Visit Site"
    // Every fifth double-click of Label14 shows the hidden message.
    HiddenMessageTrigger Hidden;

  private:
    PageEnv env_;
};

}  // namespace varnock
