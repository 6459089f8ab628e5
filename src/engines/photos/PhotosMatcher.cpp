/*
 * Pairs the available rushes with items of the Photos library, and tells an exact pair from a
 * probable one. A rush travels through the search as its index in one filtered list, while results
 * and cached dates are keyed by its source path. The direct lookup by identifier comes first, and
 * only what it leaves open decides whether the whole library is enumerated. File names and Photos
 * resource names go through the same normalising function, which is what makes their hash keys
 * comparable. The outcome is also gathered into a set of facts from which the log text is built,
 * stamped by a clock that a mutex guards.
 */
#include "engines/photos/PhotosMatcher.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <cstdlib>

#include "model/NameForm.h"
#include "model/RecordFile.h"
#include "model/RushProgress.h"
#include "model/Settings.h"
#include "platform/Paths.h"

// What one check does, in this order:
//   1. keep the available rushes; read the access status; fetch every item (hidden ones too);
//   2. group the rushes whose name carries a Photos UUID, and look those items up directly;
//   3. index the rushes still unmatched by base name and (from 1 MB) by size;
//   4. visit every item once: the UUID fallback, then name and size, size and day, name and day;
//   5. write the check log.

namespace moravela {

// Hashes the two fields that the defaulted operator== compares, so equal matches get equal hashes.
size_t qHash(const PhotosMatch& match, size_t seed) {
    return qHashMulti(seed, match.assetID, match.exact);
}

namespace PhotosMatcher {

namespace {

// Below this, a size shared by two files says too little without a name. A rush of 999,999 bytes
// is left out of the size index but can still match by name and size.
constexpr qint64 kMinimumSizeMatch = 1'000'000;
// A distance of 24 hours, not a calendar day: 23:00 and 01:00 the next morning agree, two times
// exactly 24 hours apart do not.
constexpr qint64 kDayMsecs = 86'400'000;
constexpr int kUnmatchedListed = 5;

QMutex& clockLock() {
    static QMutex lock;
    return lock;
}
// Hold clockLock() while reading or replacing the returned function; an empty one means the real
// clock.
std::function<QDateTime()>& clock() {
    static std::function<QDateTime()> replaced;
    return replaced;
}

// The lock stays held while the replacement runs, so setClock() cannot destroy it in mid-call. The
// replacement must not call now(), logTime() or setClock() itself, because this QMutex is not
// recursive and would deadlock.
QDateTime now() {
    QMutexLocker locker(&clockLock());
    return clock() ? clock()() : QDateTime::currentDateTimeUtc();
}

// The name without its last extension; a name that is only an extension stays whole.
QString withoutExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

// Strips spaces and tabs only, where QString::trimmed() would take every kind of white space.
QString trimBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start])) {
        ++start;
    }
    while (end > start && blank(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

// Any other kind or media type agrees with nothing, so such a rush can be matched only by its UUID
// or by name and size, the tests that do not ask for the kind.
bool kindsAgree(RushKind kind, int mediaType) {
    return (kind == RushKind::photo && mediaType == 1) ||
           (kind == RushKind::video && mediaType == 2);
}

void writeLog(const CheckFacts& facts) {
    // A log that cannot be written leaves the check's result as it is.
    (void)RecordFile::writeAtomically(checkLogPath(), checkLogText(facts, now()).toUtf8());
}

QList<RushItem> availableOnly(const QList<RushItem>& rushes) {
    QList<RushItem> kept;
    for (const RushItem& rush : rushes) {
        if (rush.available) {
            kept.push_back(rush);
        }
    }
    return kept;
}

// Resources without a positive size are dropped, so a rush of size 0 never counts as having the
// same size as an item.
QList<qint64> sizesOf(const QList<PhotosResource>& resources) {
    QList<qint64> sizes;
    for (const PhotosResource& resource : resources) {
        if (const std::optional<qint64> size = resourceSizeValue(resource)) {
            sizes.push_back(*size);
        }
    }
    return sizes;
}

// One call's state: the entries found, the indexes of the rushes still looked for and the
// dates read so far.
struct Matching {
    PhotosMatches out;
    QHash<QString, QList<int>> pendingGroups;  // UUID to rushes
    // Both indexes hold positions in the filtered rush list, several when rushes share a base name
    // or a size.
    QHash<QString, QList<int>> byName;
    QHash<qint64, QList<int>> bySize;
    // Kept by source path so that a rush's dates are read once, however many items it is compared
    // with; an empty answer is kept too.
    QHash<QString, QList<QDateTime>> dates;
    int fallbackFound = 0;
};

// One date of the rush within the limit is enough. For an item created Monday at 10:00, a file
// modified Tuesday at 09:59 agrees (86,340,000 ms apart) and one modified at 10:00 does not. An
// item without a date returns early, before the rush's dates are read.
bool datesAgree(Matching& state, const RushItem& rush, const std::optional<QDateTime>& created) {
    if (!created) {
        return false;
    }
    auto cached = state.dates.constFind(rush.sourcePath);
    if (cached == state.dates.cend()) {
        cached = state.dates.insert(rush.sourcePath, RushDates::dates(rush));
    }
    return std::any_of(cached->begin(), cached->end(), [&](const QDateTime& date) {
        return std::llabs(date.msecsTo(*created)) < kDayMsecs;
    });
}

// Tries one item against the open rushes, strongest evidence first. The name and size tests leave
// an exact entry alone and may replace a probable one, so the result can still improve with later
// items.
void visit(Matching& state, const QList<RushItem>& rushes, const PhotosAsset& asset,
           const QList<PhotosResource>& resources) {
    const QString& id = asset.localIdentifier;
    const QList<qint64> sizes = sizesOf(resources);
    if (!state.pendingGroups.isEmpty()) {
        // Only the first 36 characters are compared, which finds items whose identifier does not
        // end in "/L0/001". Upper case matches the keys made by photosUUID().
        const auto group = state.pendingGroups.constFind(id.left(36).toUpper());
        if (group != state.pendingGroups.cend()) {
            for (const int index : *group) {
                state.out.insert(rushes[index].sourcePath,
                                 PhotosMatch{id, sizes.contains(rushes[index].size)});
                ++state.fallbackFound;
            }
            // The first item carrying the UUID settles the group. The erase comes after the loop
            // because the list being walked lives in this hash. Its rushes stay in the name and
            // size indexes, so one placed as probable can still become exact.
            state.pendingGroups.erase(group);
        }
    }
    QList<int> nameCandidates;
    for (const PhotosResource& resource : resources) {
        // Two resources with the same base, such as a still and its paired video, list a rush
        // twice. That only repeats the tests below, which look at the current entry each time.
        nameCandidates += state.byName.value(PhotosMatcher::base(resource.originalFileName));
    }
    QList<int> sizeCandidates;
    for (const qint64 size : sizes) {
        sizeCandidates += state.bySize.value(size);
    }
    // The same base name and the same size are enough for an exact match; neither kind nor date is
    // asked.
    for (const int index : nameCandidates) {
        const RushItem& rush = rushes[index];
        const auto entry = state.out.constFind(rush.sourcePath);
        if ((entry == state.out.cend() || !entry->exact) && sizes.contains(rush.size)) {
            state.out.insert(rush.sourcePath, PhotosMatch{id, true});
        }
    }
    if (nameCandidates.isEmpty() && sizeCandidates.isEmpty()) {
        return;
    }
    for (const int index : sizeCandidates) {
        const RushItem& rush = rushes[index];
        const auto entry = state.out.constFind(rush.sourcePath);
        // The name may differ here: a renamed file of 5,000,000 bytes is exact when kind and day
        // agree. The dates are tested last because they may have to be read from the file.
        if ((entry == state.out.cend() || !entry->exact) &&
            kindsAgree(rush.kind, asset.mediaType) && datesAgree(state, rush, asset.creationDate)) {
            state.out.insert(rush.sourcePath, PhotosMatch{id, true});
        }
    }
    for (const int index : nameCandidates) {
        const RushItem& rush = rushes[index];
        // The weakest test only fills a gap: the first item that fits is kept as probable, until
        // an exact match replaces it.
        if (!state.out.contains(rush.sourcePath) && kindsAgree(rush.kind, asset.mediaType) &&
            datesAgree(state, rush, asset.creationDate)) {
            state.out.insert(rush.sourcePath, PhotosMatch{id, false});
        }
    }
}

}  // namespace

bool requestAccess() {
    // Set before the request, so it is recorded whatever the answer is.
    Settings::setValue(QStringLiteral("photosCheckAsked"), true);
    return grantsAccess(PhotosLibrary::current().requestAuthorization());
}

PhotosMatches match(const QList<RushItem>& rushes, RushProgress* progress, const CancelToken& token,
                    const QString& context) {
    PhotosLibrary& library = PhotosLibrary::current();
    const QList<RushItem> kept = availableOnly(rushes);
    const int status = library.authorizationStatus();
    // Fetched even when no enumeration follows, because the log reports the item count. A null
    // fetch counts as 0 items and skips the enumeration.
    const std::shared_ptr<const PhotosFetch> all = library.fetchAll(true);
    const qint64 assetCount = all ? all->count() : 0;

    Matching state;
    QHash<QString, QList<int>> groups;
    for (int i = 0; i < kept.size(); ++i) {
        if (const std::optional<QString> uuid = photosUUID(kept[i].fileName)) {
            // Several rushes can carry one UUID, for example the same file in two folders, or an
            // original and its "UUID;" version.
            groups[*uuid].push_back(i);
        }
    }

    int idLookupsFound = 0;
    if (!groups.isEmpty()) {
        QStringList ids;
        for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
            ids.push_back(it.key() + QStringLiteral("/L0/001"));
        }
        for (const PhotosAsset& asset : library.fetch(ids, true)) {
            if (token.isCancelled()) {
                break;
            }
            QString uuid;
            // The first part that is not empty is the UUID, put in upper case to fit the group
            // keys.
            for (const QString& part : asset.localIdentifier.split(QLatin1Char('/'))) {
                if (!part.isEmpty()) {
                    uuid = part.toUpper();
                    break;
                }
            }
            const QList<qint64> sizes = sizesOf(library.resources(asset.localIdentifier));
            for (const int index : groups.value(uuid)) {
                // A rush named after the item but of another size, such as an edited version, is
                // recorded as probable.
                state.out.insert(
                    kept[index].sourcePath,
                    PhotosMatch{asset.localIdentifier, sizes.contains(kept[index].size)});
                // Counts rushes, not items: one item found for two rushes adds 2.
                ++idLookupsFound;
            }
        }
    }
    // Groups with a rush still unplaced go on to the enumeration; the others need no second
    // search.
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        const bool open = std::any_of(it->begin(), it->end(), [&](int index) {
            return !state.out.contains(kept[index].sourcePath);
        });
        if (open) {
            state.pendingGroups.insert(it.key(), *it);
        }
    }

    QList<int> remaining;
    for (int i = 0; i < kept.size(); ++i) {
        if (!state.out.contains(kept[i].sourcePath)) {
            remaining.push_back(i);
        }
    }
    // When the identifiers placed every rush, the library is not enumerated and the progress is
    // left untouched.
    if (!remaining.isEmpty() && !token.isCancelled() && all) {
        for (const int index : remaining) {
            state.byName[base(kept[index].fileName)].push_back(index);
            if (kept[index].size >= kMinimumSizeMatch) {
                state.bySize[kept[index].size].push_back(index);
            }
        }
        if (progress) {
            progress->setDone(0);
            // An empty library gives a total of 1, so the total is never 0.
            progress->setTotal(std::max<qint64>(assetCount, 1));
        }
        all->enumerate([&](const PhotosAsset& asset) {
            // Returning false ends the enumeration. The token is tested before the progress
            // advances, so only visited items are counted.
            if (token.isCancelled()) {
                return false;
            }
            if (progress) {
                progress->advance(1);
            }
            visit(state, kept, asset, all->resources(asset));
            return true;
        });
    }

    CheckFacts facts;
    facts.context = context;
    facts.status = status;
    facts.assetCount = assetCount;
    facts.rushes = kept;
    facts.matches = state.out;
    facts.idLookupsFound = idLookupsFound;
    facts.fallbackFound = state.fallbackFound;
    // Read at the very end, so a cancellation that arrives after the last item is logged although
    // nothing was skipped.
    facts.cancelled = token.isCancelled();
    writeLog(facts);
    return state.out;
}

// The matches stay empty, so the log lists the first available rushes as unmatched.
void logNoAccess(const QList<RushItem>& rushes) {
    PhotosLibrary& library = PhotosLibrary::current();
    CheckFacts facts;
    facts.context = QStringLiteral("Rushes window (no access)");
    facts.status = library.authorizationStatus();
    const std::shared_ptr<const PhotosFetch> all = library.fetchAll(true);
    facts.assetCount = all ? all->count() : 0;
    facts.rushes = availableOnly(rushes);
    writeLog(facts);
}

Result<int> deleteAssets(const QStringList& assetIDs) {
    return PhotosLibrary::current().deleteAssets(assetIDs);
}

// Removes one ending at most, the first pattern that fits: "IMG_0012 (1) copy.MOV" gives "img_0012
// (1)". The last pattern takes one or two digits, so "clip-12" becomes "clip" while "clip-123"
// stays. The patterns are in lower case and therefore need the folded name.
QString base(const QString& fileName) {
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral(R"(\s+copy(\s+\d+)?$)")),
        QRegularExpression(QStringLiteral(R"(\s+copie(\s+\d+)?$)")),
        QRegularExpression(QStringLiteral(R"(\s*\(\d+\)$)")),
        QRegularExpression(QStringLiteral(R"([ \-_]\d{1,2}$)")),
    };
    // Composed accents: Photos and the editor do not keep names in the same form.
    const QString name = NameForm::folded(withoutExtension(fileName));
    // What a name needs to hold for each ending to be possible: most names hold none, and
    // this runs for every item of a large library, where asking the expressions dominates.
    const QStringView tail = QStringView(name).right(4);
    // Entries follow the order of the patterns and share their index; a new pattern needs its own
    // entry at the same place.
    const bool possible[] = {
        name.contains(QLatin1String("copy")),
        name.contains(QLatin1String("copie")),
        name.contains(QLatin1Char(')')),
        tail.contains(QLatin1Char(' ')) || tail.contains(QLatin1Char('-')) ||
            tail.contains(QLatin1Char('_')),
    };
    for (size_t i = 0; i < std::size(patterns); ++i) {
        if (!possible[i]) {
            continue;
        }
        const QRegularExpressionMatch found = patterns[i].match(name);
        // An ending that starts at 0 is the whole name and is kept: "(1).mov" gives "(1)", not an
        // empty key shared by unrelated files.
        if (found.hasMatch() && found.capturedStart() > 0) {
            return trimBlanks(name.left(found.capturedStart()));
        }
    }
    return trimBlanks(name);
}

std::optional<QString> photosUUID(const QString& fileName) {
    static const QRegularExpression uuid(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // The extension goes first, then everything from the first semicolon: "UUID;1.2.mov" becomes
    // "UUID;1.2", then "UUID".
    const QString name = withoutExtension(fileName).section(QLatin1Char(';'), 0, 0);
    // The length test spares most names the expression, and rejects a trailing line break, which
    // "$" alone would let through.
    if (name.size() != 36 || !uuid.match(name).hasMatch()) {
        return std::nullopt;
    }
    return name.toUpper();
}

std::optional<qint64> resourceSizeValue(const PhotosResource& resource) {
    if (!resource.fileSize || *resource.fileSize <= 0) {
        return std::nullopt;
    }
    return resource.fileSize;
}

QString checkLogText(const CheckFacts& facts, const QDateTime& now) {
    int uuidNames = 0;
    int editedNames = 0;
    for (const RushItem& rush : facts.rushes) {
        if (photosUUID(rush.fileName)) {
            ++uuidNames;
            // Only names already counted as UUIDs are looked at, so the edited count is part of
            // the first one.
            editedNames += withoutExtension(rush.fileName).contains(QLatin1Char(';')) ? 1 : 0;
        }
    }
    int exact = 0;
    for (const PhotosMatch& found : facts.matches) {
        exact += found.exact ? 1 : 0;
    }
    const QString dash = QStringLiteral(" \u2014 ");
    QStringList lines;
    lines << QStringLiteral("Moravela Photos check") + dash + now.toUTC().toString(Qt::ISODate) +
                 dash + facts.context;
    lines << QStringLiteral("Authorization status: %1 (%2)")
                 .arg(facts.status)
                 .arg(authorizationName(facts.status));
    lines << QStringLiteral("PHAssets fetched: %1").arg(facts.assetCount);
    lines << QStringLiteral("Rushes checked: %1").arg(facts.rushes.size());
    lines << QStringLiteral(
                 "Names that look like Photos IDs: %1 (edited versions \"UUID;\u2026\": %2)")
                 .arg(uuidNames)
                 .arg(editedNames);
    lines << QStringLiteral(
                 "ID lookups that found an asset: %1 direct (UUID/L0/001) + %2 by scanning")
                 .arg(facts.idLookupsFound)
                 .arg(facts.fallbackFound);
    lines << QStringLiteral("Matches: %1 exact, %2 probable")
                 .arg(exact)
                 .arg(facts.matches.size() - exact);
    lines << QStringLiteral("Cancelled: ") +
                 (facts.cancelled ? QStringLiteral("true") : QStringLiteral("false"));
    lines << QStringLiteral("First unmatched names:");
    int listed = 0;
    // Walks the rushes rather than the hash, so the names listed keep the input order.
    for (const RushItem& rush : facts.rushes) {
        if (listed == kUnmatchedListed) {
            break;
        }
        if (!facts.matches.contains(rush.sourcePath)) {
            lines << QStringLiteral("  ") + rush.fileName;
            ++listed;
        }
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Lets the log of the missing media lookup use the same replaceable clock.
QDateTime logTime() {
    return now();
}

QString checkLogPath() {
    return Paths::supportFolder() + QStringLiteral("/photos-check.log");
}

namespace testing {
void setClock(std::function<QDateTime()> replacement) {
    QMutexLocker locker(&clockLock());
    clock() = std::move(replacement);
}
}  // namespace testing

}  // namespace PhotosMatcher
}  // namespace moravela
