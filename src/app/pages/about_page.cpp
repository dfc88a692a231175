/*
 * Builds the About page at fixed positions: the heading, the read-only terms of use in a smaller
 * font, the two link labels and the exit button. Hidden is given Label14 so it can watch the
 * heading for double-clicks. SetUpKeyboard receives the controls in their tab order.
 */
#include "app/pages/about_page.h"

namespace varnock {

AboutPage::AboutPage(const PageEnv& env) : Hidden(env, Label14), env_(env) {
    setObjectName(QStringLiteral("TabSheet6"));
    setFont(WindowFont());
    SetUpLabel(Label14, this, "Label14", tr("License Agreement:"), {2, 0});
    Memo1.setReadOnly(true);
    Memo1.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1.setPlainText(TermsOfUseText());
    Memo1.setAcceptDrops(false);
    Memo1.setFont(WindowFont(9));
    Place(Memo1, this, "Memo1", {0, 14, 422, 84});
    ProUrlLabel2.SetUrl(MailUrl());
    SetUpLabel(ProUrlLabel2, this, "ProUrlLabel2", tr("Send Mail"), {0, 101});
    SetUpSpeedButton(SpeedButton19, this, "SpeedButton19", tr("Exit Varnock"),
                     env.icons.Get(QStringLiteral(":/icons/exit.svg")), {162, 102, 97, 43});
    ProUrlLabel1.SetUrl(SiteUrl());
    SetUpLabel(ProUrlLabel1, this, "ProUrlLabel1", tr("Visit Site"), {379, 101});
    SetUpKeyboard(*this, {&Memo1, &ProUrlLabel2, &SpeedButton19, &ProUrlLabel1});
}

}  // namespace varnock
