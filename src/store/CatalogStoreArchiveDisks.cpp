// Where the libraries' archive folders live, and the mounted disks' free space: answers the
// views read from the store, resolved on a worker so that no view looks at the disks.
//
// Steps of one archive-disk run:
//   1. on the main thread, the libraries to resolve and a copy of the mounted disks;
//   2. on a worker, "archives.json" read once and each library's folder resolved against
//      those disks (one look at each folder that is there);
//   3. on the main thread, the answers stored; the libraries whose answer changed announced;
//      the asks that came meanwhile run next, as one run.

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"

namespace moravela {

struct CatalogStore::ArchiveDisks {
    QHash<QString, ArchiveDiskInfo> infos;
    // The record each answer was resolved for: a library is resolved again when it changes.
    QHash<QString, LibraryRecord> resolvedFrom;
    bool running = false;
    bool pendingAll = false;
    QSet<QString> pendingIDs;
    // The mounted disks the answers were resolved against, free space left out (it changes
    // all the time and moves no folder).
    QStringList mountedKey;
};

namespace {

struct Target {
    QString id;
    QString volumeID;
};

QStringList keyOf(const QMap<QString, MountedVolume>& mounted) {
    QStringList key;
    for (const MountedVolume& volume : mounted) {
        key << volume.id + QLatin1Char('\n') + volume.name + QLatin1Char('\n') + volume.url;
    }
    return key;
}

}  // namespace

QMap<QString, QString> CatalogStore::readArchivesIndex(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) {
        return {};
    }
    QMap<QString, QString> out;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            // One value of another type makes the whole index unusable, as a decoder of a
            // map of strings would refuse it.
            return {};
        }
        out.insert(it.key(), it.value().toString());
    }
    return out;
}

void CatalogStore::watchArchiveDisks() {
    archiveDisks_ = std::make_shared<ArchiveDisks>();
    // The disks or the folders changed: every answer may have.
    connect(this, &CatalogStore::mountedChanged, this, [this] {
        if (keyOf(mounted_) != archiveDisks_->mountedKey) {
            refreshArchiveDisks();
        }
    });
    for (auto signal : {&CatalogStore::archivesChanged, &CatalogStore::movedArchivesChanged}) {
        connect(this, signal, this, [this] { refreshArchiveDisks(); });
    }
    // Asks made while the catalog was read run once it is there.
    connect(this, &CatalogStore::loadingChanged, this, [this] {
        if (!archiveDisks_->running) {
            resolveArchiveDisks();
        }
    });
    // The catalog changed: only the libraries whose record did (a rescan after a take-out that
    // registered a folder, a library added), and the answers of libraries gone are dropped.
    connect(this, &CatalogStore::librariesChanged, this, [this] {
        ArchiveDisks& state = *archiveDisks_;
        QSet<QString> changed;
        QSet<QString> listed;
        listed.reserve(libraries_.size());
        for (const LibraryRecord& record : std::as_const(libraries_)) {
            const QString id = record.id();
            listed.insert(id);
            const auto was = state.resolvedFrom.constFind(id);
            if (was == state.resolvedFrom.cend() || !(*was == record)) {
                changed.insert(id);
            }
        }
        QSet<QString> gone;
        for (auto it = state.resolvedFrom.begin(); it != state.resolvedFrom.end();) {
            if (listed.contains(it.key())) {
                ++it;
                continue;
            }
            if (state.infos.remove(it.key())) {
                gone.insert(it.key());
            }
            it = state.resolvedFrom.erase(it);
        }
        if (!gone.isEmpty()) {
            Q_EMIT archiveDisksChanged(gone);
        }
        if (!changed.isEmpty()) {
            refreshArchiveDisks(changed);
        }
    });
}

std::optional<ArchiveDiskInfo> CatalogStore::archiveDisk(const QString& libraryID) const {
    const auto found = archiveDisks_->infos.constFind(libraryID);
    if (found == archiveDisks_->infos.cend()) {
        return std::nullopt;
    }
    return *found;
}

void CatalogStore::refreshArchiveDisks(const std::optional<QSet<QString>>& ids) {
    ArchiveDisks& state = *archiveDisks_;
    if (ids) {
        state.pendingIDs.unite(*ids);
    } else {
        state.pendingAll = true;
    }
    if (!state.running && !loading_) {
        resolveArchiveDisks();
    }
}

void CatalogStore::resolveArchiveDisks() {
    ArchiveDisks& state = *archiveDisks_;
    if (!state.pendingAll && state.pendingIDs.isEmpty()) {
        return;
    }
    const bool all = std::exchange(state.pendingAll, false);
    const QSet<QString> only = std::exchange(state.pendingIDs, {});
    QList<Target> targets;
    QHash<QString, LibraryRecord> records;
    for (const LibraryRecord& record : std::as_const(libraries_)) {
        const QString id = record.id();
        if (all || only.contains(id)) {
            targets.push_back({id, record.volumeID});
            records.insert(id, record);
        }
    }
    if (targets.isEmpty()) {
        return;
    }
    const QList<MountedVolume> mounted = mounted_.values();
    if (all) {
        state.mountedKey = keyOf(mounted_);
    }
    state.running = true;
    const bool started = runInBackground(
        Priority::utility,
        [targets, mounted] {
            const QMap<QString, QString> index =
                readArchivesIndex(supportFolder() + QStringLiteral("/archives.json"));
            const auto exists = [](const QString& path) { return SafeFs::exists(path); };
            QHash<QString, ArchiveDiskInfo> out;
            out.reserve(targets.size());
            for (const Target& target : targets) {
                out.insert(target.id, ArchiveDiskInfo::resolve(target.id, target.volumeID, index,
                                                               mounted, exists));
            }
            return out;
        },
        [this, records](const QHash<QString, ArchiveDiskInfo>& resolved) {
            ArchiveDisks& now = *archiveDisks_;
            now.running = false;
            QSet<QString> listed;
            listed.reserve(libraries_.size());
            for (const LibraryRecord& record : std::as_const(libraries_)) {
                listed.insert(record.id());
            }
            QSet<QString> changed;
            for (auto it = resolved.cbegin(); it != resolved.cend(); ++it) {
                if (!listed.contains(it.key())) {
                    continue;  // removed from the catalog meanwhile
                }
                now.resolvedFrom.insert(it.key(), records.value(it.key()));
                const auto was = now.infos.constFind(it.key());
                const bool none = it->state == ArchiveDiskInfo::State::none;
                if (was == now.infos.cend() ? !none : !(*was == *it)) {
                    changed.insert(it.key());
                }
                if (none) {
                    now.infos.remove(it.key());
                } else {
                    now.infos.insert(it.key(), *it);
                }
            }
            if (!changed.isEmpty()) {
                Q_EMIT archiveDisksChanged(changed);
            }
            resolveArchiveDisks();
        });
    if (!started) {
        state.running = false;
    }
}

void CatalogStore::refreshFreeSpace() {
    if (loading_ || mounted_.isEmpty()) {
        return;
    }
    const quint64 round = mountedRound_;
    const QList<MountedVolume> volumes = mounted_.values();
    runInBackground(
        Priority::utility,
        [volumes] {
            // Only disks still mounted where they were: a mount folder that is gone, or a
            // folder that is no mount point any more, would report another disk's room.
            QHash<QString, qint64> available;
            for (const MountedVolume& volume : volumes) {
                if (volume.available && VolumeOps::isMountPoint(volume.url)) {
                    if (const std::optional<qint64> room = VolumeOps::availableSpace(volume.url)) {
                        available.insert(volume.id, *room);
                    }
                }
            }
            return available;
        },
        [this, round](const QHash<QString, qint64>& available) {
            if (round != mountedRound_) {
                return;  // the disks were listed again since: that list is newer
            }
            // The catalog's disk records carry the free space the sidebar shows; the file keeps
            // it with the next save, a minute's figure is not worth a write of the catalog.
            QList<VolumeRecord> next = volumes_;
            for (VolumeRecord& record : next) {
                if (const auto room = available.constFind(record.id); room != available.cend()) {
                    record.available = *room;
                }
            }
            setVolumes(next);
        });
}

}  // namespace moravela
