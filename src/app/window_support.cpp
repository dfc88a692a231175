#include "app/window_support.h"

#include <QFontDatabase>

#include "files/error_text.h"

namespace varnock {

void ShowDefaultError(const PageEnv& env, const std::string& message) {
    env.dialogs.Message(env.owner, QMessageBox::Critical, AppTitle(),
                        DisplayText(WithFullStop(message)), QMessageBox::Ok);
}

ScanGuard::ScanGuard(QWidget* controls) : controls_(controls), was_enabled_(controls->isEnabled()) {
    controls->setEnabled(false);
}

ScanGuard::~ScanGuard() {
    if (controls_) controls_->setEnabled(was_enabled_);
}

namespace {

// The first of these that is installed. Looked up by exact name: letting the font database
// resolve each missing name as an alias costs a fontconfig substitution and match apiece,
// which start-up pays before the window can be drawn.
QStringList WindowFontFamilies() {
    static const QStringList families = [] {
        const QStringList wanted{QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                                 QStringLiteral("Arial"),         QStringLiteral("Nimbus Sans"),
                                 QStringLiteral("Helvetica"),     QStringLiteral("DejaVu Sans")};
        QStringList installed;
        // A family installed by several foundries is listed once for each, as "Name [foundry]".
        for (const QString& family : QFontDatabase::families()) {
            installed.append(family.section(QLatin1String(" ["), 0, 0));
        }
        for (const QString& family : wanted) {
            if (installed.contains(family, Qt::CaseInsensitive)) return QStringList{family};
        }
        return wanted;
    }();
    return families;
}

}  // namespace

QFont WindowFont(int point_size) {
    QFont font;
    font.setFamilies(WindowFontFamilies());
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(point_size);
    return font;
}

void SetUpSpeedButton(QToolButton& button, QWidget* page, const char* name, const QString& hint,
                      const QIcon& picture, QRect place) {
    button.setParent(page);
    button.setObjectName(QString::fromLatin1(name));
    button.setAutoRaise(true);
    button.setToolButtonStyle(Qt::ToolButtonIconOnly);
    button.setToolTip(hint);
    button.setIcon(picture);
    const int side = std::min(place.width() - 16, place.height() - 9);
    button.setIconSize(QSize(side, side));
    button.setFocusPolicy(Qt::NoFocus);
    button.setGeometry(place);
}

void SetUpLabel(QLabel& label, QWidget* page, const char* name, const QString& text, QPoint at) {
    label.setParent(page);
    label.setObjectName(QString::fromLatin1(name));
    label.setText(text);
    label.adjustSize();
    label.move(at);
}

void Place(QWidget& control, QWidget* page, const char* name, QRect place) {
    control.setParent(page);
    control.setObjectName(QString::fromLatin1(name));
    if (place.width() <= 0 || place.height() <= 0) {
        control.adjustSize();
        control.move(place.topLeft());
    } else {
        control.setGeometry(place);
    }
}

}  // namespace varnock
