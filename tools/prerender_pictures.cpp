// Draws the window's SVG pictures at build time, at the sizes the window asks for, so that it
// starts from ready pixels instead of loading Qt's SVG library and parsing each file.
//
//   varnock_prerender_pictures SVG OUT_PREFIX SIDE...
//
// For each SIDE it writes OUT_PREFIX.<SIDE>x<SIDE>: the drawn width and height (two 32-bit
// words in this machine's order), then the premultiplied ARGB pixels, drawn for a square box
// of that side as the window draws its SVG pictures: kept to the picture's aspect ratio.

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SVG OUT_PREFIX SIDE...\n", argv[0]);
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "%s: no valid SVG\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const int side = std::atoi(argv[i]);
        QSize drawn = renderer.defaultSize();
        drawn.scale(side, side, Qt::KeepAspectRatio);
        if (side <= 0 || drawn.isEmpty()) {
            std::fprintf(stderr, "%s: cannot draw at %s\n", argv[1], argv[i]);
            return 1;
        }
        QImage image(drawn, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            renderer.render(&painter);
        }
        const QString name = QString::fromLocal8Bit(argv[2]) + QStringLiteral(".%1x%1").arg(side);
        QFile out(name);
        const std::uint32_t size[2] = {static_cast<std::uint32_t>(drawn.width()),
                                       static_cast<std::uint32_t>(drawn.height())};
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(reinterpret_cast<const char*>(size), sizeof size) != sizeof size ||
            out.write(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()) !=
                image.sizeInBytes() ||
            !out.flush()) {
            std::fprintf(stderr, "%s: cannot write\n", qPrintable(name));
            return 1;
        }
    }
    return 0;
}
