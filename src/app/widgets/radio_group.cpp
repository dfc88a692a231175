#include "app/widgets/radio_group.h"

#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <algorithm>

namespace varnock {

namespace {

// Fusion's group-box frame pixel for pixel: its 9-patch picture (6-pixel borders, the rest a
// uniform stretch) reduced to 13 x 13, the middle row and column standing for the stretch.
// Fusion reads that picture from a PNG, and the first PNG read loads every image-format
// plugin installed, which start-up would pay before the Rename page can be drawn.
constexpr int kFrameCells = 13;
constexpr int kFrameBorder = 6;
constexpr QRgb kFusionFrame[kFrameCells][kFrameCells] = {
    {0x00ffffff, 0x00ffffff, 0x00ffffff, 0x00ffffff, 0x00ffffff, 0x00ffffff, 0x00ffffff, 0x00ffffff,
     0x00ffffff, 0x00ffffff, 0x00ffffff, 0x00ffffff, 0x00ffffff},
    {0x00ffffff, 0x0d272727, 0x345d5d5d, 0x346c6c6c, 0x32757575, 0x32757575, 0x32757575, 0x32757575,
     0x32757575, 0x32757575, 0x346c6c6c, 0x37666666, 0x0c151515},
    {0x00ffffff, 0x39626262, 0x1f5a5a5a, 0x0a000000, 0x08000000, 0x07000000, 0x07000000, 0x07000000,
     0x07000000, 0x08000000, 0x0a000000, 0x1e5e5e5e, 0x355b5b5b},
    {0x00ffffff, 0x346c6c6c, 0x09000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000,
     0x03000000, 0x03000000, 0x03000000, 0x09000000, 0x346c6c6c},
    {0x00ffffff, 0x32757575, 0x08000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000,
     0x03000000, 0x03000000, 0x03000000, 0x08000000, 0x32757575},
    {0x00ffffff, 0x32757575, 0x07000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000,
     0x03000000, 0x03000000, 0x03000000, 0x07000000, 0x32757575},
    {0x00ffffff, 0x32757575, 0x07000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000,
     0x03000000, 0x03000000, 0x03000000, 0x07000000, 0x32757575},
    {0x00ffffff, 0x32757575, 0x07000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000,
     0x03000000, 0x03000000, 0x03000000, 0x07000000, 0x32757575},
    {0x00ffffff, 0x32757575, 0x07000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000,
     0x03000000, 0x03000000, 0x03000000, 0x07000000, 0x32757575},
    {0x00ffffff, 0x32757575, 0x08000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000,
     0x03000000, 0x03000000, 0x03000000, 0x08000000, 0x32757575},
    {0x00ffffff, 0x346c6c6c, 0x09000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000, 0x03000000,
     0x03000000, 0x03000000, 0x03000000, 0x09000000, 0x346c6c6c},
    {0x00ffffff, 0x355b5b5b, 0x1e5e5e5e, 0x0a000000, 0x08000000, 0x07000000, 0x07000000, 0x07000000,
     0x07000000, 0x08000000, 0x0a000000, 0x1f5a5a5a, 0x39626262},
    {0x00ffffff, 0x0c151515, 0x37666666, 0x346c6c6c, 0x32757575, 0x32757575, 0x32757575, 0x32757575,
     0x32757575, 0x32757575, 0x346c6c6c, 0x345d5d5d, 0x0d272727},
};

// Where cell i of the frame lands along a side of the given start and length.
std::pair<int, int> FrameSpan(int cell, int start, int length) {
    if (cell < kFrameBorder) return {start + cell, 1};
    if (cell > kFrameBorder) return {start + length - (kFrameCells - cell), 1};
    return {start + kFrameBorder, length - 2 * kFrameBorder};
}

// The frame as one picture of the given size: filling its cells one by one on the window took
// longer than all the rest of the first page's drawing.
QImage FusionFrame(const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int row = 0; row < kFrameCells; ++row) {
        const auto [y, height] = FrameSpan(row, 0, size.height());
        for (int column = 0; column < kFrameCells; ++column) {
            const QRgb colour = qPremultiply(kFusionFrame[row][column]);
            if (qAlpha(colour) == 0) continue;
            const auto [x, width] = FrameSpan(column, 0, size.width());
            for (int line = y; line < y + height; ++line) {
                QRgb* pixels = reinterpret_cast<QRgb*>(image.scanLine(line));
                std::fill(pixels + x, pixels + x + width, colour);
            }
        }
    }
    return image;
}

}  // namespace

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent) {
    for (int i = 0; i < items.size(); ++i) {
        items_.push_back(std::make_unique<QRadioButton>(items[i], this));
        items_.back()->setObjectName(QStringLiteral("Item%1").arg(i));
        group_.addButton(items_.back().get(), i);
    }
    connect(&group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) emit Click();
    });
}

void RadioGroup::SetItemIndex(int index) {
    if (index >= 0 && index < static_cast<int>(items_.size()))
        items_[static_cast<size_t>(index)]->setChecked(true);
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    // Items spread evenly over the space under the caption, as the VCL lays them out.
    const int top = 16;
    const int count = static_cast<int>(items_.size());
    if (count == 0) return;
    const int step = (height() - top - 4) / count;
    for (int i = 0; i < count; ++i) {
        items_[static_cast<size_t>(i)]->setGeometry(8, top + i * step, width() - 12, step);
    }
}

void RadioGroup::paintEvent(QPaintEvent* event) {
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    // Placed as Fusion places it: below the caption.
    QRect frame =
        style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, this);
    int top = 3;
    if (isCheckable() || !title().isEmpty()) {
        top += std::max(style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, &option, this),
                        option.fontMetrics.height());
    }
    frame.setTop(frame.top() + top);
    // Other styles, and frames too small for the borders, are left to the style.
    if (style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0 ||
        frame.width() < kFrameCells || frame.height() < kFrameCells) {
        QGroupBox::paintEvent(event);
        return;
    }
    // In the screen's pixels, each of the frame's pixels a block of them, as the cells' fills
    // covered them on a scaled screen (drawn at the window's size, it would be scaled soft).
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(frame.size()) * ratio).toSize();
    if (frame_picture_.size() != pixels) {
        frame_picture_ = FusionFrame(frame.size());
        if (pixels != frame.size()) {
            frame_picture_ =
                frame_picture_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        }
        frame_picture_.setDevicePixelRatio(ratio);
    }
    QStylePainter painter(this);
    painter.drawImage(frame.topLeft(), frame_picture_);
    option.subControls &= ~QStyle::SC_GroupBoxFrame;
    painter.drawComplexControl(QStyle::CC_GroupBox, option);
}

}  // namespace varnock
