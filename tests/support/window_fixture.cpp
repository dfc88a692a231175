/*
 * Builds the main window over a fresh temporary folder and scripted dialogs, makes it the active
 * window, and drives a job from click to end; OpenWindow must run before the others.
 */
#include "support/window_fixture.h"

namespace varnock::test {

bool WindowFixture::OpenWindow() {
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) return false;
    dialogs_ = std::make_unique<ScriptedDialogs>();
    form_ = std::make_unique<TForm1>(
        *dialogs_, dir_->filePath(QStringLiteral("ftpsettings.ini")).toStdString());
    return true;
}

bool WindowFixture::ShowActive() {
    form_->show();
    QApplication::setActiveWindow(form_.get());
    return QTest::qWaitForWindowActive(form_.get());
}

void WindowFixture::CloseWindow() {
    // The window goes before the dialogs it was built over.
    form_.reset();
    dialogs_.reset();
}

void WindowFixture::StartJob(QToolButton& button) {
    QTest::mouseClick(&button, Qt::LeftButton);
    form_->Jobs().Wait();
}

}  // namespace varnock::test
