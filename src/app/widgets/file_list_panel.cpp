/*
 * Keeps one page's file list as a sorted model, draws and ticks its rows with a delegate, and
 * shows it in a list view with a popup menu. FileListPanel owns the model and the delegate. Its
 * AddPaths hands the selected row to the model's merge and reselects the row it gets back, so the
 * selection follows its entry. The delegate reads each row's path bytes from the model to pick an
 * icon by type, and reads and sets the check state through the model. Every insert relies on the
 * entries staying sorted by LessNoCase.
 */
#include "app/widgets/file_list_panel.h"

#include <sys/stat.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <iterator>

#include "base/ascii.h"
#include "base/path_parts.h"
#include "files/scan.h"

namespace varnock {

namespace {

// Sorting, searching and merging all use this one comparator, so they agree on the order.
bool EntryLess(const std::string& a, const std::string& b) {
    return LessNoCase(a, b);
}

// The icon cache's key: a folder, or the lower-case extension of the name.
std::string TypeKey(const std::string& path) {
    // Folders share the key "/". A path that cannot be stat'ed falls through to the extension
    // test. A file without an extension of its own gets ".", and any other file is keyed by the
    // lower-cased text from its extension start, so "A.TXT" and "b.txt" share one icon.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "/";
    // A name that starts with its only "." has no type of its own.
    const size_t dot = ExtensionStart(path);
    if (dot == std::string::npos || dot == NameStart(path)) return ".";
    return ToLowerAscii(path.substr(dot));
}

}  // namespace

// ---- FileListModel ----

FileListModel::FileListModel(bool checkable, QObject* parent)
    : QAbstractListModel(parent), checkable_(checkable) {}

// A flat list: only the invisible root has rows.
int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    // An invalid index or a row past the end gives an empty QVariant, which views read as no data.
    if (!index.isValid() || index.row() >= Count()) return {};
    const Entry& entry = entries_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return DisplayText(entry.path);
        // The delegate picks the icon from these raw bytes, not from the display text.
        case kPathRole:
            return QByteArray::fromStdString(entry.path);
        case Qt::CheckStateRole:
            // A list that cannot be checked gives no check state, so the delegate draws no box and
            // the icon and text keep the full row.
            if (checkable_) return entry.checked ? Qt::Checked : Qt::Unchecked;
            return {};
        default:
            return {};
    }
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only check changes on a checkable list are taken; returning true tells the delegate the
    // toggle went through.
    if (!checkable_ || role != Qt::CheckStateRole || !index.isValid()) return false;
    SetChecked(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractListModel::flags(index);
    // This flag is what lets the delegate's editorEvent toggle a row.
    if (checkable_ && index.isValid()) f |= Qt::ItemIsUserCheckable;
    return f;
}

int FileListModel::AddPaths(std::vector<std::string> paths, int old_row) {
    if (paths.empty()) return old_row;
    // The sort is stable, so paths that differ only in case keep their input order.
    std::stable_sort(paths.begin(), paths.end(), EntryLess);
    int new_row = old_row;
    if (old_row >= 0) {
        // The merge keeps an existing entry before new ones equal to it.
        const auto before = std::lower_bound(paths.begin(), paths.end(), Path(old_row), EntryLess);
        // Example: the old list is b, c, e with e at row 2, and the new paths are a, d, f.
        // lower_bound finds two new paths before e, so e moves to row 4 of a, b, c, d, e, f.
        new_row = old_row + static_cast<int>(before - paths.begin());
    }
    // Into an empty list the sorted paths go in as one block insert.
    if (entries_.empty()) {
        beginInsertRows(QModelIndex(), 0, static_cast<int>(paths.size()) - 1);
        entries_.reserve(paths.size());
        for (std::string& path : paths) entries_.push_back({std::move(path), false});
        endInsertRows();
        return new_row;
    }
    // A single path goes in by binary search, after every entry that compares equal to it, with a
    // one-row insert signal that keeps the view's state.
    if (paths.size() == 1) {
        const auto at = std::upper_bound(
            entries_.begin(), entries_.end(), paths.front(),
            [](const std::string& p, const Entry& e) { return LessNoCase(p, e.path); });
        const int row = static_cast<int>(at - entries_.begin());
        beginInsertRows(QModelIndex(), row, row);
        entries_.insert(at, Entry{std::move(paths.front()), false});
        endInsertRows();
        return new_row;
    }
    // Several paths are merged as two sorted runs in linear time. Because the rows land in
    // scattered places this is reported as a reset, which drops the view's selection;
    // FileListPanel::AddPaths restores it.
    beginResetModel();
    std::vector<Entry> merged;
    merged.reserve(entries_.size() + paths.size());
    auto old_it = entries_.begin();
    auto new_it = paths.begin();
    while (old_it != entries_.end() || new_it != paths.end()) {
        // The old entry is taken unless the new path sorts strictly before it. So on a tie, for
        // example old "A.txt" and new "a.txt", the old entry comes first, matching the lower_bound
        // above.
        if (new_it == paths.end() ||
            (old_it != entries_.end() && !LessNoCase(*new_it, old_it->path))) {
            merged.push_back(std::move(*old_it++));
        } else {
            merged.push_back({std::move(*new_it++), false});
        }
    }
    entries_ = std::move(merged);
    endResetModel();
    return new_row;
}

void FileListModel::RemoveRow(int row) {
    // A row out of range is ignored.
    if (row < 0 || row >= Count()) return;
    beginRemoveRows(QModelIndex(), row, row);
    entries_.erase(entries_.begin() + row);
    endRemoveRows();
}

void FileListModel::RemoveRows(int first, int count) {
    // count is clipped to the rows left from first, so with 5 rows RemoveRows(0, 8) removes 5. A
    // negative first, or nothing left to remove, does nothing.
    count = std::min(count, Count() - first);
    if (first < 0 || count <= 0) return;
    beginRemoveRows(QModelIndex(), first, first + count - 1);
    entries_.erase(entries_.begin() + first, entries_.begin() + first + count);
    endRemoveRows();
}

void FileListModel::Clear() {
    if (entries_.empty()) return;
    beginResetModel();
    entries_.clear();
    // Clearing also gives back the memory of a long list.
    entries_.shrink_to_fit();
    endResetModel();
}

void FileListModel::SetChecked(int row, bool checked) {
    if (row < 0 || row >= Count()) return;
    entries_[static_cast<size_t>(row)].checked = checked;
    const QModelIndex at = index(row);
    // Only the check role is reported as changed, so views repaint just that row's box.
    emit dataChanged(at, at, {Qt::CheckStateRole});
}

// ---- FileIconCache ----

QIcon FileIconCache::For(const std::string& path) {
    // The cache is keyed by type, not by path, so it grows with the number of distinct extensions,
    // not the number of files.
    const std::string key = TypeKey(path);
    const auto found = by_type_.find(key);
    if (found != by_type_.end()) return found->second;
    QIcon icon;
    if (key == "/") {
        icon = provider_.icon(QAbstractFileIconProvider::Folder);
    } else {
        // By name only: the type of one file stands for every file of its extension.
        icon = provider_.icon(QFileInfo(QStringLiteral("/nonexistent/x") + QString::fromUtf8(key)));
    }
    // When the provider gives no icon, the bundled picture is used. Either way the result is
    // cached, so the provider is asked once per key.
    if (icon.isNull()) {
        icon = QIcon(key == "/" ? QStringLiteral(":/icons/folder.svg")
                                : QStringLiteral(":/icons/file.svg"));
    }
    by_type_.emplace(key, icon);
    return icon;
}

// ---- FileRowDelegate ----

QRect FileRowDelegate::CheckRect(const QRect& row) {
    // A 13-pixel box sits 2 pixels in from the left, centred in the 18-pixel row: (18 - 13) / 2 =
    // 2 pixels from the top.
    return QRect(row.left() + 2, row.top() + (kRowHeight - 13) / 2, 13, 13);
}

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QRect rect = option.rect;
    const QVariant check = index.data(Qt::CheckStateRole);
    if (check.isValid()) {
        QStyleOptionViewItem box(option);
        box.rect = CheckRect(rect);
        // The focus bit is cleared so the box draws no focus frame; On or Off comes from the
        // model's state.
        box.state =
            (box.state & ~QStyle::State_HasFocus) |
            (check.value<Qt::CheckState>() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, option.widget);
        // The icon and text start 17 pixels further right: 2 pixels of margin, the 13-pixel box,
        // and a 2-pixel gap.
        rect.setLeft(rect.left() + 17);
    }
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    // The row paints its own background: the highlight brush when selected, and the inactive
    // colour group while the window is not active.
    painter->fillRect(rect,
                      option.palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));
    const std::string path = index.data(FileListModel::kPathRole).toByteArray().toStdString();
    const QIcon icon = icons_.For(path);
    if (!icon.isNull()) icon.paint(painter, QRect(rect.left() + 1, rect.top() + 1, 16, 16));
    painter->setPen(
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(option.font);
    // The text starts 22 pixels in, past the 16-pixel icon. Its width is clamped at zero for very
    // narrow rows.
    const QRect text(rect.left() + 22, rect.top() + 1, std::max(0, rect.width() - 22),
                     rect.height() - 1);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Every row has the same height, which matches setUniformItemSizes in the panel.
    return QSize(option.rect.width(), kRowHeight);
}

bool FileRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Lists without check marks take no editor events, so clicks and keys reach the view as usual.
    if (!(index.flags() & Qt::ItemIsUserCheckable)) return false;
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Only a left-button release inside the box, grown by 2 pixels on each side to 17 by 17,
        // toggles it. A release elsewhere on the row just selects it.
        if (mouse->button() != Qt::LeftButton ||
            !CheckRect(option.rect).adjusted(-2, -2, 2, 2).contains(mouse->position().toPoint())) {
            return false;
        }
        const bool checked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Space toggles the current row's check mark; any other key goes on to the view.
        if (key->key() != Qt::Key_Space) return false;
        const bool checked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    return false;
}

// ---- FileListPanel ----

FileListPanel::FileListPanel(const Options& options, Dialogs& dialogs, QWidget* owner,
                             QWidget* parent)
    : QListView(parent),
      model_(options.checkable),
      menu_(this),
      dialogs_(dialogs),
      owner_(owner),
      delete_by_key_(options.delete_by_key) {
    // Each page names its list and popup items through Options, so they can be found by object
    // name.
    setObjectName(options.name);
    setAccessibleName(tr("File List"));
    setModel(&model_);
    setItemDelegate(&delegate_);
    // With uniform sizes the view takes one row height from sizeHint for every row.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Nothing starts an editor; ticking goes only through the delegate's editorEvent.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setTextElideMode(Qt::ElideNone);
    setAcceptDrops(false);  // drops go to the window, which routes them by page

    menu_.setObjectName(options.menu_name);
    // The actions use the panel as their context object, so they are disconnected when the panel
    // is destroyed.
    QAction* remove = menu_.addAction(tr("Delete"), this, [this] { DeleteSelected(); });
    remove->setObjectName(options.delete_name);
    QAction* open = menu_.addAction(tr("Open"), this, [this] { OpenSelected(); });
    open->setObjectName(options.open_name);
    QAction* clear = menu_.addAction(tr("Clear All"), this, [this] { ClearAll(); });
    clear->setObjectName(options.clear_name);
    // "Save List..." is only created here and left unconnected; other code reaches it through
    // SaveListAction.
    if (!options.save_name.isEmpty()) {
        save_ = menu_.addAction(tr("Save List..."));
        save_->setObjectName(options.save_name);
    }
}

void FileListPanel::AddPaths(std::vector<std::string> paths) {
    // The selected row is read before the merge, because a merge of several paths resets the model
    // and clears the selection.
    const int selected = ItemIndex();
    const int now = model_.AddPaths(std::move(paths), selected);
    // The row is reselected when the entry moved, or when it kept its row but the reset lost the
    // selection. For example, row 2 becoming row 4 calls SetItemIndex(4).
    if (now != selected || ItemIndex() != now) SetItemIndex(now);
}

void FileListPanel::DeleteSelected() {
    const int row = ItemIndex();
    if (row < 0) return;
    model_.RemoveRow(row);
    // After the removal nothing is left selected, so the next delete or open acts on no row until
    // the user picks one.
    selectionModel()->clearSelection();
}

void FileListPanel::ClearAll() {
    model_.Clear();
}

void FileListPanel::RemoveFirst(int count) {
    model_.RemoveRows(0, count);
}

void FileListPanel::OpenSelected() {
    const int row = ItemIndex();
    if (row < 0) return;
    const std::string path = model_.Path(row);
    // When the desktop cannot open the path, an error box names it.
    if (dialogs_.OpenWithDesktop(path)) return;
    dialogs_.Message(owner_, QMessageBox::Critical, QStringLiteral("Error"),
                     QStringLiteral("Error Opening \"%1\".").arg(DisplayText(path)),
                     QMessageBox::Ok);
}

std::vector<std::string> FileListPanel::Items() const {
    std::vector<std::string> paths;
    paths.reserve(static_cast<size_t>(model_.Count()));
    for (int row = 0; row < model_.Count(); ++row) paths.push_back(model_.Path(row));
    return paths;
}

int FileListPanel::ItemIndex() const {
    // Selection is single, so there is at most one index; -1 means none is selected.
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void FileListPanel::SetItemIndex(int row) {
    // Any row out of range, such as -1, clears the selection instead.
    if (row < 0 || row >= model_.Count()) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex at = model_.index(row);
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
}

void FileListPanel::keyPressEvent(QKeyEvent* event) {
    // When enabled, "d" or "D" deletes the selected row before the view's keyboard search could
    // jump to an item starting with d.
    if (delete_by_key_ &&
        (event->text() == QLatin1String("d") || event->text() == QLatin1String("D"))) {
        DeleteSelected();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void FileListPanel::mousePressEvent(QMouseEvent* event) {
    // A right click opens the menu over the current selection; it does not select.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void FileListPanel::contextMenuEvent(QContextMenuEvent* event) {
    // The menu opens at the request's position, whether it came from a right click or from the
    // keyboard.
    menu_.popup(event->globalPos());
    event->accept();
}

}  // namespace varnock
