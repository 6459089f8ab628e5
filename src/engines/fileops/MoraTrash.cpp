/*
 * Keeps the application's own trash: an item is renamed into a trash folder on its own disk, and a
 * JSON index records its origin, size, date and reason. Operations that change the trash follow
 * one path: take the lock, read the whole index, act on the disk, then save the whole list. Moving
 * in also leaves an origin note until the index is saved, and adoptUnlisted later uses such notes
 * to list items the index missed. Before an item is handed to the system trash or erased, its disk
 * must be connected and its resolved path must lie inside a trash folder.
 */
#include "engines/fileops/MoraTrash.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/RecordFile.h"
#include "model/Result.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/SystemTrash.h"
#include "platform/Volumes.h"

namespace moravela {

namespace {

const QString kDiskTrashName = QStringLiteral(".Moravela Trash");
// The same folder name between slashes, searched for inside whole paths; the text before it is the
// root of the disk. In "/Volumes/A/.Moravela Trash/x" it is found at 10, which leaves
// "/Volumes/A". Both constants must change together, or items would be put in a folder that the
// checks no longer recognise.
const QString kDiskTrashInfix = QStringLiteral("/.Moravela Trash/");
// A note beside an item on its way into the trash, naming where it came from. It lives only
// while the index is being written, so that an item moved just before a crash is found
// again with its origin.
// Its name carries the random prefix of the item's name in the trash, which keeps it short
// whatever the item's own name; the note itself names the item.
const QString kOriginNotePrefix = QStringLiteral(".moravela-origin-");

QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "/a/b" gives "/a". "/a" has its only slash at 0 and gives "/" instead of an empty text, and so
// does a text without a slash.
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

// One lock for the index and the trash folders, created on first use. It is not recursive, so a
// function that holds it must not call another that takes it: move, restore, emptyToSystemTrash,
// eraseForever and adoptUnlisted cannot call one another. read and save do not take it themselves.
QMutex& indexLock() {
    static QMutex lock;
    return lock;
}

// Writes the list in place of the whole index, so the caller must hold the lock from its read to
// this save; otherwise a record added in between would be dropped.
Result<Done> save(const QList<TrashItem>& items) {
    QJsonArray array;
    for (const TrashItem& item : items) {
        array.append(toJson(item));
    }
    return RecordFile::writeJson(MoraTrash::indexPath(), QJsonDocument(array),
                                 RecordFile::Layout::Pretty);
}

QString errorLine(const TrashItem& item, const QString& description) {
    return item.displayName() + QStringLiteral(": ") + description;
}

// No set at all chooses every item, while an empty set chooses none.
bool chosen(const TrashItem& item, const std::optional<QSet<QUuid>>& ids) {
    return !ids || ids->contains(item.id);
}

// The note lies in the same folder as the item: "1A2B3C4D-Clip.mov" gets
// ".moravela-origin-1A2B3C4D". The 8 taken here must match the length of the prefix made by
// eightCharacters.
QString originNotePath(const QString& trashedPath) {
    return parentOf(trashedPath) + QLatin1Char('/') + kOriginNotePrefix +
           lastComponent(trashedPath).left(8);
}

// A note that cannot be read, or that does not hold a complete record, gives no item;
// adoptUnlisted then counts it as stale.
std::optional<TrashItem> readOriginNote(const QString& notePath) {
    const RecordFile::ReadResult r = RecordFile::readJson(notePath);
    if (r.status != RecordFile::ReadStatus::Ok) {
        return std::nullopt;
    }
    return trashItemFromJson(r.document.object());
}

// Whether a folder of a trash folder holds an item the index lists: adopting the folder would
// let emptying or erasing it take that item along.
bool holdsListedItem(const QSet<QString>& listed, const QString& folder) {
    // The closing slash keeps neighbours apart: "/t/A/" is a prefix of "/t/A/x" but not of
    // "/t/AB/x".
    const QString prefix = folder + QLatin1Char('/');
    return std::any_of(listed.begin(), listed.end(),
                       [&](const QString& path) { return path.startsWith(prefix); });
}

// Upper case, as the editor's machine writes a UUID; items trashed under a lower-case prefix
// are found by their records and notes, which hold the whole name.
QString eightCharacters() {
    // Without braces a UUID's text begins with eight hexadecimal digits followed by a hyphen, so
    // the prefix itself holds no hyphen.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
}

}  // namespace

// ---- TrashItem ---------------------------------------------------------------------------

QString TrashItem::displayName() const {
    // An item adopted without a note has no original path, so it shows its name in the trash,
    // prefix included if it has one.
    return lastComponent(originalPath.isEmpty() ? trashedPath : originalPath);
}

size_t qHash(const TrashItem& item, size_t seed) {
    return qHashMulti(seed, item.id, item.originalPath, item.trashedPath, item.size, item.date,
                      item.reason);
}

QJsonObject toJson(const TrashItem& item) {
    QJsonObject o;
    o.insert(QStringLiteral("date"), RecordFile::isoDate(item.date));
    // Without braces the text has 36 characters, the length trashItemFromJson insists on.
    o.insert(QStringLiteral("id"), item.id.toString(QUuid::WithoutBraces).toUpper());
    o.insert(QStringLiteral("originalPath"), item.originalPath);
    o.insert(QStringLiteral("reason"), item.reason);
    o.insert(QStringLiteral("size"), item.size);
    o.insert(QStringLiteral("trashedPath"), item.trashedPath);
    return o;
}

std::optional<TrashItem> trashItemFromJson(const QJsonValue& value) {
    RecordFile::ObjectReader r(value);
    TrashItem item;
    const QString dateText = r.text("date");
    const QString idText = r.text("id");
    item.originalPath = r.text("originalPath");
    item.reason = r.text("reason");
    item.size = r.int64("size");
    item.trashedPath = r.text("trashedPath");
    // The reader is asked once, after all the fields, so one bad field rejects the whole record
    // rather than leaving a half-filled item.
    if (!r.ok()) {
        return std::nullopt;
    }
    const std::optional<QDateTime> date = MoraTrash::detail::strictDate(dateText);
    item.id = QUuid::fromString(idText);
    // QUuid also parses the form in braces, which has 38 characters; the length test admits only
    // the form toJson writes. A text that does not parse gives a null id and is refused too.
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
    // Checks the shape only: whole seconds and a zone are required, so a time ending in
    // "10:00:00Z" goes on to the parser, while "10:00:00.250Z" or a time without a zone is turned
    // away.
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

// Gives an empty list when no value comes back from readRecords. A caller that means to save a
// changed list must already hold the lock.
QList<TrashItem> read() {
    const std::function<std::optional<QList<TrashItem>>(const QJsonDocument&)> decode =
        [](const QJsonDocument& document) -> std::optional<QList<TrashItem>> {
        if (!document.isArray()) {
            return std::nullopt;
        }
        return RecordFile::decodeList<TrashItem>(document.array(), &trashItemFromJson);
    };
    return RecordFile::readRecords<QList<TrashItem>>(indexPath(), decode)
        .value_or(QList<TrashItem>());
}

// A path whose volume is unknown, or is the start-up disk, belongs to the trash in the support
// folder. For a path on a disk mounted at "/Volumes/A" the answer is "/Volumes/A/.Moravela Trash".
// The folder is only named here; move creates it.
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

// The order is note, rename, index, removal of the note. From the rename on, either the note or
// the index names the item's origin, so a crash at any of the marked points leaves something to
// recover it from.
Result<TrashItem> move(const QString& path, const QString& reason) {
    // Cleaning drops a closing slash, without which "/a/b/" would have an empty last component and
    // its parent would come out as "/a/b" itself.
    const QString source = QDir::cleanPath(path);
    if (!source.startsWith(QLatin1Char('/')) || source == QLatin1String("/") ||
        !SafeFs::lexists(source)) {
        return Failure::system(ENOENT);
    }
    // The folder holding the entry decides which disk it is on: the entry itself may be a
    // link to another disk, and it is the link that moves.
    const QString trash = folder(parentOf(source));
    if (const int error = SafeFs::makePath(trash); error != 0) {
        return Failure::system(error);
    }
    // Catches another disk before a note is written; the EXDEV case below covers a rename that is
    // refused even though this test passed.
    if (!VolumeOps::sameVolume(parentOf(source), trash)) {
        return TrashError::otherDisk;
    }

    TrashItem item;
    item.id = QUuid::createUuid();
    item.originalPath = source;
    // The random prefix lets items of the same name lie side by side, as "1A2B3C4D-Clip.mov" and
    // "5E6F7A8B-Clip.mov". Should two names still be equal, renameNoReplace fails instead of
    // replacing the earlier item.
    item.trashedPath =
        trash + QLatin1Char('/') + eightCharacters() + QLatin1Char('-') + lastComponent(source);
    // Measured before the lock is taken, so that sizing a large folder does not hold up other
    // trash operations.
    item.size = diskSize(source);
    // Whole seconds, as the index keeps it, so the returned record equals the stored one.
    item.date = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    item.reason = reason;

    // The rename happens under the lock too, so that the index and the trash folders are
    // never seen out of step by another operation of this process.
    QMutexLocker locker(&indexLock());
    // Written before the rename: if the note cannot be saved, the move ends here with the item
    // still in its place.
    const QString note = originNotePath(item.trashedPath);
    if (Result<Done> noted =
            RecordFile::writeJson(note, QJsonDocument(toJson(item)), RecordFile::Layout::Pretty);
        !noted) {
        return noted.failure();
    }
    CrashPoint::reach("trash.noted");
    if (const int error = SafeFs::renameNoReplace(source, item.trashedPath); error != 0) {
        // The item never left, so its note would describe nothing.
        QFile::remove(note);
        if (error == EXDEV) {
            return TrashError::otherDisk;
        }
        return Failure::system(error);
    }
    CrashPoint::reach("trash.moved");
    // Read only now, under the lock, so that the list includes what other operations have saved up
    // to this point.
    QList<TrashItem> items = read();
    // A record left over for this same path gives way to the new one, which keeps one record to a
    // path.
    items.removeIf([&](const TrashItem& other) { return other.trashedPath == item.trashedPath; });
    items.append(item);
    if (Result<Done> saved = save(items); !saved) {
        // Without its record the item would be lost to the user: put it back. Should that
        // fail, the note keeps its origin for adoptUnlisted.
        if (SafeFs::renameNoReplace(item.trashedPath, source) == 0) {
            QFile::remove(note);
        }
        return saved.failure();
    }
    CrashPoint::reach("trash.recorded");
    // Goes last, once the record is saved. A crash just before this line leaves a note for a
    // listed item, which adoptUnlisted removes as stale.
    QFile::remove(note);
    return item;
}

// Each item succeeds or fails by itself: a problem adds one error line and the loop goes on. The
// result as a whole fails only when the index cannot be saved. Ids the index does not hold are
// passed over without an error.
Result<QStringList> restore(const QSet<QUuid>& ids) {
    QMutexLocker locker(&indexLock());
    QList<TrashItem> items = read();
    QStringList errors;
    QSet<QUuid> restored;
    QList<TrashItem> putBack;
    for (const TrashItem& item : std::as_const(items)) {
        if (!ids.contains(item.id) || restored.contains(item.id)) {
            continue;
        }
        if (!SafeFs::lexists(item.trashedPath)) {
            errors.append(errorLine(item, message(TrashError::gone)));
            continue;
        }
        // The case of an item adopted without a note: nobody knows where it belongs.
        if (item.originalPath.isEmpty()) {
            errors.append(errorLine(item, systemErrorText(ENOENT)));
            continue;
        }
        if (SafeFs::lexists(item.originalPath)) {
            errors.append(errorLine(item, message(TrashError::occupied)));
            continue;
        }
        const QString parent = parentOf(item.originalPath);
        // The folder the item came from may have been deleted since, so it is made again; it has
        // to exist before its volume can be compared with the trash's.
        if (const int error = SafeFs::makePath(parent); error != 0) {
            errors.append(errorLine(item, systemErrorText(error)));
            continue;
        }
        if (!VolumeOps::sameVolume(parentOf(item.trashedPath), parent)) {
            errors.append(errorLine(item, message(TrashError::otherDisk)));
            continue;
        }
        const int error = SafeFs::renameNoReplace(item.trashedPath, item.originalPath);
        // Something may have appeared at the original place since the lexists test; the rename
        // refuses to replace it, and the user gets the same message.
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
    // Nothing was moved, so the index is still right and is not rewritten.
    if (restored.isEmpty()) {
        return errors;
    }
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

// Answers with the name of the item's disk and whether it is connected, judging by the shape of
// the recorded path: first the support trash, then a disk trash, then anything else. Items on a
// disk that is not connected are left alone, records included, by emptyToSystemTrash and
// eraseForever.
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
        // A disk that is away cannot be asked for its name, so the path supplies it:
        // "/Volumes/A/x.mov" splits into "Volumes", "A" and "x.mov", and the part at 1 is the
        // name.
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const QString name = path.startsWith(QLatin1String("/Volumes/")) && parts.size() > 1
                                 ? parts.at(1)
                                 : VolumeOps::volumeName(path);
        return {name, false};
    }
    return {VolumeOps::volumeName(*local), true};
}

Result<Done> moveToDiskTrash(const QString& path) {
    // Looks at the parent for the same reason as move: the entry may be a link to another disk,
    // and the link itself is what goes.
    const std::optional<QString> root = VolumeOps::volumeURL(parentOf(path));
    const bool startup = !root || isStartupRoot(*root);
    // The freedesktop trash renames into "$topdir/.Trash-$uid" (or the home Trash for the
    // start-up disk) and never copies: across disks the rename fails.
    Result<Done> moved = SystemTrash::current().moveToTrash(path);
    // Only a failure on another disk becomes noDiskTrash. On the start-up disk, or when the volume
    // is unknown, the system's own error is passed on.
    if (!moved && !startup) {
        return TrashError::noDiskTrash;
    }
    return moved;
}

Result<QStringList> emptyToSystemTrash(const std::optional<QSet<QUuid>>& ids) {
    QMutexLocker locker(&indexLock());
    QList<TrashItem> items = read();
    QStringList errors;
    QSet<QUuid> dropped;
    for (const TrashItem& item : std::as_const(items)) {
        if (!chosen(item, ids) || !disk(item).connected) {
            continue;
        }
        // An item that is no longer there needs no move; its record is simply dropped with the
        // others.
        if (SafeFs::lexists(item.trashedPath)) {
            if (!isInsideTrash(item.trashedPath)) {
                errors.append(
                    errorLine(item, tr("not in an Moravela trash folder: left untouched.")));
                continue;
            }
            if (const Result<Done> moved = moveToDiskTrash(item.trashedPath); !moved) {
                errors.append(errorLine(item, moved.failure().message()));
                continue;
            }
        }
        dropped.insert(item.id);
    }
    // The errors collected so far are still returned, without writing an unchanged index.
    if (dropped.isEmpty()) {
        return errors;
    }
    items.removeIf([&](const TrashItem& item) { return dropped.contains(item.id); });
    if (Result<Done> saved = save(items); !saved) {
        return saved.failure();
    }
    return errors;
}

// The gate before an item is emptied or erased: the recorded path is only text from a file, so its
// real location is worked out before anything is touched.
bool isInsideTrash(const QString& path) {
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) {
        return false;
    }
    const QString resolved = SafeFs::resolveFolders(path);
    const QString support = SafeFs::resolveFolders(supportTrash()) + QLatin1Char('/');
    // The longer size is what keeps the trash folder itself out: for a trash at "/S/Trash",
    // "/S/Trash/x" is inside and "/S/Trash/" is not.
    if (resolved.startsWith(support) && resolved.size() > support.size()) {
        return true;
    }
    const int infix = resolved.indexOf(kDiskTrashInfix);
    // The same rule for a disk trash. The infix has 17 characters, so with "/Volumes/A" before it
    // the path must be longer than 10 + 17 = 27; "/Volumes/A/.Moravela Trash/x" has 28.
    if (infix <= 0 || resolved.size() <= infix + kDiskTrashInfix.size()) {
        return false;
    }
    // Only the trash folder at the very root of a disk other than the start-up disk.
    const QString root = resolved.left(infix);
    // A folder of this name deeper in a disk does not count: for "/Volumes/A/Sub/.Moravela
    // Trash/x" the root would be "/Volumes/A/Sub", which is refused unless a volume is mounted
    // there.
    return !isStartupRoot(root) && VolumeOps::isMountPoint(root);
}

QString EraseResult::summary() const {
    QStringList parts;
    for (auto it = freedByDisk.constBegin(); it != freedByDisk.constEnd(); ++it) {
        parts.append(trf("%@ freed on %@", byteCountText(it.value()), it.key()));
    }
    return parts.join(QStringLiteral(" · "));
}

// Works item by item like emptyToSystemTrash, but tests the location before asking whether the
// item exists, so a record pointing outside the trash folders stays listed, with an error, even
// when its item is gone.
Result<EraseResult> eraseForever(const std::optional<QSet<QUuid>>& ids) {
    QMutexLocker locker(&indexLock());
    QList<TrashItem> items = read();
    EraseResult result;
    QSet<QUuid> dropped;
    for (const TrashItem& item : std::as_const(items)) {
        if (!chosen(item, ids) || !disk(item).connected) {
            continue;
        }
        if (!isInsideTrash(item.trashedPath)) {
            result.errors.append(
                errorLine(item, tr("not in an Moravela trash folder: left untouched.")));
            continue;
        }
        // The disk's name and the size are taken while the item is still there; after the removal
        // there would be nothing left to measure.
        const QString name = VolumeOps::volumeName(item.trashedPath);
        const qint64 bytes = diskSize(item.trashedPath);
        // Remove exactly the path that was checked, links of its folders resolved.
        const QString target = SafeFs::resolveFolders(item.trashedPath);
        if (SafeFs::lexists(target)) {
            if (const int error = SafeFs::removeTree(target); error != 0) {
                result.errors.append(errorLine(item, systemErrorText(error)));
                continue;
            }
        }
        dropped.insert(item.id);
        result.erased += 1;
        // The first item of a disk starts its sum at zero and later ones add to it: items of 3 and
        // 5 bytes on one disk give 8.
        result.freedByDisk[name] += bytes;
    }
    if (dropped.isEmpty()) {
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
        // Uses the sizes stored in the records, without measuring the disk again. The total covers
        // all the items, also those whose names are not shown.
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
    // With 12 items the text lists ten names and ends with "and 2 more"; with exactly ten there is
    // no such line. The limit must stay equal to the one in the loop.
    if (items.size() > 10) {
        texts.informativeText +=
            QLatin1Char('\n') + trf("and %d more", static_cast<int>(items.size() - 10));
    }
    return texts;
}

// Lists what lies in the trash folders without a record, for example after a crash between the
// rename and the saved index. Returns how many items were added; fails only when the index cannot
// be saved.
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
        // The support trash is always appended below and serves the start-up disk, so "/" gets no
        // disk trash of its own.
        if (clean != QLatin1String("/")) {
            folders.append(clean + QLatin1Char('/') + kDiskTrashName);
        }
    }
    folders.append(supportTrash());

    QStringList usedNotes;
    QStringList staleNotes;
    int added = 0;
    for (const QString& trashFolder : std::as_const(folders)) {
        QDir dir(trashFolder);
        // Hidden entries are asked for because the notes begin with a dot, and system entries
        // because Qt lists broken links only with them. A trash folder that does not exist gives
        // an empty list.
        const QStringList names = dir.entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        // The notes of items whose record may not have been written: item path to note.
        QHash<QString, std::pair<QString, TrashItem>> notes;
        // The notes are gathered in a pass of their own, so that every item finds its note
        // whatever the order of the names.
        for (const QString& name : names) {
            if (!name.startsWith(kOriginNotePrefix)) {
                continue;
            }
            const QString notePath = trashFolder + QLatin1Char('/') + name;
            const std::optional<TrashItem> noted = readOriginNote(notePath);
            // Joins the folder being read with the name from the note, since the disk may now be
            // mounted elsewhere: a note written under "/Volumes/A" still matches its item under
            // "/Volumes/B".
            const QString itemPath =
                noted ? trashFolder + QLatin1Char('/') + lastComponent(noted->trashedPath)
                      : QString();
            // Stale means unreadable, already recorded, or written for an item that is not here.
            // As move writes its note and renames under the same lock, a note of a move under way
            // in this process cannot be caught here.
            if (!noted || listed.contains(itemPath) || !SafeFs::lexists(itemPath)) {
                staleNotes.append(notePath);
            } else {
                notes.insert(itemPath, {notePath, *noted});
            }
        }
        for (const QString& name : names) {
            const QString entry = trashFolder + QLatin1Char('/') + name;
            if (name.startsWith(QLatin1Char('.')) || listed.contains(entry) ||
                holdsListedItem(listed, entry)) {
                continue;
            }
            TrashItem item;
            if (const auto noted = notes.constFind(entry); noted != notes.constEnd()) {
                item = noted->second;
                // The rest of the record, id and origin included, comes from the note, so the item
                // can be restored; only its path follows the folder where it was found.
                item.trashedPath = entry;
                usedNotes.append(noted->first);
            } else {
                // Without a note the original path stays empty, so restore will refuse the item,
                // though it can still be emptied or erased.
                item.id = QUuid::createUuid();
                item.trashedPath = entry;
                item.size = diskSize(entry);
                const std::optional<qint64> modified = SafeFs::modificationTime(entry);
                item.date = modified ? QDateTime::fromSecsSinceEpoch(*modified, Qt::UTC)
                                     : QDateTime::currentDateTimeUtc();
                item.reason = tr("Not listed (found in the Moravela trash)");
            }
            items.append(item);
            // Keeps a path from being adopted twice when the same root appears more than once in
            // volumes.
            listed.insert(entry);
            ++added;
        }
    }
    if (added > 0) {
        if (Result<Done> saved = save(items); !saved) {
            return saved.failure();
        }
    }
    // Reached only once any new records are saved: after a failed save the notes remain, and the
    // next run can still learn the origins from them. Stale notes are cleared even when nothing
    // was added.
    for (const QString& note : std::as_const(usedNotes) + staleNotes) {
        QFile::remove(note);
    }
    return added;
}

}  // namespace MoraTrash
}  // namespace moravela
