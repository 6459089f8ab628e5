/*
 * Turns the record of what was archived from a library into JSON in the archive folder and back,
 * and decides which of its entries may be acted on. Decoding is strict: a manifest comes back only
 * when its header, its date and its entry list all decode. Paths pass through two steps before
 * use: they are rebased as text when a library or archive has moved, then translated to the local
 * disk and resolved through symbolic links for the inside-the-folder tests. A separate index maps
 * library IDs to manifest folders, and one mutex guards both its file and its decoded cache.
 */
#include "engines/archive/ArchiveManifest.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include "model/RecordFile.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"

namespace moravela {

const QString ArchiveManifest::fileName = QStringLiteral(".moravela-manifest.json");

// Whether moveFrom is set is hashed apart from its value, so an absent moveFrom and an empty one
// feed different input to the hash.
size_t qHash(const ManifestEntry& entry, size_t seed) {
    return qHashMulti(seed, entry.linkPath, entry.sourcePath, entry.archivePath, entry.hash,
                      entry.size, entry.inside, entry.moveFrom.has_value(),
                      entry.moveFrom.value_or(QString()));
}

namespace {

QJsonObject entryToJson(const ManifestEntry& e) {
    QJsonObject o;
    o.insert(QStringLiteral("linkPath"), e.linkPath);
    o.insert(QStringLiteral("sourcePath"), e.sourcePath);
    o.insert(QStringLiteral("archivePath"), e.archivePath);
    o.insert(QStringLiteral("hash"), e.hash);
    o.insert(QStringLiteral("size"), QJsonValue(e.size));
    o.insert(QStringLiteral("inside"), e.inside);
    // The key is left out when there is no moveFrom, and the reader takes it as optional; every
    // other field is always written.
    if (e.moveFrom) {
        o.insert(QStringLiteral("moveFrom"), *e.moveFrom);
    }
    return o;
}

std::optional<ManifestEntry> entryFromJson(const QJsonValue& value) {
    RecordFile::ObjectReader r(value);
    ManifestEntry e;
    e.linkPath = r.text("linkPath");
    e.sourcePath = r.text("sourcePath");
    e.archivePath = r.text("archivePath");
    e.hash = r.text("hash");
    e.size = r.int64("size");
    e.inside = r.boolean("inside");
    e.moveFrom = r.optText("moveFrom");
    // The reader gathers failures while the fields are read, so this one test covers them all and
    // a half-filled entry is never returned.
    if (!r.ok()) {
        return std::nullopt;
    }
    return e;
}

// Manifests are read in the one form they are written in: whole seconds, UTC, "Z".
std::optional<QDateTime> strictDate(const QJsonValue& value) {
    // This checks the shape only: a time ending in T10:00:00Z passes, while T10:00:00.5Z and
    // T10:00:00+02:00 do not. A value of the right shape that is no real date is left to
    // parseIsoDate.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    if (!value.isString() || !form.match(value.toString()).hasMatch()) {
        return std::nullopt;
    }
    return RecordFile::parseIsoDate(value.toString());
}

QString manifestPath(const QString& folder) {
    return folder + QLatin1Char('/') + ArchiveManifest::fileName;
}

// The path with ".", ".." and every symbolic link on the way resolved the way the kernel
// would, also where the path does not exist (yet). The last component is followed only when
// asked. None for a relative path or a loop of links.
std::optional<QString> resolvedPath(const QString& path, bool followLast) {
    if (!path.startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    // pending holds the components still to walk, current the part already resolved. With /a/l/x
    // where l is a link to ../b, a is kept, l is replaced by "..", "b" in front of "x", ".." then
    // drops a, and the result is /b/x.
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList current;
    int links = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String(".")) {
            continue;
        }
        // The links before this point are already resolved, so dropping the last component gives
        // the real parent, which a purely textual clean-up of the path would miss. At the root,
        // ".." stays at the root.
        if (part == QLatin1String("..")) {
            if (!current.isEmpty()) {
                current.removeLast();
            }
            continue;
        }
        current.push_back(part);
        // Stops before readlink, so a link in last place keeps its own location while links in the
        // folders above it have been followed.
        if (pending.isEmpty() && !followLast) {
            break;
        }
        const QByteArray native =
            QFile::encodeName(QLatin1Char('/') + current.join(QLatin1Char('/')));
        char target[4096];
        const ssize_t n = ::readlink(native.constData(), target, sizeof target);
        if (n < 0) {
            continue;  // not a link, or nothing there yet
        }
        // readlink cuts a long target without an error, so a completely filled buffer may be
        // incomplete and is refused. The count ends loops: a link to itself is followed 40 times
        // and given up at the 41st.
        if (n >= static_cast<ssize_t>(sizeof target) || ++links > 40) {
            return std::nullopt;
        }
        const QString text = QFile::decodeName(QByteArray(target, static_cast<int>(n)));
        // The link's name gives way to its target: a relative target continues from the folder
        // holding the link, an absolute one starts again from the root.
        current.removeLast();
        if (text.startsWith(QLatin1Char('/'))) {
            current.clear();
        }
        // The target's components go before the remaining ones, so links inside the target are
        // resolved too.
        pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    return QLatin1Char('/') + current.join(QLatin1Char('/'));
}

// Manifests written where other disks sit under "/Volumes/<name>" name them that way; such a
// path is looked at on the disk mounted here under that name, and on no disk when it is not
// mounted.
std::optional<QString> resolvedLocalPath(const QString& path, bool followLast) {
    const std::optional<QString> local = DiskPaths::toLocal(path);
    return local ? resolvedPath(*local, followLast) : std::nullopt;
}

bool strictlyBelow(const QString& path, const QString& folder) {
    // The root needs its own case because adding a slash to it would give "//", which no resolved
    // path starts with. The size test leaves out the root itself.
    if (folder == QLatin1String("/")) {
        return path.size() > 1;
    }
    // The added slash keeps /lib-old from counting as below /lib, and /lib from counting as below
    // itself.
    return path.startsWith(folder + QLatin1Char('/'));
}

// folder must already be resolved, since only path is resolved here and the two are compared as
// text. When either cannot be resolved the answer is false.
bool isBelow(const QString& path, bool followLast, const std::optional<QString>& folder) {
    if (!folder) {
        return false;
    }
    const std::optional<QString> resolved = resolvedLocalPath(path, followLast);
    return resolved && strictlyBelow(*resolved, *folder);
}

// Held for the whole of a read or a read-and-write of the index. It is not recursive, so code
// holding it must use readIndexLocked and not entries(), which would wait for itself.
QMutex gIndexLock;

std::optional<QMap<QString, QString>> decodeIndex(const QJsonDocument& document) {
    if (!document.isObject()) {
        return std::nullopt;
    }
    QMap<QString, QString> map;
    const QJsonObject o = document.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        // One value that is not a string rejects the whole index rather than dropping that library
        // alone.
        if (!it.value().isString()) {
            return std::nullopt;
        }
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

// Callers hold gIndexLock: a reader that sets an unreadable index aside must not race a
// writer that has just replaced it with a good one.
QMap<QString, QString> readIndexLocked() {
    return RecordFile::readRecords<QMap<QString, QString>>(ArchiveIndex::path(), decodeIndex)
        .value_or(QMap<QString, QString>());
}

}  // namespace

QJsonObject ArchiveManifest::toJson() const {
    QJsonArray list;
    for (const ManifestEntry& e : entries) {
        list.append(entryToJson(e));
    }
    QJsonObject o;
    o.insert(QStringLiteral("libraryID"), libraryID);
    o.insert(QStringLiteral("libraryName"), libraryName);
    o.insert(QStringLiteral("libraryPath"), libraryPath);
    o.insert(QStringLiteral("date"), RecordFile::isoDate(date));
    o.insert(QStringLiteral("entries"), list);
    return o;
}

std::optional<ArchiveManifest> ArchiveManifest::fromJson(const QJsonDocument& document) {
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject o = document.object();
    RecordFile::ObjectReader r(o);
    ArchiveManifest m;
    m.libraryID = r.text("libraryID");
    m.libraryName = r.text("libraryName");
    m.libraryPath = r.text("libraryPath");
    const QJsonArray list = r.array("entries");
    if (!r.ok()) {
        return std::nullopt;
    }
    const std::optional<QDateTime> date = strictDate(o.value(QStringLiteral("date")));
    if (!date) {
        return std::nullopt;
    }
    m.date = *date;
    std::optional<QList<ManifestEntry>> decoded =
        RecordFile::decodeList<ManifestEntry>(list, entryFromJson);
    if (!decoded) {
        return std::nullopt;
    }
    m.entries = std::move(*decoded);
    return m;
}

// A previous manifest that decodes is simply replaced. One that is unreadable, or is JSON but no
// valid manifest, is set aside first, so its content is not overwritten.
void ArchiveManifest::write(const QString& folder) const {
    const QString target = manifestPath(folder);
    const RecordFile::ReadResult previous = RecordFile::readJson(target);
    if (previous.status == RecordFile::ReadStatus::Unreadable ||
        (previous.status == RecordFile::ReadStatus::Ok && !fromJson(previous.document))) {
        if (RecordFile::setAside(target).isEmpty()) {
            return;  // it could not be kept, so it is not replaced either
        }
    }
    RecordFile::writeJson(target, QJsonDocument(toJson()), RecordFile::Layout::Pretty);
}

// A missing, an unreadable and an undecodable manifest all give none, so a caller cannot tell them
// apart here.
std::optional<ArchiveManifest> ArchiveManifest::read(const QString& folder) {
    const RecordFile::ReadResult r = RecordFile::readJson(manifestPath(folder));
    if (r.status != RecordFile::ReadStatus::Ok) {
        return std::nullopt;
    }
    return fromJson(r.document);
}

// An added entry replaces the ones with the same linkPath and goes to the end: A, B with B2 (same
// link as B) and C added becomes A, B2, C. Two added entries sharing a linkPath are both kept.
void ArchiveManifest::addEntries(const QList<ManifestEntry>& added, const QDateTime& now) {
    QSet<QString> replaced;
    for (const ManifestEntry& e : added) {
        replaced.insert(e.linkPath);
    }
    QList<ManifestEntry> kept;
    kept.reserve(entries.size() + added.size());
    for (const ManifestEntry& e : std::as_const(entries)) {
        if (!replaced.contains(e.linkPath)) {
            kept.push_back(e);
        }
    }
    kept.append(added);
    entries = std::move(kept);
    date = now;
}

// The entries are rebased before libraryPath changes, because the old value is the prefix being
// replaced. Source and archive paths stay as recorded.
void ArchiveManifest::moveLibrary(const QString& newLibraryID, const QString& newLibraryPath) {
    for (ManifestEntry& e : entries) {
        e.linkPath = rebasedLinkPath(e.linkPath, libraryPath, newLibraryPath);
    }
    libraryID = newLibraryID;
    libraryPath = newLibraryPath;
}

QString ArchiveManifest::rebasedLinkPath(const QString& linkPath,
                                         const QString& recordedLibraryPath,
                                         const QString& currentLibraryPath) {
    // Compared as text, without touching the disk. With /a/Lib recorded and /b/Lib current,
    // /a/Lib/x/f becomes /b/Lib/x/f, while /a/Lib2/f is returned unchanged. An empty recorded path
    // is excluded because "/" would then match every absolute path.
    if (recordedLibraryPath.isEmpty() ||
        !linkPath.startsWith(recordedLibraryPath + QLatin1Char('/'))) {
        return linkPath;
    }
    return currentLibraryPath + linkPath.mid(recordedLibraryPath.size());
}

// Only the last component is kept: /old/Arc/sub/f looked for in /new/Arc becomes /new/Arc/f.
QString ArchiveManifest::archivePathIn(const QString& archivePath, const QString& archiveFolder) {
    return archiveFolder + QLatin1Char('/') + archivePath.section(QLatin1Char('/'), -1);
}

// The last component is not followed: a library item that is already a link into the archive still
// lies in the library, and following it would place it outside.
bool ArchiveManifest::linkPathIsInside(const QString& linkPath, const QString& libraryPath) {
    return isBelow(linkPath, false, resolvedLocalPath(libraryPath, true));
}

// Here the last component is followed, so a link in the archive folder that leads elsewhere does
// not count as inside.
bool ArchiveManifest::archivePathIsInside(const QString& archivePath,
                                          const QString& archiveFolder) {
    return isBelow(archivePath, true, resolvedLocalPath(archiveFolder, true));
}

QList<ManifestEntry> ArchiveManifest::trustedEntries(const QString& currentLibraryPath,
                                                     const QString& archiveFolder,
                                                     ArchivePlace place) const {
    // Both folders are resolved once for all entries. If either cannot be, for example because its
    // disk is not mounted, no entry is returned.
    const std::optional<QString> library = resolvedLocalPath(currentLibraryPath, true);
    const std::optional<QString> archive = resolvedLocalPath(archiveFolder, true);
    QList<ManifestEntry> out;
    if (!library || !archive) {
        return out;
    }
    // Taken by value, so the rewritten paths go only into the result and the manifest keeps what
    // was recorded.
    for (ManifestEntry e : entries) {
        const std::optional<QString> link =
            DiskPaths::toLocal(rebasedLinkPath(e.linkPath, libraryPath, currentLibraryPath));
        const std::optional<QString> copy = DiskPaths::toLocal(
            place == ArchivePlace::found ? archivePathIn(e.archivePath, archiveFolder)
                                         : e.archivePath);
        // An entry must pass on both sides or it is left out without notice. Only locations are
        // tested; hash and size are not compared here. The paths handed on are the local ones, not
        // the resolved ones, so linkPath still names the link itself.
        if (link && copy && isBelow(*link, false, library) && isBelow(*copy, true, archive)) {
            e.linkPath = *link;
            e.archivePath = *copy;
            out.push_back(std::move(e));
        }
    }
    return out;
}

namespace ArchiveIndex {

QString path() {
    return Paths::supportFolder() + QStringLiteral("/archives.json");
}

QMap<QString, QString> entries() {
    QMutexLocker locker(&gIndexLock);
    // The index of a large catalog holds tens of thousands of entries and is asked for once
    // per library analysed: the decoded map is kept with the bytes it came from, and the file
    // is decoded again only when its bytes differ (reading it costs little, decoding much).
    static QByteArray cachedBytes;
    static QMap<QString, QString> cachedMap;
    QFile file(ArchiveIndex::path());
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        // Null bytes mean that nothing is cached. Bytes are stored only after they decoded, so a
        // match guarantees that cachedMap belongs to them.
        if (!cachedBytes.isNull() && bytes == cachedBytes) {
            return cachedMap;
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (error.error == QJsonParseError::NoError) {
            if (std::optional<QMap<QString, QString>> decoded = decodeIndex(document)) {
                cachedBytes = bytes;
                cachedMap = std::move(*decoded);
                return cachedMap;
            }
        }
    }
    // Missing or unreadable: the usual reader decides (an unreadable index is set aside).
    cachedBytes = QByteArray();
    cachedMap.clear();
    return readIndexLocked();
}

std::optional<QString> folder(const QString& libraryID) {
    const QMap<QString, QString> index = entries();
    const auto it = index.constFind(libraryID);
    // A recorded folder that is not an absolute path is treated like a missing entry.
    if (it == index.constEnd() || !it->startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    return *it;
}

std::optional<ArchiveManifest> manifest(const QString& libraryID) {
    const std::optional<QString> recorded = folder(libraryID);
    if (!recorded) {
        return std::nullopt;
    }
    return ArchiveManifest::read(*recorded);
}

// The lock spans reading, changing and writing, so two threads adding libraries cannot lose each
// other's entry. The cache needs no update: entries() notices that the file's bytes differ and
// decodes them again.
void set(const QString& manifestFolder, const QString& libraryID) {
    QMutexLocker locker(&gIndexLock);
    QMap<QString, QString> index = readIndexLocked();
    index.insert(libraryID, manifestFolder);
    QJsonObject o;
    for (auto it = index.constBegin(); it != index.constEnd(); ++it) {
        o.insert(it.key(), it.value());
    }
    RecordFile::writeJson(path(), QJsonDocument(o), RecordFile::Layout::Compact);
}

}  // namespace ArchiveIndex

}  // namespace moravela
