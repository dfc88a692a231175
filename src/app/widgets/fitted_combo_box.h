#pragma once
// A combo box for a layout fixed in pixels: an item wider than the box shows shortened with
// "...", whole in its tooltip, and the list that drops down is as wide as its widest item, so
// no text is ever cut off.

#include <QComboBox>
#include <QString>

namespace varnock {

class FittedComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit FittedComboBox(QWidget* parent = nullptr);

    // The text the closed box shows: the current item's, shortened to fit when it must be.
    QString ShownText() const;
    void showPopup() override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int TextRoom() const;
};

}  // namespace varnock
