// The radio group draws its own frame under Fusion; it must look exactly like Fusion's.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QStyle>
#include <QStyleFactory>
#include <algorithm>
#include <memory>

#include "app/gtest_qt_app.h"
#include "app/image_difference.h"
#include "app/support/window_support.h"
#include "app/widgets/radio_group.h"

namespace varnock {
namespace {

QImage Drawn(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(0xffefefef);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image;
}

TEST(RadioGroupFrame, MatchesFusionsOwnFrame) {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_NE(fusion, nullptr);
    for (const QString& caption : {QStringLiteral("Action"), QString()}) {
        for (const QSize size : {QSize(97, 137), QSize(40, 30)}) {
            // No items, so only caption and frame are drawn by either.
            RadioGroup ours(caption, {});
            QGroupBox fusions(caption);
            for (QWidget* box : {static_cast<QWidget*>(&ours), static_cast<QWidget*>(&fusions)}) {
                box->setStyle(fusion.get());
                box->setFont(WindowFont());
                box->resize(size);
            }
            // Rounding of the blend may differ by one step.
            EXPECT_LE(test::WorstChannelDifference(Drawn(ours), Drawn(fusions)), 1)
                << caption.toStdString() << " " << size.width() << "x" << size.height();
        }
    }
}

}  // namespace
}  // namespace varnock
