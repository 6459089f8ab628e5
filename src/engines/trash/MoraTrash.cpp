#include "engines/trash/MoraTrash.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <vector>

#include <dirent.h>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/RecordFile.h"
#include "model/Result.h"
#include "platform/PathBytes.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/SystemTrash.h"
#include "platform/Volumes.h"

namespace moravela {

namespace {

const QString kDiskTrashName = QStringLiteral(".Moravela Trash");
const QString kDiskTrashInfix = QStringLiteral("/.Moravela Trash/");
// A note beside an item on its way into the trash, naming where it came from. It lives only
// while the index is being written, so that an item moved just before a crash is found
// again with its origin.
// Its name carries the random prefix of the item's name in the trash, which keeps it short
// whatever the item's own name; the note itself names the item.
const QString kOriginNotePrefix = QStringLiteral(".moravela-origin-");
// What is left of an item whose erasing could not be marked in the index; only ever removed.
const QString kErasingPrefix = QStringLiteral(".moravela-erasing-");

QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString parentOf(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString supportTrash() {
    return Paths::supportFolder() + QStringLiteral("/Trash");
}

bool isStartupRoot(const QString& root) {
    return root == QLatin1String("/") || root == VolumeOps::startupRoot();
}

QMutex& indexLock() {
    static QMutex lock;
    return lock;
}

// The index as this process last read or wrote it, how its file stood then, and the text of
// each item as written: while the file is unchanged nobody else wrote it, so the many groups of
// a take-out or an undo neither read and decode the whole index again nor encode every item
// for each write. Any other version of the file (another process wrote it, or it was set
// aside) is read from the disk as before.
struct IndexMemo {
    QString path;
    std::optional<QByteArray> stamp;
    QList<TrashItem> items;
    QHash<QUuid, std::pair<TrashItem, QByteArray>> texts;
};

QMutex& memoLock() {
    static QMutex lock;
    return lock;
}

IndexMemo& memo() {
    static IndexMemo kept;
    return kept;
}

Result<Done> save(const QList<TrashItem>& items) {
    QMutexLocker locker(&memoLock());
    IndexMemo& kept = memo();
    QHash<QUuid, std::pair<TrashItem, QByteArray>> texts;
    texts.reserve(items.size());
    QList<QByteArray> elements;
    elements.reserve(items.size());
    for (const TrashItem& item : items) {
        const auto known = kept.texts.constFind(item.id);
        QByteArray text = known != kept.texts.constEnd() && known->first == item
                              ? known->second
                              : RecordFile::prettyElement(toJson(item));
        elements.append(text);
        texts.insert(item.id, {item, std::move(text)});
    }
    const QString path = MoraTrash::indexPath();
    Result<Done> saved = RecordFile::writeAtomically(path, RecordFile::prettyArray(elements));
    kept.path = path;
    if (saved) {
        kept.stamp = RecordFile::stamp(path);
        kept.items = items;
        kept.texts = std::move(texts);
    } else {
        kept.stamp.reset();
    }
    return saved;
}

QString errorLine(const TrashItem& item, const QString& description) {
    return item.displayName() + QStringLiteral(": ") + description;
}

bool chosen(const TrashItem& item, const std::optional<QSet<QUuid>>& ids) {
    return !ids || ids->contains(item.id);
}

// The items a note names: one object (a single move of an earlier version) or an array (a
// batch, which a single move is too).
QList<TrashItem> readOriginNote(const QString& notePath) {
    const RecordFile::ReadResult r = RecordFile::readJson(notePath);
    QList<TrashItem> items;
    if (r.status != RecordFile::ReadStatus::Ok) {
        return items;
    }
    if (r.document.isObject()) {
        if (std::optional<TrashItem> item = trashItemFromJson(r.document.object())) {
            items.append(*item);
        }
        return items;
    }
    for (const QJsonValue& value : r.document.array()) {
        if (std::optional<TrashItem> item = trashItemFromJson(value)) {
            items.append(*item);
        }
    }
    return items;
}

// The names in a folder as the system gives them, bytes that are not UTF-8 included; sorted.
QStringList namesIn(const QString& folder) {
    QStringList names;
    DIR* dir = ::opendir(PathBytes::encode(folder).constData());
    if (!dir) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names.append(PathBytes::decode(name));
        }
    }
    ::closedir(dir);
    names.sort();
    return names;
}

// The id of the listed volume that holds folder; empty when none is listed (a system disk
// that is not one of the user's volumes).
QString volumeIdOf(const QString& folder) {
    const std::optional<MountedVolume> volume = VolumeOps::volumeContaining(folder);
    return volume ? volume->id : QString();
}

// The disk the record names is not the one at its place now: another disk was mounted at the
// same folder. Items of earlier versions, which name no disk, are not checked.
std::optional<QString> otherDiskInPlace(const TrashItem& item, QHash<QString, QString>& idCache) {
    if (item.volumeId.isEmpty()) {
        return std::nullopt;
    }
    const QString folder = parentOf(item.trashedPath);
    auto cached = idCache.constFind(folder);
    if (cached == idCache.constEnd()) {
        cached = idCache.insert(folder, volumeIdOf(folder));
    }
    if (*cached == item.volumeId) {
        return std::nullopt;
    }
    const int infix = item.trashedPath.indexOf(kDiskTrashInfix);
    const QString name =
        infix > 0 ? lastComponent(item.trashedPath.left(infix)) : MoraTrash::disk(item).name;
    return trf(
        "This item is on the disk “%@”, but another disk is connected in its place: nothing was "
        "changed. Connect “%@” and try again.",
        name, name);
}

QString interruptedText() {
    return tr("Its erasing was interrupted: what is left can only be erased.");
}

// Records of earlier versions learn the disk they are on while their item is there.
bool learnDisks(QList<TrashItem>& items, QHash<QString, QString>& idCache) {
    bool changed = false;
    for (TrashItem& item : items) {
        if (!item.volumeId.isEmpty() || !item.trashedPath.contains(kDiskTrashInfix) ||
            !MoraTrash::disk(item).connected || !SafeFs::lexists(item.trashedPath)) {
            continue;
        }
        const QString folder = parentOf(item.trashedPath);
        auto cached = idCache.constFind(folder);
        if (cached == idCache.constEnd()) {
            cached = idCache.insert(folder, volumeIdOf(folder));
        }
        if (!cached->isEmpty()) {
            item.volumeId = *cached;
            changed = true;
        }
    }
    return changed;
}

// Whether a folder of a trash folder holds an item the index lists: adopting the folder would
// let emptying or erasing it take that item along.
bool holdsListedItem(const QSet<QString>& listed, const QString& folder) {
    const QString prefix = folder + QLatin1Char('/');
    return std::any_of(listed.begin(), listed.end(),
                       [&](const QString& path) { return path.startsWith(prefix); });
}

// Upper case, as the editor's machine writes a UUID; items trashed under a lower-case prefix
// are found by their records and notes, which hold the whole name.
QString eightCharacters() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
}

}  // namespace

// ---- TrashItem ---------------------------------------------------------------------------

QString TrashItem::displayName() const {
    return lastComponent(originalPath.isEmpty() ? trashedPath : originalPath);
}

size_t qHash(const TrashItem& item, size_t seed) {
    return qHashMulti(seed, item.id, item.originalPath, item.trashedPath, item.size, item.date,
                      item.reason, item.volumeId, item.erasing);
}

namespace {

// A path is written as text; one whose bytes are not UTF-8 is also written exactly, in base64
// under a second key, so it comes back byte for byte while readers that know only the text
// keep reading the index.
void insertPath(QJsonObject& o, const QString& key, const QString& path) {
    o.insert(key, PathBytes::display(path));
    if (!PathBytes::isText(path)) {
        o.insert(key + QStringLiteral("Bytes"),
                 QString::fromLatin1(PathBytes::encode(path).toBase64()));
    }
}

std::optional<QString> readPath(RecordFile::ObjectReader& r, const char* key,
                                const char* bytesKey) {
    const QString text = r.text(key);
    const std::optional<QString> exact = r.optText(bytesKey);
    if (!exact) {
        return text;
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(exact->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return PathBytes::decode(*decoded);
}

}  // namespace

QJsonObject toJson(const TrashItem& item) {
    QJsonObject o;
    o.insert(QStringLiteral("date"), RecordFile::isoDate(item.date));
    o.insert(QStringLiteral("id"), item.id.toString(QUuid::WithoutBraces).toUpper());
    insertPath(o, QStringLiteral("originalPath"), item.originalPath);
    o.insert(QStringLiteral("reason"), item.reason);
    o.insert(QStringLiteral("size"), item.size);
    insertPath(o, QStringLiteral("trashedPath"), item.trashedPath);
    if (!item.volumeId.isEmpty()) {
        o.insert(QStringLiteral("volumeId"), item.volumeId);
    }
    if (item.erasing) {
        o.insert(QStringLiteral("erasing"), true);
    }
    return o;
}

std::optional<TrashItem> trashItemFromJson(const QJsonValue& value) {
    RecordFile::ObjectReader r(value);
    TrashItem item;
    const QString dateText = r.text("date");
    const QString idText = r.text("id");
    const std::optional<QString> original = readPath(r, "originalPath", "originalPathBytes");
    item.reason = r.text("reason");
    item.size = r.int64("size");
    const std::optional<QString> trashed = readPath(r, "trashedPath", "trashedPathBytes");
    item.volumeId = r.optText("volumeId").value_or(QString());
    item.erasing = r.optBoolean("erasing").value_or(false);
    if (!r.ok() || !original || !trashed) {
        return std::nullopt;
    }
    item.originalPath = *original;
    item.trashedPath = *trashed;
    const std::optional<QDateTime> date = MoraTrash::detail::strictDate(dateText);
    item.id = QUuid::fromString(idText);
    if (!date || idText.size() != 36 || item.id.isNull()) {
        return std::nullopt;
    }
    item.date = *date;
    return item;
}

QString message(TrashError error) {
    switch (error) {
        case TrashError::occupied:
            return tr("Something already exists at the original location.");
        case TrashError::gone:
            return tr("The file is no longer in the Moravela trash.");
        case TrashError::otherDisk:
            return tr(
                "The Moravela trash is on another disk: the file was left where it is (Moravela "
                "never copies to trash).");
        case TrashError::noDiskTrash:
            return tr(
                "This disk has no Trash Moravela can use: nothing was copied to your Mac. Use "
                "“Erase Permanently” for it.");
    }
    return QString();
}

namespace MoraTrash {

namespace detail {

std::optional<QDateTime> strictDate(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    return RecordFile::parseIsoDate(text);
}

}  // namespace detail

QString indexPath() {
    return Paths::supportFolder() + QStringLiteral("/trash.json");
}

QList<TrashItem> read() {
    QMutexLocker locker(&memoLock());
    IndexMemo& kept = memo();
    const QString path = indexPath();
    // Taken before the reading: a file replaced meanwhile is read again next time.
    const std::optional<QByteArray> stamp = RecordFile::stamp(path);
    if (stamp && kept.stamp == stamp && kept.path == path) {
        return kept.items;
    }
    const std::function<std::optional<QList<TrashItem>>(const QJsonDocument&)> decode =
        [](const QJsonDocument& document) -> std::optional<QList<TrashItem>> {
        if (!document.isArray()) {
            return std::nullopt;
        }
        return RecordFile::decodeList<TrashItem>(document.array(), &trashItemFromJson);
    };
    std::optional<QList<TrashItem>> items = RecordFile::readRecords<QList<TrashItem>>(path, decode);
    kept.path = path;
    kept.stamp = items ? stamp : std::nullopt;
    kept.items = items.value_or(QList<TrashItem>());
    return kept.items;
}

QString folder(const QString& path) {
    const std::optional<QString> root = VolumeOps::volumeURL(path);
    if (!root || isStartupRoot(*root)) {
        return supportTrash();
    }
    return *root + QLatin1Char('/') + kDiskTrashName;
}

qint64 diskSize(const QString& path) {
    return SafeFs::logicalSize(path);
}

Result<TrashItem> move(const QString& path, const QString& reason) {
    return move(path, reason, path);
}

Result<TrashItem> move(const QString& path, const QString& reason, const QString& originalPath) {
    Result<QList<Result<TrashItem>>> moved = moveAll({{path, reason, originalPath}});
    if (!moved) {
        return moved.failure();
    }
    return moved->first();
}

namespace {

// The trash folder for the items of one folder, made and checked once per batch.
struct TrashPlace {
    QString folder;
    QString volumeId;
    std::optional<Failure> failure;
};

TrashPlace placeFor(const QString& parent) {
    TrashPlace place;
    place.folder = MoraTrash::folder(parent);
    if (const int error = SafeFs::makePath(place.folder); error != 0) {
        place.failure = Failure::system(error);
    } else if (!VolumeOps::sameVolume(parent, place.folder)) {
        place.failure = Failure(TrashError::otherDisk);
    } else if (place.folder != supportTrash()) {
        // The start-up disk's trash lies in the home folder, which no other disk replaces.
        place.volumeId = volumeIdOf(place.folder);
    }
    return place;
}

struct Planned {
    qsizetype index = 0;
    QString source;
    TrashItem item;
};

}  // namespace

Result<QList<Result<TrashItem>>> moveAll(const QList<TrashRequest>& requests,
                                         const CancelToken* token, RushProgress* progress) {
    std::vector<std::optional<Result<TrashItem>>> outcome(static_cast<size_t>(requests.size()));
    QHash<QString, TrashPlace> places;
    QList<Planned> planned;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const TrashRequest& request = requests.at(i);
        const QString source = QDir::cleanPath(request.path);
        const QString origin =
            QDir::cleanPath(request.originalPath.isEmpty() ? request.path : request.originalPath);
        if (!source.startsWith(QLatin1Char('/')) || source == QLatin1String("/") ||
            !SafeFs::lexists(source)) {
            outcome[static_cast<size_t>(i)] = Result<TrashItem>(Failure::system(ENOENT));
            continue;
        }
        // The folder holding the entry decides which disk it is on: the entry itself may be a
        // link to another disk, and it is the link that moves.
        const QString parent = parentOf(source);
        auto place = places.constFind(parent);
        if (place == places.constEnd()) {
            place = places.insert(parent, placeFor(parent));
        }
        if (place->failure) {
            outcome[static_cast<size_t>(i)] = Result<TrashItem>(*place->failure);
            continue;
        }
        Planned next;
        next.index = i;
        next.source = source;
        next.item.id = QUuid::createUuid();
        next.item.originalPath = origin;
        next.item.trashedPath = place->folder + QLatin1Char('/') +
                                detail::trashedName(eightCharacters(), lastComponent(origin));
        next.item.size = diskSize(source);
        // Whole seconds, as the index keeps it, so the returned record equals the stored one.
        next.item.date = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
        next.item.reason = request.reason;
        next.item.volumeId = place->volumeId;
        planned.append(next);
    }

    // The renames happen under the lock too, so that the index and the trash folders are never
    // seen out of step by another operation of this process.
    QMutexLocker locker(&indexLock());
    // One note per trash folder names every item on its way there, so that items moved just
    // before a crash are found again with their origins.
    QHash<QString, QJsonArray> noteItems;
    for (const Planned& p : std::as_const(planned)) {
        noteItems[parentOf(p.item.trashedPath)].append(toJson(p.item));
    }
    QHash<QString, QString> notes;
    for (auto it = noteItems.constBegin(); it != noteItems.constEnd(); ++it) {
        const QString note = it.key() + QLatin1Char('/') + kOriginNotePrefix + eightCharacters();
        if (Result<Done> noted =
                RecordFile::writeJson(note, QJsonDocument(it.value()), RecordFile::Layout::Pretty);
            !noted) {
            for (const Planned& p : std::as_const(planned)) {
                if (parentOf(p.item.trashedPath) == it.key()) {
                    outcome[static_cast<size_t>(p.index)] = Result<TrashItem>(noted.failure());
                }
            }
            continue;
        }
        notes.insert(it.key(), note);
    }
    CrashPoint::reach("trash.noted");
    auto removeNotes = [&] {
        for (const QString& note : std::as_const(notes)) {
            QFile::remove(note);
        }
    };
    SafeFs::FolderSyncs syncs;
    QList<Planned> moved;
    for (const Planned& p : std::as_const(planned)) {
        if (outcome[static_cast<size_t>(p.index)]) {
            continue;
        }
        if (token && token->isCancelled()) {
            outcome[static_cast<size_t>(p.index)] = Result<TrashItem>(Failure::system(ECANCELED));
            continue;
        }
        const int error =
            SafeFs::renameNoReplace(p.source, p.item.trashedPath, token ? nullptr : &syncs);
        if (progress) {
            progress->advance(1);
        }
        if (error == EXDEV) {
            outcome[static_cast<size_t>(p.index)] = Result<TrashItem>(TrashError::otherDisk);
        } else if (error != 0) {
            outcome[static_cast<size_t>(p.index)] = Result<TrashItem>(Failure::system(error));
        } else {
            moved.append(p);
            CrashPoint::reach("trash.moved");
        }
    }
    // Every new name durable before the index says so.
    syncs.syncAll();
    CrashPoint::reach("trash.batchMoved");
    if (!moved.isEmpty()) {
        QList<TrashItem> items = read();
        QSet<QString> arriving;
        for (const Planned& p : std::as_const(moved)) {
            arriving.insert(p.item.trashedPath);
        }
        items.removeIf(
            [&](const TrashItem& other) { return arriving.contains(other.trashedPath); });
        for (const Planned& p : std::as_const(moved)) {
            items.append(p.item);
        }
        if (Result<Done> saved = save(items); !saved) {
            // Without their records the items would be lost to the user: put them back. Should
            // that fail, the notes keep their origins for adoptUnlisted.
            bool allBack = true;
            for (const Planned& p : std::as_const(moved)) {
                allBack = SafeFs::renameNoReplace(p.item.trashedPath, p.source) == 0 && allBack;
            }
            if (allBack) {
                removeNotes();
            }
            return saved.failure();
        }
        CrashPoint::reach("trash.recorded");
        for (const Planned& p : std::as_const(moved)) {
            outcome[static_cast<size_t>(p.index)] = Result<TrashItem>(p.item);
        }
    }
    removeNotes();
    QList<Result<TrashItem>> results;
    results.reserve(requests.size());
    for (auto& one : outcome) {
        results.append(std::move(*one));
    }
    return results;
}

Result<QStringList> restore(const QSet<QUuid>& ids) {
    QMutexLocker locker(&indexLock());
    QList<TrashItem> items = read();
    QHash<QString, QString> volumeIds;
    const bool learned = learnDisks(items, volumeIds);
    QStringList errors;
    QSet<QUuid> restored;
    QList<TrashItem> putBack;
    // The folders the items went back to, made durable once for all of them before the index
    // forgets the items (one flush per item made a large restore wait on the disk each time).
    SafeFs::FolderSyncs syncs;
    QHash<QString, bool> sameDisk;
    for (const TrashItem& item : std::as_const(items)) {
        if (!ids.contains(item.id) || restored.contains(item.id)) {
            continue;
        }
        if (item.erasing) {
            errors.append(errorLine(item, interruptedText()));
            continue;
        }
        if (const std::optional<QString> wrong = otherDiskInPlace(item, volumeIds)) {
            errors.append(errorLine(item, *wrong));
            continue;
        }
        if (!SafeFs::lexists(item.trashedPath)) {
            errors.append(errorLine(item, message(TrashError::gone)));
            continue;
        }
        if (item.originalPath.isEmpty()) {
            errors.append(errorLine(item, systemErrorText(ENOENT)));
            continue;
        }
        if (SafeFs::lexists(item.originalPath)) {
            errors.append(errorLine(item, message(TrashError::occupied)));
            continue;
        }
        const QString parent = parentOf(item.originalPath);
        if (const int error = SafeFs::makePath(parent); error != 0) {
            errors.append(errorLine(item, systemErrorText(error)));
            continue;
        }
        // Asked once per pair of folders: each asking lists the mounted volumes.
        const QString key = parentOf(item.trashedPath) + QLatin1Char('\n') + parent;
        auto same = sameDisk.constFind(key);
        if (same == sameDisk.constEnd()) {
            same = sameDisk.insert(key, VolumeOps::sameVolume(parentOf(item.trashedPath), parent));
        }
        if (!*same) {
            errors.append(errorLine(item, message(TrashError::otherDisk)));
            continue;
        }
        const int error = SafeFs::renameNoReplace(item.trashedPath, item.originalPath, &syncs);
        if (error == EEXIST || error == ENOTEMPTY) {
            errors.append(errorLine(item, message(TrashError::occupied)));
            continue;
        }
        if (error == EXDEV) {
            errors.append(errorLine(item, message(TrashError::otherDisk)));
            continue;
        }
        if (error != 0) {
            errors.append(errorLine(item, systemErrorText(error)));
            continue;
        }
        restored.insert(item.id);
        putBack.append(item);
    }
    if (restored.isEmpty()) {
        if (learned) {
            save(items);
        }
        return errors;
    }
    if (const int flushed = syncs.syncAll(); flushed != 0) {
        // The disk did not confirm the new names: the index keeps the items, and so does the
        // trash, as when the index cannot be written.
        for (const TrashItem& item : std::as_const(putBack)) {
            SafeFs::renameNoReplace(item.originalPath, item.trashedPath);
        }
        return Failure::system(flushed);
    }
    CrashPoint::reach("trash.restored");
    items.removeIf([&](const TrashItem& item) { return restored.contains(item.id); });
    if (Result<Done> saved = save(items); !saved) {
        // The index still lists the items: into the trash they go again, as in move. One whose
        // way back is barred stays at its original place, where nothing is lost either.
        for (const TrashItem& item : std::as_const(putBack)) {
            SafeFs::renameNoReplace(item.originalPath, item.trashedPath);
        }
        return saved.failure();
    }
    return errors;
}

Disk disk(const TrashItem& item) {
    const QString path = item.trashedPath;
    const QString support = supportTrash();
    if (path.startsWith(support + QLatin1Char('/'))) {
        return {VolumeOps::volumeName(VolumeOps::startupRoot()), true};
    }
    const int infix = path.indexOf(kDiskTrashInfix);
    if (infix > 0) {
        // A disk trash: its disk is connected only while a volume is mounted right at the
        // folder that holds it. A leftover mount folder on the start-up disk is not the disk.
        const QString root = path.left(infix);
        const std::optional<QString> local = DiskPaths::toLocal(root);
        if (local && !isStartupRoot(*local) && VolumeOps::isMountPoint(*local)) {
            return {VolumeOps::volumeName(*local), true};
        }
        return {lastComponent(root), false};
    }
    // Anywhere else the record is trusted only while its item is there.
    const std::optional<QString> local = DiskPaths::toLocal(path);
    if (!local || !SafeFs::lexists(*local)) {
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const QString name = path.startsWith(QLatin1String("/Volumes/")) && parts.size() > 1
                                 ? parts.at(1)
                                 : VolumeOps::volumeName(path);
        return {name, false};
    }
    return {VolumeOps::volumeName(*local), true};
}

Result<Done> moveToDiskTrash(const QString& path) {
    const std::optional<QString> root = VolumeOps::volumeURL(parentOf(path));
    const bool startup = !root || isStartupRoot(*root);
    // The freedesktop trash renames into "$topdir/.Trash-$uid" (or the home Trash for the
    // start-up disk) and never copies: across disks the rename fails.
    Result<Done> moved = SystemTrash::current().moveToTrash(path);
    if (!moved && !startup) {
        return TrashError::noDiskTrash;
    }
    return moved;
}

Result<QStringList> emptyToSystemTrash(const std::optional<QSet<QUuid>>& ids) {
    Result<EmptyResult> emptied = emptyToSystemTrashReport(ids);
    if (!emptied) {
        return emptied.failure();
    }
    return emptied->errors;
}

QString EmptyResult::summary() const {
    QStringList parts;
    if (moved > 0) {
        parts.append(
            trf("%@ moved to the Trash of its disk (still recoverable there; space is freed when "
                "you empty the Finder's Trash).",
                byteCountText(movedBytes)));
    }
    if (!keptDisks.isEmpty()) {
        parts.append(
            trf("Kept for later, disk not connected: %@.", keptDisks.join(QStringLiteral(", "))));
    }
    return parts.join(QLatin1Char(' '));
}

Result<EmptyResult> emptyToSystemTrashReport(const std::optional<QSet<QUuid>>& ids) {
    QMutexLocker locker(&indexLock());
    QList<TrashItem> items = read();
    QHash<QString, QString> volumeIds;
    const bool learned = learnDisks(items, volumeIds);
    EmptyResult result;
    QSet<QUuid> dropped;
    for (const TrashItem& item : std::as_const(items)) {
        if (!chosen(item, ids)) {
            continue;
        }
        // Each item looks at its disk when its turn comes: a disk pulled out meanwhile keeps
        // its items, and they are named as kept, not counted as moved.
        if (const Disk where = disk(item); !where.connected) {
            if (!result.keptDisks.contains(where.name)) {
                result.keptDisks.append(where.name);
            }
            continue;
        }
        if (item.erasing) {
            result.errors.append(errorLine(item, interruptedText()));
            continue;
        }
        if (const std::optional<QString> wrong = otherDiskInPlace(item, volumeIds)) {
            result.errors.append(errorLine(item, *wrong));
            continue;
        }
        if (SafeFs::lexists(item.trashedPath)) {
            if (!isInsideTrash(item.trashedPath)) {
                result.errors.append(
                    errorLine(item, tr("not in an Moravela trash folder: left untouched.")));
                continue;
            }
            if (const Result<Done> moved = moveToDiskTrash(item.trashedPath); !moved) {
                result.errors.append(errorLine(item, moved.failure().message()));
                continue;
            }
            result.moved += 1;
            result.movedBytes += item.size;
        }
        dropped.insert(item.id);
    }
    if (dropped.isEmpty()) {
        if (learned) {
            save(items);
        }
        return result;
    }
    items.removeIf([&](const TrashItem& item) { return dropped.contains(item.id); });
    if (Result<Done> saved = save(items); !saved) {
        return saved.failure();
    }
    return result;
}

bool isInsideTrash(const QString& path) {
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) {
        return false;
    }
    const QString resolved = SafeFs::resolveFolders(path);
    const QString support = SafeFs::resolveFolders(supportTrash()) + QLatin1Char('/');
    if (resolved.startsWith(support) && resolved.size() > support.size()) {
        return true;
    }
    const int infix = resolved.indexOf(kDiskTrashInfix);
    if (infix <= 0 || resolved.size() <= infix + kDiskTrashInfix.size()) {
        return false;
    }
    // Only the trash folder at the very root of a disk other than the start-up disk.
    const QString root = resolved.left(infix);
    return !isStartupRoot(root) && VolumeOps::isMountPoint(root);
}

QString EraseResult::summary() const {
    QStringList parts;
    for (auto it = freedByDisk.constBegin(); it != freedByDisk.constEnd(); ++it) {
        parts.append(trf("%@ freed on %@", byteCountText(it.value()), it.key()));
    }
    return parts.join(QStringLiteral(" · "));
}

Result<EraseResult> eraseForever(const std::optional<QSet<QUuid>>& ids) {
    QMutexLocker locker(&indexLock());
    QList<TrashItem> items = read();
    QHash<QString, QString> volumeIds;
    bool changed = learnDisks(items, volumeIds);
    EraseResult result;
    QList<qsizetype> toErase;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const TrashItem& item = items.at(i);
        if (!chosen(item, ids) || !disk(item).connected) {
            continue;
        }
        if (const std::optional<QString> wrong = otherDiskInPlace(item, volumeIds)) {
            result.errors.append(errorLine(item, *wrong));
            continue;
        }
        if (!isInsideTrash(item.trashedPath)) {
            result.errors.append(
                errorLine(item, tr("not in an Moravela trash folder: left untouched.")));
            continue;
        }
        toErase.append(i);
    }
    // Marked before the first file goes: an erasure that stops midway leaves an item that can
    // only be erased, never a half-erased one that looks whole and can be put back.
    bool marked = false;
    bool markSaved = true;
    for (const qsizetype i : std::as_const(toErase)) {
        if (!items[i].erasing) {
            items[i].erasing = true;
            marked = true;
        }
    }
    if (marked) {
        // Not written (a full start-up disk, say): the erasing goes on all the same, since it
        // is what makes room; the items are then simply not marked.
        markSaved = save(items).ok();
        changed = markSaved || changed;
        CrashPoint::reach("trash.eraseMarked");
    }
    QSet<QUuid> dropped;
    for (const qsizetype i : std::as_const(toErase)) {
        const TrashItem& item = items.at(i);
        const QString name = VolumeOps::volumeName(item.trashedPath);
        const qint64 bytes = diskSize(item.trashedPath);
        // Remove exactly the path that was checked, links of its folders resolved.
        QString target = SafeFs::resolveFolders(item.trashedPath);
        if (!markSaved) {
            // The mark could not be written: the item leaves its name first, so that nothing
            // half erased is ever found under it; adoptUnlisted finishes such leftovers.
            const QString hidden =
                parentOf(target) + QLatin1Char('/') + kErasingPrefix + eightCharacters();
            if (SafeFs::renameNoReplace(target, hidden) == 0) {
                target = hidden;
            }
        }
        if (SafeFs::lexists(target)) {
            if (const int error = SafeFs::removeTree(target); error != 0) {
                result.errors.append(errorLine(item, systemErrorText(error)));
                continue;
            }
        }
        dropped.insert(item.id);
        result.erased += 1;
        result.freedByDisk[name] += bytes;
    }
    if (dropped.isEmpty()) {
        if (changed) {
            save(items);
        }
        return result;
    }
    items.removeIf([&](const TrashItem& item) { return dropped.contains(item.id); });
    if (Result<Done> saved = save(items); !saved) {
        return saved.failure();
    }
    return result;
}

EraseConfirmation eraseConfirmation(const QList<TrashItem>& items) {
    qint64 total = 0;
    QStringList names;
    for (const TrashItem& item : items) {
        total += item.size;
        if (names.size() < 10) {
            names.append(QString(QChar(0x2022)) + QLatin1Char(' ') + item.displayName());
        }
    }
    EraseConfirmation texts;
    texts.message =
        trf("Erase %d files (%@) for good?", static_cast<int>(items.size()), byteCountText(total));
    texts.informativeText =
        tr("This can't be undone: they won't go through the Trash and can't be recovered.") +
        QStringLiteral("\n\n") + names.join(QLatin1Char('\n'));
    if (items.size() > 10) {
        texts.informativeText +=
            QLatin1Char('\n') + trf("and %d more", static_cast<int>(items.size() - 10));
    }
    return texts;
}

Result<int> adoptUnlisted(const QStringList& volumes) {
    QMutexLocker locker(&indexLock());
    QList<TrashItem> items = read();
    QSet<QString> listed;
    for (const TrashItem& item : std::as_const(items)) {
        listed.insert(item.trashedPath);
    }
    QStringList folders;
    for (const QString& root : volumes) {
        const QString clean = QDir::cleanPath(root);
        if (clean != QLatin1String("/")) {
            folders.append(clean + QLatin1Char('/') + kDiskTrashName);
        }
    }
    folders.append(supportTrash());

    QStringList notesSeen;
    int added = 0;
    for (const QString& trashFolder : std::as_const(folders)) {
        const QStringList names = namesIn(trashFolder);
        // The notes of items whose record may not have been written: item path to its record.
        QHash<QString, TrashItem> noted;
        for (const QString& name : names) {
            const QString path = trashFolder + QLatin1Char('/') + name;
            if (name.startsWith(kErasingPrefix)) {
                // An erasing the user confirmed, stopped before it ended: finish it.
                SafeFs::removeTree(path);
                continue;
            }
            if (!name.startsWith(kOriginNotePrefix)) {
                continue;
            }
            notesSeen.append(path);
            for (const TrashItem& item : readOriginNote(path)) {
                const QString itemPath =
                    trashFolder + QLatin1Char('/') + lastComponent(item.trashedPath);
                if (!listed.contains(itemPath) && SafeFs::lexists(itemPath)) {
                    noted.insert(itemPath, item);
                }
            }
        }
        const QString volumeId =
            trashFolder == supportTrash() ? QString() : volumeIdOf(trashFolder);
        for (const QString& name : names) {
            const QString entry = trashFolder + QLatin1Char('/') + name;
            if (name.startsWith(QLatin1Char('.')) || listed.contains(entry) ||
                holdsListedItem(listed, entry)) {
                continue;
            }
            TrashItem item;
            if (const auto note = noted.constFind(entry); note != noted.constEnd()) {
                item = *note;
                item.trashedPath = entry;
            } else {
                item.id = QUuid::createUuid();
                item.trashedPath = entry;
                item.size = diskSize(entry);
                const std::optional<qint64> modified = SafeFs::modificationTime(entry);
                item.date = modified ? QDateTime::fromSecsSinceEpoch(*modified, Qt::UTC)
                                     : QDateTime::currentDateTimeUtc();
                item.reason = tr("Not listed (found in the Moravela trash)");
            }
            if (item.volumeId.isEmpty()) {
                item.volumeId = volumeId;
            }
            items.append(item);
            listed.insert(entry);
            ++added;
        }
    }
    if (added > 0) {
        if (Result<Done> saved = save(items); !saved) {
            return saved.failure();
        }
    }
    for (const QString& note : std::as_const(notesSeen)) {
        QFile::remove(note);
    }
    return added;
}

namespace detail {

QString trashedName(const QString& prefix, const QString& name) {
    constexpr qsizetype kNameLimit = 255;
    const QByteArray head = PathBytes::encode(prefix + QLatin1Char('-'));
    const QByteArray bytes = PathBytes::encode(name);
    if (head.size() + bytes.size() <= kNameLimit) {
        return prefix + QLatin1Char('-') + name;
    }
    // Keep a short extension, so the file still opens with its application; the full name
    // stays in the record.
    QByteArray extension;
    const qsizetype dot = bytes.lastIndexOf('.');
    if (dot > 0 && bytes.size() - dot <= 16) {
        extension = bytes.mid(dot);
    }
    qsizetype cut = kNameLimit - head.size() - extension.size();
    // Never in the middle of a character.
    while (cut > 0 && (static_cast<unsigned char>(bytes.at(cut)) & 0xC0) == 0x80) {
        --cut;
    }
    return PathBytes::decode(head + bytes.left(cut) + extension);
}

}  // namespace detail

}  // namespace MoraTrash
}  // namespace moravela
