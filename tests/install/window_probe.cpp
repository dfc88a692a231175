// A Qt generic plugin the install test loads into the installed window
// (QT_PLUGIN_PATH=<its folder> QT_QPA_GENERIC_PLUGINS=varnockprobe:<icon file>). When the
// first window is shown on the screen it prints "shown: <title>" and whether its icon is the
// drawing of the icon file ("icon: same"), then ends the event loop: the test learns that the
// installed window came up without a sleep.

#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QWindow>
#include <cstdio>
#include <utility>

namespace {

constexpr int kIconSide = 64;

// The file drawn as the window draws its SVG pictures: kept to its aspect ratio.
QImage Drawn(const QString& file) {
    QSvgRenderer renderer(file);
    if (!renderer.isValid()) return {};
    QImage image(renderer.defaultSize().scaled(kIconSide, kIconSide, Qt::KeepAspectRatio),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        renderer.render(&painter);
    }
    return image;
}

const char* CompareIcon(const QWindow& window, const QString& file) {
    if (window.icon().isNull()) return "none";
    const QImage shown = window.icon()
                             .pixmap(QSize(kIconSide, kIconSide))
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return shown == Drawn(file) ? "same" : "differs";
}

class WindowProbe : public QObject {
  public:
    explicit WindowProbe(QString icon_file) : icon_file_(std::move(icon_file)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Expose) {
            const auto* window = qobject_cast<const QWindow*>(watched);
            if (window != nullptr && window->isExposed()) {
                seen_ = true;
                std::printf("shown: %s\nicon: %s\n", window->title().toUtf8().constData(),
                            CompareIcon(*window, icon_file_));
                std::fflush(stdout);
                // Queued: the first exposure may come before the event loop runs.
                QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                          Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QString icon_file_;
    bool seen_ = false;
};

}  // namespace

class WindowProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window_probe.json")

  public:
    QObject* create(const QString& key, const QString& icon_file) override {
        if (key.compare(QLatin1String("varnockprobe"), Qt::CaseInsensitive) != 0) return nullptr;
        // Qt keeps what create returns in its list of generic plugins and deletes it with the
        // application; a parent would delete it a second time.
        auto* probe = new WindowProbe(icon_file);
        QCoreApplication::instance()->installEventFilter(probe);
        return probe;
    }
};

#include "window_probe.moc"
