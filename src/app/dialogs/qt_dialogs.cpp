/*
 * Implements Dialogs with real modal Qt windows. Each call runs exec() and reads its answer from
 * the dialog before it is destroyed. Paths cross between QString and bytes through
 * QFile::encodeName and decodeName, so callers only ever see byte strings. Calls that fill
 * settings change them only when the user accepts.
 */
#include "app/dialogs/qt_dialogs.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/dialogs/folder_browser.h"

namespace varnock {
QMessageBox::StandardButton QtDialogs::Message(QWidget* owner, QMessageBox::Icon icon,
                                               const QString& caption, const QString& text,
                                               QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, caption, text, buttons, owner);
    // exec() returns the pressed StandardButton as an int.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

std::optional<std::vector<std::string>> QtDialogs::OpenFiles(QWidget* owner, const QString& title,
                                                             bool several) {
    QFileDialog dialog(owner, title.isEmpty() ? QFileDialog::tr("Open") : title);
    dialog.setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A cancel gives nullopt, not an empty list, so callers can tell the two apart.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    std::vector<std::string> paths;
    for (const QString& file : dialog.selectedFiles()) {
        paths.push_back(QFile::encodeName(file).toStdString());
    }
    return paths;
}

// Cancel leaves settings.return_path as it was; only OK overwrites it with the chosen folder.
bool QtDialogs::BrowseForFolder(QWidget* owner, FolderBrowserSettings& settings) {
    FolderBrowserDialog dialog(owner, settings);
    if (dialog.exec() != QDialog::Accepted) return false;
    settings.return_path = dialog.SelectedPath();
    return true;
}

bool QtDialogs::ChooseFile(QWidget* owner, FileDialogSettings& settings) {
    QFileDialog dialog(owner, settings.title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile with DontConfirmOverwrite lets the user type a name that does not exist yet, without
    // an overwrite question.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // Filters are set only when QtNameFilters gives some, leaving the dialog's default otherwise.
    if (const QStringList filters = QtNameFilters(settings.filter); !filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
    if (!settings.file_name.empty()) {
        dialog.selectFile(QFile::decodeName(QByteArray(
            settings.file_name.data(), static_cast<qsizetype>(settings.file_name.size()))));
    }
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    // An accepted dialog with no selection returns false and keeps the old file_name.
    if (chosen.isEmpty()) return false;
    settings.file_name = QFile::encodeName(chosen.front()).toStdString();
    return true;
}

bool QtDialogs::OpenWithDesktop(const std::string& path) {
    // UrlForPath percent-encodes the bytes, so non-UTF-8 names reach the desktop handler intact.
    return QDesktopServices::openUrl(UrlForPath(path));
}

// Shows the rows read only, one line per PreviewRow, with old name, new name and status. Returns
// true only when the user presses Rename.
bool QtDialogs::PreviewRename(QWidget* owner, const std::vector<PreviewRow>& rows) {
    QDialog dialog(owner);
    dialog.setWindowTitle(QObject::tr("Rename Preview"));
    dialog.resize(640, 360);
    QTableWidget table(static_cast<int>(rows.size()), 3, &dialog);
    table.setObjectName(QStringLiteral("PreviewTable"));
    table.setHorizontalHeaderLabels(
        {QObject::tr("Old Name"), QObject::tr("New Name"), QObject::tr("Status")});
    table.setEditTriggers(QAbstractItemView::NoEditTriggers);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.verticalHeader()->hide();
    table.horizontalHeader()->setStretchLastSection(true);
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const PreviewRow& row = rows[static_cast<std::size_t>(i)];
        // setItem hands each new item to the table, which deletes it.
        table.setItem(i, 0, new QTableWidgetItem(row.old_name));
        table.setItem(i, 1, new QTableWidgetItem(row.new_name));
        table.setItem(i, 2, new QTableWidgetItem(row.status));
    }
    table.resizeColumnsToContents();
    QDialogButtonBox buttons(&dialog);
    buttons.addButton(QObject::tr("Rename"), QDialogButtonBox::AcceptRole);
    buttons.addButton(QDialogButtonBox::Cancel);
    QObject::connect(&buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(&buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The table, the buttons and the layout are declared after the dialog, so they are destroyed
    // first. They leave their parent before the dialog's destructor could delete them again.
    QVBoxLayout layout(&dialog);
    layout.addWidget(&table);
    layout.addWidget(&buttons);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace varnock
