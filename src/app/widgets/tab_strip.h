#pragma once
// A page control's tabs, drawn as flat buttons with a picture and a caption side by side
// along the top of a window; exactly one is down, the one of the page shown.

#include <QButtonGroup>
#include <QIcon>
#include <QString>
#include <QToolButton>
#include <deque>
#include <functional>
#include <initializer_list>

namespace varnock {

class TabStrip {
  public:
    struct Tab {
        QString caption;
        QIcon picture;
    };

    // One button a tab on parent, named "TabButton1" and on, from the left edge, each as
    // narrow as its picture and caption allow; a click on one calls show_page with its index.
    void Build(QWidget* parent, std::initializer_list<Tab> tabs,
               const std::function<void(int page)>& show_page);

    int Count() const { return static_cast<int>(buttons_.size()); }
    QToolButton& Button(int page) { return buttons_[static_cast<std::size_t>(page)]; }
    // Puts the tab of page down; false, changing nothing, when there is no such page.
    bool Check(int page);

  private:
    std::deque<QToolButton> buttons_;  // a deque never moves the buttons it holds
    QButtonGroup group_;
};

}  // namespace varnock
