/*
 * IconCache hands out one QIcon per picture file, or per pair of normal and disabled files, keyed
 * in a QHash. Each icon wraps an SvgPictureEngine that parses each SVG with QSvgRenderer only when
 * a size is first asked for, and keeps that renderer per file and each drawn pixmap per width,
 * height and mode. A mode with no file of its own draws the Normal file and, under a QApplication,
 * lets the style restyle that picture. Naming a file for any mode drops every pixmap drawn so far.
 * Since QIcon copies share their engine, every control given the same icon shares these caches.
 */
#include "app/icon_cache.h"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <map>
#include <memory>
#include <tuple>

namespace varnock {

namespace {

// Draws an SVG as Qt's own SVG icons do (kept to its aspect ratio, other modes made by the
// style unless a file of their own is given), but reads each file once, when first drawn,
// and keeps every size it has drawn.
class SvgPictureEngine : public QIconEngine {
  public:
    // exists_ follows only the Normal file, so isNull reports a missing Normal file even when
    // other modes name files that exist.
    explicit SvgPictureEngine(const QString& file) : exists_(QFile::exists(file)) {
        files_[QIcon::Normal] = file;
    }

    // Clears every drawn pixmap: a new Normal file changes every mode that falls back to it, and a
    // new file for one mode changes that mode.
    void SetFile(QIcon::Mode mode, const QString& file) {
        if (mode == QIcon::Normal) exists_ = QFile::exists(file);
        files_[mode] = file;
        pixmaps_.clear();
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        QSize size = rect.size();
        // Asks for device pixels, so a 16x16 rect on a screen with ratio 2 draws a 32x32 pixmap
        // into that rect.
        if (painter->device() != nullptr) size *= painter->device()->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(size, mode, state));
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return pixmap(size, mode, state).size();
    }

    // The state is ignored; the cache key is width, height and mode, such as (32, 32, Disabled).
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        const auto key = std::make_tuple(size.width(), size.height(), static_cast<int>(mode));
        if (const auto found = pixmaps_.find(key); found != pixmaps_.end()) return found->second;
        const bool own_file = files_.contains(mode);
        // Normal is always present in files_ because the constructor sets it, so this at() cannot
        // miss.
        QSvgRenderer* renderer = Renderer(files_.at(own_file ? mode : QIcon::Normal));
        if (renderer == nullptr) return {};
        QSize drawn = renderer->defaultSize();
        // Keeps the aspect ratio: a 100x50 default size asked at 32x32 gives 32x16. An SVG with no
        // default size stays null and yields an empty pixmap.
        if (!drawn.isNull()) drawn.scale(size, Qt::KeepAspectRatio);
        // Empty results return before the emplace below, so they are not cached and are tried
        // again on the next call.
        if (drawn.isEmpty()) return {};
        QImage image(drawn, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            renderer->render(&painter);
        }
        QPixmap result = QPixmap::fromImage(image);
        // generatedIconPixmap needs a QApplication's style; without one, other modes show the
        // plain picture. A null result from the style also keeps the plain picture.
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

    // The copy gets the same files but none of the renderers or pixmaps, so it parses and draws
    // afresh.
    QIconEngine* clone() const override {
        auto copy = std::make_unique<SvgPictureEngine>(files_.at(QIcon::Normal));
        for (const auto& [mode, file] : files_) copy->files_[mode] = file;
        return copy.release();
    }

    bool isNull() override { return !exists_; }

  private:
    // One parse per file, kept for every size; nullptr for a file that is no valid SVG.
    QSvgRenderer* Renderer(const QString& file) {
        // A file that is no valid SVG is stored as nullptr too, so it is parsed only once.
        auto found = renderers_.find(file);
        if (found == renderers_.end()) {
            auto renderer = std::make_unique<QSvgRenderer>(file);
            if (!renderer->isValid()) renderer.reset();
            found = renderers_.emplace(file, std::move(renderer)).first;
        }
        return found->second.get();
    }

    bool exists_;
    std::map<QIcon::Mode, QString> files_;
    std::map<QString, std::unique_ptr<QSvgRenderer>> renderers_;
    std::map<std::tuple<int, int, int>, QPixmap> pixmaps_;
};

}  // namespace

// Keyed by file name alone, so repeated calls return copies sharing one engine.
QIcon IconCache::Get(const QString& file) {
    auto found = icons_.find(file);
    if (found == icons_.end()) {
        found = icons_.insert(file, QIcon(std::make_unique<SvgPictureEngine>(file).release()));
    }
    return *found;
}

QIcon IconCache::WithDisabled(const QString& file, const QString& disabled_file) {
    // The joined key keeps this icon apart from the one Get returns for the same file.
    const QString key = file + QLatin1Char('\n') + disabled_file;
    auto found = icons_.find(key);
    if (found == icons_.end()) {
        auto engine = std::make_unique<SvgPictureEngine>(file);
        // Active named too, so no style tints the picture under the mouse.
        engine->SetFile(QIcon::Active, file);
        // Only Disabled uses the second file; Selected still falls back to Normal and is restyled.
        engine->SetFile(QIcon::Disabled, disabled_file);
        found = icons_.insert(key, QIcon(engine.release()));
    }
    return *found;
}

}  // namespace varnock
