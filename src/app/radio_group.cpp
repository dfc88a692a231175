/*
 * Radio buttons in a group box, one per item with its index as the button id. Click is emitted
 * when one becomes checked, and each resize stacks them in equal rows.
 */
#include "app/radio_group.h"

namespace varnock {

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent) {
    for (int i = 0; i < items.size(); ++i) {
        items_.push_back(std::make_unique<QRadioButton>(items[i], this));
        group_.addButton(items_.back().get(), i);
    }
    // idToggled also fires for the button that lost the check, so reacting only to checked gives
    // one Click per change.
    connect(&group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) emit Click();
    });
}

void TRadioGroup::SetItemIndex(int index) {
    if (index >= 0 && index < static_cast<int>(items_.size()))
        items_[static_cast<size_t>(index)]->setChecked(true);
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    // Items spread evenly over the space under the caption, as the VCL lays them out.
    const int top = 16;
    const int count = static_cast<int>(items_.size());
    if (count == 0) return;
    // With height 137 and three items, (137 - 16 - 4) / 3 = 39, which puts the rows at 16, 55 and
    // 94.
    const int step = (height() - top - 4) / count;
    for (int i = 0; i < count; ++i) {
        items_[static_cast<size_t>(i)]->setGeometry(8, top + i * step, width() - 12, step);
    }
}

}  // namespace varnock
