#pragma once

#include <QString>
#include <optional>

#include "engines/scanning/LibraryAnalyzer.h"

namespace moravela::LibraryAnalyzer {

// The library's available rushes (media), those with a copy in its archive folder (copies,
// links into the folder included) and those that are links into that folder
// (linksIntoArchive). Always linksIntoArchive <= copies <= media.
using ArchiveCounts = ArchiveTally;

// Counts, for the library package at libraryPath, what its archive folder already holds. A
// rush counts as copied when it is a link into the folder (also through a link to the folder
// or to its real place), when the folder's manifest records it with a copy of the recorded
// size, or when a file of the same name (any letter case) and size lies directly in the
// folder. Reads the disk only; never fails: whatever cannot be read lowers copies, never media.
// libraryName is the name the archive folder rule expects (the record's display name).
ArchiveCounts archiveCounts(const QString& libraryPath, const QString& libraryID,
                            const QString& libraryName);

// The analyser's counts unless a test installs others: archiveCounts, always known.
class StandardArchiveCounter final : public ArchiveCounter {
  public:
    std::optional<ArchiveTally> counts(const QString& libraryPath, const QString& libraryID,
                                       const QString& libraryName) override;
    QString folder(const QString& libraryPath, const QString& libraryID,
                   const QString& libraryName) override;
};

}  // namespace moravela::LibraryAnalyzer
