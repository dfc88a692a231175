#include "app/support/icon_cache.h"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QResource>
#include <QStyle>
#include <QStyleOption>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

namespace varnock {

namespace {

// The picture of a resource SVG drawn at build time for a square box of this size, or a null
// image (see prerender_pictures.cpp for the format).
QImage DrawnAhead(const QString& file, const QSize& box) {
    if (box.width() != box.height() || !file.startsWith(QLatin1String(":/"))) return {};
    const QResource resource(
        QStringLiteral(":/pictures/%1.%2x%2").arg(file.mid(2)).arg(box.width()));
    if (!resource.isValid()) return {};
    const QByteArray bytes = resource.uncompressedData();
    std::uint32_t size[2];
    if (bytes.size() < static_cast<qsizetype>(sizeof size)) return {};
    std::memcpy(size, bytes.constData(), sizeof size);
    QImage image(static_cast<int>(size[0]), static_cast<int>(size[1]),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull() || bytes.size() != static_cast<qsizetype>(sizeof size) + image.sizeInBytes())
        return {};
    std::memcpy(image.bits(), bytes.constData() + sizeof size,
                static_cast<std::size_t>(image.sizeInBytes()));
    return image;
}

// Any other size, drawn from the SVG through Qt's image plugin, which loads the SVG library
// only when a picture first needs it.
QImage DrawnNow(const QString& file, const QSize& box) {
    QImageReader reader(file, "svg");
    QSize drawn = reader.size();
    if (!drawn.isNull()) drawn.scale(box, Qt::KeepAspectRatio);
    if (drawn.isEmpty()) return {};
    reader.setScaledSize(drawn);
    return reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Draws an SVG as Qt's own SVG icons do (kept to its aspect ratio, other modes made by the
// style unless a file of their own is given), from the pixels drawn at build time where it
// can, and keeps every size it has drawn.
class SvgPictureEngine : public QIconEngine {
  public:
    explicit SvgPictureEngine(const QString& file) : exists_(QFile::exists(file)) {
        files_[QIcon::Normal] = file;
    }

    void SetFile(QIcon::Mode mode, const QString& file) {
        if (mode == QIcon::Normal) exists_ = QFile::exists(file);
        files_[mode] = file;
        pixmaps_.clear();
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        QSize size = rect.size();
        if (painter->device() != nullptr) size *= painter->device()->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(size, mode, state));
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return pixmap(size, mode, state).size();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        const auto key = std::make_tuple(size.width(), size.height(), static_cast<int>(mode));
        if (const auto found = pixmaps_.find(key); found != pixmaps_.end()) return found->second;
        const bool own_file = files_.contains(mode);
        const QString& file = files_.at(own_file ? mode : QIcon::Normal);
        QImage image = DrawnAhead(file, size);
        if (image.isNull()) image = DrawnNow(file, size);
        if (image.isNull()) return {};
        QPixmap result = QPixmap::fromImage(image);
        if (!own_file && mode != QIcon::Normal &&
            qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
            QStyleOption option;
            option.palette = QApplication::palette();
            const QPixmap generated =
                QApplication::style()->generatedIconPixmap(mode, result, &option);
            if (!generated.isNull()) result = generated;
        }
        pixmaps_.emplace(key, result);
        return result;
    }

    void addFile(const QString& file, const QSize&, QIcon::Mode mode, QIcon::State) override {
        SetFile(mode, file);
    }

    QIconEngine* clone() const override {
        auto copy = std::make_unique<SvgPictureEngine>(files_.at(QIcon::Normal));
        for (const auto& [mode, file] : files_) copy->files_[mode] = file;
        return copy.release();
    }

    bool isNull() override { return !exists_; }

  private:
    bool exists_;
    std::map<QIcon::Mode, QString> files_;
    std::map<std::tuple<int, int, int>, QPixmap> pixmaps_;
};

}  // namespace

QIcon IconCache::Get(const QString& file) {
    auto found = icons_.find(file);
    if (found == icons_.end()) {
        found = icons_.insert(file, QIcon(std::make_unique<SvgPictureEngine>(file).release()));
    }
    return *found;
}

QIcon IconCache::WithDisabled(const QString& file, const QString& disabled_file) {
    const QString key = file + QLatin1Char('\n') + disabled_file;
    auto found = icons_.find(key);
    if (found == icons_.end()) {
        auto engine = std::make_unique<SvgPictureEngine>(file);
        // Active named too, so no style tints the picture under the mouse.
        engine->SetFile(QIcon::Active, file);
        engine->SetFile(QIcon::Disabled, disabled_file);
        found = icons_.insert(key, QIcon(engine.release()));
    }
    return *found;
}

}  // namespace varnock
