/*
 * Declares QtDialogs, the final implementation of Dialogs that shows real modal Qt windows. It
 * overrides the six calls: message boxes, file opening, folder browsing, desktop opening, file
 * choosing and the rename preview.
 */
#pragma once

#include "app/support/dialogs.h"

namespace varnock {

// The real thing: Qt's message boxes and file dialog, our folder browser, QDesktopServices.
class QtDialogs final : public Dialogs {
  public:
    QMessageBox::StandardButton Message(QWidget* owner, QMessageBox::Icon icon,
                                        const QString& caption, const QString& text,
                                        QMessageBox::StandardButtons buttons) override;
    std::optional<std::vector<std::string>> OpenFiles(QWidget* owner, const QString& title,
                                                      bool several) override;
    bool BrowseForFolder(QWidget* owner, FolderBrowserSettings& settings) override;
    bool OpenWithDesktop(const std::string& path) override;
    // Fills settings.file_name only when the user accepts a name.
    bool ChooseFile(QWidget* owner, FileDialogSettings& settings) override;
    // True only when the user confirms the rename.
    bool PreviewRename(QWidget* owner, const std::vector<PreviewRow>& rows) override;
};

}  // namespace varnock
