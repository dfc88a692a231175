#pragma once
// Everything modal the window asks of the user goes through Dialogs, so a test can answer
// in advance and every handler runs through the window's real controls.

#include <QMessageBox>
#include <QString>
#include <QStringList>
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

// What one file dialog keeps for the life of the window. The chosen file need not exist,
// nothing is asked before an existing file is named, and there is no read-only box.
struct FileDialogSettings {
    QString title;
    QString filter;         // "Name|pattern" pairs joined by "|", e.g. "All Files|*.*"
    std::string file_name;  // the name chosen last (bytes); offered when the dialog opens
};

// One row of a rename's preview: the old name, the new one, and why it would fail ("" when
// it would not).
struct PreviewRow {
    QString old_name;
    QString new_name;
    QString status;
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

    // One file, existing or not: true with settings.file_name set on OK, false on cancel.
    virtual bool ChooseFile(QWidget* owner, FileDialogSettings& settings) = 0;
    // A rename's preview as a table, with "Rename" and "Cancel": true for "Rename".
    virtual bool PreviewRename(QWidget* owner, const std::vector<PreviewRow>& rows) = 0;
};

// A filter of "Name|pattern" pairs as Qt's name filters; "*.*" is every file, as on the
// other file lists.
QStringList QtNameFilters(const QString& filter);

// Text for showing a path or a core message; never turned back into a path.
QString DisplayText(const std::string& bytes);

// A local file URL for path bytes, percent-encoded so that no byte is lost.
QUrl UrlForPath(const std::string& path);

}  // namespace varnock
