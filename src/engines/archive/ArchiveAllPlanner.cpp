// The archive-everything plan. For each library, in the order given:
//   1. its archive folder by the archive folder rule, its rushes, its planned copies;
//   2. the copies already in the folder (same name, same size) dropped, shared sources once;
//   3. each remaining copy sorted into clone, move (take-out only) or copy by where its source
//      lies against the folder's disk;
//   4. admission on the folder's disk: only copy bytes need room, and a library that does not
//      fit leaves the room to the ones after it.
// Then one disk row per disk that admitted a library.

#include "engines/archive/ArchiveAllPlanner.h"

#include <QHash>
#include <algorithm>

#include "engines/archive/ArchivePlaces.h"
#include "engines/copy/RushPlan.h"
#include "engines/scanning/RushInventory.h"
#include "platform/Volumes.h"

namespace moravela::ArchiveAllPlanner {

const QSet<RushKind>& allKinds() {
    static const QSet<RushKind> kinds{RushKind::video, RushKind::photo, RushKind::audio,
                                      RushKind::other};
    return kinds;
}

LibraryPlan planLibrary(const ArchiveAllLibrary& library, const QString& folder) {
    LibraryPlan out;
    out.rushes = LibraryRushes{library.id, library.name, library.path,
                               RushExporter::collect(library.path, library.id)};
    out.plan = RushExporter::plan({out.rushes}, allKinds(), {}, {}, {{library.id, folder}}, {});
    out.items = out.plan.value(library.id);
    return out;
}

namespace {

struct Admitted {
    QString folder;
    qint64 bytes = 0;
};

}  // namespace

ArchiveAllPlan plan(const QList<ArchiveAllLibrary>& libraries, bool takeOut) {
    ArchiveAllPlan result;
    QHash<QString, Admitted> admitted;
    for (const ArchiveAllLibrary& library : libraries) {
        const QString folder = ArchivePlaces::folder(library.id, library.name, library.path);
        const LibraryPlan planned = planLibrary(library, folder);
        const QSet<QString> archived = RushExporter::alreadyArchived(planned.plan);

        ArchiveAllEntry entry;
        entry.libraryID = library.id;
        entry.name = library.name;
        entry.path = library.path;
        entry.folder = folder;
        entry.disk = ArchivePlaces::volumeName(folder);
        const bool folderClones = ArchivePlaces::supportsCloning(folder);
        QSet<QString> seen;
        for (const RushExporter::Planned& item : planned.items) {
            const QString key = item.copyKey();
            if (seen.contains(key) || archived.contains(key)) {
                seen.insert(key);
                continue;
            }
            seen.insert(key);
            entry.files += 1;
            const bool sameDisk = ArchivePlaces::sameVolume(item.keptSource, folder);
            if (sameDisk && folderClones) {
                entry.cloneBytes += item.item.size;
            } else if (takeOut && sameDisk) {
                entry.moveBytes += item.item.size;
            } else {
                entry.copyBytes += item.item.size;
            }
        }
        if (entry.files == 0) {
            continue;
        }
        const QString diskKey = ArchivePlaces::volumeURL(folder).value_or(entry.disk);
        const qint64 needed = admitted.value(diskKey).bytes + entry.copyBytes;
        if (ArchivePlaces::spaceProblem(needed, folder)) {
            entry.fits = false;
            entry.checked = false;
        } else {
            admitted.insert(diskKey, Admitted{folder, needed});
        }
        result.entries.append(entry);
    }
    for (const Admitted& disk : std::as_const(admitted)) {
        result.disks.append(ArchiveAllDisk{ArchivePlaces::volumeName(disk.folder), disk.bytes,
                                           VolumeOps::availableSpace(disk.folder)});
    }
    std::stable_sort(result.disks.begin(), result.disks.end(),
                     [](const ArchiveAllDisk& a, const ArchiveAllDisk& b) {
                         return a.name.compare(b.name) < 0;
                     });
    return result;
}

}  // namespace moravela::ArchiveAllPlanner
