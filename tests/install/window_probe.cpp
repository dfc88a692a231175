// A Qt generic plugin the install test loads into the installed window
// (QT_PLUGIN_PATH=<its folder> QT_QPA_GENERIC_PLUGINS=varnockprobe). When the first window is
// shown on the screen it prints "shown: <title>" and ends the event loop, so the test learns
// that the window came up without a sleep, and the program under test is the one installed.

#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QWindow>
#include <cstdio>

namespace {

class WindowProbe : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Expose) {
            const auto* window = qobject_cast<const QWindow*>(watched);
            if (window != nullptr && window->isExposed()) {
                seen_ = true;
                std::printf("shown: %s\n", window->title().toUtf8().constData());
                std::fflush(stdout);
                // Queued: the first exposure may come before the event loop runs.
                QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                          Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool seen_ = false;
};

}  // namespace

class WindowProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window_probe.json")

  public:
    QObject* create(const QString& key, const QString& /*specification*/) override {
        if (key.compare(QLatin1String("varnockprobe"), Qt::CaseInsensitive) != 0) return nullptr;
        // Qt keeps what create returns in its list of generic plugins and deletes it with the
        // application; a parent would delete it a second time.
        auto* probe = new WindowProbe;
        QCoreApplication::instance()->installEventFilter(probe);
        return probe;
    }
};

#include "window_probe.moc"
