#include "app/widgets/url_label.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace varnock {

const QColor TProUrlLabel::kNormal{0x00, 0x00, 0xFF};
const QColor TProUrlLabel::kActive{0xFF, 0x00, 0x00};
const QColor TProUrlLabel::kVisited{0x00, 0x00, 0x80};

TProUrlLabel::TProUrlLabel(const QString& caption, QWidget* parent)
    : QLabel(caption, parent),
      opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::StrongFocus);
    UpdateLook();
}

void TProUrlLabel::SetOpener(Opener opener) {
    opener_ = std::move(opener);
}

QColor TProUrlLabel::TextColor() const {
    if (hovered_ || pressed_) return kActive;
    return visited_ ? kVisited : kNormal;
}

void TProUrlLabel::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    UpdateLook();
    QLabel::enterEvent(event);
}

void TProUrlLabel::leaveEvent(QEvent* event) {
    hovered_ = false;
    UpdateLook();
    QLabel::leaveEvent(event);
}

void TProUrlLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        UpdateLook();
    }
    QLabel::mousePressEvent(event);
}

void TProUrlLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    pressed_ = false;
    // While the button is held the label has the mouse grabbed, so leave events come late;
    // the release position alone tells whether the click was completed over the label.
    const bool over = rect().contains(event->position().toPoint());
    hovered_ = over;
    if (over) visited_ = true;
    UpdateLook();
    if (over && !url_.isEmpty() && opener_) opener_(url_);
    QLabel::mouseReleaseEvent(event);
}

void TProUrlLabel::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space) {
        QLabel::keyPressEvent(event);
        return;
    }
    visited_ = true;
    UpdateLook();
    if (!url_.isEmpty() && opener_) opener_(url_);
}

void TProUrlLabel::UpdateLook() {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, TextColor());
    setPalette(pal);
    // Only the underline is set here; family and size still come from the page.
    QFont underline;
    underline.setUnderline(hovered_);
    setFont(underline);
}

}  // namespace varnock
