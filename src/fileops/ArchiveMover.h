#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace moravela {

// Sends originals that now have their copy in an archive folder to the application's trash
// of their own disk, leaving in place what another library still uses.
namespace ArchiveMover {

struct Result {
    int moved = 0;
    qint64 bytes = 0;
    int kept = 0;
    QStringList errors;

    bool operator==(const Result&) const = default;
};

// One catalogued library as the file operations see it: its id, its package path while it
// is online, and the expected paths of its missing and offline media.
struct LibraryReference {
    QString id;
    std::optional<QString> path;
    QStringList issues;
};

// The subset of paths that some library not in exclude still uses: the expected paths of
// its media issues and, when its package is there, the targets of the links inside it.
QSet<QString> referencedElsewhere(const QSet<QString>& paths,
                                  const QList<LibraryReference>& libraries,
                                  const QSet<QString>& exclude);

Result moveToTrash(const QSet<QString>& paths, const QList<LibraryReference>& libraries,
                   const QSet<QString>& exclude);

// The text shown for a result; nullopt when there is nothing to say.
std::optional<QString> moveSummary(const Result& result);

}  // namespace ArchiveMover
}  // namespace moravela
