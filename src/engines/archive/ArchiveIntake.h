#pragma once

#include <QString>

namespace moravela::ArchiveIntake {

// The name of one library's folder inside "Moravela Archive": "/" and ":" become "-", white
// space and line breaks at both ends go, and a name that is empty or would be hidden (a
// leading ".") becomes "Library". One library alone never gets a numeric suffix.
QString folderName(const QString& libraryName);

}  // namespace moravela::ArchiveIntake
