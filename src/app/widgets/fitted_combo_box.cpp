/*
 * Draws a combo box whose closed label is shortened with "..." to fit and whose drop-down list
 * widens to its widest item. On each change of the current index the tooltip is set to the full
 * text only when the label was shortened. paintEvent draws the frame through the style, then draws
 * the shortened label over it.
 */
#include "app/widgets/fitted_combo_box.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace varnock {

FittedComboBox::FittedComboBox(QWidget* parent) : QComboBox(parent) {
    // When the text fits, the tooltip is set empty, so hovering shows nothing extra.
    connect(this, &QComboBox::currentIndexChanged, this,
            [this] { setToolTip(ShownText() == currentText() ? QString() : currentText()); });
}

int FittedComboBox::TextRoom() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The style draws the label one pixel in from each side of the edit field.
    return style()
               ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this)
               .width() -
           2;
}

QString FittedComboBox::ShownText() const {
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, TextRoom());
}

void FittedComboBox::showPopup() {
    // The list is at least as wide as the box. It grows when the widest item plus the view's frame
    // on both sides needs more room.
    const int frame = 2 * view()->frameWidth();
    view()->setMinimumWidth(std::max(width(), view()->sizeHintForColumn(0) + frame));
    QComboBox::showPopup();
}

void FittedComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // The frame is drawn with the full option first; only the label gets the shortened text.
    option.currentText = ShownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace varnock
