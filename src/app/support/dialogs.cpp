/*
 * Converts path bytes for display and for URLs, and turns "Name|pattern" filters into Qt name
 * filters.
 */
#include "app/support/dialogs.h"

#include <QByteArray>

namespace varnock {

QString DisplayText(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QUrl UrlForPath(const std::string& path) {
    const QByteArray raw(path.data(), static_cast<qsizetype>(path.size()));
    // Every byte except unreserved ones and "/" becomes %XX, so bytes that are not valid UTF-8
    // survive into the URL.
    return QUrl::fromEncoded("file://" + raw.toPercentEncoding("/"), QUrl::StrictMode);
}

QStringList QtNameFilters(const QString& filter) {
    QStringList filters;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // "Text|*.txt;*.log|All Files|*.*" gives "Text (*.txt *.log)" and "All Files (*)". An unpaired
    // trailing name is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
        }
        filters.push_back(QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' '))));
    }
    return filters;
}

}  // namespace varnock
