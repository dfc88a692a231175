#pragma once
// Runs the pages' jobs off the event loop, one at a time, on one worker thread. While a job
// runs the window's controls are disabled (all but the one the page keeps, such as "Cancel
// Upload"), and the status bar shows what runs, how far it is and a cancel button; Esc
// cancels too. The job's end is handled on the event loop, where its boxes are shown.

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/job_progress.h"

class QStatusBar;

namespace varnock {

// What a running job reports, kept for the status bar, which reads it a few times a second.
class WindowProgress final : public JobProgress {
  public:
    void OnFile(std::size_t index, std::size_t total, const std::string& path) override;
    void OnBytes(std::uint64_t done, std::uint64_t total) override;
    void OnDone(std::size_t done, std::size_t total) override;

    struct State {
        std::size_t index = 0;  // of the file being worked on, from 0
        std::size_t total = 0;
        std::string path;
        std::uint64_t bytes = 0;
        std::uint64_t bytes_total = 0;
        std::size_t done = 0;
    };
    State Read() const;

    // Test seam: runs on the worker thread after each file, before the next one begins.
    std::function<void(std::size_t done)> after_file;

  private:
    mutable std::mutex mutex_;
    State state_;
};

class JobRunner : public QObject {
    Q_OBJECT
  public:
    // controls: everything disabled while a job runs.
    explicit JobRunner(QWidget* controls);
    ~JobRunner() override;

    // Puts the job's label, progress bar and cancel button on the status bar; idle is what
    // the bar shows while no job runs, and gives its place to the job's label meanwhile.
    void AttachTo(QStatusBar& status, QWidget& idle);

    bool Running() const { return running_; }
    // Runs work on the worker thread with the job's progress, then done on the event loop
    // with the number of files the job finished; an exception from work goes to the error
    // handler instead. keep_enabled stays usable meanwhile. Refused (false) while a job runs.
    bool Start(const QString& label, std::function<void(JobProgress&)> work,
               std::function<void(std::size_t files_done)> done, QWidget* keep_enabled = nullptr);
    // Asks the running job to stop between files.
    void Cancel();
    // Handles events until the running job has ended (its done included).
    void Wait();
    // From the worker: runs fn on the event loop and waits for it, for what a job shows or
    // changes in the window on its way (a box, a ticked row).
    void OnEventLoop(const std::function<void()>& fn);

    QToolButton& CancelButton() { return cancel_; }
    // Test seam: given to every job's progress as its after_file.
    void SetAfterFile(std::function<void(std::size_t done)> hook) { after_file_ = std::move(hook); }
    // Shows what a job threw instead of ending normally.
    void SetErrorHandler(std::function<void(std::exception_ptr)> handler) {
        on_error_ = std::move(handler);
    }

  signals:
    void Finished();
    // A cancel was asked for while a job runs: for a job that can stop sooner than between
    // files (an upload in the middle of a file).
    void CancelRequested();

  private:
    void Refresh();
    void Finish(std::exception_ptr error);

    QPointer<QWidget> controls_;
    QPointer<QWidget> idle_;
    QThread thread_;
    QObject worker_;  // lives on thread_: the jobs run in its slots
    QTimer refresh_;
    QLabel label_;
    QProgressBar bar_;
    QToolButton cancel_;
    QString job_label_;
    std::vector<QPointer<QWidget>> disabled_;
    QPointer<QWidget> focused_;  // had the focus when the job began; gets it back after
    std::unique_ptr<WindowProgress> progress_;
    std::function<void(std::size_t)> done_;
    std::function<void(std::exception_ptr)> on_error_;
    std::function<void(std::size_t)> after_file_;
    bool running_ = false;
};

}  // namespace varnock
