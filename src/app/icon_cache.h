#pragma once
// The window's pictures, one QIcon per file: every control showing a picture shares it, so
// each SVG is read once however many buttons show it, and its rendered sizes are kept once.

#include <QHash>
#include <QIcon>
#include <QString>

namespace varnock {

class IconCache {
  public:
    // The icon of a picture file (a resource path such as ":/icons/exit.svg").
    QIcon Get(const QString& file);
    // An icon with its own picture for the disabled state instead of a greyed copy.
    QIcon WithDisabled(const QString& file, const QString& disabled_file);

  private:
    QHash<QString, QIcon> icons_;
};

}  // namespace varnock
