#pragma once
// Everything modal the window asks of the user goes through Dialogs, so a test can answer
// in advance and every handler runs through the window's real controls.

#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace varnock {

// What one page's folder browser keeps for the life of the window.
struct FolderBrowserSettings {
    QString caption;                   // shown above the tree; empty for none
    bool show_path_in_status = false;  // the selection's shortened path in the status line
    std::string return_path;           // the folder chosen last (bytes); preselected when it exists
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // A message box with the given icon and buttons; returns the button pressed.
    virtual QMessageBox::StandardButton Message(QWidget* owner, QMessageBox::Icon icon,
                                                const QString& caption, const QString& text,
                                                QMessageBox::StandardButtons buttons) = 0;

    // A file open dialog showing all files; the chosen paths as bytes, or nullopt on cancel.
    // An empty title leaves the dialog's own.
    virtual std::optional<std::vector<std::string>> OpenFiles(QWidget* owner, const QString& title,
                                                              bool several) = 0;

    // The folder browser: true with settings.return_path set on OK, false on cancel.
    virtual bool BrowseForFolder(QWidget* owner, FolderBrowserSettings& settings) = 0;

    // Opens a path with the desktop's default handler; false when that fails.
    virtual bool OpenWithDesktop(const std::string& path) = 0;
};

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
};

// Text for showing a path or a core message; never turned back into a path.
QString DisplayText(const std::string& bytes);

// A local file URL for path bytes, percent-encoded so that no byte is lost.
QUrl UrlForPath(const std::string& path);

}  // namespace varnock
