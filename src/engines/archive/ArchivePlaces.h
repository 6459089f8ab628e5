#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "model/ArchiveNames.h"
#include "model/Result.h"
#include "model/RushModel.h"
#include "platform/VolumePin.h"

namespace moravela {

// One catalogued library as the file operations see it when they ask which paths other
// libraries still use.
struct LibraryReference {
    QString id;
    // The package path, only while the library is online.
    std::optional<QString> path;
    // Expected paths of the library's media issues: offline or missing media still counts.
    QStringList issues;

    bool operator==(const LibraryReference&) const = default;
};

// Where each library's archive folder is, and the small disk rules around it. Nothing here
// keeps state or reports an error: every failure has a fallback value.
namespace ArchivePlaces {

// The fixed, untranslated folder that holds the archive folders of a disk.
inline constexpr const auto& archiveRootName = ArchiveNames::root;
// The settings key of the per-library parent folders the user chose.
inline constexpr char overridesKey[] = "archiveParentOverrides";

// ---- Disk operations. Each works on the nearest existing ancestor, so it answers for a
// destination that is about to be created.

// The path itself when something exists there, else its nearest existing ancestor ("/" at
// worst).
QString existing(const QString& path);
// The mount point of the volume that holds the path; none when it cannot be told.
std::optional<QString> volumeURL(const QString& path);
// The volume's name as shown to the user; the given path when it cannot be told.
QString volumeName(const QString& path);
// False whenever either volume cannot be told.
bool sameVolume(const QString& a, const QString& b);
bool supportsCloning(const QString& path);

// ---- The archive folder rule.

// The library's own disk, or the home folder's "Movies" when the library is on the start-up
// disk or its disk cannot be told.
QString defaultParent(const QString& libraryPath);
// The same rule with the volume roots known: the library's and the start-up disk's (the
// volume that holds the home folder).
QString defaultParentOnVolume(const std::optional<QString>& volumeRoot,
                              const std::optional<QString>& startupRoot);

// A folder chosen inside an archive structure stands for the folder that holds its
// "Moravela Archive"; any other folder is kept as chosen.
QString parentForArchive(const QString& chosen);

// Library id to chosen parent path, every value normalised; empty when the setting is
// missing or not a dictionary of texts.
QMap<QString, QString> overrides();
// Sets (or, with no parent, removes) the parent of the given libraries and writes the whole
// dictionary back.
void setOverride(const std::optional<QString>& parent, const QSet<QString>& libraryIDs);

// The library's archive folder (it need not exist): the folder the archives index records
// while it exists (and, when a parent was chosen, lies under it), else
// <parent>/Moravela Archive/<folder name>.
QString folder(const QString& libraryID, const QString& libraryName, const QString& libraryPath);
// The same rule with the default parent given; it is asked for only when it is needed.
QString folderWithDefaultParent(const QString& libraryID, const QString& libraryName,
                                const std::function<QString()>& defaultParent);

// The archive folder (it need not exist) pinned to the volume a run is to write it on. The folder
// that holds its "Moravela Archive" (the disk's root, or the parent the user chose; for a folder
// outside such a structure, its own parent) must exist, unless it lies in the home folder, which
// no disk takes away; and where it lies in a disk's mount folder ("/media/<user>/<disk>",
// "/run/media/<user>/<disk>", "/mnt/<disk>"), a disk must be mounted there. Otherwise a failure
// that names the disk: a folder of a disk that is not connected is never made on the start-up
// disk in its place. Missing folders are then made with VolumePin::makeFolders.
Result<PinnedPath> pinFolder(const QString& folder);

// ---- Room on the destination.

// Absent when there is room: nothing needed, free space unknown, or at least needed + 500 MB
// free. Otherwise the message to show.
std::optional<QString> spaceProblem(qint64 needed, const QString& destination);
// The same rule with the free space and the volume's name known.
std::optional<QString> spaceProblem(qint64 needed, std::optional<qint64> available,
                                    const QString& volumeName);
inline constexpr qint64 spaceMargin = 500'000'000;

// ---- What other libraries use, and what is already archived.

// The rush inventory of one package: (package path, library id) to its items.
using Inventory = std::function<QList<RushItem>(const QString&, const QString&)>;

// The subset of paths that some library not in exclude still uses: the expected paths of its
// media issues and, when it is online, the targets of its links that lead outside it.
QSet<QString> referencedElsewhere(const QSet<QString>& paths,
                                  const QList<LibraryReference>& libraries,
                                  const QSet<QString>& exclude, const Inventory& inventory);

// The link paths of the rushes that are already archived: their source lies in a
// "Moravela Archive" folder, or their library's manifest records them with a copy that still
// exists. Manifest entries that lead out of the library or out of the archive folder never
// count.
QSet<QString> archivedLinkPaths(const QList<RushItem>& rushes, const QStringList& libraryIDs);

}  // namespace ArchivePlaces

namespace DuplicateFinder {

// True inside library, cache and Photos packages, the application's trash (each disk's
// ".Moravela Trash" and the support folder's "Trash") and the system's trash folders: places
// no file operation may touch.
bool isProtected(const QString& path);

}  // namespace DuplicateFinder

}  // namespace moravela
