#pragma once
// The About page (TabSheet6): the terms of use, the two links and the exit button.

#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QWidget>

#include "app/window_support.h"

namespace varnock {

class AboutPage : public QWidget {
    Q_OBJECT
  public:
    explicit AboutPage(const PageEnv& env);

    QLabel Label14;
    QPlainTextEdit Memo1;
    QLabel ProUrlLabel2;
    QToolButton SpeedButton19;
    QLabel ProUrlLabel1;

  private:
    PageEnv env_;
};

// The terms of use shown in Memo1.
QString TermsOfUse();

}  // namespace varnock
