// The search for a library's missing media, in three background steps:
//   1. the originals the editor recorded (its event databases), after a last look that the
//      package is still there;
//   2. every missing file's name looked up on all disks in one search: the file search, the
//      indexes, then a walk of each disk the indexes cannot answer for (a job of its own, which
//      the user can stop);
//   then, on the main thread, one match per missing file: its candidates and recorded facts;
//   3. every match scored twice, with folder inference between the passes;
//   then, on the main thread, the library's matches replaced whole.
// matchingLibraries holds the library from the first step until its matches are stored (or the
// search ended early), and is the only guard against a second search of it.

#include <QFileInfo>

#include "engines/archive/Relinker.h"
#include "engines/media/MediaMatcher.h"
#include "engines/scanning/MediaFinder.h"
#include "engines/scanning/VolumeIndex.h"
#include "formats/FCPDatabase.h"
#include "model/Localization.h"
#include "model/NameForm.h"
#include "store/CatalogStore.h"

namespace moravela {

namespace {

using Originals = QHash<QString, OriginalInfo>;

QList<MediaIssue> missingIssues(const LibraryRecord& record) {
    QList<MediaIssue> missing;
    for (const MediaIssue& issue : record.media.issues) {
        if (issue.kind == MediaIssue::Kind::missing) {
            missing.push_back(issue);
        }
    }
    return missing;
}

}  // namespace

void CatalogStore::findMissing(const QString& libraryID, bool force, std::function<void()> done) {
    const auto skip = [this, done] {
        if (done) {
            QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
        }
    };
    const QList<LibraryRecord> found = records({libraryID});
    if (found.isEmpty() || status(found.first()) != LibraryStatus::online) {
        return skip();
    }
    if ((!force && matches_.contains(libraryID)) || matchingLibraries_.contains(libraryID)) {
        return skip();
    }
    const QList<MediaIssue> missing = missingIssues(found.first());
    if (missing.isEmpty()) {
        return skip();
    }

    QSet<QString> searching = matchingLibraries_;
    searching.insert(libraryID);
    setMatchingLibraries(searching);
    // The table is built from nothing: a choice the user makes before it is stored is applied
    // to it again.
    const quint64 ticket = beginFinalize(libraryID);

    // Ends the search without storing anything (the package went away, the store is quitting).
    const auto abandon = [this, libraryID, done] {
        endFinalize(libraryID);
        QSet<QString> still = matchingLibraries_;
        still.remove(libraryID);
        setMatchingLibraries(still);
        if (done) {
            done();
        }
    };
    const QString package = path(found.first());
    const QString displayName = found.first().displayName();

    const bool started = runInBackground(
        Priority::userInitiated,
        [package]() -> std::optional<Originals> {
            // The store's last look may predate the package's removal.
            if (!QFileInfo(package).isDir()) {
                return std::nullopt;
            }
            return FCPDatabase::originals(package);
        },
        [this, libraryID, missing, abandon, done, ticket,
         displayName](std::optional<Originals> originals) {
            if (!originals) {
                return abandon();
            }
            QStringList names;
            for (const MediaIssue& issue : missing) {
                names.push_back(issue.fileName);
            }
            // The job holds no library: relinking stays open while the disks are walked.
            const BackgroundJob job = registerJob(
                trf("Looking for missing media · %@", displayName), {}, BackgroundJob::Unit::items);
            const QList<MountedVolume> disks = mounted_.values();
            const bool searched = runInBackground(
                Priority::userInitiated,
                [names, disks, progress = job.progress, token = job.token] {
                    return MediaFinder::searchDisks(names, disks, progress.get(), *token);
                },
                [this, libraryID, missing, originals, abandon, done, ticket,
                 jobID = job.id](const MediaFinder::DiskSearch& search) {
                    endJob(jobID, {});
                    const QHash<QString, QStringList>& paths = search.found;
                    searchedDisks_.insert(libraryID, search.disks);
                    // A disk walked because it changed since its index was built gets a new
                    // index, so that the next search need not walk it again.
                    QSet<QString> stale;
                    for (const MediaFinder::DiskSearched& disk : search.disks) {
                        if (disk.walked && VolumeIndexes::shared().contains(disk.volumeID)) {
                            stale.insert(disk.volumeID);
                        }
                    }
                    if (!stale.isEmpty()) {
                        refreshVolumeIndexes(stale);
                    }
                    QHash<QString, MediaMatch> table;
                    for (const MediaIssue& issue : missing) {
                        MediaMatch match;
                        match.candidates = paths.value(NameForm::folded(issue.fileName));
                        auto recorded = originals->constFind(issue.linkPath);
                        if (recorded == originals->constEnd()) {
                            recorded = originals->constFind(FCPDatabase::looseKey(issue.linkPath));
                        }
                        if (recorded != originals->constEnd()) {
                            match.original = *recorded;
                        }
                        table.insert(issue.linkPath, match);
                    }
                    const bool scored = runInBackground(
                        Priority::userInitiated,
                        [table, missing] { return MediaMatcher::finalize(table, missing); },
                        [this, libraryID, done, ticket](QHash<QString, MediaMatch> result) {
                            finalized(libraryID, ticket, std::move(result));
                            QSet<QString> still = matchingLibraries_;
                            still.remove(libraryID);
                            setMatchingLibraries(still);
                            if (done) {
                                done();
                            }
                        });
                    if (!scored) {
                        abandon();
                    }
                });
            if (!searched) {
                endJob(job.id, {});
                abandon();
            }
        });
    if (!started) {
        abandon();
    }
}

std::optional<MediaMatch> CatalogStore::match(const MediaIssue& issue,
                                              const QString& libraryID) const {
    const auto library = matches_.constFind(libraryID);
    if (library == matches_.constEnd()) {
        return std::nullopt;
    }
    const auto found = library->constFind(issue.linkPath);
    if (found == library->constEnd()) {
        return std::nullopt;
    }
    return *found;
}

QList<MediaFinder::DiskSearched> CatalogStore::searchedDisks(const QString& libraryID) const {
    return searchedDisks_.value(libraryID);
}

std::optional<MatchSummary> CatalogStore::summary(const QString& libraryID) const {
    const auto library = matches_.constFind(libraryID);
    const QList<LibraryRecord> found = records({libraryID});
    if (library == matches_.constEnd() || found.isEmpty()) {
        return std::nullopt;
    }
    const QList<MediaIssue> missing = missingIssues(found.first());
    if (missing.isEmpty()) {
        return std::nullopt;
    }
    MatchSummary counts;
    for (const MediaIssue& issue : missing) {
        const auto match = library->constFind(issue.linkPath);
        if (match != library->constEnd() && match->status != MatchStatus::notFound) {
            ++counts.found;
        }
    }
    counts.notFound = static_cast<int>(missing.size()) - counts.found;
    return counts;
}

QList<MediaFix> CatalogStore::verifiedFixes(const QSet<QString>& ids) const {
    QList<MediaFix> fixes;
    for (const LibraryRecord& record : records(ids)) {
        const auto library = matches_.constFind(record.id());
        if (library == matches_.constEnd()) {
            continue;
        }
        for (const MediaIssue& issue : missingIssues(record)) {
            const auto match = library->constFind(issue.linkPath);
            if (match != library->constEnd() && match->status == MatchStatus::verified &&
                match->chosen) {
                fixes.push_back(MediaFix{record.id(), issue.linkPath, *match->chosen});
            }
        }
    }
    return fixes;
}

}  // namespace moravela
