#pragma once
// The window's pictures, one QIcon per file: every control showing a picture shares it. A
// picture is made when first drawn, not when the control is built: from pixels drawn at build
// time for the sizes the window uses (resources under ":/pictures"), else from the SVG.

#include <QHash>
#include <QIcon>
#include <QString>

namespace varnock {

class IconCache {
  public:
    // The icon of an SVG picture file (a resource path such as ":/icons/exit.svg").
    QIcon Get(const QString& file);
    // An icon with its own picture for the disabled state instead of a greyed copy.
    QIcon WithDisabled(const QString& file, const QString& disabled_file);

  private:
    QHash<QString, QIcon> icons_;
};

}  // namespace varnock
