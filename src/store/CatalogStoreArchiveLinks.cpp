// The store's operations that change how libraries hold their rushes: taking them out into
// the archive folders, bringing them back in, and undoing the last of these runs. Each one:
//   1. refuses at once while Final Cut Pro runs;
//   2. on the main thread, resolves what the engine needs (online libraries and their paths);
//   3. in the background, checks Final Cut Pro once more just before a library is touched,
//      then runs the engine;
//   4. back on the main thread, rescans the libraries touched, reloads the trash index and
//      hands the engine's report on.

#include <QHash>

#include "engines/archive/ArchiveLinker.h"
#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/RushBringIn.h"
#include "model/Localization.h"
#include "platform/RunningApplications.h"
#include "store/CatalogStore.h"
#include "store/StepRun.h"

namespace moravela {

namespace {

// The same words as the relinking's: the user meets one refusal, whatever changes the links.
QString finalCutRefusal() {
    return moravela::tr(
        "Final Cut Pro is open. Quit it before relinking so no open library is modified.");
}

template <typename Report>
Report refused() {
    Report report;
    report.errors.push_back(finalCutRefusal());
    return report;
}

struct OnlineLibrary {
    QString id;
    QString path;
};

struct TakeOutOutcome {
    bool refused = false;
    ArchiveLinkReport report;
};

struct UndoOutcome {
    bool refused = false;
    ArchiveLinker::UndoResult result;
};

struct BringInOutcome {
    bool refused = false;
    BringInReport report;
};

// A library contributes its manifest only when the archives index names a folder for it and
// that folder's manifest can be read.
QList<ArchiveLinkSource> sourcesOf(const QList<OnlineLibrary>& libraries) {
    QList<ArchiveLinkSource> sources;
    for (const OnlineLibrary& library : libraries) {
        const std::optional<QString> folder = ArchiveIndex::folder(library.id);
        if (!folder) {
            continue;
        }
        std::optional<ArchiveManifest> manifest = ArchiveManifest::read(*folder);
        if (manifest) {
            sources.append({*folder, std::move(*manifest)});
        }
    }
    return sources;
}

}  // namespace

void CatalogStore::linkToArchive(const QSet<QString>& ids,
                                 std::function<void(const ArchiveLinkReport&)> done,
                                 const std::optional<QSet<QString>>& linkPaths) {
    if (RunningApplications::finalCutRunning()) {
        QMetaObject::invokeMethod(
            this, [done] { done(refused<ArchiveLinkReport>()); }, Qt::QueuedConnection);
        return;
    }
    QList<OnlineLibrary> online;
    QSet<QString> onlineIDs;
    for (const LibraryRecord& record : records(ids)) {
        if (status(record) == LibraryStatus::online) {
            online.append({record.id(), path(record)});
            onlineIDs.insert(record.id());
        }
    }
    auto outcome = std::make_shared<TakeOutOutcome>();
    StepRun::start<int, TakeOutOutcome>(
        *this, Priority::userInitiated, {0},
        {.work = [online, linkPaths](int) -> std::function<TakeOutOutcome()> {
             return [online, linkPaths] {
                 TakeOutOutcome out;
                 // Final Cut Pro may have been opened since the caller checked, or while the
                 // copy that came before ran.
                 if (RunningApplications::finalCutRunning()) {
                     out.refused = true;
                     out.report = refused<ArchiveLinkReport>();
                     return out;
                 }
                 QHash<QString, QString> paths;
                 for (const OnlineLibrary& library : online) {
                     paths.insert(library.id, library.path);
                 }
                 out.report = ArchiveLinker::link(sourcesOf(online), paths, linkPaths);
                 return out;
             };
         },
         .apply = [outcome](int, TakeOutOutcome value) { *outcome = std::move(value); },
         .applyThen = nullptr,
         .finished =
             [this, outcome, onlineIDs, done](bool) {
                 if (outcome->refused) {
                     done(outcome->report);
                     return;
                 }
                 rescan(onlineIDs, [this, outcome, done] {
                     reloadTrashItems();
                     done(outcome->report);
                 });
             }});
}

void CatalogStore::finishInterruptedLinkRuns(std::function<void(int recorded)> done) {
    runInBackground(
        Priority::userInitiated, [] { return ArchiveLinker::finishInterruptedRuns(); },
        [done](int recorded) {
            if (done) {
                done(recorded);
            }
        });
}

void CatalogStore::undoArchiveLink(std::function<void(const ArchiveLinkReport&)> done) {
    undoArchiveLinkBatch(std::nullopt,
                         [done](const ArchiveLinkReport& report, bool) { done(report); });
}

void CatalogStore::undoArchiveLink(
    const QUuid& batch, std::function<void(const ArchiveLinkReport&, bool otherBatchLast)> done) {
    undoArchiveLinkBatch(batch, std::move(done));
}

void CatalogStore::undoArchiveLinkBatch(
    const std::optional<QUuid>& batch,
    std::function<void(const ArchiveLinkReport&, bool otherBatchLast)> done) {
    if (RunningApplications::finalCutRunning()) {
        QMetaObject::invokeMethod(
            this, [done] { done(refused<ArchiveLinkReport>(), false); }, Qt::QueuedConnection);
        return;
    }
    auto outcome = std::make_shared<UndoOutcome>();
    StepRun::start<int, UndoOutcome>(
        *this, Priority::userInitiated, {0},
        {.work = [batch](int) -> std::function<UndoOutcome()> {
             return [batch] {
                 UndoOutcome out;
                 if (RunningApplications::finalCutRunning()) {
                     out.refused = true;
                     out.result.report = refused<ArchiveLinkReport>();
                     return out;
                 }
                 out.result = ArchiveLinker::undoLast(batch);
                 return out;
             };
         },
         .apply = [outcome](int, UndoOutcome value) { *outcome = std::move(value); },
         .applyThen = nullptr,
         .finished =
             [this, outcome, done](bool) {
                 if (outcome->refused || outcome->result.otherBatchLast) {
                     done(outcome->result.report, outcome->result.otherBatchLast);
                     return;
                 }
                 rescan(outcome->result.libraries, [this, outcome, done] {
                     reloadTrashItems();
                     done(outcome->result.report, false);
                 });
             }});
}

void CatalogStore::bringIntoLibraries(const QList<LibraryRushes>& libraries,
                                      const QSet<RushKind>& kinds, RushProgressPtr progress,
                                      CancelTokenPtr token,
                                      std::function<void(const BringInReport&)> done) {
    if (RunningApplications::finalCutRunning()) {
        QMetaObject::invokeMethod(
            this, [done] { done(refused<BringInReport>()); }, Qt::QueuedConnection);
        return;
    }
    if (!progress) {
        progress = std::make_shared<RushProgress>();
    }
    if (!token) {
        token = std::make_shared<CancelToken>();
    }
    QSet<QString> ids;
    for (const LibraryRushes& library : libraries) {
        ids.insert(library.libraryID);
    }
    auto outcome = std::make_shared<BringInOutcome>();
    // The stop flag is the engine's to read: a stop keeps what was brought in so far, and
    // the libraries are rescanned all the same.
    StepRun::start<int, BringInOutcome>(
        *this, Priority::userInitiated, {0},
        {.work = [libraries, kinds, progress, token](int) -> std::function<BringInOutcome()> {
             return [libraries, kinds, progress, token] {
                 BringInOutcome out;
                 if (RunningApplications::finalCutRunning()) {
                     out.refused = true;
                     out.report = refused<BringInReport>();
                     return out;
                 }
                 out.report = RushBringIn::run(libraries, kinds, *progress, *token);
                 return out;
             };
         },
         .apply = [outcome](int, BringInOutcome value) { *outcome = std::move(value); },
         .applyThen = nullptr,
         .finished =
             [this, outcome, ids, done](bool) {
                 if (outcome->refused) {
                     done(outcome->report);
                     return;
                 }
                 rescan(ids, [this, outcome, done] {
                     reloadTrashItems();
                     done(outcome->report);
                 });
             }});
}

}  // namespace moravela
