/*
 * Turns the store's value types into text, counts and identities: the two run summaries become
 * localized lines, rush modes and sheets get fixed raw names, and a duplicate report is reduced to
 * totals. A sheet is a kind plus a payload: request() and find() build the pair through the
 * request constructors, and id() later reads both to name the sheet. The three report totals share
 * one test on a copy and differ only in its last condition or in what they add up, so they must
 * change together.
 */
#include "model/StoreTypes.h"

#include "model/Localization.h"

#include <type_traits>

#include "model/Formatting.h"
#include "model/Localization.h"

namespace moravela {

QString ArchiveAllSummary::text() const {
    // Every line keeps one form whatever the number: a summary read at a glance lines up.
    QStringList lines{
        trf("%d libraries archived", archived),
        trf("%d skipped for lack of room", noRoom),
        trf("%d offline (skipped)", offline),
        trf("%d errors", errors),
        trf("%@ copied and checked · %d instant copies · %@ moved", byteCountText(copied), cloned,
            byteCountText(moved)),
    };
    // mid() stops at the end of a shorter list, so 2 errors give 2 lines and 8 errors give the
    // first 5. The errors counter above still states the full number.
    lines.append(errorLines.mid(0, shownErrorLines));
    return lines.join(QLatin1Char('\n'));
}

namespace {
// The 36-character form in capitals, since toString() gives lower-case hexadecimal digits.
QString requestText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}
}  // namespace

namespace {
// The request id of whatever request the sheet carries; null for a find request or none.
QUuid requestID(const ActiveSheet::Payload& payload) {
    // The lambda is compiled once for each alternative of the variant, so a new request type
    // without an id member stops the build here until it is added to the exception below.
    return std::visit(
        [](const auto& request) -> QUuid {
            using Request = std::decay_t<decltype(request)>;
            // The test has to be if constexpr: the two types named here have no id, and a plain if
            // would still compile request.id for them.
            if constexpr (std::is_same_v<Request, std::monostate> ||
                          std::is_same_v<Request, FindMediaRequest>) {
                return QUuid();
            } else {
                return request.id;
            }
        },
        payload);
}
}  // namespace

QString rawValue(RushMode mode) {
    switch (mode) {
        case RushMode::copy:
            return QStringLiteral("copy");
        case RushMode::moveOut:
            return QStringLiteral("moveOut");
        case RushMode::bringIn:
            return QStringLiteral("bringIn");
    }
    // Reached only by a value outside the enumeration. Without a default label the compiler can
    // warn when a new mode has no name.
    return QString();
}

// The inverse of rawValue(), found by trying each mode, so the names are written in one place
// only. The comparison is exact: "moveOut" gives a mode, while "moveout" and an empty text give
// none.
std::optional<RushMode> rushModeFromRaw(const QString& text) {
    for (RushMode mode : allRushModes()) {
        if (rawValue(mode) == text) {
            return mode;
        }
    }
    return std::nullopt;
}

// Kept by hand: a mode left out of this list still has a raw value but can no longer be read back
// by rushModeFromRaw().
const QList<RushMode>& allRushModes() {
    static const QList<RushMode> modes{RushMode::copy, RushMode::moveOut, RushMode::bringIn};
    return modes;
}

// In the order of the enumeration and kept by hand, so a new kind has to be added here too.
const QList<ActiveSheet::Kind>& ActiveSheet::allKinds() {
    static const QList<Kind> kinds{Kind::clean,         Kind::relink,           Kind::find,
                                   Kind::rushes,        Kind::duplicates,       Kind::photosDelete,
                                   Kind::deleteLibrary, Kind::deleteInFinalCut, Kind::backupCleanup,
                                   Kind::moveLibrary,   Kind::verify,           Kind::trash,
                                   Kind::orphans,       Kind::archiveAll};
    return kinds;
}

// Each request returned converts through the ActiveSheet constructor for its type, which sets the
// kind, so kind and payload cannot disagree.
ActiveSheet ActiveSheet::request(Kind kind) {
    switch (kind) {
        case Kind::clean:
            return CleanRequest{};
        case Kind::relink:
            return RelinkRequest{};
        case Kind::find:
            return FindMediaRequest{};
        case Kind::rushes:
            return RushesRequest{};
        case Kind::duplicates:
            return DuplicatesRequest{};
        case Kind::photosDelete:
            return PhotosDeleteRequest{};
        case Kind::deleteLibrary:
            return DeleteLibraryRequest{};
        case Kind::deleteInFinalCut:
            return DeleteInFinalCutRequest{};
        case Kind::backupCleanup:
            return BackupCleanupRequest{};
        case Kind::moveLibrary:
            return MoveLibraryRequest{};
        case Kind::verify:
            return VerifyRequest{};
        // These kinds have no request type; they leave the switch and become a sheet whose payload
        // stays std::monostate.
        case Kind::trash:
        case Kind::orphans:
        case Kind::archiveAll:
            break;
    }
    return plain(kind);
}

// Fills only the two fields that identity() reads; the rest of the issue keeps its defaults.
// Library "A" with link "/m/x.mov" gets the id "find-A|/m/x.mov" every time.
ActiveSheet ActiveSheet::find(const QString& libraryID, const QString& linkPath) {
    FindMediaRequest request;
    request.libraryID = libraryID;
    request.issue.linkPath = linkPath;
    return request;
}

QString ActiveSheet::id() const {
    switch (kind) {
        case Kind::clean:
            return QStringLiteral("clean-") + requestText(requestID(payload));
        case Kind::relink:
            return QStringLiteral("relink-") + requestText(requestID(payload));
        // as() returns null when the kind is find but the payload is not, as after
        // plain(Kind::find); the id is then just "find-".
        case Kind::find:
            return QStringLiteral("find-") +
                   (as<FindMediaRequest>() ? as<FindMediaRequest>()->identity() : QString());
        case Kind::rushes:
            return QStringLiteral("rushes-") + requestText(requestID(payload));
        case Kind::duplicates:
            return QStringLiteral("duplicates-") + requestText(requestID(payload));
        case Kind::photosDelete:
            return QStringLiteral("photos-delete-") + requestText(requestID(payload));
        case Kind::deleteLibrary:
            return QStringLiteral("delete-library-") + requestText(requestID(payload));
        case Kind::deleteInFinalCut:
            return QStringLiteral("delete-in-fcp-") + requestText(requestID(payload));
        case Kind::backupCleanup:
            return QStringLiteral("backup-cleanup-") + requestText(requestID(payload));
        case Kind::moveLibrary:
            return QStringLiteral("move-library-") + requestText(requestID(payload));
        case Kind::verify:
            return QStringLiteral("verify-") + requestText(requestID(payload));
        case Kind::trash:
            return QStringLiteral("trash");
        case Kind::orphans:
            return QStringLiteral("orphans");
        case Kind::archiveAll:
            return QStringLiteral("archive-all");
    }
    return QString();
}

// Covers the same fields as the defaulted operator==, so equal copies hash alike. Each optional
// adds its presence flag beside its value, which keeps an absent archive folder distinct from one
// with an empty name.
size_t qHash(const DuplicateCopy& c, size_t seed) {
    return qHashMulti(seed, c.path, c.size, c.modified.has_value(),
                      c.modified.value_or(QDateTime()), c.disk, c.usedBy,
                      c.archiveFolder.has_value(), c.archiveFolder.value_or(QString()), c.toCheck);
}

// Tests whether archiveFolder is present, not its text, so a copy with an empty folder name still
// counts as archived. With one free copy, one used by another library and one still to check, the
// result is 1.
int DuplicateReport::extraCount() const {
    int n = 0;
    for (const DuplicateGroup& group : groups) {
        for (const DuplicateCopy& copy : group.copies) {
            n += copy.usedBy.isEmpty() && !copy.archiveFolder && !copy.toCheck ? 1 : 0;
        }
    }
    return n;
}

// Uses the same test as extraCount(), so the size belongs to exactly the copies counted there.
// Each copy adds its own size: two free copies of 400 bytes give 800.
qint64 DuplicateReport::extraBytes() const {
    qint64 bytes = 0;
    for (const DuplicateGroup& group : groups) {
        for (const DuplicateCopy& copy : group.copies) {
            bytes += copy.usedBy.isEmpty() && !copy.archiveFolder && !copy.toCheck ? copy.size : 0;
        }
    }
    return bytes;
}

// The same test with toCheck reversed, so no copy is in both totals. A copy to check that another
// library uses, or an archive folder holds, is in neither.
int DuplicateReport::toCheckCount() const {
    int n = 0;
    for (const DuplicateGroup& group : groups) {
        for (const DuplicateCopy& copy : group.copies) {
            n += copy.usedBy.isEmpty() && !copy.archiveFolder && copy.toCheck ? 1 : 0;
        }
    }
    return n;
}

// The noMedia and verified counters get no line, so the lines shown need not add up to the number
// of libraries.
QString VerifySummary::text() const {
    QStringList lines{
        trf("%d archived", archived),          trf("%d partially archived", partial),
        trf("%d not archived", notArchived),   trf("%d with files elsewhere", elsewhere),
        trf("%d with missing files", missing), trf("%d offline (skipped)", offline)};
    // A run that skipped nothing keeps to six lines.
    if (skipped >= 1) {
        lines << trf("%d already checked recently (skipped)", skipped);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace moravela
