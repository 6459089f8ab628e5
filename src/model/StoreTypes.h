#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <variant>

#include "model/Models.h"
#include "model/OriginalInfo.h"
#include "model/PhotoCandidate.h"

namespace moravela {

// Values the catalog store keeps for the feature subsystems. The store only holds and
// announces them; the subsystem that computes each one gives it its fields.

// Where one library's rushes are: in its archive folder, elsewhere, in the Photos library.
struct RushPlaces {
    qint64 signature = 0;         // of the library record it was computed for
    int inArchive = 0;            // available links that point into the archive folder
    int elsewhere = 0;            // the other available links
    std::optional<int> inPhotos;  // exact or probable; none without Photos access
    int inPhotosExact = 0;
    std::optional<QString> archiveFolder;
    std::optional<QString> firstElsewhere;  // source of the first link counted in elsewhere
    std::optional<QString> firstPhotosID;   // the first match, an exact one preferred

    bool operator==(const RushPlaces&) const = default;
};

// One file elsewhere with the same content as one of a library's rushes.
struct DuplicateCopy {
    QString path;
    qint64 size = 0;
    std::optional<QDateTime> modified;
    QString disk;        // the name of the disk that holds it
    QStringList usedBy;  // display names of the other libraries that use this path, sorted
    // In a "Moravela Archive": the name of the archive folder that holds it (empty when
    // nothing follows); absent elsewhere.
    std::optional<QString> archiveFolder;
    // Its whole content could not be compared with the kept file's (a read failed): only its
    // name, size and samples agree. Never counted as an extra copy until checked.
    bool toCheck = false;

    bool operator==(const DuplicateCopy&) const = default;
};
size_t qHash(const DuplicateCopy& copy, size_t seed = 0);

// One rush of the library (the file it keeps itself) with its copies elsewhere.
struct DuplicateGroup {
    QString kept;  // the library's own file
    QString name;  // the rush's name as the library has it
    qint64 size = 0;
    QList<DuplicateCopy> copies;  // never empty; by path, plain order

    bool operator==(const DuplicateGroup&) const = default;
};

// The copies of one library's rushes found elsewhere. Kept in memory only.
struct DuplicateReport {
    size_t signature = 0;  // of the library record the report was computed from
    QList<DuplicateGroup> groups;

    // The copies no other library uses and no archive folder holds, whose whole content was
    // found equal to the kept file's: those that can go.
    int extraCount() const;
    qint64 extraBytes() const;
    // The copies that would count but whose content could not be compared.
    int toCheckCount() const;

    bool operator==(const DuplicateReport&) const = default;
};

// How far the candidates of a missing media file prove it found.
enum class MatchStatus {
    notFound = 0,  // no candidate file and no Photos item
    check = 1,     // candidates, none proven to be the original: the user has to check
    verified = 2,  // one candidate (or a Photos item) is proven to be the original
};

// What is known about one missing media file: the files found for it, best first after each
// evaluation, the one proposed for relinking, what the editor recorded about the original and
// the Photos item found for it. Kept in memory only.
// What an evaluation (or the user's choice) saw of one candidate file: what the user reviews,
// and what a relink checks again before it takes the file.
struct CandidateSeen {
    std::optional<qint64> size;
    std::optional<QString> fingerprint;  // the quick fingerprint, when it was read

    bool operator==(const CandidateSeen&) const = default;
};

struct MediaMatch {
    QStringList candidates;         // absolute paths, each at most once
    std::optional<QString> chosen;  // after an evaluation: absent or one of candidates
    MatchStatus status = MatchStatus::notFound;
    std::optional<OriginalInfo> original;
    std::optional<PhotoCandidate> photo;
    // Only when the recorded size is unknown: two or more candidates of one size and one
    // quick fingerprint. They are alike, but nothing ties them to the original: not proven.
    bool candidatesIdentical = false;
    // The candidates proven to be the original: its recorded name and size, and the same whole
    // content as every other candidate of that size. Only these are shown as identical, and
    // only a proven chosen file makes the match verified.
    QStringList proven;
    // Each candidate as it was seen, by path.
    QHash<QString, CandidateSeen> seen;

    bool operator==(const MediaMatch&) const = default;
};

// The missing files of one searched library found (status check or verified) and not found.
struct MatchSummary {
    int found = 0;
    int notFound = 0;
    bool operator==(const MatchSummary&) const = default;
};

// The counters of the last verification of every library.
struct VerifySummary {
    int archived = 0;     // verified libraries whose archive state is archived
    int partial = 0;      // … partially archived
    int notArchived = 0;  // … not archived
    int noMedia = 0;      // … without media
    int elsewhere = 0;    // verified libraries with media outside their archive, or offline
    int missing = 0;      // verified libraries with a missing media file
    int offline = 0;      // not verified: disk or package not there
    int skipped = 0;      // left out: verified recently (resume only)
    int verified = 0;     // analysed and merged

    // Six lines (archived, partially archived, not archived, elsewhere, missing, offline), and
    // a seventh for the libraries skipped when there were any.
    QString text() const;
    bool operator==(const VerifySummary&) const = default;
};

// The totals of the last run that archived every library.
struct ArchiveAllSummary {
    int archived = 0;  // archived without error (and taken out, in take-out mode)
    int noRoom = 0;    // skipped: their archive disk lacked room at their turn
    int offline = 0;   // skipped: not online when planned or at their turn
    int errors = 0;    // one per library that ended with an error
    qint64 copied = 0;
    int cloned = 0;
    qint64 moved = 0;
    QStringList errorLines;  // one per library with an error, in run order

    // How many error lines the text shows.
    static constexpr int shownErrorLines = 5;
    // The five counting lines, always all of them, then the first error lines.
    QString text() const;
    bool operator==(const ArchiveAllSummary&) const = default;
};

// One entry of the application's own trash index ("trash.json"): a trashed file or folder.
struct TrashItem {
    QUuid id;
    QString originalPath;  // empty for an item found in a trash folder without a record
    QString trashedPath;
    qint64 size = 0;
    QDateTime date;
    QString reason;
    // The id of the disk the item was trashed on (empty in records of earlier versions): an
    // item is only put back, emptied or erased while that disk is the one at its place.
    QString volumeId{};
    // Its erasure has begun: what is left can only be erased, never put back.
    bool erasing = false;

    // The last component of the original path, or of the trashed path when that is unknown.
    QString displayName() const;
    bool operator==(const TrashItem&) const = default;
};

// The operation the rushes sheet starts with: copy the rushes into the archive folder only,
// take them out of the library, or bring them back in.
enum class RushMode { copy, moveOut, bringIn };
QString rawValue(RushMode mode);
std::optional<RushMode> rushModeFromRaw(const QString& text);
const QList<RushMode>& allRushModes();

// What each feature sheet is asked to work on. Every request but a find request carries a
// fresh id made when the value is built, so two requests for the same libraries are two
// different sheets.
struct CleanRequest {
    QUuid id = QUuid::createUuid();
    QSet<QString> libraryIDs;
};
struct RelinkRequest {
    QUuid id = QUuid::createUuid();
    QSet<QString> libraryIDs;
    bool searchPhotos = false;  // also look for the missing files in the Photos library
};
// The one offline or missing file to find; its identity is its library and its link path.
struct FindMediaRequest {
    MediaIssue issue;
    QString libraryID;
    QString identity() const { return libraryID + QLatin1Char('|') + issue.linkPath; }
};
struct RushesRequest {
    QUuid id = QUuid::createUuid();
    QSet<QString> libraryIDs;
    std::optional<RushMode> mode;  // none: the sheet's own default
    bool onlyElsewhere = false;    // only the rushes linked from outside the library
};
struct DuplicatesRequest {
    QUuid id = QUuid::createUuid();
    QString libraryID;
};
struct PhotosDeleteRequest {
    QUuid id = QUuid::createUuid();
    QSet<QString> libraryIDs;
};
struct DeleteLibraryRequest {
    QUuid id = QUuid::createUuid();
    QString libraryID;
};
struct DeleteInFinalCutRequest {
    QUuid id = QUuid::createUuid();
    QString libraryID;
};
struct BackupCleanupRequest {
    QUuid id = QUuid::createUuid();
    QSet<QString> selection;  // the libraries selected where the sheet was opened
};
struct MoveLibraryRequest {
    QUuid id = QUuid::createUuid();
    QString libraryID;
};
// The archive folder (or one of its library folders) to verify.
struct VerifyRequest {
    QUuid id = QUuid::createUuid();
    QString root;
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
    static const QList<Kind>& allKinds();

    using Payload = std::variant<std::monostate, CleanRequest, RelinkRequest, FindMediaRequest,
                                 RushesRequest, DuplicatesRequest, PhotosDeleteRequest,
                                 DeleteLibraryRequest, DeleteInFinalCutRequest,
                                 BackupCleanupRequest, MoveLibraryRequest, VerifyRequest>;

    Kind kind = Kind::trash;
    Payload payload;

    ActiveSheet() = default;
    ActiveSheet(CleanRequest r) : kind(Kind::clean), payload(std::move(r)) {}
    ActiveSheet(RelinkRequest r) : kind(Kind::relink), payload(std::move(r)) {}
    ActiveSheet(FindMediaRequest r) : kind(Kind::find), payload(std::move(r)) {}
    ActiveSheet(RushesRequest r) : kind(Kind::rushes), payload(std::move(r)) {}
    ActiveSheet(DuplicatesRequest r) : kind(Kind::duplicates), payload(std::move(r)) {}
    ActiveSheet(PhotosDeleteRequest r) : kind(Kind::photosDelete), payload(std::move(r)) {}
    ActiveSheet(DeleteLibraryRequest r) : kind(Kind::deleteLibrary), payload(std::move(r)) {}
    ActiveSheet(DeleteInFinalCutRequest r) : kind(Kind::deleteInFinalCut), payload(std::move(r)) {}
    ActiveSheet(BackupCleanupRequest r) : kind(Kind::backupCleanup), payload(std::move(r)) {}
    ActiveSheet(MoveLibraryRequest r) : kind(Kind::moveLibrary), payload(std::move(r)) {}
    ActiveSheet(VerifyRequest r) : kind(Kind::verify), payload(std::move(r)) {}

    // A sheet of any kind with an empty request of that kind (a fresh request id).
    static ActiveSheet request(Kind kind);
    static ActiveSheet find(const QString& libraryID, const QString& linkPath);
    // The payload-free sheets: trash, orphans, archive everything.
    static ActiveSheet plain(Kind kind) {
        ActiveSheet sheet;
        sheet.kind = kind;
        return sheet;
    }

    // The request carried, or null when the sheet carries another kind or none.
    template <typename Request>
    const Request* as() const {
        return std::get_if<Request>(&payload);
    }

    QString id() const;
};

}  // namespace moravela
