// The window's pictures: those drawn at build time are exactly what drawing their SVG gives,
// and any other size is still drawn from the SVG.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "app/gtest_qt_app.h"
#include "app/image_difference.h"
#include "app/support/icon_cache.h"

namespace varnock {
namespace {

// The SVG drawn for a box of this side, kept to its aspect ratio, as the window draws it.
QImage Drawn(const QString& file, int side) {
    QSvgRenderer renderer(file);
    if (!renderer.isValid()) return {};
    QImage image(renderer.defaultSize().scaled(side, side, Qt::KeepAspectRatio),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

QImage Shown(const QIcon& icon, int side, QIcon::Mode mode = QIcon::Normal) {
    return icon.pixmap(QSize(side, side), 1.0, mode)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Every picture drawn ahead ("icons/exit.svg.32x32" for ":/icons/exit.svg" at 32) against its
// SVG as it is now.
TEST(IconCache, PicturesDrawnAheadAreTheirSvgDrawn) {
    IconCache icons;
    int checked = 0;
    QDirIterator it(QStringLiteral(":/pictures"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = it.next().mid(QStringLiteral(":/pictures/").size());
        SCOPED_TRACE(name.toStdString());
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString file = QStringLiteral(":/") + name.left(dot);
        const int side = name.mid(dot + 1).section(QLatin1Char('x'), 0, 0).toInt();
        const QImage drawn = Drawn(file, side);
        ASSERT_FALSE(drawn.isNull());
        EXPECT_EQ(Shown(icons.Get(file), side), drawn);
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no pictures drawn ahead";
}

// Sizes not drawn ahead, a picture with its own disabled file, and a file that is missing.
TEST(IconCache, OtherSizesComeFromTheSvg) {
    IconCache icons;
    const QString exit = QStringLiteral(":/icons/exit.svg");
    for (int side : {20, 33, 100}) {
        SCOPED_TRACE(side);
        const QImage shown = Shown(icons.Get(exit), side);
        const QImage drawn = Drawn(exit, side);
        ASSERT_EQ(shown.size(), drawn.size());
        // Qt's image plugin draws it; at most a rounding apart from drawing it directly.
        EXPECT_LE(test::WorstChannelDifference(shown, drawn), 1);
    }
    const QIcon cancel = icons.WithDisabled(QStringLiteral(":/icons/cancel.svg"),
                                            QStringLiteral(":/icons/cancel_disabled.svg"));
    EXPECT_EQ(Shown(cancel, 32, QIcon::Disabled),
              Drawn(QStringLiteral(":/icons/cancel_disabled.svg"), 32));
    EXPECT_LE(
        test::WorstChannelDifference(Shown(cancel, 40, QIcon::Disabled),
                                     Drawn(QStringLiteral(":/icons/cancel_disabled.svg"), 40)),
        1);
    EXPECT_TRUE(icons.Get(QStringLiteral(":/icons/none.svg")).isNull());
}

}  // namespace
}  // namespace varnock
