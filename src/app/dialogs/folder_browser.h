#pragma once
// The folder browser: a folder-only tree over the whole file system, with a caption above
// it, a status line, and OK enabled only while a folder is selected.

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QTreeView>
#include <QVBoxLayout>
#include <string>

#include "app/support/dialogs.h"

namespace varnock {

// The status line form of a path: at most limit characters where possible, the parts after
// the first replaced by "..." and then dropped from the left while too long, keeping at
// least the first part, "..." and the last part.
QString ShortenPathForStatus(const QString& path, int limit = 35);

class FolderBrowserDialog : public QDialog {
    Q_OBJECT
  public:
    FolderBrowserDialog(QWidget* owner, const FolderBrowserSettings& settings);

    // The selected folder as bytes (no trailing "/" except for the root).
    std::string SelectedPath() const;
    // Selects a folder in the tree when it exists; false otherwise.
    bool SelectFolder(const std::string& path);
    QTreeView& Tree() { return tree_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void SelectionChanged();

    QVBoxLayout layout_{this};
    QFileSystemModel model_;
    QLabel caption_;
    QLabel status_;
    QTreeView tree_;
    QDialogButtonBox buttons_;
    bool path_in_status_;
};

}  // namespace varnock
