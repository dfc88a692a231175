/*
 * Lays out one flat checkable button per tab, left to right on parent, in an exclusive group whose
 * ids are the tab indices. A click therefore passes its index to show_page, and Check puts a tab
 * down by index.
 */
#include "app/widgets/tab_strip.h"

namespace varnock {

void TabStrip::Build(QWidget* parent, std::initializer_list<Tab> tabs,
                     const std::function<void(int)>& show_page) {
    int x = 2;
    for (const Tab& info : tabs) {
        QToolButton& tab = buttons_.emplace_back();
        tab.setParent(parent);
        tab.setObjectName(QStringLiteral("TabButton%1").arg(buttons_.size()));
        tab.setText(info.caption);
        tab.setIcon(info.picture);
        tab.setIconSize(QSize(16, 16));
        tab.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tab.setAutoRaise(true);
        tab.setCheckable(true);
        tab.setFocusPolicy(Qt::TabFocus);
        // As narrow as icon and caption allow, so that all six of the main window fit its
        // fixed width.
        const int width = tab.fontMetrics().horizontalAdvance(tab.text()) + 16 + 14;
        tab.setGeometry(x, 2, width, 24);
        x += width + 2;
        group_.addButton(&tab, Count() - 1);
    }
    group_.setExclusive(true);
    QObject::connect(&group_, &QButtonGroup::idClicked, parent, show_page);
}

bool TabStrip::Check(int page) {
    if (page < 0 || page >= Count()) return false;
    Button(page).setChecked(true);
    return true;
}

}  // namespace varnock
