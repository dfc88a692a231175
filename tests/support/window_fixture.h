#pragma once
// What the window tests share: a private folder, boxes answered by the test, and the main
// window over them.

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "app/tform1.h"
#include "support/scripted_dialogs.h"
#include "support/secret_service.h"  // no test reaches the keyring of whoever runs them

namespace varnock::test {

class WindowFixture {
  protected:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ScriptedDialogs> dialogs_;
    std::unique_ptr<TForm1> form_;

    // A new folder, new boxes and a new window, whose profile store is the folder's
    // ftpsettings.ini (there is none yet). False when the folder cannot be made.
    bool OpenWindow();
    // Shows the window as the active one, which keyboard shortcuts need.
    bool ShowActive();
    void CloseWindow();
    // Presses a start button and handles events until the job it started has ended.
    void StartJob(QToolButton& button);
};

}  // namespace varnock::test
