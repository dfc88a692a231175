/*
 * Holds a folder as raw bytes behind an edit box: Path returns the bytes given to SetPath only
 * while the box still shows exactly their text, else the encoded typed text. Browse seeds the
 * dialog from Path and applies its answer through SetPath.
 */
#include "app/widgets/folder_lookup.h"

#include <QFile>

namespace varnock {

FolderLookup::FolderLookup(Dialogs& dialogs, QWidget* owner, const QIcon& picture, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), owner_(owner), edit_(this), button_(this) {
    edit_.setAcceptDrops(false);
    button_.setIcon(picture);
    edit_.setObjectName(QStringLiteral("Edit"));
    button_.setObjectName(QStringLiteral("Browse"));
    button_.setToolTip(tr("Browse"));
    button_.setAccessibleName(tr("Browse"));
    button_.setFocusPolicy(Qt::StrongFocus);
    connect(&button_, &QToolButton::clicked, this, [this] { Browse(); });
}

std::string FolderLookup::Path() const {
    // chosen_text_ stays null until SetPath runs, so an untouched box falls through to the typed
    // text.
    if (!chosen_text_.isNull() && edit_.text() == chosen_text_) return chosen_;
    return QFile::encodeName(edit_.text()).toStdString();
}

void FolderLookup::SetPath(const std::string& path) {
    chosen_ = path;
    chosen_text_ = DisplayText(path);
    edit_.setText(chosen_text_);
}

void FolderLookup::Browse() {
    FolderBrowserSettings settings;
    settings.return_path = Path();
    if (dialogs_.BrowseForFolder(owner_, settings)) SetPath(settings.return_path);
}

void FolderLookup::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int side = height();
    // A square button sits at the right, and the edit gets the rest, never a negative width.
    edit_.setGeometry(0, 0, std::max(0, width() - side), side);
    button_.setGeometry(width() - side, 0, side, side);
    button_.setIconSize(QSize(side - 6, side - 6));
}

}  // namespace varnock
