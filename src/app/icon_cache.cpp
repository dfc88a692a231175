#include "app/icon_cache.h"

namespace varnock {

QIcon IconCache::Get(const QString& file) {
    auto found = icons_.find(file);
    if (found == icons_.end()) found = icons_.insert(file, QIcon(file));
    return *found;
}

QIcon IconCache::WithDisabled(const QString& file, const QString& disabled_file) {
    const QString key = file + QLatin1Char('\n') + disabled_file;
    auto found = icons_.find(key);
    if (found == icons_.end()) {
        QIcon icon;
        // Active named too, so no style tints the picture under the mouse.
        icon.addFile(file, QSize(), QIcon::Normal);
        icon.addFile(file, QSize(), QIcon::Active);
        icon.addFile(disabled_file, QSize(), QIcon::Disabled);
        found = icons_.insert(key, icon);
    }
    return *found;
}

}  // namespace varnock
