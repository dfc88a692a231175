/*
 * Builds a folder-only browser over the whole file system from a QFileSystemModel shown in a
 * one-column tree. The constructor reads the caption, the status-line choice and the folder to
 * preselect from FolderBrowserSettings. After that, every change of the current item runs
 * SelectionChanged, which enables OK only for a folder and can show its shortened path.
 * SelectedPath turns the QString path back into bytes with QFile::encodeName, and SelectFolder
 * decodes bytes with decodeName.
 */
#include "app/dialogs/folder_browser.h"

#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QStringList>

#include "files/scan.h"

namespace varnock {

// An absolute path splits with an empty first part, so "..." replaces the first folder name. For
// example, "/aaaa/bbbb/cccc/dddd/eeee/ffff/gggg/hhhh" (40 characters) becomes "/.../bbbb/…/hhhh"
// (39). Dropping "bbbb" then gives "/.../cccc/dddd/eeee/ffff/gggg/hhhh" (34), which is within 35.
QString ShortenPathForStatus(const QString& path, int limit) {
    if (path.size() <= limit) return path;
    QStringList parts = path.split(QLatin1Char('/'));
    // Paths with at most one '/' stay as they are, even when they are longer than the limit.
    if (parts.size() <= 2) return path;
    parts[1] = QStringLiteral("...");
    QString text = parts.join(QLatin1Char('/'));
    // The loop stops once three parts are left, so the result can still exceed the limit.
    while (text.size() > limit && parts.size() > 3) {
        parts.removeAt(2);
        text = parts.join(QLatin1Char('/'));
    }
    return text;
}

FolderBrowserDialog::FolderBrowserDialog(QWidget* owner, const FolderBrowserSettings& settings)
    : QDialog(owner), path_in_status_(settings.show_path_in_status) {
    setWindowTitle(tr("Browse for Folder"));
    setObjectName(QStringLiteral("FolderBrowser"));
    resize(340, 380);

    caption_.setText(settings.caption);
    caption_.setWordWrap(true);
    caption_.setVisible(!settings.caption.isEmpty());
    status_.setObjectName(QStringLiteral("StatusText"));

    // Folders, drives and hidden folders are listed, but no files and no "." or ".." entries.
    model_.setFilter(QDir::AllDirs | QDir::Drives | QDir::Hidden | QDir::NoDotAndDotDot);
    model_.setRootPath(QStringLiteral("/"));
    tree_.setModel(&model_);
    // Only the name column stays; size, type and date columns are hidden.
    for (int column = 1; column < model_.columnCount(); ++column) tree_.hideColumn(column);
    tree_.header()->hide();
    tree_.setSelectionMode(QAbstractItemView::SingleSelection);
    tree_.expand(model_.index(QStringLiteral("/")));

    buttons_.setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(&buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(&buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(tree_.selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { SelectionChanged(); });

    layout_.addWidget(&caption_);
    layout_.addWidget(&status_);
    layout_.addWidget(&tree_, 1);
    layout_.addWidget(&buttons_);

    // When nothing can be preselected, SelectionChanged still runs, so OK starts disabled and the
    // status line starts empty.
    if (!SelectFolder(settings.return_path)) SelectionChanged();
}

bool FolderBrowserDialog::SelectFolder(const std::string& path) {
    // Empty paths, missing folders and paths the model gives no index for all return false and
    // leave the selection alone.
    if (path.empty() || !FolderExists(path)) return false;
    const QModelIndex index = model_.index(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!index.isValid()) return false;
    tree_.setCurrentIndex(index);
    tree_.scrollTo(index);
    SelectionChanged();
    return true;
}

std::string FolderBrowserDialog::SelectedPath() const {
    const QModelIndex index = tree_.currentIndex();
    if (!index.isValid()) return {};
    return QFile::encodeName(model_.filePath(index)).toStdString();
}

void FolderBrowserDialog::SelectionChanged() {
    const QModelIndex index = tree_.currentIndex();
    // The current index may be invalid; a non-folder never enables OK.
    const bool folder = index.isValid() && model_.isDir(index);
    buttons_.button(QDialogButtonBox::Ok)->setEnabled(folder);
    if (path_in_status_) {
        status_.setText(folder ? ShortenPathForStatus(model_.filePath(index)) : QString());
    }
}

// The dialog is centred after the base show, when the frame geometry includes the window frame.
void FolderBrowserDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

}  // namespace varnock
