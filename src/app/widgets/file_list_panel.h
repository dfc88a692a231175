#pragma once
// One page's list of files: path bytes kept in case-insensitive order (duplicates allowed),
// one selected row at most, drawn as 18-pixel rows with the file type's icon.

#include <QAbstractListModel>
#include <QFileIconProvider>
#include <QIcon>
#include <QListView>
#include <QMenu>
#include <QStyledItemDelegate>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/support/dialogs.h"

namespace varnock {

class FileListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    static constexpr int kPathRole = Qt::UserRole + 1;  // the path bytes as a QByteArray

    explicit FileListModel(bool checkable, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Merges the paths into the list at their sorted places, unticked. Returns the new row
    // of the entry that was at old_row (-1 stays -1).
    int AddPaths(std::vector<std::string> paths, int old_row);
    void RemoveRow(int row);
    void RemoveRows(int first, int count);
    void Clear();

    int Count() const { return static_cast<int>(entries_.size()); }
    const std::string& Path(int row) const { return entries_[static_cast<size_t>(row)].path; }
    bool Checked(int row) const { return entries_[static_cast<size_t>(row)].checked; }
    void SetChecked(int row, bool checked);
    bool Checkable() const { return checkable_; }

  private:
    struct Entry {
        std::string path;
        bool checked = false;
    };
    std::vector<Entry> entries_;
    bool checkable_;
};

// Icons by file type, looked up once per type: the platform's provider where it gives one,
// our own file and folder pictures otherwise.
class FileIconCache {
  public:
    QIcon For(const std::string& path);

  private:
    QFileIconProvider provider_;
    std::unordered_map<std::string, QIcon> by_type_;
};

class FileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    static constexpr int kRowHeight = 18;
    explicit FileRowDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The check box area at the left of a row of a checkable list.
    static QRect CheckRect(const QRect& row);

  private:
    mutable FileIconCache icons_;
};

class FileListPanel : public QListView {
    Q_OBJECT
  public:
    struct Options {
        QString name;         // ListBox1, ...
        QString menu_name;    // TSListMenu, ...
        QString delete_name;  // the popup items' names
        QString open_name;
        QString clear_name;
        QString save_name;           // empty: no "Save List..." item
        bool checkable = false;      // check marks (the Upload list)
        bool delete_by_key = false;  // the letter d deletes the selected row
    };

    FileListPanel(const Options& options, Dialogs& dialogs, QWidget* owner, QWidget* parent);

    // Inserts each path at its sorted place; the selection stays on its entry.
    void AddPaths(std::vector<std::string> paths);
    void DeleteSelected();
    void ClearAll();
    // Removes the first count rows, as a job that stopped part-way has done them.
    void RemoveFirst(int count);
    // Opens the selected path with the desktop's handler; "Error Opening" box on failure.
    void OpenSelected();

    int Count() const { return model_.Count(); }
    const std::string& Item(int row) const { return model_.Path(row); }
    std::vector<std::string> Items() const;
    int ItemIndex() const;
    void SetItemIndex(int row);
    bool Checked(int row) const { return model_.Checked(row); }
    void SetChecked(int row, bool checked) { model_.SetChecked(row, checked); }

    QMenu& PopupMenu() { return menu_; }
    QAction* SaveListAction() const { return save_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    FileListModel model_;
    FileRowDelegate delegate_;
    QMenu menu_;
    QAction* save_ = nullptr;
    Dialogs& dialogs_;
    QWidget* owner_;
    bool delete_by_key_;
};

}  // namespace varnock
