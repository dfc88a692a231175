#pragma once
// The Rename page's folder field: an edit box with a button that opens the folder browser.
// The text may be typed (a relative folder too) or chosen; a chosen folder keeps its bytes.

#include <QIcon>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>
#include <string>

#include "app/support/dialogs.h"

namespace varnock {

class FolderLookup : public QWidget {
    Q_OBJECT
  public:
    FolderLookup(Dialogs& dialogs, QWidget* owner, const QIcon& picture, QWidget* parent = nullptr);

    // The folder as bytes: the chosen folder while the text shows it, else the typed text.
    std::string Path() const;
    void SetPath(const std::string& path);

    QLineEdit& Edit() { return edit_; }
    QToolButton& Button() { return button_; }

    // The button: browse from the typed folder (when it exists); on OK the text becomes the
    // chosen folder, on cancel it stays.
    void Browse();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    Dialogs& dialogs_;
    QWidget* owner_;
    QLineEdit edit_;
    QToolButton button_;
    std::string chosen_;
    QString chosen_text_;
};

}  // namespace varnock
