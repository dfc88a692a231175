/*
 * Runs one background job at a time for the window. The work runs on a worker object living on a
 * separate thread and reports through a WindowProgress, whose mutex-guarded state a 100 ms timer
 * reads to fill a status-bar label and bar. While a job runs, the controls are disabled except the
 * path to one widget. Finish, queued back when the work returns or throws, restores the controls
 * and then calls the done callback or the error handler.
 */
#include "app/support/job_runner.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QStatusBar>

#include "base/path_parts.h"

namespace varnock {

// A new file starts with its byte counts at zero, so the bar does not carry over the previous
// file's bytes.
void WindowProgress::OnFile(std::size_t index, std::size_t total, const std::string& path) {
    const std::lock_guard lock(mutex_);
    state_.index = index;
    state_.total = total;
    state_.path = path;
    state_.bytes = 0;
    state_.bytes_total = 0;
}

void WindowProgress::OnBytes(std::uint64_t done, std::uint64_t total) {
    const std::lock_guard lock(mutex_);
    state_.bytes = done;
    state_.bytes_total = total;
}

void WindowProgress::OnDone(std::size_t done, std::size_t total) {
    {
        const std::lock_guard lock(mutex_);
        state_.done = done;
        state_.total = total;
    }
    // after_file is called after the lock is released, so it may call Read without deadlocking on
    // the non-recursive mutex.
    if (after_file) after_file(done);
}

WindowProgress::State WindowProgress::Read() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

JobRunner::JobRunner(QWidget* controls) : controls_(controls) {
    // After this, calls queued on worker_ run on thread_.
    worker_.moveToThread(&thread_);
    // Started with the first job: most starts of the window run none before it is drawn.
    thread_.setObjectName(QStringLiteral("jobs"));
    refresh_.setInterval(100);
    connect(&refresh_, &QTimer::timeout, this, [this] { Refresh(); });
    label_.setObjectName(QStringLiteral("JobLabel"));
    bar_.setObjectName(QStringLiteral("JobProgress"));
    // The range is per mille, as Refresh computes it.
    bar_.setRange(0, 1000);
    bar_.setTextVisible(false);
    bar_.setFixedWidth(90);
    cancel_.setObjectName(QStringLiteral("JobCancel"));
    cancel_.setText(tr("Cancel"));
    cancel_.setToolTip(tr("Stop after the current file (Esc)"));
    cancel_.setAccessibleName(tr("Cancel"));
    cancel_.setAutoRaise(true);
    connect(&cancel_, &QToolButton::clicked, this, [this] { Cancel(); });
    for (QWidget* w : {static_cast<QWidget*>(&label_), static_cast<QWidget*>(&bar_),
                       static_cast<QWidget*>(&cancel_)}) {
        w->hide();
    }
}

JobRunner::~JobRunner() {
    Cancel();
    // Whoever owns the pages waits for the job first; here nothing of theirs may run.
    done_ = nullptr;
    // Wait runs the event loop until the queued Finish has run; only then may the thread be
    // stopped.
    Wait();
    thread_.quit();
    thread_.wait();
}

void JobRunner::AttachTo(QStatusBar& status, QWidget& idle) {
    idle_ = &idle;
    status.addWidget(&idle);
    status.addWidget(&label_, 1);
    status.addPermanentWidget(&bar_);
    status.addPermanentWidget(&cancel_);
}

bool JobRunner::Start(const QString& label, std::function<void(JobProgress&)> work,
                      std::function<void(std::size_t)> done, QWidget* keep_enabled) {
    // A second job is refused while one runs, and nothing is changed.
    if (running_) return false;
    running_ = true;
    job_label_ = label;
    progress_ = std::make_unique<WindowProgress>();
    progress_->after_file = after_file_;
    done_ = std::move(done);

    // Everything off but the way to keep_enabled: its siblings, and theirs up to controls.
    focused_ = QApplication::focusWidget();
    disabled_.clear();
    auto disable = [this](QWidget* w) {
        if (w->isWindow()) return;
        // Only widgets disabled here are recorded, so Finish never enables one that was already
        // off.
        if (!w->testAttribute(Qt::WA_Disabled)) {
            w->setEnabled(false);
            disabled_.emplace_back(w);
        }
    };
    if (controls_) {
        if (keep_enabled == nullptr || !controls_->isAncestorOf(keep_enabled)) {
            disable(controls_);
        } else {
            // For controls > page > panel > keep_enabled, this disables keep_enabled's siblings in
            // panel, panel's siblings in page and page's siblings in controls, leaving that chain
            // enabled.
            for (QWidget* w = keep_enabled; w != controls_; w = w->parentWidget()) {
                for (QObject* sibling : w->parentWidget()->children()) {
                    auto* other = qobject_cast<QWidget*>(sibling);
                    if (other != nullptr && other != w) disable(other);
                }
            }
        }
    }
    if (idle_) idle_->hide();
    label_.show();
    bar_.show();
    cancel_.show();
    bar_.setValue(0);
    // Fills the label now instead of after the first 100 ms tick.
    Refresh();
    refresh_.start();

    if (!thread_.isRunning()) thread_.start();
    WindowProgress* progress = progress_.get();
    QMetaObject::invokeMethod(
        &worker_,
        [this, progress, work = std::move(work)] {
            std::exception_ptr error;
            // An exception must not leave the worker thread, so it is carried to Finish instead.
            try {
                work(*progress);
            } catch (...) {
                error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                this, [this, error] { Finish(error); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return true;
}

void JobRunner::Cancel() {
    if (!progress_) return;
    progress_->Cancel();
    emit CancelRequested();
}

// A nested loop that ignores user input, so the queued Finish can run while no click starts
// anything. It ends on Finished, which a job started from done puts off.
void JobRunner::Wait() {
    if (!running_) return;
    QEventLoop loop;
    connect(this, &JobRunner::Finished, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void JobRunner::OnEventLoop(const std::function<void()>& fn) {
    // On the runner's own thread, a blocking queued call would wait on itself, so fn runs
    // directly.
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

void JobRunner::Refresh() {
    if (!progress_) return;
    const WindowProgress::State s = progress_->Read();
    QString text = job_label_;
    if (s.total > 0) {
        // index is zero-based, so the third of ten files reads "3 of 10".
        text += QLatin1Char(' ') + tr("%1 of %2").arg(s.index + 1).arg(s.total);
        if (!s.path.empty()) {
            const std::string name = s.path.substr(NameStart(s.path));
            text += QStringLiteral(": ") + QFile::decodeName(QByteArray::fromStdString(name));
        }
    }
    label_.setText(label_.fontMetrics().elidedText(text, Qt::ElideMiddle, label_.width()));
    label_.setToolTip(text);
    // By bytes where the job knows them, else by files.
    double part = 0;
    if (s.total > 0) {
        const double file_part =
            s.bytes_total > 0 ? static_cast<double>(s.bytes) / static_cast<double>(s.bytes_total)
                              : 0.0;
        // With 4 files, 1 done, index 1 and 50 of 100 bytes: (1 + 0.5) / 4 = 0.375, shown as 375.
        // Once done passes index, the current file is already counted whole and its bytes are left
        // out.
        part = (static_cast<double>(s.done) + (s.done > s.index ? 0.0 : file_part)) /
               static_cast<double>(s.total);
    }
    bar_.setValue(static_cast<int>(part * 1000));
}

void JobRunner::Finish(std::exception_ptr error) {
    refresh_.stop();
    label_.clear();
    label_.hide();
    bar_.hide();
    cancel_.hide();
    if (idle_) idle_->show();
    // QPointer skips widgets deleted while the job ran.
    for (const QPointer<QWidget>& w : disabled_) {
        if (w) w->setEnabled(true);
    }
    disabled_.clear();
    // Focus goes back only when that widget is enabled again.
    if (focused_ && focused_->isEnabled()) focused_->setFocus(Qt::OtherFocusReason);
    running_ = false;
    // done may start the next job (a preview's "Rename"): what belongs to this one is taken
    // out first, and the runner reports itself idle only when no job follows.
    const std::unique_ptr<WindowProgress> progress = std::move(progress_);
    std::function<void(std::size_t)> done = std::move(done_);
    done_ = nullptr;
    // A job that threw reaches on_error_ and never calls done.
    if (error) {
        if (on_error_) on_error_(error);
    } else if (done) {
        done(progress->Read().done);
    }
    if (!running_) emit Finished();
}

}  // namespace varnock
