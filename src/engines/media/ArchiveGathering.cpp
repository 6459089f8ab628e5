// One gathering, in this order:
//   0. the journals of killed runs are taken over: their moves found done are recorded and
//      relinked with this run's; every archive folder is pinned to its volume;
//   1. movable paths: with the move option, found files on the archive's own disk that cannot
//      be cloned there, lie in no library or Photos package and no other library uses;
//   2. found files, in the order given: a link resolved to the file it leads to (copied, never
//      moved); the file checked against what was reviewed; then moved in (once per path; a
//      taken name falls back to a copy; the move journalled before its rename), or copied in;
//      the stop flag and the folder's volume are checked before each one;
//   3. Photos items: exported into the folder, then fingerprinted;
//   4. each library's manifest records what came in, before anything is relinked, so the
//      manifest lists the gathered files even when the relink fails.
// A file that fails leaves its link and its original as they were, with one line.

#include "engines/media/ArchiveGathering.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QUuid>

#include "engines/copy/RushExporter.h"
#include "engines/media/MediaMatcher.h"
#include "engines/photos/PhotoExporter.h"
#include "engines/scanning/RushInventory.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/RecordFile.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"

namespace moravela::ArchiveGathering {

namespace {

QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The size a file records (0 when it cannot be read).
qint64 sizeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return 0;
    }
    return static_cast<qint64>(st.st_size);
}

QSet<QString> runLibraries(const Request& request) {
    QSet<QString> ids;
    for (const MediaFix& fix : request.fixes) {
        ids.insert(fix.library);
    }
    for (const PhotoFix& fix : request.photos) {
        ids.insert(fix.library);
    }
    return ids;
}

// The file a found path stands for: itself, or, for a symbolic link, the file it leads to;
// none when a link leads to no regular file.
std::optional<QString> sourceOf(const QString& found) {
    if (!Relinker::isLink(found)) {
        return found;
    }
    const QString target = QFileInfo(found).canonicalFilePath();
    if (target.isEmpty() || !MediaMatcher::isRegularFile(target)) {
        return std::nullopt;
    }
    return target;
}

// Why a found file may not be taken any more, judged against its review: it was written since
// (another size, or other sampled bytes), or, taken as proven, its content differs from a twin
// that looked the same. A twin that is gone proves nothing either way.
std::optional<QString> changedSinceReview(const Reviewed& reviewed, const QString& source) {
    const FileFacts now(source);
    if (reviewed.size && now.size != reviewed.size) {
        if (!now.size) {
            return tr("The file changed after it was reviewed: it was left out.");
        }
        return trf("The file changed after it was reviewed (%@ then, %@ now): it was left out.",
                   byteCountText(*reviewed.size), byteCountText(*now.size));
    }
    if (reviewed.fingerprint && MediaMatcher::quickFingerprint(source) != reviewed.fingerprint) {
        return tr("The file changed after it was reviewed: it was left out.");
    }
    for (const QString& twin : reviewed.twins) {
        if (MediaMatcher::isRegularFile(twin) && !MediaMatcher::sameContent(source, twin)) {
            return tr(
                "Another file found for it has the same size but other content: choose "
                "one by hand.");
        }
    }
    return std::nullopt;
}

// Other libraries' use of a file is read from their real rushes.
QList<RushItem> inventory(const QString& packagePath, const QString& libraryID) {
    return RushExporter::collect(packagePath, libraryID);
}

// ---- The journal of moves.

constexpr char kJournalFile[] = "moves.json";

// One move: the found file's place before and after, for one link of one library.
struct Move {
    QString library;
    QString libraryName;
    QString libraryPath;
    QString linkPath;
    QString from;
    QString to;
    qint64 size = 0;
};

QJsonObject toJson(const Move& move) {
    QJsonObject o;
    o.insert(QStringLiteral("library"), move.library);
    o.insert(QStringLiteral("libraryName"), move.libraryName);
    o.insert(QStringLiteral("libraryPath"), move.libraryPath);
    o.insert(QStringLiteral("linkPath"), move.linkPath);
    o.insert(QStringLiteral("from"), move.from);
    o.insert(QStringLiteral("to"), move.to);
    o.insert(QStringLiteral("size"), QString::number(move.size));
    return o;
}

std::optional<Move> moveFromJson(const QJsonObject& o) {
    Move move;
    move.library = o.value(QStringLiteral("library")).toString();
    move.libraryName = o.value(QStringLiteral("libraryName")).toString();
    move.libraryPath = o.value(QStringLiteral("libraryPath")).toString();
    move.linkPath = o.value(QStringLiteral("linkPath")).toString();
    move.from = o.value(QStringLiteral("from")).toString();
    move.to = o.value(QStringLiteral("to")).toString();
    move.size = o.value(QStringLiteral("size")).toString().toLongLong();
    if (move.library.isEmpty() || move.linkPath.isEmpty() || move.from.isEmpty() ||
        move.to.isEmpty()) {
        return std::nullopt;
    }
    return move;
}

// The moves a journal folder lists; none for an unreadable journal, which is kept as it is.
std::optional<QList<Move>> readMoves(const QString& journal) {
    const RecordFile::ReadResult read =
        RecordFile::readJson(journal + QLatin1Char('/') + QLatin1String(kJournalFile));
    if (read.status == RecordFile::ReadStatus::Missing) {
        return QList<Move>();
    }
    if (read.status != RecordFile::ReadStatus::Ok) {
        return std::nullopt;
    }
    QList<Move> moves;
    for (const QJsonValue& value :
         read.document.object().value(QStringLiteral("moves")).toArray()) {
        if (const std::optional<Move> move = moveFromJson(value.toObject())) {
            moves.append(*move);
        }
    }
    return moves;
}

Result<Done> writeMoves(const QString& journal, const QList<Move>& moves) {
    QJsonArray array;
    for (const Move& move : moves) {
        array.append(toJson(move));
    }
    QJsonObject root;
    root.insert(QStringLiteral("moves"), array);
    return RecordFile::writeJson(journal + QLatin1Char('/') + QLatin1String(kJournalFile),
                                 QJsonDocument(root), RecordFile::Layout::Pretty);
}

void removeJournal(const QString& journal) {
    QFile::remove(journal + QLatin1Char('/') + QLatin1String(kJournalFile));
    QDir().rmdir(journal);
}

// Where the link leads now, on this computer; none when it is no link.
std::optional<QString> linkTarget(const QString& linkPath) {
    const std::optional<QByteArray> text = SafeFs::readLink(linkPath);
    if (!text) {
        return std::nullopt;
    }
    return DiskPaths::toLocal(QFile::decodeName(*text)).value_or(QFile::decodeName(*text));
}

// The manifest of the folder a moved file lies in lists it for its link.
bool isRecorded(const Move& move) {
    const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(parentOf(move.to));
    if (!manifest) {
        return false;
    }
    for (const ManifestEntry& e : manifest->entries) {
        if (e.linkPath == move.linkPath && e.archivePath == move.to) {
            return true;
        }
    }
    return false;
}

// What a killed run's move comes to, judged from what is on disk.
enum class MoveState {
    notMoved,  // the file is still (or again) where it was found, or is gone altogether
    moved,     // the file lies at its new place: to be recorded and relinked
    offline,   // a disk of it is not connected: decided once it is back
};

MoveState stateOf(const Move& move) {
    if (SafeFs::lexists(move.to) && !SafeFs::lexists(move.from)) {
        return MoveState::moved;
    }
    if (SafeFs::lexists(move.from) || SafeFs::lexists(move.to)) {
        return MoveState::notMoved;
    }
    const bool foldersThere =
        QFileInfo(parentOf(move.from)).isDir() && QFileInfo(parentOf(move.to)).isDir();
    return foldersThere ? MoveState::notMoved : MoveState::offline;
}

// The journal of one run: created on its first move, locked while the run lives.
struct Journal {
    QString folder;
    std::shared_ptr<PartialLock> lock;
    QList<Move> moves;

    Result<Done> add(const Move& move) {
        if (folder.isEmpty()) {
            const QString path = journalFolder() + QLatin1Char('/') +
                                 QUuid::createUuid().toString(QUuid::WithoutBraces);
            if (!QDir().mkpath(path)) {
                return Failure::system(errno != 0 ? errno : EIO);
            }
            auto held = std::make_shared<PartialLock>(PartialLock::hold(path));
            if (!held->held()) {
                QDir().rmdir(path);
                return Failure::system(EIO);
            }
            folder = path;
            lock = std::move(held);
        }
        moves.append(move);
        if (const Result<Done> written = writeMoves(folder, moves); !written) {
            moves.removeLast();
            return written;
        }
        return Done{};
    }
};

QSet<QString> movablePaths(const Request& request, const QSet<QString>& ids,
                           const std::function<void(const QString&)>& progressText) {
    QSet<QString> candidates;
    if (!request.moveSameDisk) {
        return candidates;
    }
    QHash<QString, bool> clones;  // by folder
    for (const MediaFix& fix : request.fixes) {
        const auto target = request.targets.constFind(fix.library);
        // A file inside a package or a trash belongs to someone else: it is copied, never
        // moved.
        // A link chosen by hand is not the person's file to move: what it leads to is copied.
        if (target == request.targets.cend() || DuplicateFinder::isProtected(fix.newPath) ||
            Relinker::isLink(fix.newPath) ||
            !ArchivePlaces::sameVolume(fix.newPath, target->folder)) {
            continue;
        }
        auto cloning = clones.constFind(target->folder);
        if (cloning == clones.cend()) {
            cloning = clones.insert(target->folder, ArchivePlaces::supportsCloning(target->folder));
        }
        if (*cloning || parentOf(fix.newPath) == target->folder) {
            continue;
        }
        candidates.insert(fix.newPath);
    }
    if (candidates.isEmpty()) {
        return candidates;
    }
    if (progressText) {
        progressText(tr("Checking that no other library uses these files…"));
    }
    return candidates -
           ArchivePlaces::referencedElsewhere(candidates, request.libraries, ids, &inventory);
}

// The running state of one gathering.
struct Run {
    const Request& request;
    RushProgress* progress;
    const CancelToken& token;
    const std::function<void(const QString&)>& progressText;
    Gathered out;
    int number = 0;
    int total = 0;
    Journal journal;
    QHash<QString, PinnedPath> pins;  // by folder, taken at the start
    QSet<QString> lost;               // folders whose disk went away

    // A folder whose disk is not the one planned (not connected, or gone meanwhile) gets
    // nothing more in this run; the caller reads one line naming the disk.
    void lose(const QString& folder, const Failure& why) {
        if (!lost.contains(folder)) {
            lost.insert(folder);
            out.errors.push_back(folder + QStringLiteral(": ") + why.message());
        }
    }
    // The target's folder, pinned the first time it is asked for and checked every time
    // after; none once lost.
    std::optional<PinnedPath> folderOf(const ArchiveTarget& target) {
        if (lost.contains(target.folder)) {
            return std::nullopt;
        }
        auto pin = pins.constFind(target.folder);
        if (pin == pins.cend()) {
            const Result<PinnedPath> pinned = ArchivePlaces::pinFolder(target.folder);
            if (!pinned) {
                lose(target.folder, pinned.failure());
                return std::nullopt;
            }
            pin = pins.insert(target.folder, *pinned);
        }
        if (const Result<Done> checked = VolumePin::check(*pin); !checked) {
            lose(target.folder, checked.failure());
            return std::nullopt;
        }
        return *pin;
    }

    void say(const QString& text) const {
        if (progressText) {
            progressText(text);
        }
    }
    void advance(qint64 bytes) const {
        if (progress != nullptr) {
            progress->advance(bytes);
        }
    }
    void current(const QString& name) const {
        if (progress != nullptr) {
            progress->setCurrent(name);
        }
    }
    void failed(const QString& name, const Failure& failure, qint64 bytes) {
        out.errors.push_back(name + QStringLiteral(": ") + failure.message());
        advance(bytes);
    }
    // Tested before each file: what is not in the archive yet stays as it was, and the caller
    // hears it.
    bool stopsHere() {
        if (!token.isCancelled()) {
            return false;
        }
        out.errors.push_back(tr("Stopped: the files not copied yet were left as they were."));
        out.stopped = true;
        return true;
    }
    // A file now in the archive folder: its link is to point there and the manifest lists it.
    void arrived(const QString& library, ManifestEntry entry, qint64 bytes) {
        out.relinks.push_back({library, entry.linkPath, entry.archivePath});
        out.entries[library].push_back(std::move(entry));
        advance(bytes);
        CrashPoint::reach("gather.fileIn");
    }
    // A file that failed: when its folder's disk went away meanwhile, that is said once for the
    // folder instead of once per file.
    void failedIn(const ArchiveTarget& target, const QString& name, const Failure& failure,
                  qint64 bytes) {
        if (!folderOf(target)) {
            advance(bytes);
            return;
        }
        failed(name, failure, bytes);
    }
};

// Takes over the journals of killed runs (see journalFolder): a move found done is recorded in
// its folder's manifest where it is not yet, and its link, while it still leads nowhere, is
// relinked with this run's links; the move goes into this run's journal before the old journal
// goes. Moves whose disk is not connected stay in their journal.
void adopt(Run& run) {
    const QDir journals(journalFolder());
    const QStringList names = journals.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString journal = journals.filePath(name);
        if (journal == run.journal.folder || PartialItems::isInUse(journal)) {
            continue;
        }
        const std::optional<QList<Move>> moves = readMoves(journal);
        if (!moves) {
            continue;
        }
        QList<Move> waiting;
        for (const Move& move : *moves) {
            const MoveState state = stateOf(move);
            if (state == MoveState::offline) {
                waiting.append(move);
                continue;
            }
            if (state == MoveState::notMoved) {
                continue;
            }
            if (!isRecorded(move)) {
                const ArchiveTarget target{move.library, move.libraryName, move.libraryPath,
                                           parentOf(move.to)};
                const Result<PinnedPath> pinned = ArchivePlaces::pinFolder(target.folder);
                const ManifestEntry entry{move.linkPath, move.from, move.to,     QString(),
                                          move.size,     false,     std::nullopt};
                if (!pinned || !ArchiveIntake::record(target, *pinned, {entry})) {
                    waiting.append(move);
                    continue;
                }
            }
            // A library whose disk is not connected gets its link relinked once it is back.
            if (!QFileInfo(parentOf(move.linkPath)).isDir()) {
                waiting.append(move);
                continue;
            }
            // A link that leads somewhere (the moved file, or a file the user chose meanwhile)
            // is left as it is; so is an item that is no link any more.
            const std::optional<QString> target = linkTarget(move.linkPath);
            if (!target || SafeFs::exists(*target)) {
                continue;
            }
            if (!run.journal.add(move)) {
                waiting.append(move);
                continue;
            }
            run.out.relinks.push_back({move.library, move.linkPath, move.to});
        }
        if (waiting.isEmpty()) {
            removeJournal(journal);
        } else if (waiting.size() != moves->size()) {
            (void)writeMoves(journal, waiting);
        }
    }
}

void gatherFiles(Run& run, const QSet<QString>& movable) {
    QHash<QString, QPair<QString, qint64>> movedTo;  // found path to where it went, its size
    for (const MediaFix& fix : run.request.fixes) {
        const auto target = run.request.targets.constFind(fix.library);
        if (target == run.request.targets.cend()) {
            continue;
        }
        if (run.stopsHere()) {
            return;
        }
        ++run.number;
        run.say(trf("Copying into the archive… %d of %d", run.number, run.total));
        const QString shown = lastComponent(fix.linkPath);
        const QString name = lastComponent(fix.newPath);
        run.current(shown);
        const std::optional<PinnedPath> folder = run.folderOf(*target);

        // A file moved for an earlier link of this run keeps the size read before its move:
        // its old place is empty now, and a manifest entry of size 0 would not count as a copy.
        std::optional<QString> moved;
        qint64 size = 0;
        QString source = fix.newPath;
        if (const auto earlier = movedTo.constFind(fix.newPath); earlier != movedTo.cend()) {
            moved = earlier->first;
            size = earlier->second;
        } else {
            size = sizeOf(fix.newPath);
        }
        if (!folder) {
            run.advance(size);
            continue;
        }
        if (!moved) {
            const std::optional<QString> resolved = sourceOf(fix.newPath);
            if (!resolved) {
                run.failed(shown,
                           Failure::text(tr("The file chosen is a link to something that is not "
                                            "a file: choose the file itself.")),
                           size);
                continue;
            }
            source = *resolved;
            const auto reviewed = run.request.reviewed.constFind(reviewKey(fix));
            if (reviewed != run.request.reviewed.cend()) {
                if (const std::optional<QString> why = changedSinceReview(*reviewed, source)) {
                    run.failed(shown, Failure::text(*why), size);
                    continue;
                }
            }
        }
        if (!moved && movable.contains(fix.newPath)) {
            const Move intent{fix.library,  target->libraryName, target->libraryPath,
                              fix.linkPath, fix.newPath,         QString(),
                              size};
            const Result<std::optional<QString>> in = ArchiveIntake::moveIn(
                fix.newPath, name, *folder, [&run, intent](const QString& destination) {
                    Move move = intent;
                    move.to = destination;
                    const Result<Done> journalled = run.journal.add(move);
                    CrashPoint::reach("gather.journalled");
                    return journalled;
                });
            if (!in) {
                run.failedIn(*target, shown, in.failure(), size);
                continue;
            }
            moved = *in;
            if (moved) {
                CrashPoint::reach("gather.moved");
            }
        }
        if (moved) {
            movedTo.insert(fix.newPath, {*moved, size});
            ++run.out.movedInstantly;
            run.arrived(fix.library,
                        {fix.linkPath, fix.newPath, *moved, QString(), size, false, std::nullopt},
                        size);
            continue;
        }
        const Result<ArchiveIntake::CopiedIn> copied =
            ArchiveIntake::copyIn(source, name, size, *folder, run.token);
        if (!copied) {
            run.failedIn(*target, shown, copied.failure(), size);
            continue;
        }
        // Sending the original of a copy to the trash would move it after all; the file a link
        // leads to is not the person's to send anywhere.
        if (copied->realCopy && source == fix.newPath &&
            !DuplicateFinder::isProtected(fix.newPath) &&
            ArchivePlaces::sameVolume(fix.newPath, target->folder)) {
            run.out.sameDiskOriginals.push_back(fix.newPath);
        }
        run.arrived(fix.library,
                    {fix.linkPath, source, copied->path, copied->hash, size, false, std::nullopt},
                    size);
    }
}

void gatherPhotos(Run& run) {
    for (const PhotoFix& fix : run.request.photos) {
        const auto target = run.request.targets.constFind(fix.library);
        if (target == run.request.targets.cend()) {
            continue;
        }
        if (run.stopsHere()) {
            return;
        }
        const qint64 size = fix.size.value_or(0);
        run.current(fix.fileName);
        ++run.number;
        run.say(trf("Exporting from Photos… %d of %d", run.number, run.total));
        // The exporter makes a missing folder itself: it is made here first, on its volume.
        const std::optional<PinnedPath> folder = run.folderOf(*target);
        if (!folder) {
            run.advance(size);
            continue;
        }
        if (const Result<Done> made = VolumePin::makeFolders(*folder); !made) {
            run.failedIn(*target, fix.fileName, made.failure(), size);
            continue;
        }
        const Result<QString> exported =
            PhotoExporter::exportOriginal(fix.candidate, fix.fileName, fix.size, folder->path);
        if (!exported) {
            run.failedIn(*target, fix.fileName, exported.failure(), size);
            continue;
        }
        // An export is checked by its size only; its content hash is what the manifest keeps.
        const Result<QString> hash = RushExporter::fingerprint(*exported, nullptr, run.token);
        if (!hash) {
            run.failedIn(*target, fix.fileName, hash.failure(), size);
            continue;
        }
        run.arrived(fix.library,
                    {fix.linkPath, QStringLiteral("photos:") + fix.candidate.assetID, *exported,
                     *hash, sizeOf(*exported), false, std::nullopt},
                    size);
    }
}

}  // namespace

QString reviewKey(const MediaFix& fix) {
    return fix.library + QLatin1Char('|') + fix.linkPath;
}

QStringList spaceProblems(const Request& request) {
    // Disk key (its root, else the folder) to the first folder seen there and the bytes needed.
    QMap<QString, QPair<QString, qint64>> disks;
    const auto add = [&](const ArchiveTarget& target, qint64 bytes) {
        const QString key = ArchivePlaces::volumeURL(target.folder).value_or(target.folder);
        auto disk = disks.find(key);
        if (disk == disks.end()) {
            disk = disks.insert(key, {target.folder, 0});
        }
        disk->second += bytes;
    };
    QHash<QString, bool> clones;
    for (const MediaFix& fix : request.fixes) {
        const auto target = request.targets.constFind(fix.library);
        if (target == request.targets.cend()) {
            continue;
        }
        // A link costs what it leads to, where that lies.
        const QString source = sourceOf(fix.newPath).value_or(fix.newPath);
        bool cloned = ArchivePlaces::sameVolume(source, target->folder);
        if (cloned) {
            auto cloning = clones.constFind(target->folder);
            if (cloning == clones.cend()) {
                cloning =
                    clones.insert(target->folder, ArchivePlaces::supportsCloning(target->folder));
            }
            cloned = *cloning;
        }
        add(*target, cloned ? 0 : sizeOf(source));
    }
    for (const PhotoFix& fix : request.photos) {
        const auto target = request.targets.constFind(fix.library);
        if (target != request.targets.cend()) {
            add(*target, fix.candidate.size.value_or(fix.size.value_or(0)));
        }
    }
    QStringList messages;
    for (const auto& [folder, bytes] : std::as_const(disks)) {
        if (const std::optional<QString> problem = ArchivePlaces::spaceProblem(bytes, folder)) {
            messages.push_back(*problem);
        }
    }
    messages.sort();
    return messages;
}

Gathered gather(const Request& request, RushProgress* progress, const CancelToken& token,
                const std::function<void(const QString&)>& progressText) {
    Run run{request, progress, token, progressText, {}, 0, 0, {}, {}, {}};
    run.total = static_cast<int>(request.fixes.size() + request.photos.size());
    const QSet<QString> ids = runLibraries(request);
    adopt(run);
    // Every destination is pinned before anything is written; a disk not connected is said now.
    for (const QString& id : ids) {
        if (const auto target = request.targets.constFind(id); target != request.targets.cend()) {
            (void)run.folderOf(*target);
        }
    }
    const QSet<QString> movable = movablePaths(request, ids, progressText);
    if (progress != nullptr) {
        qint64 total = 0;
        for (const MediaFix& fix : request.fixes) {
            total += sizeOf(fix.newPath);
        }
        for (const PhotoFix& fix : request.photos) {
            total += fix.size.value_or(0);
        }
        progress->setDone(0);
        progress->setTotal(std::max<qint64>(1, total));
    }
    gatherFiles(run, movable);
    if (!run.out.stopped) {
        gatherPhotos(run);
    }
    // A folder is recorded only while it is still on its volume; the files gathered into a
    // folder that went away are neither recorded nor relinked (a move stays in the journal).
    QSet<QString> unrecorded;
    for (auto it = run.out.entries.cbegin(); it != run.out.entries.cend(); ++it) {
        const ArchiveTarget target = request.targets.value(it.key());
        const std::optional<PinnedPath> folder = run.folderOf(target);
        if (!folder) {
            unrecorded.insert(target.folder);
            continue;
        }
        if (const Result<Done> recorded = ArchiveIntake::record(target, *folder, it.value());
            !recorded) {
            run.lose(target.folder, recorded.failure());
            unrecorded.insert(target.folder);
        }
    }
    for (const QString& folder : std::as_const(run.lost)) {
        unrecorded.insert(folder);
    }
    if (!unrecorded.isEmpty()) {
        const auto inLostFolder = [&](const QString& path) {
            return unrecorded.contains(parentOf(path));
        };
        run.out.relinks.removeIf([&](const MediaFix& fix) { return inLostFolder(fix.newPath); });
        // Moved files among them wait in the journal for their disk.
        for (const Move& move : std::as_const(run.journal.moves)) {
            run.out.journalKept = run.out.journalKept || inLostFolder(move.to);
        }
        for (auto it = run.out.entries.begin(); it != run.out.entries.end(); ++it) {
            it->removeIf([&](const ManifestEntry& e) { return inLostFolder(e.archivePath); });
        }
    }
    run.out.journal = run.journal.folder;
    run.out.journalLock = run.journal.lock;
    return run.out;
}

Gathered resume() {
    CancelToken token;
    return gather(Request{}, nullptr, token);
}

void closeJournal(const Gathered& gathered, const QStringList& relinkErrors) {
    if (!gathered.journal.isEmpty() && relinkErrors.isEmpty() && !gathered.journalKept) {
        removeJournal(gathered.journal);
    }
}

QString journalFolder() {
    return Paths::supportFolder() + QStringLiteral("/Gathering");
}

std::optional<ArchiveMover::Result> trashOriginals(const Request& request, const Gathered& gathered,
                                                   const QStringList& errors) {
    if (!request.moveSameDisk || !errors.isEmpty() || gathered.sameDiskOriginals.isEmpty()) {
        return std::nullopt;
    }
    const QSet<QString> originals(gathered.sameDiskOriginals.cbegin(),
                                  gathered.sameDiskOriginals.cend());
    return ArchiveMover::moveToTrash(originals, request.libraries, runLibraries(request),
                                     &inventory);
}

}  // namespace moravela::ArchiveGathering
