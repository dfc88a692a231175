// A Qt generic plugin the install test loads into the installed window
// (QT_PLUGIN_PATH=<its folder> QT_QPA_GENERIC_PLUGINS=varnockprobe:<icon file>). When the
// first window is shown on the screen it prints "shown: <title>", then whether its icon is the
// drawing of the icon file ("icon: same"; the window sets its icon once it is first drawn, so
// that is waited for, up to five seconds), then ends the event loop: the test learns that the
// installed window came up without a sleep. Before that it prints the page shown ("page:
// <its tab's caption>") and each row of the lists shown ("row: <text>").

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGenericPlugin>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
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
            auto* window = qobject_cast<QWindow*>(watched);
            if (window != nullptr && window->isExposed()) {
                seen_ = true;
                std::printf("shown: %s\n", window->title().toUtf8().constData());
                std::fflush(stdout);
                window_ = window;
                since_.start();
                // A timer: the first exposure may come before the event loop runs.
                connect(&wait_, &QTimer::timeout, this, [this] { ReportIcon(); });
                wait_.start(10);
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void ReportIcon() {
        if (window_ && window_->icon().isNull() && since_.elapsed() < 5000) return;
        wait_.stop();
        std::printf("icon: %s\n", window_ ? CompareIcon(*window_, icon_file_) : "none");
        ReportPage();
        std::fflush(stdout);
        QCoreApplication::quit();
    }

    // The page shown (its tab's caption) and the rows of the list on it.
    static void ReportPage() {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (!widget->isVisible()) continue;
            if (auto* tab = qobject_cast<QToolButton*>(widget);
                tab != nullptr && tab->isCheckable() && tab->isChecked()) {
                std::printf("page: %s\n", tab->text().toUtf8().constData());
            }
            if (auto* list = qobject_cast<QAbstractItemView*>(widget);
                list != nullptr && list->model() != nullptr) {
                for (int row = 0; row < list->model()->rowCount(); ++row) {
                    std::printf(
                        "row: %s\n",
                        list->model()->index(row, 0).data().toString().toUtf8().constData());
                }
            }
        }
    }

    QString icon_file_;
    bool seen_ = false;
    QPointer<QWindow> window_;
    QElapsedTimer since_;
    QTimer wait_;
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
