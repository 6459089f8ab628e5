#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "core/Models.h"

namespace moravela::LibraryAnalyzer {

// Offline and missing media listed per library; beyond it they are only counted, so that a
// library with masses of missing media keeps the catalog small.
inline constexpr int kMaxListedIssues = 2000;

// What the archive side tells about one library: its available rushes, those with a copy in
// its archive folder and those that are links into that folder.
struct ArchiveTally {
    int media = 0;
    int copies = 0;
    int linksIntoArchive = 0;
};

// The analyser's link to the archive places and archive counts, which live with the file
// operations. Unset hooks leave the record's archive fields absent (archive state unknown), as
// for a library whose counts were never made, and count no links into the archive.
struct ArchiveHooks {
    // The path of a library's archive folder (it need not exist): library id, display name,
    // package path.
    std::function<QString(const QString& libraryID, const QString& libraryName,
                          const QString& libraryPath)>
        archiveFolder;
    // The archive counts of a library: package path, library id, display name.
    std::function<ArchiveTally(const QString& libraryPath, const QString& libraryID,
                               const QString& libraryName)>
        archiveCounts;
};
void setArchiveHooks(ArchiveHooks hooks);
ArchiveHooks archiveHooks();

// Reads one library package (and its separate cache package, when given and present) into a
// fresh record. Never fails: whatever cannot be read only makes sizes and counts smaller.
LibraryRecord analyze(const QString& libraryPath, const MountedVolume& volume,
                      const std::optional<QString>& cachePath);

// The package's path relative to its volume: without the leading "/" on the start-up disk,
// below the mount folder on any other disk (the whole path when it lies elsewhere).
QString relativePath(const QString& path, const MountedVolume& volume);

// The name of the disk a path lies on, as the user sees it, in the interface language of the
// moment: the disk's name for "/Volumes/<name>/..." paths and paths on other mounted volumes,
// "Startup disk" otherwise.
QString diskLabel(const QString& path);

// True for a "/Volumes/<name>/..." path whose disk is not mounted; never for the start-up disk.
bool isOnOfflineDisk(const QString& path);

}  // namespace moravela::LibraryAnalyzer
