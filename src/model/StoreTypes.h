#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace moravela {

// Values the catalog store keeps for the feature subsystems. The store only holds and
// announces them; the subsystem that computes each one gives it its fields.

// Where one library's rushes are: in its archive folder, elsewhere, in the Photos library.
struct RushPlaces {};

// The copies of one library's rushes found elsewhere.
struct DuplicateReport {};

// The candidates found for one missing media file.
struct MediaMatch {};

// The counters of the last verification of every library.
struct VerifySummary {};

// The totals of the last run that archived every library.
struct ArchiveAllSummary {};

// One entry of the application's own trash index ("trash.json"): a trashed file or folder.
struct TrashItem {
    QUuid id;
    QString originalPath;  // empty for an item found in a trash folder without a record
    QString trashedPath;
    qint64 size = 0;
    QDateTime date;
    QString reason;

    // The last component of the original path, or of the trashed path when that is unknown.
    QString displayName() const;
    bool operator==(const TrashItem&) const = default;
};

// The one open feature sheet. Sheets are told apart by id(): the payload-free sheets and a
// find request for the same file keep their identity, every other request carries a fresh
// request id, so opening the same sheet twice starts it afresh.
struct ActiveSheet {
    enum class Kind {
        clean,
        relink,
        find,
        rushes,
        duplicates,
        photosDelete,
        deleteLibrary,
        deleteInFinalCut,
        backupCleanup,
        moveLibrary,
        verify,
        trash,
        orphans,
        archiveAll,
    };

    Kind kind = Kind::trash;
    // The request's own id, for every kind that carries a request except find.
    QUuid requestID;
    // The missing file a find request is about: its library and its link path.
    QString libraryID;
    QString linkPath;

    // A sheet of a kind that carries a request, with a fresh request id.
    static ActiveSheet request(Kind kind) { return {kind, QUuid::createUuid(), {}, {}}; }
    static ActiveSheet find(const QString& libraryID, const QString& linkPath) {
        return {Kind::find, {}, libraryID, linkPath};
    }
    static ActiveSheet plain(Kind kind) { return {kind, {}, {}, {}}; }

    QString id() const;
};

}  // namespace moravela
