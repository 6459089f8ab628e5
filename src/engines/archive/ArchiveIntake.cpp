#include "engines/archive/ArchiveIntake.h"

namespace moravela::ArchiveIntake {

QString folderName(const QString& libraryName) {
    QString name = libraryName;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    // QString::trimmed drops every character QChar::isSpace accepts, line breaks and the
    // Unicode separators included.
    name = name.trimmed();
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) {
        return QStringLiteral("Library");
    }
    return name;
}

}  // namespace moravela::ArchiveIntake
