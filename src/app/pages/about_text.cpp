/*
 * Supplies the About page's texts: the terms of use with the program title filled in, the targets
 * of its two links, and the hidden message, which is kept scrambled and unscrambled on each call.
 * HiddenMessageTrigger filters the heading's events, and its counter decides which double-click
 * shows the message.
 */
#include "app/pages/about_text.h"

#include <QMouseEvent>
#include <string>

#include "upload/profiles/scrambler.h"

namespace varnock {

namespace {

// Scrambled with ScramblePassword; the program holds no clear copy of it.
constexpr std::string_view kScrambledMessage =
    "{KZ1LSF]j!WRc=Z2i~jA%QMExf>MLaB$3-^N-W@|2I1#O8<TfuANW51v;Bn,n;*AP`>Nvse(@E:?YXl;O2"
    "\177t!b";

}  // namespace

QString TermsOfUseText() {
    const QString text = QStringLiteral(
        "Whoever uses this program does so at their own risk and takes full responsibility "
        "for any loss, damage or situation that arises from its use. Its makers cannot be "
        "held responsible for any use or misuse of it.\n\n"
        "The program is provided as it is, free of charge, without warranty or guarantee "
        "of any kind, expressed or implied.\n\n"
        "Any non-profit organisation may pass it on freely. A company or publisher that "
        "wants to include it (\"%1\") in or with its products or publications "
        "must ask the makers for permission first.\n\n"
        "The makers keep all rights in the program and may withhold or withdraw the "
        "authorisation to use and distribute it.\n\n"
        "The Varnock Team\n"
        "varnock@example.org");
    // Fills %1 with the program's title.
    return text.arg(AppTitle());
}

QUrl SiteUrl() {
    return QUrl(QStringLiteral("https://varnock.example.org/"));
}

QUrl MailUrl() {
    return QUrl(QStringLiteral("mailto:varnock@example.org"));
}

std::string_view ScrambledHiddenMessage() {
    return kScrambledMessage;
}

QString HiddenMessage() {
    // Unscrambles a copy in place, so the kept form stays unchanged between calls.
    std::string text(kScrambledMessage);
    UnscramblePassword(text);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Double-clicks one to four return false; the fifth returns true and sets the count back to 0, so
// the sixth counts as one again.
bool HiddenMessageCounter::DoubleClicked() {
    ++count_;
    if (count_ != kClicksToReveal) return false;
    count_ = 0;
    return true;
}

HiddenMessageTrigger::HiddenMessageTrigger(const PageEnv& env, QLabel& heading, QObject* parent)
    : QObject(parent), env_(env), heading_(heading) {
    heading_.installEventFilter(this);
}

void HiddenMessageTrigger::Label14DblClick() {
    Guarded(env_, [this] {
        // Guarded wraps the count and the box, and the message box appears only on a revealing
        // click.
        if (!counter_.DoubleClicked()) return;
        env_.dialogs.Message(env_.owner, QMessageBox::NoIcon, AppTitle(), HiddenMessage(),
                             QMessageBox::Ok);
    });
}

bool HiddenMessageTrigger::eventFilter(QObject* watched, QEvent* event) {
    // Only a left double-click on the heading is handled.
    if (watched == &heading_ && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Label14DblClick();
        // Returning true consumes the double-click, so the label itself never receives it; all
        // other events pass on.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace varnock
