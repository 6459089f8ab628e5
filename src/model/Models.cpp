/*
 * Converts the catalog's records to JSON objects and back, and derives from their stored fields
 * display names, archive states, hashes and sizes by kind. Both directions nest: a catalog hands
 * its volumes and libraries to their own functions, and a library does the same with its sizes and
 * media. A decoder reads its fields through one ObjectReader and tests ok() before it gives
 * anything out, so a failed nested decode fails its parent too. The only mutable shared state is
 * the provider of verified-missing counts, which archiveState() consults and which should be set
 * before those states are asked for.
 */
#include "model/Models.h"

#include <QJsonArray>
#include <atomic>

#include "model/RecordFile.h"
#include "model/Settings.h"

namespace moravela {

using RecordFile::ObjectReader;

namespace {

// Atomic, so one thread may install the function while another is reading it. A plain function
// pointer owns nothing, and null means that none is set.
std::atomic<VerifiedMissingProvider> gVerifiedMissingProvider{nullptr};

// The overloads write a key only when there is a value: nullopt becomes an absent key, not a JSON
// null, and a known 0 stays distinct from an unknown count.
void putOptional(QJsonObject& o, const char* key, const std::optional<qint64>& v) {
    if (v) {
        o.insert(QLatin1String(key), QJsonValue(*v));
    }
}
void putOptional(QJsonObject& o, const char* key, const std::optional<int>& v) {
    if (v) {
        o.insert(QLatin1String(key), QJsonValue(*v));
    }
}
void putOptional(QJsonObject& o, const char* key, const std::optional<QString>& v) {
    if (v) {
        o.insert(QLatin1String(key), *v);
    }
}
// Dates go out in the text form of isoDate, the one toJson also uses for a library's required
// lastScanned.
void putOptional(QJsonObject& o, const char* key, const std::optional<QDateTime>& v) {
    if (v) {
        o.insert(QLatin1String(key), RecordFile::isoDate(*v));
    }
}

}  // namespace

// These texts are a stored format, matched again when the saved clean choice is parsed; a renamed
// one would no longer be recognised there. The switch has no default, so a compiler can warn about
// a kind that was not handled.
QString rawValue(GeneratedKind kind) {
    switch (kind) {
        case GeneratedKind::render:
            return QStringLiteral("render");
        case GeneratedKind::cache:
            return QStringLiteral("cache");
        case GeneratedKind::optimized:
            return QStringLiteral("optimized");
        case GeneratedKind::proxy:
            return QStringLiteral("proxy");
    }
    return QString();
}

std::optional<GeneratedKind> generatedKindFromRaw(const QString& text) {
    // Comparing with rawValue() keeps the two directions in step. A new kind must also enter
    // allGeneratedKinds(), or its text is never found here.
    for (GeneratedKind k : allGeneratedKinds()) {
        if (rawValue(k) == text) {
            return k;
        }
    }
    return std::nullopt;
}

const QList<GeneratedKind>& allGeneratedKinds() {
    // Built once, on the first call, which C++ makes safe between threads; callers can keep the
    // reference.
    static const QList<GeneratedKind> all = {GeneratedKind::render, GeneratedKind::cache,
                                             GeneratedKind::optimized, GeneratedKind::proxy};
    return all;
}

qint64 GeneratedSizes::size(GeneratedKind kind) const {
    switch (kind) {
        case GeneratedKind::render:
            return render;
        case GeneratedKind::cache:
            return cache;
        case GeneratedKind::optimized:
            return optimized;
        case GeneratedKind::proxy:
            return proxy;
    }
    return 0;
}

// Each kind in the set counts once and an empty set gives 0. With render 5, cache 3 and proxy 9,
// the set {render, cache} gives 8.
qint64 GeneratedSizes::total(const QSet<GeneratedKind>& kinds) const {
    qint64 sum = 0;
    for (GeneratedKind k : kinds) {
        sum += size(k);
    }
    return sum;
}

QString rawValue(MediaIssue::Kind kind) {
    return kind == MediaIssue::Kind::offline ? QStringLiteral("offline")
                                             : QStringLiteral("missing");
}

std::optional<MediaIssue::Kind> mediaIssueKindFromRaw(const QString& text) {
    if (text == QLatin1String("offline")) {
        return MediaIssue::Kind::offline;
    }
    if (text == QLatin1String("missing")) {
        return MediaIssue::Kind::missing;
    }
    return std::nullopt;
}

std::optional<LibraryStatus> libraryStatusFromRaw(int raw) {
    // The bounds are the first and last values of LibraryStatus, checked before the cast so that 3
    // or -1 gives nullopt and not a status without a name. A further status needs the upper bound
    // raised.
    if (raw < 0 || raw > 2) {
        return std::nullopt;
    }
    return static_cast<LibraryStatus>(raw);
}

bool LibraryRecord::inBackupFolder() const {
    // A folder of the relative path whose name begins so: the text at the start or after a
    // slash. Asked for every library at every change of the catalog, so nothing is split.
    const QLatin1String backups("Final Cut Backups");
    // Only the beginning of a folder's name has to match, in exact case, so "Final Cut Backups 2"
    // counts as well. lastKnownPath is asked too, for a backup folder that relativePath does not
    // include.
    return relativePath.startsWith(backups) ||
           relativePath.contains(QLatin1String("/Final Cut Backups")) ||
           lastKnownPath.contains(QLatin1String("/Final Cut Backups"));
}

// Outside backup folders the name stands alone. Inside, the enclosing folder tells equal names
// apart: "Final Cut Backups/Wedding/Copy 1" with the name "Copy 1" is shown as Wedding, a dash,
// then Copy 1.
QString LibraryRecord::displayName() const {
    if (!inBackupFolder()) {
        return name;
    }
    QStringList components = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The last component is the library itself; without it, the last one left is the enclosing
    // folder. An empty path has nothing to remove, and removeLast() must not be called on an empty
    // list.
    if (!components.isEmpty()) {
        components.removeLast();
    }
    const QString parent = components.isEmpty() ? QString() : components.last();
    // A library at the top of relativePath has no parent to show, and a name that already holds
    // the folder's name would only repeat it.
    if (parent.isEmpty() || name.contains(parent, Qt::CaseInsensitive)) {
        return name;
    }
    return parent + QStringLiteral(" \u2014 ") + name;
}

void setVerifiedMissingProvider(VerifiedMissingProvider provider) {
    gVerifiedMissingProvider.store(provider);
}

int LibraryRecord::verifiedMissingCount() const {
    // Loaded once into a local, so the null test and the call use the same pointer even when
    // another thread replaces the provider in between.
    VerifiedMissingProvider provider = gVerifiedMissingProvider.load();
    if (!provider) {
        return 0;
    }
    const int n = provider(*this);
    // Keeps the answer within what the record itself reports: with 3 missing, a count of 5 becomes
    // 3 and -1 becomes 0.
    return std::clamp(n, 0, media.missingCount);
}

// Asks the provider on every call, so the state can change while the record stays the same. A
// caller that already has the count can pass it to the other overload.
LibraryRecord::ArchiveState LibraryRecord::archiveState() const {
    return archiveState(verifiedMissingCount());
}

// Compares the copies made with the media that should have one: those counted for the archive plus
// the missing ones not verified as missing. With archiveMediaCount 10, 3 missing and 1 verified,
// pending is 2 and total 12; 12 copies give archived, 7 give partial 7 of 12, and 0 give
// notArchived.
LibraryRecord::ArchiveState LibraryRecord::archiveState(int verifiedMissing) const {
    using Kind = ArchiveState::Kind;
    // Tests whether the counts are known, not whether they are zero; a known 0 goes on to the
    // rules below.
    if (!archiveCopyCount || !archiveMediaCount) {
        return {Kind::unknown};
    }
    // Callers of this overload may pass any count, so one above missingCount must not pull the
    // total down.
    const int pending = std::max(0, media.missingCount - verifiedMissing);
    const int total = *archiveMediaCount + pending;
    // A library whose missing media are all verified is not without media, even at total 0. With
    // archiveMediaCount 0, 2 missing and 2 verified it passes this test and, having no copies,
    // ends as archived: nothing is left to copy.
    if (media.missingCount == 0 && total == 0) {
        return {Kind::noMedia};
    }
    const int copies = *archiveCopyCount;
    if (copies == 0) {
        return {total == 0 ? Kind::archived : Kind::notArchived};
    }
    // At least, not exactly: more copies than the total still mean archived.
    if (copies >= total) {
        return {Kind::archived};
    }
    return ArchiveState::partialOf(copies, total);
}

// Must stay consistent with operator==: equal records need equal hashes, so nothing that equality
// ignores may enter here. Omitting a field would only cost collisions. An absent optional hashes
// like -1 or an empty text, which is harmless because equality still tells the two apart.
size_t qHash(const LibraryRecord& r, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, r.volumeID);
    seed = combine(seed, r.relativePath);
    seed = combine(seed, r.name);
    seed = combine(seed, r.lastKnownPath);
    seed = combine(seed, r.totalSize);
    seed = combine(seed, r.linkedMediaSize.value_or(-1));
    seed = combine(seed, r.archivedLinkCount.value_or(-1));
    seed = combine(seed, r.archiveCopyCount.value_or(-1));
    seed = combine(seed, r.archiveMediaCount.value_or(-1));
    seed = combine(seed, r.photosCount.value_or(-1));
    seed = combine(seed, r.otherDiskCopies.value_or(-1));
    // Hashed as a moment in time, in keeping with QDateTime's equality, which also compares
    // moments.
    seed = combine(seed, r.verifiedAt ? r.verifiedAt->toMSecsSinceEpoch() : -1);
    seed = combine(seed, r.originalMediaSize);
    seed = combine(seed, r.generated.render);
    seed = combine(seed, r.generated.cache);
    seed = combine(seed, r.generated.optimized);
    seed = combine(seed, r.generated.proxy);
    seed = combine(seed, r.media.internalCount);
    seed = combine(seed, r.media.externalCount);
    seed = combine(seed, r.media.offlineCount);
    seed = combine(seed, r.media.missingCount);
    // List elements are mixed in one after another, so their order affects the hash, as it affects
    // the equality of the lists.
    for (const QString& d : r.media.externalDisks) {
        seed = combine(seed, d);
    }
    for (const MediaIssue& i : r.media.issues) {
        seed = combine(seed, static_cast<int>(i.kind));
        seed = combine(seed, i.fileName);
        seed = combine(seed, i.linkPath);
        seed = combine(seed, i.expectedPath);
        seed = combine(seed, i.eventName);
    }
    seed = combine(seed, r.eventCount);
    seed = combine(seed, r.cachePath.value_or(QString()));
    seed = combine(seed, r.modified ? r.modified->toMSecsSinceEpoch() : -1);
    seed = combine(seed, r.lastScanned.toMSecsSinceEpoch());
    return seed;
}

// ---- JSON ------------------------------------------------------------------------------

QJsonObject toJson(const GeneratedSizes& s) {
    return QJsonObject{{QStringLiteral("render"), QJsonValue(s.render)},
                       {QStringLiteral("cache"), QJsonValue(s.cache)},
                       {QStringLiteral("optimized"), QJsonValue(s.optimized)},
                       {QStringLiteral("proxy"), QJsonValue(s.proxy)}};
}

QJsonObject toJson(const MediaIssue& i) {
    return QJsonObject{{QStringLiteral("kind"), rawValue(i.kind)},
                       {QStringLiteral("fileName"), i.fileName},
                       {QStringLiteral("linkPath"), i.linkPath},
                       {QStringLiteral("expectedPath"), i.expectedPath},
                       {QStringLiteral("eventName"), i.eventName}};
}

QJsonObject toJson(const MediaSummary& m) {
    QJsonArray issues;
    for (const MediaIssue& i : m.issues) {
        issues.append(toJson(i));
    }
    return QJsonObject{
        {QStringLiteral("internalCount"), m.internalCount},
        {QStringLiteral("externalCount"), m.externalCount},
        {QStringLiteral("offlineCount"), m.offlineCount},
        {QStringLiteral("missingCount"), m.missingCount},
        {QStringLiteral("externalDisks"), QJsonArray::fromStringList(m.externalDisks)},
        {QStringLiteral("issues"), issues}};
}

QJsonObject toJson(const LibraryRecord& r) {
    QJsonObject o{{QStringLiteral("volumeID"), r.volumeID},
                  {QStringLiteral("relativePath"), r.relativePath},
                  {QStringLiteral("name"), r.name},
                  {QStringLiteral("lastKnownPath"), r.lastKnownPath},
                  {QStringLiteral("totalSize"), QJsonValue(r.totalSize)},
                  {QStringLiteral("originalMediaSize"), QJsonValue(r.originalMediaSize)},
                  {QStringLiteral("generated"), toJson(r.generated)},
                  {QStringLiteral("media"), toJson(r.media)},
                  {QStringLiteral("eventCount"), r.eventCount},
                  {QStringLiteral("lastScanned"), RecordFile::isoDate(r.lastScanned)}};
    // The keys above are written every time because libraryRecordFromJson requires them; those
    // from here on may be absent and are read there with the opt readers. Moving a field between
    // the groups means changing both functions.
    putOptional(o, "linkedMediaSize", r.linkedMediaSize);
    putOptional(o, "archivedLinkCount", r.archivedLinkCount);
    putOptional(o, "archiveCopyCount", r.archiveCopyCount);
    putOptional(o, "archiveMediaCount", r.archiveMediaCount);
    putOptional(o, "photosCount", r.photosCount);
    putOptional(o, "otherDiskCopies", r.otherDiskCopies);
    putOptional(o, "verifiedAt", r.verifiedAt);
    putOptional(o, "cachePath", r.cachePath);
    putOptional(o, "modified", r.modified);
    return o;
}

QJsonObject toJson(const VolumeRecord& v) {
    QJsonObject o{{QStringLiteral("id"), v.id},
                  {QStringLiteral("name"), v.name},
                  {QStringLiteral("lastMountPath"), v.lastMountPath},
                  {QStringLiteral("isInternal"), v.isInternal}};
    putOptional(o, "capacity", v.capacity);
    putOptional(o, "available", v.available);
    putOptional(o, "lastSeen", v.lastSeen);
    // Optional for a volume, while a library's lastScanned is required.
    putOptional(o, "lastScanned", v.lastScanned);
    return o;
}

QJsonObject toJson(const Catalog& c) {
    QJsonArray volumes;
    for (const VolumeRecord& v : c.volumes) {
        volumes.append(toJson(v));
    }
    QJsonArray libraries;
    for (const LibraryRecord& r : c.libraries) {
        libraries.append(toJson(r));
    }
    return QJsonObject{{QStringLiteral("version"), c.version},
                       {QStringLiteral("volumes"), volumes},
                       {QStringLiteral("libraries"), libraries}};
}

std::optional<GeneratedSizes> generatedSizesFromJson(const QJsonValue& value) {
    ObjectReader in(value);
    GeneratedSizes s;
    s.render = in.int64("render");
    s.cache = in.int64("cache");
    s.optimized = in.int64("optimized");
    s.proxy = in.int64("proxy");
    return in.ok() ? std::optional(s) : std::nullopt;
}

std::optional<MediaIssue> mediaIssueFromJson(const QJsonValue& value) {
    ObjectReader in(value);
    MediaIssue i;
    // The reader can only tell that the text is there. An unknown word leaves ok() true and kind
    // empty, so both are tested before kind is dereferenced.
    std::optional<MediaIssue::Kind> kind = mediaIssueKindFromRaw(in.text("kind"));
    i.fileName = in.text("fileName");
    i.linkPath = in.text("linkPath");
    i.expectedPath = in.text("expectedPath");
    i.eventName = in.text("eventName");
    if (!in.ok() || !kind) {
        return std::nullopt;
    }
    i.kind = *kind;
    return i;
}

std::optional<MediaSummary> mediaSummaryFromJson(const QJsonValue& value) {
    ObjectReader in(value);
    MediaSummary m;
    m.internalCount = in.integer("internalCount");
    m.externalCount = in.integer("externalCount");
    m.offlineCount = in.integer("offlineCount");
    m.missingCount = in.integer("missingCount");
    m.externalDisks = in.textList("externalDisks");
    const QJsonArray issues = in.array("issues");
    if (!in.ok()) {
        return std::nullopt;
    }
    // Elements are decoded only once the summary's own fields have passed. The test below asks
    // whether decoding succeeded, not whether there are issues.
    auto list = RecordFile::decodeList<MediaIssue>(issues, mediaIssueFromJson);
    if (!list) {
        return std::nullopt;
    }
    m.issues = std::move(*list);
    return m;
}

std::optional<LibraryRecord> libraryRecordFromJson(const QJsonValue& value) {
    ObjectReader in(value);
    LibraryRecord r;
    r.volumeID = in.text("volumeID");
    r.relativePath = in.text("relativePath");
    r.name = in.text("name");
    r.lastKnownPath = in.text("lastKnownPath");
    r.totalSize = in.int64("totalSize");
    r.linkedMediaSize = in.optInt64("linkedMediaSize");
    r.archivedLinkCount = in.optInteger("archivedLinkCount");
    r.archiveCopyCount = in.optInteger("archiveCopyCount");
    r.archiveMediaCount = in.optInteger("archiveMediaCount");
    r.photosCount = in.optInteger("photosCount");
    r.otherDiskCopies = in.optInteger("otherDiskCopies");
    r.verifiedAt = in.optDate("verifiedAt");
    r.originalMediaSize = in.int64("originalMediaSize");
    // Taken out undecoded here; their own decoders run after ok(), and a failure in either drops
    // the whole record.
    const QJsonObject generated = in.object("generated");
    const QJsonObject media = in.object("media");
    r.eventCount = in.integer("eventCount");
    r.cachePath = in.optText("cachePath");
    r.modified = in.optDate("modified");
    r.lastScanned = in.date("lastScanned");
    if (!in.ok()) {
        return std::nullopt;
    }
    auto g = generatedSizesFromJson(generated);
    auto m = mediaSummaryFromJson(media);
    if (!g || !m) {
        return std::nullopt;
    }
    r.generated = *g;
    r.media = std::move(*m);
    return r;
}

std::optional<VolumeRecord> volumeRecordFromJson(const QJsonValue& value) {
    ObjectReader in(value);
    VolumeRecord v;
    v.id = in.text("id");
    v.name = in.text("name");
    v.lastMountPath = in.text("lastMountPath");
    v.isInternal = in.boolean("isInternal");
    v.capacity = in.optInt64("capacity");
    v.available = in.optInt64("available");
    v.lastSeen = in.optDate("lastSeen");
    v.lastScanned = in.optDate("lastScanned");
    return in.ok() ? std::optional(v) : std::nullopt;
}

std::optional<Catalog> catalogFromJson(const QJsonValue& value) {
    ObjectReader in(value);
    Catalog c;
    // Read but compared with nothing: a catalog with another version number is decoded by the same
    // rules, and the caller finds the number in the result.
    c.version = in.integer("version");
    const QJsonArray volumes = in.array("volumes");
    const QJsonArray libraries = in.array("libraries");
    if (!in.ok()) {
        return std::nullopt;
    }
    auto v = RecordFile::decodeList<VolumeRecord>(volumes, volumeRecordFromJson);
    auto l = RecordFile::decodeList<LibraryRecord>(libraries, libraryRecordFromJson);
    if (!v || !l) {
        return std::nullopt;
    }
    c.volumes = std::move(*v);
    c.libraries = std::move(*l);
    return c;
}

// ---- Clean defaults --------------------------------------------------------------------

namespace CleanDefaults {

// Nothing stored gives the default of render and cache, while a stored text without a known kind
// gives an empty set, so a choice of no kinds is not overruled. "render,other,,proxy" gives render
// and proxy.
QSet<GeneratedKind> parse(const std::optional<QString>& stored) {
    if (!stored) {
        return {GeneratedKind::render, GeneratedKind::cache};
    }
    QSet<GeneratedKind> kinds;
    for (const QString& piece : stored->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // Unknown pieces are dropped and the set absorbs duplicates. Pieces are not trimmed, so "
        // proxy" with its space is not recognised.
        if (auto k = generatedKindFromRaw(piece)) {
            kinds.insert(*k);
        }
    }
    return kinds;
}

QSet<GeneratedKind> kinds() {
    const QVariant v = Settings::value(QStringLiteral("defaultCleanKinds"));
    // A value of another type counts as not stored. Turned into text, a number would match no kind
    // and give an empty set in place of the default.
    if (!v.isValid() || v.typeId() != QMetaType::QString) {
        return parse(std::nullopt);
    }
    return parse(v.toString());
}

}  // namespace CleanDefaults

}  // namespace moravela
