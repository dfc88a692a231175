#pragma once
// The About page (TabSheet6): the terms of use, the two links, the exit button and the
// message hidden behind the heading.

#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "app/pages/about_text.h"
#include "app/support/window_support.h"
#include "app/widgets/url_label.h"

namespace varnock {

class AboutPage : public QWidget {
    Q_OBJECT
  public:
    explicit AboutPage(const PageEnv& env);

    // Runs exit when "Exit Varnock" is clicked; the window closes itself through it.
    void ConnectExit(const QObject* context, std::function<void()> exit) {
        connect(&SpeedButton19, &QToolButton::clicked, context, std::move(exit));
    }
    // Starts the count of double-clicks on the heading afresh.
    void ResetHiddenMessage() { Hidden.Reset(); }

  private:
    QLabel Label14;  // "License Agreement:"; every fifth double-click shows the hidden message
    QPlainTextEdit Memo1;       // the terms of use, read only
    TProUrlLabel ProUrlLabel2;  // "Send Mail"
    QToolButton SpeedButton19;  // "Exit Varnock"
    TProUrlLabel ProUrlLabel1;  // "Visit Site"
    // Every fifth double-click of Label14 shows the hidden message.
    HiddenMessageTrigger Hidden;

    PageEnv env_;
};

}  // namespace varnock
