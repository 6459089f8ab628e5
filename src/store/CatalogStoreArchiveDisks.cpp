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

#include "model/Localization.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"

namespace moravela {

struct CatalogStore::ArchiveDisks {
    QHash<QString, ArchiveDiskInfo> infos;
    // The catalog as last seen: a library is resolved again when its record changes.
    QList<LibraryRecord> seen;
    bool running = false;
    bool pendingAll = false;
    QHash<QString, QString> pendingIDs;  // library id to its volume id
    // Libraries removed from the catalog while a run resolved: its answers leave them out.
    QSet<QString> goneMeanwhile;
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
        if (seenRecordsReplaced()) {
            return;
        }
        const QList<LibraryRecord>& now = libraries_;
        const QList<LibraryRecord>& seen = state.seen;
        QHash<QString, QString> changed;  // library id to its volume id
        bool sameLibraries = now.size() == seen.size();
        for (qsizetype i = 0; sameLibraries && i < now.size(); ++i) {
            sameLibraries =
                now[i].volumeID == seen[i].volumeID && now[i].relativePath == seen[i].relativePath;
        }
        if (sameLibraries) {
            // The usual change (a rescan, a recount): the same libraries, a record replaced.
            for (qsizetype i = 0; i < now.size(); ++i) {
                if (!(now[i] == seen[i])) {
                    changed.insert(now[i].id(), now[i].volumeID);
                }
            }
        } else {
            QHash<QString, const LibraryRecord*> before;
            before.reserve(seen.size());
            for (const LibraryRecord& record : seen) {
                before.insert(record.id(), &record);
            }
            QSet<QString> listed;
            listed.reserve(now.size());
            for (const LibraryRecord& record : now) {
                const QString id = record.id();
                listed.insert(id);
                const auto was = before.constFind(id);
                if (was == before.cend() || !(**was == record)) {
                    changed.insert(id, record.volumeID);
                }
            }
            QSet<QString> gone;
            for (auto it = state.infos.begin(); it != state.infos.end();) {
                if (listed.contains(it.key())) {
                    ++it;
                    continue;
                }
                gone.insert(it.key());
                it = state.infos.erase(it);
            }
            for (const QString& id : std::as_const(gone)) {
                state.pendingIDs.remove(id);
            }
            if (state.running) {
                state.goneMeanwhile.unite(gone);
            }
            if (!gone.isEmpty()) {
                Q_EMIT archiveDisksChanged(gone);
            }
        }
        state.seen = now;
        if (!changed.isEmpty()) {
            state.pendingIDs.insert(changed);
            if (!state.running && !loading_) {
                resolveArchiveDisks();
            }
        }
    });
}

bool CatalogStore::seenRecordsReplaced() {
    // Records replaced in place, at the places the last look saw them: those alone are
    // resolved again and taken into what was seen. Nothing here walks the catalog, and the
    // list seen is not shared with the catalog's, so the next record replaced does not copy
    // the whole catalog either.
    ArchiveDisks& state = *archiveDisks_;
    const std::optional<QSet<QString>>& ids = changedLibraryIDs_;
    if (!ids || state.seen.size() != libraries_.size()) {
        return false;
    }
    QList<std::pair<int, QString>> places;
    places.reserve(ids->size());
    for (const QString& id : *ids) {
        const int at = libraryIndex(id);
        if (at < 0) {
            return false;
        }
        const LibraryRecord& was = std::as_const(state.seen)[at];
        const LibraryRecord& now = libraries_[at];
        if (was.volumeID != now.volumeID || was.relativePath != now.relativePath) {
            return false;
        }
        places.push_back({at, id});
    }
    for (const auto& [at, id] : std::as_const(places)) {
        state.seen[at] = libraries_[at];
        state.pendingIDs.insert(id, libraries_[at].volumeID);
    }
    if (!places.isEmpty() && !state.running && !loading_) {
        resolveArchiveDisks();
    }
    return true;
}

std::optional<ArchiveDiskInfo> CatalogStore::archiveDisk(const QString& libraryID) const {
    const auto found = archiveDisks_->infos.constFind(libraryID);
    if (found == archiveDisks_->infos.cend()) {
        return std::nullopt;
    }
    return *found;
}

CatalogStore::RowPlaces CatalogStore::rowPlaces() const {
    // Shared copies, not deep ones: taken on the main thread for a catalog of any size.
    return RowPlaces{mounted_, presence_, volumes_, archiveDisks_->infos,
                     moravela::tr("Unknown disk")};
}

void CatalogStore::refreshArchiveDisks(const std::optional<QSet<QString>>& ids) {
    ArchiveDisks& state = *archiveDisks_;
    if (ids) {
        for (const LibraryRecord& record : std::as_const(libraries_)) {
            if (QString id = record.id(); ids->contains(id)) {
                state.pendingIDs.insert(std::move(id), record.volumeID);
            }
        }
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
    const QHash<QString, QString> only = std::exchange(state.pendingIDs, {});
    QList<Target> targets;
    for (auto it = only.cbegin(); it != only.cend(); ++it) {
        targets.push_back({it.key(), it.value()});
    }
    // Every library: the catalog goes to the worker as it is (a shared copy) and the targets
    // are listed there.
    const QList<LibraryRecord> everyLibrary = all ? libraries_ : QList<LibraryRecord>();
    if (targets.isEmpty() && everyLibrary.isEmpty()) {
        return;
    }
    const QList<MountedVolume> mounted = mounted_.values();
    const QList<VolumeRecord> recorded = volumes();
    if (all) {
        state.mountedKey = keyOf(mounted_);
    }
    state.running = true;
    struct Answers {
        QHash<QString, ArchiveDiskInfo> infos;  // the whole map once these answers are in
        QSet<QString> changed;
    };
    const bool started = runInBackground(
        Priority::utility,
        [targets, everyLibrary, mounted, recorded, infos = state.infos]() mutable {
            for (const LibraryRecord& record : everyLibrary) {
                targets.push_back({record.id(), record.volumeID});
            }
            const QMap<QString, QString> index =
                readArchivesIndex(supportFolder() + QStringLiteral("/archives.json"));
            const auto exists = [](const QString& path) { return SafeFs::exists(path); };
            Answers out;
            for (const Target& target : std::as_const(targets)) {
                ArchiveDiskInfo info =
                    ArchiveDiskInfo::resolve(target.id, target.volumeID, index, mounted, exists);
                if (info.state == ArchiveDiskInfo::State::disconnected) {
                    // The catalog's record knows the unplugged disk's own name; the path only
                    // its mount folder's.
                    if (const QString name = ArchiveDiskInfo::recordedDisk(info.folder, recorded);
                        !name.isEmpty()) {
                        info.disk = name;
                    }
                }
                const auto was = infos.constFind(target.id);
                const bool none = info.state == ArchiveDiskInfo::State::none;
                if (was == infos.cend() ? none : *was == info) {
                    continue;
                }
                out.changed.insert(target.id);
                if (none) {
                    infos.remove(target.id);
                } else {
                    infos.insert(target.id, info);
                }
            }
            out.infos = std::move(infos);
            return out;
        },
        [this](Answers answers) {
            // One run at a time: nothing but removals from the catalog wrote the map since the
            // worker took its copy.
            ArchiveDisks& now = *archiveDisks_;
            now.running = false;
            const QSet<QString> gone = std::exchange(now.goneMeanwhile, {});
            if (!answers.changed.isEmpty()) {
                now.infos = std::move(answers.infos);
                for (const QString& id : gone) {
                    now.infos.remove(id);
                }
                Q_EMIT archiveDisksChanged(answers.changed);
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

bool CatalogStore::readFreeSpace(const QHash<QString, QString>& paths,
                                 std::function<void(QHash<QString, qint64>)> done) {
    return runInBackground(
        Priority::userInitiated,
        [paths] {
            QHash<QString, qint64> free;
            for (auto it = paths.cbegin(); it != paths.cend(); ++it) {
                if (const std::optional<qint64> bytes = VolumeOps::availableSpace(it.value())) {
                    free.insert(it.key(), *bytes);
                }
            }
            return free;
        },
        [done = std::move(done)](QHash<QString, qint64> free) {
            if (done) {
                done(std::move(free));
            }
        });
}

}  // namespace moravela
