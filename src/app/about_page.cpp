/*
 * Builds the About page with fixed positions and sizes. It holds a read-only box with the terms of
 * use, two link labels drawn blue with a pointing-hand cursor, and an exit button with an icon.
 * The terms text comes from TermsOfUse, and the fonts come from WindowFont.
 */
#include "app/about_page.h"

namespace varnock {

// The fixed terms text that the constructor loads into Memo1 as plain text.
QString TermsOfUse() {
    return QStringLiteral(
        "Whoever uses this program takes full responsibility for any loss, damage or "
        "situation arising from its use. Its makers cannot be held responsible for any use "
        "or misuse of it.\n\n"
        "The program is provided in its present form, free of charge, with no warranty or "
        "guarantee of any kind, expressed or implied.\n\n"
        "Any non-profit organisation may distribute it freely. A company or publisher that "
        "wants to include it (\"Varnock 1.03\") in or with its products or publications must "
        "first ask the makers' permission.\n\n"
        "The makers keep all rights in the program and may withhold or withdraw "
        "authorisation of its use and distribution.\n\n"
        "The Varnock Team\n"
        "varnock@example.org");
}

AboutPage::AboutPage(const PageEnv& env) : env_(env) {
    setObjectName(QStringLiteral("TabSheet6"));
    setFont(WindowFont());
    SetUpLabel(Label14, this, "Label14", tr("License Agreement:"), {2, 0});
    Memo1.setReadOnly(true);
    Memo1.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1.setPlainText(TermsOfUse());
    // The memo is read only, and it also refuses dropped text.
    Memo1.setAcceptDrops(false);
    Memo1.setFont(WindowFont(9));
    Place(Memo1, this, "Memo1", {0, 14, 422, 84});
    // Each link gets blue text through its palette's WindowText role and a hand cursor. This
    // happens before SetUpLabel gives each link its caption and position.
    for (QLabel* link : {&ProUrlLabel2, &ProUrlLabel1}) {
        QPalette palette = link->palette();
        palette.setColor(QPalette::WindowText, Qt::blue);
        link->setPalette(palette);
        link->setCursor(Qt::PointingHandCursor);
    }
    SetUpLabel(ProUrlLabel2, this, "ProUrlLabel2", tr("Send Mail"), {0, 101});
    SetUpSpeedButton(SpeedButton19, this, "SpeedButton19", tr("Exit Varnock"),
                     QStringLiteral(":/icons/exit.svg"), {162, 102, 97, 43});
    SetUpLabel(ProUrlLabel1, this, "ProUrlLabel1", tr("Visit Site"), {379, 101});
}

}  // namespace varnock
