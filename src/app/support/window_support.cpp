#include "app/support/window_support.h"

#include <fontconfig/fontconfig.h>

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/error_text.h"

namespace varnock {

void ShowReport(const PageEnv& env, const JobReport& report) {
    switch (report.kind) {
        case ReportKind::kError:
            env.dialogs.Message(env.owner, QMessageBox::Critical, AppTitle(),
                                DisplayText(WithFullStop(report.text)), QMessageBox::Ok);
            return;
        case ReportKind::kWarning:
        case ReportKind::kInformation:
            env.dialogs.Message(env.owner,
                                report.kind == ReportKind::kWarning ? QMessageBox::Warning
                                                                    : QMessageBox::Information,
                                DisplayText(report.caption), DisplayText(report.text),
                                QMessageBox::Ok);
            return;
    }
}

void ShowReport(const PageEnv& env, const JobOutcome& outcome) {
    if (outcome.report) ShowReport(env, *outcome.report);
}

void ShowDefaultError(const PageEnv& env, const std::string& message) {
    ShowReport(env, JobReport::Error(message));
}

ScanGuard::ScanGuard(QWidget* controls) : controls_(controls), was_enabled_(controls->isEnabled()) {
    controls->setEnabled(false);
}

ScanGuard::~ScanGuard() {
    if (controls_) controls_->setEnabled(was_enabled_);
}

namespace {

// A family that fontconfig has both as Type 1 and as OpenType or TrueType is listed by Qt
// once per foundry, and Qt would pick by foundry name, which can be the Type 1 face: slower
// to open and to draw, and hinted worse. Returns Qt's name of the other face, or the family.
QString OutlineFace(const QString& family, const QStringList& installed) {
    const QByteArray name = family.toUtf8();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    FcObjectSet* wanted = FcObjectSetBuild(FC_FOUNDRY, FC_FONTFORMAT, nullptr);
    FcFontSet* faces = FcFontList(nullptr, pattern, wanted);
    QString face = family;
    bool has_type1 = false;
    QString outline_foundry;
    for (int i = 0; faces != nullptr && i < faces->nfont; ++i) {
        FcChar8* format = nullptr;
        FcChar8* foundry = nullptr;
        if (FcPatternGetString(faces->fonts[i], FC_FONTFORMAT, 0, &format) != FcResultMatch ||
            FcPatternGetString(faces->fonts[i], FC_FOUNDRY, 0, &foundry) != FcResultMatch) {
            continue;
        }
        const QByteArray kind(reinterpret_cast<const char*>(format));
        if (kind == "Type 1") {
            has_type1 = true;
        } else if ((kind == "CFF" || kind == "TrueType") && outline_foundry.isEmpty()) {
            outline_foundry = QString::fromUtf8(reinterpret_cast<const char*>(foundry));
        }
    }
    const QString named = family + QLatin1String(" [") + outline_foundry + QLatin1Char(']');
    if (has_type1 && !outline_foundry.isEmpty() && installed.contains(named, Qt::CaseInsensitive)) {
        face = named;
    }
    if (faces != nullptr) FcFontSetDestroy(faces);
    FcObjectSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return face;
}

// The first of these that is installed. Looked up by exact name: letting the font database
// resolve each missing name as an alias costs a fontconfig substitution and match apiece,
// which start-up pays before the window can be drawn.
QStringList WindowFontFamilies() {
    static const QStringList families = [] {
        // The layout is drawn for Arial's metrics, which Liberation Sans and Nimbus Sans share.
        const QStringList wanted{QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                                 QStringLiteral("Nimbus Sans"),   QStringLiteral("Arial"),
                                 QStringLiteral("Helvetica"),     QStringLiteral("DejaVu Sans")};
        const QStringList installed = QFontDatabase::families();
        QStringList names;
        // A family installed by several foundries is listed once for each, as "Name [foundry]".
        for (const QString& family : installed) {
            names.append(family.section(QLatin1String(" ["), 0, 0));
        }
        for (const QString& family : wanted) {
            if (names.contains(family, Qt::CaseInsensitive)) {
                return QStringList{OutlineFace(family, installed)};
            }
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
    // How much wider the family found sets the layout's tightest captions than Arial's metrics
    // do; a wider family is made smaller by as much, in quarter points, so that they fit.
    static const double wider = [] {
        // Arial's metrics themselves: nothing to measure (shaping at 1000 pixels costs
        // start-up a few milliseconds).
        const QString family = WindowFontFamilies().constFirst().section(QLatin1String(" ["), 0, 0);
        if (family == QLatin1String("Liberation Sans") || family == QLatin1String("Arial")) {
            return 1.0;
        }
        QFont probe;
        probe.setFamilies(WindowFontFamilies());
        probe.setStyleHint(QFont::SansSerif);
        probe.setPixelSize(1000);
        const double width = QFontMetricsF(probe).horizontalAdvance(QStringLiteral(
            "Include Subdirectories 13/12/2026 00:00:00 Algorithm: FTP Path Visit Site"));
        constexpr double kArialWidth = 32704.5;  // the same text at 1000 pixels in Arial
        return width / kArialWidth;
    }();
    if (wider > 1.02) {
        font.setPointSizeF(std::floor(point_size / wider * 4) / 4);
    } else {
        font.setPointSize(point_size);
    }
    return font;
}

namespace {

// Enter and Return press a focused tool button, as Space does.
class PressOnEnter : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        auto* button = static_cast<QToolButton*>(watched);
        if (!button->isEnabled()) return false;
        button->animateClick();
        return true;
    }
};

// What every flat button of the window and the profile dialog shares: reachable with Tab,
// pressed with Space or Enter.
void SetUpFlatButton(QToolButton& button, QWidget* page, const char* name, const QIcon& picture,
                     QRect place) {
    static PressOnEnter press_on_enter;
    button.setParent(page);
    button.setObjectName(QString::fromLatin1(name));
    button.setAutoRaise(true);
    button.setIcon(picture);
    button.setFocusPolicy(Qt::StrongFocus);
    button.installEventFilter(&press_on_enter);
    button.setGeometry(place);
}

// A label's text as a name: without its colon and mnemonic.
QString NameOf(const QLabel& label) {
    QString text = label.text();
    text.remove(QLatin1Char('&'));
    while (text.endsWith(QLatin1Char(':')) || text.endsWith(QLatin1Char(' '))) text.chop(1);
    return text;
}

}  // namespace

void SetUpSpeedButton(QToolButton& button, QWidget* page, const char* name, const QString& hint,
                      const QIcon& picture, QRect place) {
    SetUpFlatButton(button, page, name, picture, place);
    button.setToolButtonStyle(Qt::ToolButtonIconOnly);
    button.setToolTip(hint);
    button.setAccessibleName(hint);
    const int side = std::min(place.width() - 16, place.height() - 9);
    button.setIconSize(QSize(side, side));
}

void SetUpCaptionButton(QToolButton& button, QWidget* page, const char* name,
                        const QString& caption, const QIcon& picture, QRect place) {
    SetUpFlatButton(button, page, name, picture, place);
    button.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button.setText(caption);
    button.setAccessibleName(caption);
    button.setIconSize(QSize(24, 24));
}

void SetUpLabel(QLabel& label, QWidget* page, const char* name, const QString& text, QPoint at) {
    label.setParent(page);
    label.setObjectName(QString::fromLatin1(name));
    label.setText(text);
    label.adjustSize();
    label.move(at);
}

void NameAfterLabel(QWidget& field, const QLabel& label) {
    field.setAccessibleName(NameOf(label));
}

void MaskPassword(QLineEdit& edit) {
    edit.setEchoMode(QLineEdit::Password);
    edit.setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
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

void SetUpKeyboard(QWidget& page, std::initializer_list<QWidget*> order) {
    const std::vector<QWidget*> controls(order);
    for (std::size_t i = 1; i < controls.size(); ++i)
        QWidget::setTabOrder(controls[i - 1], controls[i]);
    const auto at = [&page](const QWidget* w) { return w->mapTo(&page, QPoint(0, 0)); };

    // A field without a name of its own takes its hint, or the label to its left or above.
    const QList<QLabel*> labels = page.findChildren<QLabel*>();
    for (QWidget* w : controls) {
        if (!w->accessibleName().isEmpty() || qobject_cast<QAbstractButton*>(w) != nullptr)
            continue;
        if (!w->toolTip().isEmpty()) {
            w->setAccessibleName(w->toolTip());
            continue;
        }
        const QRect field(at(w), w->size());
        const QLabel* best = nullptr;
        int best_distance = 0;
        for (const QLabel* label : labels) {
            if (NameOf(*label).isEmpty() || !label->pixmap().isNull()) continue;
            const QRect text(at(label), label->size());
            const bool left = text.right() <= field.left() && text.bottom() >= field.top() &&
                              text.top() <= field.bottom();
            const bool above = text.bottom() <= field.top() && text.left() < field.right() &&
                               text.right() > field.left();
            if (!left && !above) continue;
            const int distance = left ? field.left() - text.right() : field.top() - text.bottom();
            if (best == nullptr || distance < best_distance) {
                best = label;
                best_distance = distance;
            }
        }
        if (best != nullptr) w->setAccessibleName(NameOf(*best));
    }
}

}  // namespace varnock
