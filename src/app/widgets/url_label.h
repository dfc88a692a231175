#pragma once
// A link label: blue text with a hand pointer that opens its target when a left click is
// completed over it.

#include <QLabel>
#include <QUrl>

#include <functional>

namespace varnock {

class TProUrlLabel : public QLabel {
    Q_OBJECT

  public:
    // Hands a target to the desktop; tests put a recorder here instead.
    using Opener = std::function<bool(const QUrl&)>;

    explicit TProUrlLabel(const QString& caption = {}, QWidget* parent = nullptr);

    void SetUrl(const QUrl& url) { url_ = url; }
    const QUrl& Url() const { return url_; }
    void SetOpener(Opener opener);

    // The colour the caption is drawn in right now.
    QColor TextColor() const;
    bool Visited() const { return visited_; }

    static const QColor kNormal;   // blue
    static const QColor kActive;   // red: hovered or pressed
    static const QColor kVisited;  // navy

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Enter, Return or Space opens the target of a focused link.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void UpdateLook();

    QUrl url_;
    Opener opener_;
    bool hovered_ = false;
    bool pressed_ = false;
    bool visited_ = false;
};

}  // namespace varnock
