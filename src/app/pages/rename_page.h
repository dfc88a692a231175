#pragma once
// The Rename page (TabSheet1): renames a folder's files by mask.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "app/support/window_support.h"
#include "app/widgets/folder_lookup.h"
#include "app/widgets/radio_group.h"
#include "files/rename.h"

namespace varnock {

class RenamePage : public QWidget {
    Q_OBJECT
  public:
    explicit RenamePage(const PageEnv& env);

    // Sets the four field labels for the chosen method.
    void RadioGroup1Click();
    // "Start Renaming Files"; with Shift held, a preview of the run first.
    void SpeedButton2Click();
    // Ctrl+Z: asks, then renames back the files of the last run.
    void UndoLastRun();
    // Runs exit when "Exit Varnock" is clicked; the window closes itself through it.
    void ConnectExit(const QObject* context, std::function<void()> exit) {
        connect(&SpeedButton3, &QToolButton::clicked, context, std::move(exit));
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    RadioGroup RadioGroup1;         // how names change: extension, prefix or suffix
    QLabel Label1;                  // "Directory:"
    FolderLookup AHMFolderLookup1;  // the folder to rename in, typed or browsed
    QCheckBox CheckBox1;            // "Include Subdirectories"
    QLabel Label8;                  // how many files the last run found
    QLabel Label2;                  // caption of the mask field
    QLineEdit Edit2;                // which names to rename: masks separated by ";"
    QLabel Label6;                  // an example mask
    QLabel Label5;                  // caption of the text field, by method
    QLineEdit Edit5;                // the new extension, the prefix or the suffix
    QLabel Label7;                  // an example of the text, by method
    QToolButton SpeedButton2;       // "Start Renaming Files"
    QToolButton SpeedButton3;       // "Exit Varnock"

    RenameRequest Request() const;
    void Run(bool journalled = true);
    void Preview();

    PageEnv env_;
    QShortcut undo_;
    // The keys held when SpeedButton2 was last pressed, by mouse or keyboard.
    Qt::KeyboardModifiers start_modifiers_;
};

}  // namespace varnock
