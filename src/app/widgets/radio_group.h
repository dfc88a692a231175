#pragma once
// A captioned group of radio buttons with one chosen item, like a VCL radio group.

#include <QButtonGroup>
#include <QGroupBox>
#include <QImage>
#include <QRadioButton>
#include <QStringList>
#include <memory>
#include <vector>

namespace varnock {

class RadioGroup : public QGroupBox {
    Q_OBJECT
  public:
    RadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);

    int ItemIndex() const { return group_.checkedId(); }
    void SetItemIndex(int index);
    QRadioButton& Item(int index) { return *items_[static_cast<size_t>(index)]; }

  signals:
    // The chosen item changed, by the user or by SetItemIndex.
    void Click();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    // Under Fusion the frame is drawn here, the same as Fusion draws it.
    void paintEvent(QPaintEvent* event) override;

  private:
    QButtonGroup group_;
    std::vector<std::unique_ptr<QRadioButton>> items_;
    QImage frame_picture_;  // the frame at its last size, in the screen's pixels
};

}  // namespace varnock
