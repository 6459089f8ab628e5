#pragma once

#include <QString>
#include <optional>

#include "model/Models.h"
#include "model/Result.h"
#include "platform/Volumes.h"

namespace moravela {

// Why an analysis gave no record: what it read no longer stands for the library.
enum class AnalysisError { packageGone, diskGone };
QString message(AnalysisError error);

}  // namespace moravela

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

// Where the analyser gets the archive folder and the archive counts of a library (package
// path, library id, display name), which live with the archive operations. The one in use unless a
// test installs another is archiveCounts (ArchiveCounts.h).
class ArchiveCounter {
  public:
    virtual ~ArchiveCounter() = default;

    // The counts; none when they cannot be told, and then the record's copy and media counts
    // stay absent (archive state unknown), as for a library whose counts were never made, and
    // the count of links into the archive is the analyser's own. Called on the analysing
    // thread.
    virtual std::optional<ArchiveTally> counts(const QString& libraryPath, const QString& libraryID,
                                               const QString& libraryName) = 0;
    // The library's archive folder, the place its links are counted as leading into. Asked
    // here, of what lives with the archive operations, so that reading a library needs none of
    // them. Called on the analysing thread.
    virtual QString folder(const QString& libraryPath, const QString& libraryID,
                           const QString& libraryName) = 0;

    static ArchiveCounter& current();
    // Installs an implementation (tests); null restores the real counts.
    static void install(ArchiveCounter* implementation);
};

// Reads one library package (and its separate cache package, when given and present) into a
// fresh record. The walk stays inside the package: a link at the package's place is no package,
// a media link is followed to its one target only, and no other mounted volume is entered.
// Fails when the package is not there as a folder, before or after the walk: diskGone when the
// volume is no longer mounted where it was listed, else packageGone. What was read then does not
// stand for the library. Whatever else cannot be read (the package itself included) only makes
// sizes and counts smaller.
Result<LibraryRecord> analyze(const QString& libraryPath, const MountedVolume& volume,
                              const std::optional<QString>& cachePath);

// The package's path relative to its volume: without the leading "/" on the start-up disk,
// below the mount folder on any other disk (the whole path when it lies elsewhere).
QString relativePath(const QString& path, const MountedVolume& volume);

// The name of the disk a path lies on, as the user sees it, in the interface language of the
// moment: the disk's name for "/Volumes/<name>/..." paths, paths on other mounted volumes and
// missing paths below the mount folder of a disk that is not plugged in ("/media/<user>/<name>",
// "/run/media/<user>/<name>", "/mnt/<name>"), "Startup disk" otherwise.
QString diskLabel(const QString& path);

// True for a "/Volumes/<name>/..." path whose disk is not mounted; never for the start-up disk.
bool isOnOfflineDisk(const QString& path);

}  // namespace moravela::LibraryAnalyzer
