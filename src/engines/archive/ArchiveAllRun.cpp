/*
 * Re-plans and exports one library when its turn comes in a run. archiveLibrary takes only the
 * identity, path and folder from the entry and ignores its byte counts, since the disks may have
 * changed after they were computed. The fresh plan and the set of copies already in the folder go
 * to needs, whose copy bytes decide whether there is room and whose movable sources are passed on
 * to the export. The room check must stay ahead of the export, the step that writes.
 */
#include "engines/archive/ArchiveAllRun.h"

#include "engines/copy/RushPlan.h"
#include "engines/scanning/RushInventory.h"
#include "platform/SafeFs.h"

namespace moravela::ArchiveAllRun {

Needs needs(const QList<RushExporter::Planned>& items, const QSet<QString>& archived,
            const QString& folder, bool takeOut, const QString& libraryID,
            const QList<LibraryReference>& catalog) {
    Needs out;
    const bool folderClones = ArchivePlaces::supportsCloning(folder);
    // Copy key to size, for the copies that need room, and for those that may be moved.
    QHash<QString, qint64> copies;
    QHash<QString, qint64> moves;
    // The check against other libraries answers in source paths while sizes are held by copy key;
    // this map joins the two.
    QHash<QString, QString> sourceOfMove;
    for (const RushExporter::Planned& item : items) {
        const QString key = item.copyKey();
        if (archived.contains(key)) {
            continue;
        }
        const bool sameDisk = ArchivePlaces::sameVolume(item.keptSource, folder);
        if (sameDisk && folderClones) {
            continue;
        }
        if (takeOut && sameDisk) {
            moves.insert(key, item.item.size);
            sourceOfMove.insert(key, item.keptSource);
            out.movable.insert(item.keptSource);
        } else {
            copies.insert(key, item.item.size);
        }
    }
    // With nothing to move, other libraries cannot change the result, so their inventories are not
    // consulted.
    if (!out.movable.isEmpty()) {
        // The real inventory of every other library, not a stand-in: a file one of them links
        // to must stay where it is.
        const QSet<QString> used = ArchivePlaces::referencedElsewhere(
            out.movable, catalog, {libraryID}, &RushExporter::collect);
        out.movable -= used;
        for (auto it = moves.constBegin(); it != moves.constEnd(); ++it) {
            if (used.contains(sourceOfMove.value(it.key()))) {
                // A refused move needs room after all: with copies of 10 and 20 bytes and moves of
                // 30 and 40, another library using the 40-byte source makes copyBytes 70.
                copies.insert(it.key(), it.value());
            }
        }
    }
    for (const qint64 size : std::as_const(copies)) {
        out.copyBytes += size;
    }
    return out;
}

LibraryOutcome archiveLibrary(const ArchiveAllEntry& entry, bool takeOut,
                              const QList<LibraryReference>& catalog, RushProgress& progress,
                              const CancelToken& token, const RushExporter::FcpxmlWrite& fcpxml) {
    LibraryOutcome outcome;
    if (!SafeFs::lexists(entry.path)) {
        outcome.offline = true;
        return outcome;
    }
    const ArchiveAllPlanner::LibraryPlan planned = ArchiveAllPlanner::planLibrary(
        ArchiveAllLibrary{entry.libraryID, entry.name, entry.path}, entry.folder);
    const QSet<QString> archived = RushExporter::alreadyArchived(planned.plan);
    const Needs need =
        needs(planned.items, archived, entry.folder, takeOut, entry.libraryID, catalog);
    if (ArchivePlaces::spaceProblem(need.copyBytes, entry.folder)) {
        outcome.noRoom = true;
        return outcome;
    }
    outcome.result = RushExporter::exportRushes(
        {planned.rushes}, planned.plan, {{entry.libraryID, entry.folder}}, {}, need.movable, true,
        progress, token, fcpxml ? fcpxml : RushExporter::standardFcpxmlWriter());
    return outcome;
}

}  // namespace moravela::ArchiveAllRun
