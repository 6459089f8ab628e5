// The copies of a library's rushes elsewhere, in three background steps:
//   1. the rushes the library keeps itself and its archive folder;
//   2. the files of their names: one search of every disk, or a walk of the folder the user
//      chose (then the copies of the previous report join the candidates again);
//   3. the use index of the other libraries and the groups;
//   then, on the main thread, the report stored and, when a re-run was asked meanwhile or the
//   record changed, one forced re-run.

#include <QHashFunctions>

#include "engines/cleanup/Duplicates.h"
#include "engines/scanning/MediaFinder.h"
#include "model/NameForm.h"
#include "store/CatalogStore.h"

namespace moravela {

namespace {

// What the first background step hands to the second. `names` maps a file name to the paths found
// for it; copies from an earlier report are added under folded names, so its keys must be folded
// too.
struct Found {
    DuplicateFinder::KeptRushes kept;
    QHash<QString, QStringList> names;
};

}  // namespace

// Covers only this library's last scan and media counts. A copy added or deleted elsewhere leaves
// it unchanged, so only a forced or folder search notices that.
size_t CatalogStore::duplicatesSignature(const LibraryRecord& record) {
    return qHashMulti(0, record.lastScanned, record.media.internalCount,
                      record.media.externalCount);
}

void CatalogStore::refreshDuplicates(const LibraryRecord& record, bool force,
                                     const std::optional<QString>& folder) {
    // The hook takes no folder, so a folder search goes past it to the code below.
    if (hooks_.refreshDuplicates && !folder) {
        hooks_.refreshDuplicates(*this, record, force);
        return;
    }
    const QString id = record.id();
    const size_t signature = duplicatesSignature(record);
    // One run per library at a time. Requests made meanwhile collapse into one set entry: three of
    // them give a single re-run. A folder request is not kept.
    if (computingDuplicates_.contains(id)) {
        if (!folder) {
            duplicatesPending_.insert(id);
        }
        return;
    }
    if (!force && !folder) {
        const auto cached = duplicates_.constFind(id);
        if (cached != duplicates_.constEnd() && cached->signature == signature) {
            return;
        }
    }
    // Marked before any work is queued, so a second call stops at the test above. From here every
    // path has to reach `finish`, or the id stays marked and later calls do nothing.
    QSet<QString> computing = computingDuplicates_;
    computing.insert(id);
    setComputingDuplicates(computing);

    const QString libraryPath = path(record);
    QList<DuplicateFinder::LibraryTarget> targets;
    for (const LibraryRecord& r : std::as_const(libraries_)) {
        DuplicateFinder::LibraryTarget target;
        target.id = r.id();
        target.name = r.displayName();
        // A library that is not online keeps an empty path but still contributes the expected
        // paths of its media issues.
        if (status(r) == LibraryStatus::online) {
            target.path = path(r);
        }
        for (const MediaIssue& issue : r.media.issues) {
            target.issues.push_back(issue.expectedPath);
        }
        targets.push_back(target);
    }
    // `finish` replaces the whole report, so a walk of one folder would otherwise lose the copies
    // found elsewhere.
    const std::optional<DuplicateReport> previous =
        folder && duplicates_.contains(id) ? std::optional(duplicates_.value(id)) : std::nullopt;

    // Stores the signature taken at the start, not the current one, so a scan that ended during
    // the run shows up as a difference below.
    const auto finish = [this, id, signature](QList<DuplicateGroup> groups) {
        QHash<QString, DuplicateReport> reports = duplicates_;
        reports.insert(id, DuplicateReport{signature, std::move(groups)});
        setDuplicates(reports);
        QSet<QString> still = computingDuplicates_;
        still.remove(id);
        setComputingDuplicates(still);
        const QList<LibraryRecord> now = records({id});
        if (now.isEmpty()) {
            return;  // no longer catalogued: no re-run
        }
        // The id has already left the computing set, otherwise this call would only mark itself
        // pending. Both reasons together still give one re-run.
        const bool pending = duplicatesPending_.remove(id);
        if (pending || duplicatesSignature(now.first()) != signature) {
            refreshDuplicates(now.first(), true);
        }
    };

    const bool started = runInBackground(
        Priority::utility,
        [libraryPath, id, folder] {
            Found found;
            found.kept = DuplicateFinder::keptRushes(libraryPath, id);
            QStringList names;
            for (const RushItem& rush : std::as_const(found.kept.rushes)) {
                names.push_back(rush.fileName);
            }
            if (folder) {
                QSet<QString> lower;
                for (const QString& name : std::as_const(names)) {
                    lower.insert(NameForm::folded(name));
                }
                found.names = MediaFinder::searchFolder(*folder, lower);
            } else if (!names.isEmpty()) {
                // With no names the search is skipped, yet the grouping step still runs and ends
                // in `finish`.
                found.names = MediaFinder::search(names);
            }
            return found;
        },
        [this, id, libraryPath, targets, previous, finish](Found found) {
            if (previous) {
                for (const DuplicateGroup& group : previous->groups) {
                    for (const DuplicateCopy& copy : group.copies) {
                        // Creates the entry when the folder held no file of that name.
                        found.names[NameForm::folded(group.name)].push_back(copy.path);
                    }
                }
            }
            const bool grouped = runInBackground(
                Priority::utility,
                [found, id, libraryPath, targets] {
                    // A path both in the earlier report and in the chosen folder is listed twice
                    // by now; it is reduced to one so the same file is not taken for two copies.
                    QHash<QString, QStringList> distinct;
                    for (auto it = found.names.cbegin(); it != found.names.cend(); ++it) {
                        QStringList paths = *it;
                        paths.removeDuplicates();
                        distinct.insert(it.key(), paths);
                    }
                    return DuplicateFinder::groups(found.kept.rushes, libraryPath,
                                                   found.kept.archiveFolder, distinct,
                                                   DuplicateFinder::otherTargets(targets, id));
                },
                finish);
            // The second step was not started, so its completion cannot clear the mark; an empty
            // result does it here.
            if (!grouped) {
                finish({});
            }
        });
    if (!started) {
        finish({});
    }
}

}  // namespace moravela
