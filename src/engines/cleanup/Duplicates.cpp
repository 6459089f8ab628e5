#include "engines/cleanup/Duplicates.h"

#include <sys/stat.h>

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "engines/archive/ArchiveManifest.h"
#include "engines/copy/ContentHasher.h"
#include "engines/media/MediaMatcher.h"
#include "engines/scanning/RushInventory.h"
#include "engines/trash/MoraTrash.h"
#include "model/Localization.h"
#include "model/NameForm.h"

namespace moravela {

namespace {

const QString kArchiveInfix = QStringLiteral("/Moravela Archive/");

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

// The file's identity, following links; none when it cannot be read.
std::optional<Identity> identityOf(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return Identity{st.st_dev, st.st_ino};
}

// Quick fingerprints read this many files at a time: each reads at most 2 MiB in two pieces, and
// a disk answers several such reads together faster than one after the other.
constexpr int kFingerprintReaders = 4;

// The quick fingerprint of each path that can be read.
QHash<QString, QString> quickPrints(const QStringList& paths) {
    std::vector<std::optional<QString>> prints(static_cast<size_t>(paths.size()));
    std::atomic<qsizetype> next{0};
    {
        QThreadPool pool;
        pool.setMaxThreadCount(kFingerprintReaders);
        for (int i = 0; i < kFingerprintReaders; ++i) {
            pool.start([&paths, &prints, &next] {
                for (qsizetype at = next++; at < paths.size(); at = next++) {
                    prints[static_cast<size_t>(at)] = MediaMatcher::quickFingerprint(paths[at]);
                }
            });
        }
        pool.waitForDone();
    }
    QHash<QString, QString> out;
    for (qsizetype at = 0; at < paths.size(); ++at) {
        if (const std::optional<QString>& print = prints[static_cast<size_t>(at)]) {
            out.insert(paths[at], *print);
        }
    }
    return out;
}

}  // namespace

namespace DuplicateFinder {

std::optional<QString> archiveFolderOf(const QString& path) {
    const qsizetype at = path.indexOf(kArchiveInfix);
    if (at < 0) {
        return std::nullopt;
    }
    const QStringList rest = path.mid(at + kArchiveInfix.size()).split(QLatin1Char('/'));
    for (const QString& component : rest) {
        if (!component.isEmpty()) {
            return component;
        }
    }
    return QString();
}

KeptRushes keptRushes(const QString& libraryPath, const QString& libraryID) {
    const QList<RushItem> all = RushExporter::collect(libraryPath, libraryID);
    const QSet<QString> archived = ArchivePlaces::archivedLinkPaths(all, {libraryID});
    KeptRushes kept;
    QSet<QString> sources;
    for (const RushItem& rush : all) {
        if (!rush.available || (!rush.inside && !archived.contains(rush.linkPath))) {
            continue;
        }
        if (sources.contains(rush.sourcePath)) {
            continue;
        }
        sources.insert(rush.sourcePath);
        kept.rushes.push_back(rush);
    }
    kept.archiveFolder = ArchiveIndex::folder(libraryID);
    return kept;
}

QHash<QString, QStringList> otherTargets(const QList<LibraryTarget>& targets,
                                         const QString& exclude) {
    QHash<QString, QSet<QString>> users;
    for (const LibraryTarget& target : targets) {
        if (target.id == exclude) {
            continue;
        }
        for (const QString& issue : target.issues) {
            users[issue].insert(target.name);
        }
        if (target.path && QFileInfo::exists(*target.path)) {
            for (const RushItem& rush : RushExporter::collect(*target.path, target.id)) {
                if (!rush.inside) {
                    users[rush.sourcePath].insert(target.name);
                }
            }
        }
    }
    QHash<QString, QStringList> index;
    for (auto it = users.cbegin(); it != users.cend(); ++it) {
        QStringList names(it->cbegin(), it->cend());
        std::sort(names.begin(), names.end());
        index.insert(it.key(), names);
    }
    return index;
}

QList<DuplicateGroup> groups(const QList<RushItem>& rushes, const QString& libraryPath,
                             const std::optional<QString>& archiveFolder,
                             const QHash<QString, QStringList>& found,
                             const QHash<QString, QStringList>& others) {
    // 1. Per rush, the candidates that pass the tests of path, type, size and identity: no
    //    content is read for the others.
    struct Candidate {
        QString path;
        QDateTime modified;
    };
    QList<QList<Candidate>> candidates;
    QStringList toPrint;
    QSet<QString> listed;
    const auto print = [&toPrint, &listed](const QString& path) {
        if (!listed.contains(path)) {
            listed.insert(path);
            toPrint.push_back(path);
        }
    };
    for (const RushItem& rush : rushes) {
        const std::optional<Identity> own = identityOf(rush.sourcePath);
        QList<Candidate> kept;
        for (const QString& candidate : found.value(NameForm::folded(rush.fileName))) {
            if (candidate == rush.sourcePath ||
                candidate.startsWith(libraryPath + QLatin1Char('/')) ||
                (archiveFolder && candidate.startsWith(*archiveFolder + QLatin1Char('/'))) ||
                isProtected(candidate)) {
                continue;
            }
            struct stat st;
            if (::lstat(QFile::encodeName(candidate).constData(), &st) != 0 ||
                !S_ISREG(st.st_mode) || st.st_size != rush.size) {
                continue;
            }
            // The library's own file under another path is no copy: moving it would take
            // the rush out of the library.
            if (own && *own == Identity{st.st_dev, st.st_ino}) {
                continue;
            }
            kept.push_back(
                {candidate,
                 QDateTime::fromMSecsSinceEpoch(
                     qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC)});
        }
        if (!kept.isEmpty()) {
            print(rush.sourcePath);
            for (const Candidate& candidate : std::as_const(kept)) {
                print(candidate.path);
            }
        }
        candidates.push_back(kept);
    }

    // 2. The quick fingerprint of every file still in question, once each (the library's own
    //    file meets many candidates).
    const QHash<QString, QString> prints = quickPrints(toPrint);

    // 3. Name, size and samples agree for these; a file that differs in its middle would still
    //    pass them, so the whole content of each such file and of the rush's own is compared.
    //    A file that cannot be read to its end stays listed, but as a copy to check.
    QStringList toHash;
    QSet<QString> hashing;
    for (qsizetype r = 0; r < rushes.size(); ++r) {
        const auto ownPrint = prints.constFind(rushes[r].sourcePath);
        if (candidates[r].isEmpty() || ownPrint == prints.constEnd()) {
            continue;
        }
        bool any = false;
        for (const Candidate& candidate : std::as_const(candidates[r])) {
            const auto print = prints.constFind(candidate.path);
            if (print != prints.constEnd() && *print == *ownPrint) {
                any = true;
                if (!hashing.contains(candidate.path)) {
                    hashing.insert(candidate.path);
                    toHash.push_back(candidate.path);
                }
            }
        }
        if (any && !hashing.contains(rushes[r].sourcePath)) {
            hashing.insert(rushes[r].sourcePath);
            toHash.push_back(rushes[r].sourcePath);
        }
    }
    QHash<QString, QString> contents;
    if (!toHash.isEmpty()) {
        const CancelToken never;
        const std::optional<QList<std::optional<ContentHasher::FileHash>>> hashes =
            ContentHasher::hashAll(toHash, never);
        for (qsizetype at = 0; hashes && at < toHash.size(); ++at) {
            if (const std::optional<ContentHasher::FileHash>& hash = hashes->value(at)) {
                contents.insert(toHash[at], hash->hash);
            }
        }
    }

    // 4. The copies: same fingerprint as the rush's own file (none when that cannot be read),
    //    and the same whole content where both could be read.
    QList<DuplicateGroup> result;
    for (qsizetype r = 0; r < rushes.size(); ++r) {
        const RushItem& rush = rushes[r];
        const auto ownPrint = prints.constFind(rush.sourcePath);
        if (candidates[r].isEmpty() || ownPrint == prints.constEnd()) {
            continue;
        }
        const auto ownContent = contents.constFind(rush.sourcePath);
        DuplicateGroup group{rush.sourcePath, rush.fileName, rush.size, {}};
        for (const Candidate& candidate : std::as_const(candidates[r])) {
            const auto print = prints.constFind(candidate.path);
            if (print == prints.constEnd() || *print != *ownPrint) {
                continue;
            }
            const auto content = contents.constFind(candidate.path);
            const bool compared =
                ownContent != contents.constEnd() && content != contents.constEnd();
            if (compared && *content != *ownContent) {
                continue;  // another file that only looks the same
            }
            DuplicateCopy copy;
            copy.toCheck = !compared;
            copy.path = candidate.path;
            copy.size = rush.size;
            copy.modified = candidate.modified;
            copy.disk = ArchivePlaces::volumeName(candidate.path);
            copy.usedBy = others.value(candidate.path);
            std::sort(copy.usedBy.begin(), copy.usedBy.end());
            copy.archiveFolder = archiveFolderOf(candidate.path);
            group.copies.push_back(copy);
        }
        if (!group.copies.isEmpty()) {
            std::stable_sort(
                group.copies.begin(), group.copies.end(),
                [](const DuplicateCopy& a, const DuplicateCopy& b) { return a.path < b.path; });
            result.push_back(group);
        }
    }

    QCollator collator(Lang::shared().locale());
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(result.begin(), result.end(),
                     [&collator](const DuplicateGroup& a, const DuplicateGroup& b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
    return result;
}

}  // namespace DuplicateFinder

namespace DuplicateTrasher {

QString notIdenticalLine(const QString& copyPath) {
    return trf("%@: not identical to the file kept in the library: left in place.",
               QFileInfo(copyPath).fileName());
}

ArchiveMover::Result trash(const QSet<QString>& selected, const DuplicateReport& report) {
    RushProgress progress;
    CancelToken never;
    return trash(selected, report, progress, never);
}

namespace {

// Files hashed in one go: the hasher reads ahead across files, and each call has a cost of its
// own, so the groups are checked a batch at a time; a stop is seen between batches and moves.
constexpr qsizetype kBatchFiles = 48;

// One group to check: its kept file and the copies that may go (selected, used by no other
// library, in no protected place).
struct Check {
    const DuplicateGroup* group = nullptr;
    QStringList copies;
};

QStringList movable(const QSet<QString>& selected, const DuplicateGroup& group) {
    QStringList paths;
    for (const DuplicateCopy& copy : group.copies) {
        if (selected.contains(copy.path) && copy.usedBy.isEmpty() &&
            !DuplicateFinder::isProtected(copy.path)) {
            paths.push_back(copy.path);
        }
    }
    return paths;
}

}  // namespace

ArchiveMover::Result trash(const QSet<QString>& selected, const DuplicateReport& report,
                           RushProgress& progress, const CancelToken& token) {
    ArchiveMover::Result result;
    QList<Check> checks;
    qint64 total = 0;
    for (const DuplicateGroup& group : report.groups) {
        Check check{&group, movable(selected, group)};
        if (!check.copies.isEmpty()) {
            total += check.copies.size();
            checks.push_back(check);
        }
    }
    progress.reset(std::max<qint64>(total, 1));
    qsizetype next = 0;
    while (next < checks.size()) {
        if (token.isCancelled()) {
            return result;
        }
        // The next batch: groups whose kept file is still there (the others are passed over
        // whole), their kept file first, then their copies.
        QList<Check> batch;
        QStringList files;
        while (next < checks.size() && files.size() < kBatchFiles) {
            const Check& check = checks[next++];
            if (!QFileInfo::exists(check.group->kept)) {
                progress.advance(check.copies.size());
                continue;
            }
            batch.push_back(check);
            files << check.group->kept << check.copies;
        }
        if (batch.isEmpty()) {
            continue;
        }
        // Name, size and samples agree; a copy damaged in its middle would still pass them, so
        // the whole content decides before anything moves.
        progress.setCurrent(batch.first().group->name);
        const std::optional<QList<std::optional<ContentHasher::FileHash>>> hashes =
            ContentHasher::hashAll(files, token);
        if (token.isCancelled()) {
            return result;  // a hash cut short says nothing about a copy: all of them stay
        }
        // The verified copies of the batch go to the trash together, with one write of its
        // index.
        QList<MoraTrash::TrashRequest> requests;
        qsizetype at = 0;
        for (const Check& check : std::as_const(batch)) {
            const std::optional<ContentHasher::FileHash> kept =
                hashes ? hashes->value(at++) : std::nullopt;
            const std::optional<Identity> keptIdentity = identityOf(check.group->kept);
            for (const QString& path : check.copies) {
                const std::optional<ContentHasher::FileHash> hash =
                    hashes ? hashes->value(at++) : std::nullopt;
                if (token.isCancelled()) {
                    return result;
                }
                progress.setCurrent(QFileInfo(path).fileName());
                const std::optional<Identity> identity = identityOf(path);
                if (!kept || !hash || hash->hash != kept->hash || !identity ||
                    (keptIdentity && *keptIdentity == *identity)) {
                    result.errors.push_back(notIdenticalLine(path));
                    progress.advance(1);
                    continue;
                }
                requests.push_back({path, trf("Extra copy of %@", check.group->name), QString()});
            }
        }
        if (requests.isEmpty()) {
            continue;
        }
        const Result<QList<Result<TrashItem>>> moved =
            MoraTrash::moveAll(requests, &token, &progress);
        for (qsizetype i = 0; i < requests.size(); ++i) {
            const QString name = QFileInfo(requests.at(i).path).fileName();
            if (!moved) {
                result.errors.push_back(name + QStringLiteral(": ") + moved.failure().message());
            } else if (const Result<TrashItem>& one = moved->at(i); one) {
                ++result.moved;
                result.bytes += one->size;
            } else if (!token.isCancelled() || one.failure().systemError() != ECANCELED) {
                // A copy the stop kept from moving is no failure: it simply stays.
                result.errors.push_back(name + QStringLiteral(": ") + one.failure().message());
            }
        }
    }
    return result;
}

}  // namespace DuplicateTrasher

}  // namespace moravela
