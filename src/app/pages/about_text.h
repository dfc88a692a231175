#pragma once
// What the About page says and hides: the terms of use, the targets of its two links, and
// the message shown on every fifth double-click of its heading.

#include <QLabel>
#include <QObject>
#include <QString>
#include <QUrl>
#include <string_view>

#include "app/support/window_support.h"

namespace varnock {

// The terms of use shown in Memo1.
QString TermsOfUseText();

// "Visit Site" (ProUrlLabel1) and "Send Mail" (ProUrlLabel2).
QUrl SiteUrl();
QUrl MailUrl();

// The hidden message exactly as the program keeps it: scrambled.
std::string_view ScrambledHiddenMessage();
// The hidden message in the clear, unscrambled from the kept form on each call.
QString HiddenMessage();

// The double-click counter of the heading. Every fifth double-click since the last reset
// reveals the message; the counter is reset by window creation and by each reveal.
class HiddenMessageCounter {
  public:
    static constexpr int kClicksToReveal = 5;

    void Reset() { count_ = 0; }
    // Counts one double-click; true when this one reveals the message.
    bool DoubleClicked();
    int Count() const { return count_; }

  private:
    int count_ = 0;
};

// Hooks the counter to the heading label: a left double-click on it runs Label14DblClick,
// which shows the message in a plain box (caption AppTitle(), "OK", no icon) on every
// fifth one. A single click is no double-click and is not counted.
class HiddenMessageTrigger : public QObject {
    Q_OBJECT

  public:
    HiddenMessageTrigger(const PageEnv& env, QLabel& heading, QObject* parent = nullptr);

    // The first step of the main window's FormCreate.
    void Reset() { counter_.Reset(); }
    void Label14DblClick();
    int Count() const { return counter_.Count(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    PageEnv env_;
    QLabel& heading_;
    HiddenMessageCounter counter_;
};

}  // namespace varnock
