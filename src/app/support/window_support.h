#pragma once
// What every page of the main window shares: the boxes, the default error handler, the
// scan guard and the small helpers that place controls.

#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <exception>
#include <initializer_list>
#include <string>

#include "app/support/dialogs.h"
#include "app/support/icon_cache.h"
#include "app/support/job_runner.h"
#include "base/job_report.h"
#include "files/scan.h"
#include "varnock/version.h"

namespace varnock {

// The application title: the window caption and the caption of the default error box.
inline QString AppTitle() {
    return QString::fromUtf8(kAppTitle.data(), static_cast<qsizetype>(kAppTitle.size()));
}

struct PageEnv {
    Dialogs& dialogs;
    QWidget* owner;     // the main window, owner of every box
    QWidget* controls;  // everything that is disabled while a scan runs
    IconCache& icons;   // the window's pictures, owned by the window
    JobRunner* jobs;    // runs the pages' jobs off the event loop; none in a dialog
};

// The one place a job's report becomes a box, with one "OK". A kError report is the
// application's default error box: caption AppTitle(), error icon, the text with a full stop
// appended when its last character sorts after ".".
void ShowReport(const PageEnv& env, const JobReport& report);
// The outcome's report, if it has one.
void ShowReport(const PageEnv& env, const JobOutcome& outcome);

// The default error box for a message.
void ShowDefaultError(const PageEnv& env, const std::string& message);

// Runs a handler so that no exception reaches the event loop.
template <typename F>
void Guarded(const PageEnv& env, F&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowDefaultError(env, e.what());
    } catch (...) {
        ShowDefaultError(env, "Unknown error");
    }
}

// While alive, the window's controls are disabled; Tick lets the window handle its events
// once per folder the scan visits.
class ScanGuard {
  public:
    explicit ScanGuard(QWidget* controls);
    ~ScanGuard();
    ScanGuard(const ScanGuard&) = delete;
    ScanGuard& operator=(const ScanGuard&) = delete;

    static ScanTick Tick() {
        return [] { QCoreApplication::processEvents(); };
    }

  private:
    QPointer<QWidget> controls_;
    bool was_enabled_;
};

// "MS Sans Serif" where it exists, else a sans-serif face of similar width.
QFont WindowFont(int point_size = 8);

// A flat picture button with its hint as tooltip and no caption.
void SetUpSpeedButton(QToolButton& button, QWidget* page, const char* name, const QString& hint,
                      const QIcon& picture, QRect place);

// A flat button with its caption beside a 24-pixel picture.
void SetUpCaptionButton(QToolButton& button, QWidget* page, const char* name,
                        const QString& caption, const QIcon& picture, QRect place);

// A label at its place, sized to its text.
void SetUpLabel(QLabel& label, QWidget* page, const char* name, const QString& text, QPoint at);

// Names a field for accessibility by its label's text, without colon and mnemonic; called
// again whenever the label's text changes.
void NameAfterLabel(QWidget& field, const QLabel& label);

// A password field: every character shown as "*", whatever the style would draw.
void MaskPassword(QLineEdit& edit);

// Places any control; a size of 0 keeps the control's own.
void Place(QWidget& control, QWidget* page, const char* name, QRect place);

// Once a page's controls are placed: Tab walks them in the order given (the page's reading
// order), and every field of them without a name gets one from its hint, or from the label
// to its left or above it.
void SetUpKeyboard(QWidget& page, std::initializer_list<QWidget*> order);

}  // namespace varnock
