// The catalog store's scan queue, rescan and archive recount. Everything here runs on the main
// thread; the disk search, the analyses and the counts run on the store's pools and hand their
// results back to the main thread, one step at a time.

#include <QFileInfo>
#include <algorithm>

#include "engines/scanning/ArchiveCounts.h"
#include "engines/scanning/LibraryAnalyzer.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"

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

}  // namespace

// One disk being scanned: what the search found and the records analysed so far.
struct CatalogStore::DiskScan {
    MountedVolume volume;
    CancelTokenPtr token;
    QStringList libraries;
    QStringList caches;
    bool complete = true;
    qsizetype next = 0;  // the next library to analyse
    QList<LibraryRecord> records;
    std::function<void()> done;
};

struct CatalogStore::Rescan {
    QList<LibraryRecord> records;
    qsizetype next = 0;
    std::function<void()> done;
};

struct CatalogStore::Recount {
    struct Item {
        QString id;
        QString name;
        QString path;
    };
    QList<Item> items;
    qsizetype next = 0;
};

// ---- Queueing ----------------------------------------------------------------------------

void CatalogStore::scanAll() {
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
    QList<VolumeRecord> volumes = volumes_;
    volumes.removeIf([&](const VolumeRecord& v) { return v.id == volumeID; });
    QList<LibraryRecord> libraries = libraries_;
    libraries.removeIf([&](const LibraryRecord& r) { return r.volumeID == volumeID; });
    setVolumes(volumes);
    setLibraries(libraries);
    save();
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
    analyzeNext(scan);
}

void CatalogStore::analyzeNext(const std::shared_ptr<DiskScan>& scan) {
    const qsizetype index = scan->next;
    if (index == scan->libraries.size()) {
        // The flag is not read again after the last analysis: a stop that came while it ran
        // does not undo a disk that is complete.
        apply(scan->records, scan->volume, scan->complete);
        scan->done();
        return;
    }
    if (scan->token->isCancelled()) {
        scan->done();
        return;
    }
    const QString library = scan->libraries[index];
    setScanMessage(
        trf("Analyzing %@ (%d of %d)", baseName(library), index + 1, scan->libraries.size()));
    const std::optional<QString> cache = VolumeScanner::matchCache(library, scan->caches);
    auto analyze = hooks_.analyzeLibrary;
    runInBackground(
        Priority::userInitiated,
        [analyze, library, volume = scan->volume, cache] {
            return analyze ? analyze(library, volume, cache)
                           : LibraryAnalyzer::analyze(library, volume, cache);
        },
        [this, scan](Result<LibraryRecord> record) {
            ++scan->next;
            if (!record) {
                // No facts are better than wrong ones: the libraries not analysed keep their
                // records, as on a disk that cannot be read. A disk that went away ends its
                // scan here.
                scan->complete = false;
                if (record.failure() == AnalysisError::diskGone) {
                    scan->next = scan->libraries.size();
                }
            } else {
                scan->records.push_back(std::move(record.value()));
            }
            analyzeNext(scan);
        });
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
    save();
}

// ---- Rescan ------------------------------------------------------------------------------

void CatalogStore::rescan(const QSet<QString>& ids, std::function<void()> done) {
    if (hooks_.rescan) {
        hooks_.rescan(
            *this, ids, done ? std::move(done) : [] {});
        return;
    }
    auto run = std::make_shared<Rescan>();
    run->records = records(ids);
    run->done = std::move(done);
    rescanNext(run);
}

void CatalogStore::rescanNext(const std::shared_ptr<Rescan>& run) {
    while (run->next < run->records.size()) {
        const LibraryRecord old = run->records[run->next++];
        const auto disk = mounted_.constFind(old.volumeID);
        if (disk == mounted_.constEnd()) {
            continue;  // unplugged: the record keeps its old values
        }
        const QString package = path(old);
        if (!QFileInfo::exists(package)) {
            continue;
        }
        // The cache package it had, when still there; no search for a new one.
        std::optional<QString> cache;
        if (old.cachePath && QFileInfo::exists(*old.cachePath)) {
            cache = old.cachePath;
        }
        auto analyze = hooks_.analyzeLibrary;
        runInBackground(
            Priority::userInitiated,
            [analyze, package, volume = *disk, cache] {
                return analyze ? analyze(package, volume, cache)
                               : LibraryAnalyzer::analyze(package, volume, cache);
            },
            [this, run, oldID = old.id()](Result<LibraryRecord> analysed) {
                if (!analysed) {
                    rescanNext(run);  // unplugged or gone meanwhile: the old values stay
                    return;
                }
                const LibraryRecord& record = analysed.value();
                QList<LibraryRecord> libraries = libraries_;
                const auto it =
                    std::find_if(libraries.begin(), libraries.end(),
                                 [&](const LibraryRecord& r) { return r.id() == oldID; });
                if (it != libraries.end()) {
                    *it = record;
                    setLibraries(libraries);
                }
                // Its rush places are refreshed at once, before the next library.
                if (rushPlaces_.contains(record.id())) {
                    refreshRushPlaces(record, true);
                }
                rescanNext(run);
            });
        return;  // goes on when this library is done (never, once the store is quitting)
    }
    save();
    // Also when nothing was reachable, the caller hears of the end after its call returned.
    if (run->done) {
        QMetaObject::invokeMethod(this, std::move(run->done), Qt::QueuedConnection);
    }
}

// ---- Archive recount ---------------------------------------------------------------------

void CatalogStore::refreshTidiness(const QSet<QString>& force) {
    if (tidinessRunning_ || shuttingDown_) {
        return;  // dropped, forced ids included
    }
    auto run = std::make_shared<Recount>();
    for (const LibraryRecord& record : std::as_const(libraries_)) {
        if ((!record.archiveCopyCount || force.contains(record.id())) &&
            status(record) == LibraryStatus::online) {
            run->items.push_back({record.id(), record.displayName(), path(record)});
        }
    }
    if (run->items.isEmpty()) {
        return;
    }
    tidinessRunning_ = true;
    recountNext(run);
}

void CatalogStore::recountNext(const std::shared_ptr<Recount>& run) {
    if (run->next == run->items.size()) {
        tidinessRunning_ = false;
        save();
        return;
    }
    const Recount::Item item = run->items[run->next++];
    const bool started = runInBackground(
        Priority::utility,
        [item] { return LibraryAnalyzer::archiveCounts(item.path, item.id, item.name); },
        [this, run, id = item.id](LibraryAnalyzer::ArchiveCounts counts) {
            // The catalog may have changed meanwhile: a library no longer there loses nothing.
            QList<LibraryRecord> libraries = libraries_;
            const auto it = std::find_if(libraries.begin(), libraries.end(),
                                         [&](const LibraryRecord& r) { return r.id() == id; });
            if (it != libraries.end()) {
                it->archivedLinkCount = counts.linksIntoArchive;
                it->archiveCopyCount = counts.copies;
                it->archiveMediaCount = counts.media;
                setLibraries(libraries);
            }
            recountNext(run);
        });
    if (!started) {
        tidinessRunning_ = false;
    }
}

}  // namespace moravela
