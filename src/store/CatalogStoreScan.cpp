// The catalog store's scan queue, rescan and archive recount. Everything here runs on the main
// thread; the disk search, the analyses and the counts run on the store's pools and hand their
// results back to the main thread, one step at a time.

#include <QFileInfo>
#include <algorithm>

#include "engines/archive/ArchiveCounts.h"
#include "engines/scanning/LibraryAnalyzer.h"
#include "model/Localization.h"
#include "platform/PathProbe.h"
#include "store/CatalogStore.h"
#include "store/StepRun.h"

namespace moravela {

namespace {

// Plain code-point order, neither localised nor case-folded: "Zeta" before "alpha".
bool codePointLess(const QString& a, const QString& b) {
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

QString baseName(const QString& path) {
    const QString last = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? last : last.left(dot);
}

// One library the archive recount counts.
struct RecountItem {
    QString id;
    QString name;
    QString path;
};

}  // namespace

// One disk being scanned: what the search found and the records analysed so far.
struct CatalogStore::DiskScan {
    MountedVolume volume;
    CancelTokenPtr token;
    QStringList libraries;
    QStringList caches;
    bool complete = true;
    bool diskGone = false;  // an analysis found the disk unplugged: no more are started
    qsizetype next = 0;     // the libraries started so far
    QList<LibraryRecord> records;
    std::function<void()> done;
};

// ---- Queueing ----------------------------------------------------------------------------

void CatalogStore::scanAll() {
    if (deferredWhileLoading([this] { scanAll(); })) {
        return;  // the disks are listed, and their records found, once the catalog is read
    }
    refreshMounted();
    QList<MountedVolume> volumes = mounted_.values();
    std::stable_sort(volumes.begin(), volumes.end(),
                     [](const MountedVolume& a, const MountedVolume& b) {
                         if (a.isRoot != b.isRoot) {
                             return a.isRoot;
                         }
                         return codePointLess(a.name, b.name);
                     });
    scan(volumes);
}

void CatalogStore::scan(const QList<MountedVolume>& volumes) {
    if (deferredWhileLoading([this, volumes] { scan(volumes); })) {
        return;  // a disk's records replace those the catalog file holds, once read
    }
    // The same disk whose free space changed since it was queued is a different value and is
    // queued (and scanned) once more.
    for (const MountedVolume& volume : volumes) {
        if (!pending_.contains(volume)) {
            pending_.push_back(volume);
        }
    }
    if (isScanning_ || shuttingDown_) {
        return;
    }
    token_ = std::make_shared<CancelToken>();
    setScanNotice(QString());
    setScanning(true);
    runQueue();
}

void CatalogStore::scan(const QString& volumeID) {
    if (deferredWhileLoading([this, volumeID] { scan(volumeID); })) {
        return;
    }
    refreshMounted();
    const auto it = mounted_.constFind(volumeID);
    if (it != mounted_.constEnd()) {
        scan(QList<MountedVolume>{*it});
    }
}

void CatalogStore::cancelScan() {
    token_->cancel();
    pending_.clear();
}

void CatalogStore::removeVolume(const QString& volumeID) {
    if (deferredWhileLoading([this, volumeID] { removeVolume(volumeID); })) {
        return;
    }
    QList<VolumeRecord> volumes = volumes_;
    volumes.removeIf([&](const VolumeRecord& v) { return v.id == volumeID; });
    QList<LibraryRecord> libraries = libraries_;
    libraries.removeIf([&](const LibraryRecord& r) { return r.volumeID == volumeID; });
    setVolumes(volumes);
    setLibraries(libraries);
    saveInBackground();
}

void CatalogStore::runQueue() {
    if (!pending_.isEmpty() && !token_->isCancelled()) {
        const MountedVolume volume = pending_.takeFirst();
        scanOne(volume, [this] { runQueue(); });
        return;
    }
    // The run ends the same way whether the queue ran dry or was stopped. Disks queued while
    // a stopped run finished its disk stay queued for the next run.
    setScanning(false);
    setScanMessage(QString());
    setLastScanDate(QDateTime::currentDateTimeUtc());
    detectMovedArchives();
}

// ---- One disk ----------------------------------------------------------------------------

void CatalogStore::scanOne(const MountedVolume& volume, std::function<void()> done) {
    auto scan = std::make_shared<DiskScan>();
    scan->volume = volume;
    scan->token = token_;
    scan->done = std::move(done);

    const QString searching = trf("Searching %@…", volume.name);
    setScanMessage(searching);
    // Every 400th folder of the walk reaches the status line through the main thread; these
    // messages are posted before the search's result, so they never outlive the disk.
    auto progress = [this, searching](const QString& folder) {
        QMetaObject::invokeMethod(
            this,
            [this, message = searching + QLatin1Char(' ') + folder] { setScanMessage(message); },
            Qt::QueuedConnection);
    };
    auto find = hooks_.findBundles;
    runInBackground(
        Priority::userInitiated,
        [find, volume, token = scan->token, progress] {
            return find ? find(volume, *token, progress)
                        : VolumeScanner::findBundles(volume, *token, progress);
        },
        [this, scan](VolumeScanner::FoundBundles found) { searched(scan, std::move(found)); });
}

void CatalogStore::searched(const std::shared_ptr<DiskScan>& scan,
                            VolumeScanner::FoundBundles found) {
    if (scan->token->isCancelled() || found.cancelled) {
        scan->done();
        return;
    }
    scan->complete = !found.unreadable;
    if (!found.unreadableNames.isEmpty()) {
        // Catalogued under a name that is not its own, a library would lead nowhere: it is
        // left out, and the person learns which folder to rename.
        QStringList notices;
        if (!scanNotice_.isEmpty()) {
            notices.append(scanNotice_);
        }
        for (const QString& name : std::as_const(found.unreadableNames)) {
            notices.append(
                trf("Skipped %@: its name is not valid text. Rename it to catalog it.", name));
        }
        setScanNotice(notices.join(QStringLiteral(" · ")));
    }
    if (found.libraries.isEmpty()) {
        // A disk found without any library is forgotten, but only when it could be read:
        // a disk (or start folder) that could not be read says nothing about its libraries.
        if (scan->complete) {
            apply({}, scan->volume);
        }
        scan->done();
        return;
    }
    scan->libraries = std::move(found.libraries);
    scan->caches = std::move(found.caches);
    analyzeLibraries(scan);
}

void CatalogStore::analyzeLibraries(const std::shared_ptr<DiskScan>& scan) {
    auto analyze = hooks_.analyzeLibrary;
    StepRun::Steps<QString, Result<LibraryRecord>> steps;
    steps.work = [this, scan,
                  analyze](const QString& library) -> std::function<Result<LibraryRecord>()> {
        if (scan->diskGone) {
            return {};  // the disk went away: the libraries not analysed keep their records
        }
        setScanMessage(trf("Analyzing %@ (%d of %d)", baseName(library), ++scan->next,
                           scan->libraries.size()));
        const std::optional<QString> cache = VolumeScanner::matchCache(library, scan->caches);
        return [analyze, library, volume = scan->volume, cache] {
            return analyze ? analyze(library, volume, cache)
                           : LibraryAnalyzer::analyze(library, volume, cache);
        };
    };
    steps.apply = [scan](const QString&, Result<LibraryRecord> record) {
        if (!record) {
            // No facts are better than wrong ones: the libraries not analysed keep their
            // records, as on a disk that cannot be read.
            scan->complete = false;
            scan->diskGone = record.failure() == AnalysisError::diskGone;
            return;
        }
        scan->records.push_back(std::move(record.value()));
    };
    steps.finished = [this, scan](bool completed) {
        // The flag is not read again after the last analysis: a stop that came while it ran
        // does not undo a disk that is complete.
        if (completed) {
            apply(scan->records, scan->volume, scan->complete);
        }
        scan->done();
    };
    StepRun::start(*this, Priority::userInitiated, scan->libraries, std::move(steps), scan->token);
}

void CatalogStore::apply(const QList<LibraryRecord>& records, const MountedVolume& volume,
                         bool complete) {
    QSet<QString> found;
    for (const LibraryRecord& record : records) {
        found.insert(record.id());
    }
    QList<LibraryRecord> libraries = libraries_;
    libraries.removeIf([&](const LibraryRecord& r) {
        return r.volumeID == volume.id && (complete || found.contains(r.id()));
    });
    libraries.append(records);

    QList<VolumeRecord> volumes = volumes_;
    if (!records.isEmpty()) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        VolumeRecord disk;
        disk.id = volume.id;
        disk.name = volume.name;
        disk.lastMountPath = volume.url;
        disk.isInternal = volume.isInternal;
        disk.capacity = volume.capacity;
        disk.available = volume.available;
        disk.lastSeen = now;
        disk.lastScanned = now;
        const auto it = std::find_if(volumes.begin(), volumes.end(),
                                     [&](const VolumeRecord& v) { return v.id == volume.id; });
        if (it != volumes.end()) {
            *it = disk;
        } else {
            volumes.push_back(disk);
        }
    } else if (complete) {
        volumes.removeIf([&](const VolumeRecord& v) { return v.id == volume.id; });
    }
    setLibraries(libraries);
    setVolumes(volumes);
    saveInBackground();
    refreshPresence();
}

// ---- Rescan ------------------------------------------------------------------------------

void CatalogStore::rescan(const QSet<QString>& ids, std::function<void()> done) {
    if (deferredWhileLoading([this, ids, done] { rescan(ids, done); })) {
        return;  // the libraries are known once the catalog is read
    }
    // What a rescan found (or found gone) shows in the libraries' status too.
    done = [this, ids, then = std::move(done)] {
        refreshPresence(ids);
        if (then) {
            then();
        }
    };
    if (hooks_.rescan) {
        hooks_.rescan(
            *this, ids, done ? std::move(done) : [] {});
        return;
    }
    auto analyze = hooks_.analyzeLibrary;
    StepRun::Steps<LibraryRecord, Result<LibraryRecord>> steps;
    steps.work = [this,
                  analyze](const LibraryRecord& old) -> std::function<Result<LibraryRecord>()> {
        const auto disk = mounted_.constFind(old.volumeID);
        if (disk == mounted_.constEnd()) {
            return {};  // unplugged: the record keeps its old values
        }
        const QString package = path(old);
        if (!QFileInfo::exists(package)) {
            return {};
        }
        // The cache package it had, when still there; no search for a new one.
        std::optional<QString> cache;
        if (old.cachePath && QFileInfo::exists(*old.cachePath)) {
            cache = old.cachePath;
        }
        return [analyze, package, volume = *disk, cache] {
            return analyze ? analyze(package, volume, cache)
                           : LibraryAnalyzer::analyze(package, volume, cache);
        };
    };
    steps.apply = [this](const LibraryRecord& old, Result<LibraryRecord> analysed) {
        if (!analysed) {
            return;  // unplugged or gone meanwhile: the record keeps its old values
        }
        const LibraryRecord& record = analysed.value();
        // In place and by id: a rescan of one library costs that library, not the catalog.
        replaceLibraries({{old.id(), record}});
        // Its rush places are refreshed at once, before the next library.
        if (rushPlaces_.contains(record.id())) {
            refreshRushPlaces(record, true);
        }
    };
    steps.finished = [this, done = std::move(done)](bool completed) {
        if (!completed) {
            return;  // the store is quitting: nothing more is saved, nobody waits for the end
        }
        // Also when nothing was reachable, the caller hears of the end after its call
        // returned, once the catalog is written.
        saveInBackground(done);
    };
    StepRun::start(*this, Priority::userInitiated, records(ids), std::move(steps));
}

// ---- Archive recount ---------------------------------------------------------------------

void CatalogStore::refreshTidiness(const QSet<QString>& force) {
    if (tidinessRunning_ || shuttingDown_) {
        return;  // dropped, forced ids included
    }
    QList<RecountItem> items;
    for (const LibraryRecord& record : std::as_const(libraries_)) {
        if ((!record.archiveCopyCount || force.contains(record.id())) &&
            status(record) == LibraryStatus::online) {
            items.push_back({record.id(), record.displayName(), path(record)});
        }
    }
    if (items.isEmpty()) {
        return;
    }
    tidinessRunning_ = true;
    using Counts = std::optional<LibraryAnalyzer::ArchiveCounts>;
    StepRun::Steps<RecountItem, Counts> steps;
    steps.work = [](const RecountItem& item) -> std::function<Counts()> {
        return [item]() -> Counts {
            // The store's last look may predate the package's removal, or not have covered
            // it yet: a package that is not there is not counted.
            if (!PathProbe::current().exists(item.path)) {
                return std::nullopt;
            }
            return LibraryAnalyzer::archiveCounts(item.path, item.id, item.name);
        };
    };
    steps.apply = [this](const RecountItem& item, Counts counts) {
        // The catalog may have changed meanwhile: a library no longer there loses nothing.
        QList<LibraryRecord> libraries = libraries_;
        const auto it = std::find_if(libraries.begin(), libraries.end(),
                                     [&](const LibraryRecord& r) { return r.id() == item.id; });
        if (counts && it != libraries.end()) {
            it->archivedLinkCount = counts->linksIntoArchive;
            it->archiveCopyCount = counts->copies;
            it->archiveMediaCount = counts->media;
            setLibraries(libraries);
        }
    };
    steps.finished = [this](bool completed) {
        tidinessRunning_ = false;
        if (completed) {
            saveInBackground();
        }
    };
    StepRun::start(*this, Priority::utility, std::move(items), std::move(steps));
}

}  // namespace moravela
