// One gathering, in this order:
//   1. movable paths: with the move option, found files on the archive's own disk that cannot
//      be cloned there, lie in no library or Photos package and no other library uses;
//   2. found files, in the order given: moved in (once per path; a taken name falls back to a
//      copy), or copied in; the stop flag is read before each one;
//   3. Photos items: exported into the folder, then fingerprinted;
//   4. each library's manifest records what came in, before anything is relinked, so the
//      manifest lists the gathered files even when the relink fails.
// A file that fails leaves its link and its original as they were, with one line.

#include "engines/media/ArchiveGathering.h"

#include <sys/stat.h>
#include <QFile>
#include <QMap>

#include "engines/fileops/RushExporter.h"
#include "engines/photos/PhotoExporter.h"
#include "engines/scanning/RushInventory.h"
#include "model/Localization.h"
#include "platform/SafeFs.h"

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

// Other libraries' use of a file is read from their real rushes.
QList<RushItem> inventory(const QString& packagePath, const QString& libraryID) {
    return RushExporter::collect(packagePath, libraryID);
}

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
        if (target == request.targets.cend() || DuplicateFinder::isProtected(fix.newPath) ||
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
};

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

        // A file moved for an earlier link of this run keeps the size read before its move:
        // its old place is empty now, and a manifest entry of size 0 would not count as a copy.
        std::optional<QString> moved;
        qint64 size = 0;
        if (const auto earlier = movedTo.constFind(fix.newPath); earlier != movedTo.cend()) {
            moved = earlier->first;
            size = earlier->second;
        } else {
            size = sizeOf(fix.newPath);
        }
        if (!moved && movable.contains(fix.newPath)) {
            const Result<std::optional<QString>> in =
                ArchiveIntake::moveIn(fix.newPath, name, target->folder);
            if (!in) {
                run.failed(shown, in.failure(), size);
                continue;
            }
            moved = *in;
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
            ArchiveIntake::copyIn(fix.newPath, name, size, target->folder, run.token);
        if (!copied) {
            run.failed(shown, copied.failure(), size);
            continue;
        }
        // Sending the original of a copy to the trash would move it after all.
        if (copied->realCopy && !DuplicateFinder::isProtected(fix.newPath) &&
            ArchivePlaces::sameVolume(fix.newPath, target->folder)) {
            run.out.sameDiskOriginals.push_back(fix.newPath);
        }
        run.arrived(
            fix.library,
            {fix.linkPath, fix.newPath, copied->path, copied->hash, size, false, std::nullopt},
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
        const Result<QString> exported =
            PhotoExporter::exportOriginal(fix.candidate, fix.fileName, fix.size, target->folder);
        if (!exported) {
            run.failed(fix.fileName, exported.failure(), size);
            continue;
        }
        // An export is checked by its size only; its content hash is what the manifest keeps.
        const Result<QString> hash = RushExporter::fingerprint(*exported, nullptr, run.token);
        if (!hash) {
            run.failed(fix.fileName, hash.failure(), size);
            continue;
        }
        run.arrived(fix.library,
                    {fix.linkPath, QStringLiteral("photos:") + fix.candidate.assetID, *exported,
                     *hash, sizeOf(*exported), false, std::nullopt},
                    size);
    }
}

}  // namespace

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
        bool cloned = ArchivePlaces::sameVolume(fix.newPath, target->folder);
        if (cloned) {
            auto cloning = clones.constFind(target->folder);
            if (cloning == clones.cend()) {
                cloning =
                    clones.insert(target->folder, ArchivePlaces::supportsCloning(target->folder));
            }
            cloned = *cloning;
        }
        add(*target, cloned ? 0 : sizeOf(fix.newPath));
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
    Run run{request, progress, token, progressText, {}};
    run.total = static_cast<int>(request.fixes.size() + request.photos.size());
    const QSet<QString> ids = runLibraries(request);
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
    for (auto it = run.out.entries.cbegin(); it != run.out.entries.cend(); ++it) {
        ArchiveIntake::record(request.targets.value(it.key()), it.value());
    }
    return run.out;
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
