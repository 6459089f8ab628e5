#include "store/CatalogStore.h"

#include <QCollator>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/copy/PartialSweep.h"
#include "engines/scanning/VolumeIndex.h"
#include "engines/trash/MoraTrash.h"
#include "model/CatalogFile.h"
#include "model/Localization.h"
#include "model/RecordFile.h"
#include "model/Settings.h"
#include "platform/PathProbe.h"
#include "platform/Paths.h"
#include "platform/ThreadPriority.h"
#include "store/JobLog.h"
#include "store/VolumeIndexTask.h"

namespace moravela {

namespace {

const QString kCatalogFile = QStringLiteral("catalog.json");
const QString kAutoScanOnMount = QStringLiteral("autoScanOnMount");

template <typename T>
bool assignIfChanged(T& field, const T& value) {
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

// One look at which catalogued libraries are present: the answer per package path, and the
// disks of the libraries whose answer changed.
struct PresenceAnswers {
    QHash<QString, bool> answers;
    std::optional<QSet<QString>> volumeIDs;
};

// The disks whose libraries read another status, path or disk name from after than from
// before: those added, gone, renamed or mounted elsewhere (free space moves no library).
std::optional<QSet<QString>> placeChanges(const QMap<QString, MountedVolume>& before,
                                          const QMap<QString, MountedVolume>& after) {
    QSet<QString> changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto now = after.constFind(it.key());
        if (now == after.cend() || now->name != it->name || now->url != it->url ||
            now->isRoot != it->isRoot) {
            changed.insert(it.key());
        }
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key())) {
            changed.insert(it.key());
        }
    }
    return changed;
}

// The same for the catalog's disk records, whose names the libraries of a disk not connected
// show.
std::optional<QSet<QString>> nameChanges(const QList<VolumeRecord>& before,
                                         const QList<VolumeRecord>& after) {
    QHash<QString, QString> names;
    names.reserve(before.size());
    for (const VolumeRecord& volume : before) {
        names.insert(volume.id, volume.name);
    }
    QSet<QString> changed;
    for (const VolumeRecord& volume : after) {
        const auto was = names.constFind(volume.id);
        if (was == names.cend() || *was != volume.name) {
            changed.insert(volume.id);
        }
        names.remove(volume.id);
    }
    // Disk records gone (a disk listed twice under one id counts as changed).
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        changed.insert(it.key());
    }
    return changed;
}

// The ids of the records that differ between two catalogs holding the same libraries in the
// same order; none when the libraries or their order differ. Records whose data the two lists
// share compare at the cost of a pointer.
std::optional<QSet<QString>> sameLibrarySet(const QList<LibraryRecord>& before,
                                            const QList<LibraryRecord>& after) {
    if (before.size() != after.size()) {
        return std::nullopt;
    }
    if (before.constData() == after.constData()) {
        return QSet<QString>();
    }
    QSet<QString> changed;
    for (qsizetype i = 0; i < before.size(); ++i) {
        const LibraryRecord& old = before[i];
        const LibraryRecord& now = after[i];
        if (old == now) {
            continue;
        }
        if (old.volumeID != now.volumeID || old.relativePath != now.relativePath) {
            return std::nullopt;
        }
        changed.insert(now.id());
    }
    return changed;
}

QString withoutTrailingSlash(const QString& path) {
    QString out = path;
    while (out.size() > 1 && out.endsWith(QLatin1Char('/'))) {
        out.chop(1);
    }
    return out;
}

// Removes, once per start, the hidden partial items that runs killed before it left on the
// connected disks (copies, exports, gatherings, library and archive moves), as large as what
// they copied. Only the places are gathered here; the listing runs on a worker of utility
// priority, so the window never waits for it. It stops with the store's token (its shutdown,
// or a stopped scan); items of runs under way are locked and left alone.
void sweepPartialItemsAtStart(CatalogStore& store) {
    PartialSweep::StartPlaces places;
    places.mounted = store.mounted().values();
    for (const LibraryRecord& record : store.libraries()) {
        if (store.mounted().contains(record.volumeID)) {
            places.libraryPaths.append(store.path(record));
        }
    }
    places.archiveParents = ArchivePlaces::overrides().values();
    places.moviesFolder = Paths::moviesFolder();
    store.run(CatalogStore::Priority::utility,
              [places = std::move(places), token = store.token()]() mutable {
                  places.archiveFolders = ArchiveIndex::entries().values();
                  PartialSweep::sweepFolders(PartialSweep::startFolders(places), *token);
              });
}

}  // namespace

CatalogStore::CatalogStore(MountedVolumesProvider mountedVolumes, Hooks hooks, QObject* parent)
    : CatalogStore(std::move(mountedVolumes), std::move(hooks), Start::atOnce, parent) {}

CatalogStore::CatalogStore(MountedVolumesProvider mountedVolumes, Hooks hooks, Start start,
                           QObject* parent)
    : QObject(parent),
      mountedVolumes_(std::move(mountedVolumes)),
      hooks_(std::move(hooks)),
      token_(std::make_shared<CancelToken>()) {
    utilityPool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
    watchArchiveDisks();

    // Start-up: trash index, catalog, mounted disks. Disks connected now are not scanned;
    // the disk notifications reach the store through its slots.
    reloadTrashItems();
    finishInterruptedLinkRuns();
    if (start == Start::atOnce) {
        load();
        // Whoever starts a store at once reads it, and its file, at once.
        waitForSaves();
        return;
    }
    // A large catalog takes seconds to read and decode: the window answers meanwhile, and
    // the catalog arrives in one step.
    loading_ = true;
    runInBackground(
        Priority::userInitiated,
        [read = hooks_.readCatalog] {
            // A save of another store of this process may still be writing the file.
            waitForSaves();
            return read ? read(catalogPath()) : CatalogFile::read(catalogPath());
        },
        [this](const Result<Catalog>& catalog) { loaded(catalog); });
}

CatalogStore::~CatalogStore() {
    // The owner calls shutdown with its own bound first; this only covers the stores that
    // tests and tools drop without it. The pools' own destructors then wait for the rest.
    if (!shuttingDown_) {
        shutdown(kQuitWait);
    }
    waitForSaves();
}

QString CatalogStore::supportFolder() {
    return Paths::supportFolder();
}

QString CatalogStore::catalogPath() {
    return supportFolder() + QLatin1Char('/') + kCatalogFile;
}

bool CatalogStore::autoScanOnMount() {
    return Settings::boolValue(kAutoScanOnMount, true);
}

bool CatalogStore::hasBackupName(const QString& name) {
    // Digits are Unicode decimal digits, as the platform's regular expressions read "\d".
    static const QRegularExpression automatic(QStringLiteral(R"(^\d{8}_\d{4}_GMT[+-]\d+$)"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression datedCopy(QStringLiteral(R"( \(\d{4}-\d{2}-\d{2}[^)]*\)$)"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    // Most names cannot match either pattern; telling them apart without the regular
    // expressions matters when every library of a large catalog is asked at each change. "$"
    // also matches before a final line break, hence the second ending.
    const bool mayBeAutomatic = name.contains(QLatin1String("_GMT"));
    const bool mayBeDatedCopy =
        name.endsWith(QLatin1Char(')')) || name.endsWith(QLatin1String(")\n"));
    return (mayBeAutomatic && automatic.match(name).hasMatch()) ||
           (mayBeDatedCopy && datedCopy.match(name).hasMatch());
}

bool CatalogStore::isBackup(const LibraryRecord& record) {
    return record.inBackupFolder() || hasBackupName(record.name);
}

// ---- Catalog file ------------------------------------------------------------------------

void CatalogStore::load() {
    // A save of another store of this process may still be writing the file.
    waitForSaves();
    loaded(hooks_.readCatalog ? hooks_.readCatalog(catalogPath())
                              : CatalogFile::read(catalogPath()));
}

void CatalogStore::loaded(const Result<Catalog>& catalog) {
    if (shuttingDown_) {
        return;  // quitting while the catalog was read: nothing applied, nothing saved
    }
    const bool wasLoading = std::exchange(loading_, false);
    // A file that exists but cannot be decoded was renamed aside, so the next save cannot
    // wipe it; the store then starts with an empty catalog.
    if (catalog) {
        setVolumes(catalog->volumes);
        setLibraries(catalog->libraries);
        std::optional<QDateTime> latest;
        for (const VolumeRecord& volume : catalog->volumes) {
            if (volume.lastScanned && (!latest || *volume.lastScanned > *latest)) {
                latest = volume.lastScanned;
            }
        }
        setLastScanDate(latest);
    }
    refreshMounted();
    sweepPartialItemsAtStart(*this);
    // Runs a kill interrupted are finished from what is on disk before anything else may start.
    finishInterruptedLibraryMoves();
    resumeInterruptedGathering({});
    // What came while the catalog was read, in its order, now over the catalog.
    const QList<std::function<void()>> waiting = std::exchange(afterLoad_, {});
    for (const std::function<void()>& work : waiting) {
        work();
    }
    if (wasLoading) {
        Q_EMIT loadingChanged();
    }
}

bool CatalogStore::deferredWhileLoading(std::function<void()> work) {
    if (!loading_) {
        return false;
    }
    afterLoad_.push_back(std::move(work));
    return true;
}

namespace {

// Encodes and writes the catalog file.
Result<Done> writeCatalog(const Catalog& catalog) {
    return RecordFile::writeAtomically(CatalogStore::catalogPath(), CatalogFile::encode(catalog));
}

// The text of a failed save, empty for a save that succeeded.
QString errorOf(const Result<Done>& written) {
    if (written) {
        return {};
    }
    const QString error = written.failure().message();
    return error.isEmpty() ? QStringLiteral("unknown error") : error;
}

// The threads that write the catalog file in the background, for every store of the process,
// so that two saves never write the file at once and a store that reads it waits for the last
// one. A state arrives sharing its lists with the store's; one thread gives it lists of its own
// at once, so that the store's next change of a record does not copy the whole catalog on the
// main thread while the other thread encodes and writes an earlier state (seconds, for a
// catalog of a hundred thousand libraries).
class CatalogSaver final {
  public:
    using Answer = std::function<void(const QString& error)>;

    static CatalogSaver& shared() {
        static CatalogSaver saver;
        return saver;
    }

    // Queues a state; one waiting already is dropped for it, and its callbacks run after it.
    void add(Catalog catalog, Answer done) {
        std::unique_lock lock(mutex_);
        incoming_ = std::move(catalog);
        incomingDone_.push_back(std::move(done));
        if (!copying_) {
            copying_ = true;
            start(copier_, lock, [this] { copy(); });
        }
    }

    void waitUntilIdle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !copying_ && !writing_; });
    }

    ~CatalogSaver() {
        waitUntilIdle();
        for (std::thread* thread : {&copier_, &writer_}) {
            if (thread->joinable()) {
                thread->join();
            }
        }
    }

  private:
    // Runs work on thread, the one before it having ended; without a thread, on this one.
    void start(std::thread& thread, std::unique_lock<std::mutex>& lock,
               const std::function<void()>& work) {
        if (thread.joinable()) {
            thread.join();
        }
        try {
            thread = std::thread(work);
        } catch (const std::system_error&) {
            lock.unlock();
            work();
            lock.lock();
        }
    }

    // The lists of the state copied element by element: the store's lists are no longer
    // shared once the state's own are let go.
    static Catalog ownLists(const Catalog& catalog) {
        Catalog own;
        own.version = catalog.version;
        own.volumes = QList<VolumeRecord>(catalog.volumes.cbegin(), catalog.volumes.cend());
        own.libraries = QList<LibraryRecord>(catalog.libraries.cbegin(), catalog.libraries.cend());
        return own;
    }

    void copy() {
        std::unique_lock lock(mutex_);
        while (incoming_) {
            std::optional<Catalog> shared = std::move(incoming_);
            incoming_.reset();
            std::vector<Answer> done;
            done.swap(incomingDone_);
            lock.unlock();
            Catalog own = ownLists(*shared);
            shared.reset();
            lock.lock();
            waiting_ = std::move(own);
            for (Answer& answer : done) {
                waitingDone_.push_back(std::move(answer));
            }
            if (!writing_) {
                writing_ = true;
                start(writer_, lock, [this] { write(); });
            }
        }
        copying_ = false;
        idle_.notify_all();
    }

    void write() {
        std::unique_lock lock(mutex_);
        while (waiting_) {
            const Catalog catalog = std::move(*waiting_);
            waiting_.reset();
            std::vector<Answer> done;
            done.swap(waitingDone_);
            lock.unlock();
            const QString error = errorOf(writeCatalog(catalog));
            for (const Answer& d : done) {
                d(error);
            }
            lock.lock();
        }
        writing_ = false;
        idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::optional<Catalog> incoming_;  // as the store handed it, sharing its lists
    std::vector<Answer> incomingDone_;
    std::optional<Catalog> waiting_;  // with lists of its own, waiting to be written
    std::vector<Answer> waitingDone_;
    bool copying_ = false;
    bool writing_ = false;
    std::thread copier_;
    std::thread writer_;
};

}  // namespace

Result<Done> CatalogStore::save() {
    if (deferredWhileLoading([this] { saveInBackground(); })) {
        return Failure::text(QStringLiteral("the catalog is still being read; it is saved then"));
    }
    waitForSaves();
    Catalog catalog;
    catalog.version = 1;
    catalog.volumes = volumes_;
    catalog.libraries = libraries_;
    Result<Done> written = writeCatalog(catalog);
    saved(errorOf(written));
    return written;
}

void CatalogStore::saveInBackground(std::function<void()> then) {
    // The catalog in memory is still empty: saved now, it would replace the user's.
    if (deferredWhileLoading([this, then] { saveInBackground(then); })) {
        return;
    }
    // The lists share their data with the store's until either changes, so taking the state
    // costs nothing here; the encoding happens on the saver's thread.
    Catalog catalog;
    catalog.version = 1;
    catalog.volumes = volumes_;
    catalog.libraries = libraries_;
    CatalogSaver::shared().add(std::move(catalog),
                               [this, then = std::move(then)](const QString& error) {
                                   // The store waits for its saves before it goes, so it is there
                                   // to be told.
                                   QMetaObject::invokeMethod(
                                       this,
                                       [this, error, then] {
                                           saved(error);
                                           if (then) {
                                               then();
                                           }
                                       },
                                       Qt::QueuedConnection);
                               });
}

void CatalogStore::waitForSaves() {
    CatalogSaver::shared().waitUntilIdle();
}

bool CatalogStore::saved(const QString& error) {
    if (error.isEmpty()) {
        lastSaveError_.clear();
        saveFailureAnnounced_ = false;
        return true;
    }
    // The in-memory catalog stays as it is and is written again at the next save; the user
    // hears of the failure once, not at every later attempt.
    lastSaveError_ = error;
    if (!saveFailureAnnounced_) {
        saveFailureAnnounced_ = true;
        Q_EMIT saveFailed(lastSaveError_);
    }
    return false;
}

// ---- Mounted disks -----------------------------------------------------------------------

void CatalogStore::refreshMounted() {
    if (loading_) {
        return;  // the start-up refresh comes once the catalog is applied
    }
    // A listing still running on a worker is older than this one.
    ++listingRound_;
    applyMounted(mountedVolumes_ ? mountedVolumes_() : QList<MountedVolume>());
}

void CatalogStore::applyMounted(const QList<MountedVolume>& listed) {
    ++mountedRound_;
    QMap<QString, MountedVolume> now;
    for (const MountedVolume& volume : listed) {
        if (!now.contains(volume.id)) {
            now.insert(volume.id, volume);
        }
    }
    setMounted(now);
    adoptOldStartupRecords();
    refreshPresence();

    // File indexes of disks that went away are dropped from memory; their files stay.
    const QSet<QString> loaded = hooks_.loadedVolumeIndexes ? hooks_.loadedVolumeIndexes()
                                                            : VolumeIndexes::shared().volumeIDs();
    for (const QString& id : loaded) {
        if (mounted_.contains(id)) {
            continue;
        }
        if (hooks_.unloadVolumeIndex) {
            hooks_.unloadVolumeIndex(id);
        } else {
            VolumeIndexes::shared().remove(id);
        }
    }

    detectMovedArchives();
    refreshVolumeIndexes({});

    QList<VolumeRecord> updated = volumes_;
    const QDateTime seen = QDateTime::currentDateTimeUtc();
    bool touched = false;
    for (VolumeRecord& record : updated) {
        auto it = mounted_.constFind(record.id);
        if (it == mounted_.constEnd()) {
            continue;
        }
        record.name = it->name;
        record.lastMountPath = it->url;
        record.capacity = it->capacity;
        record.available = it->available;
        record.lastSeen = seen;
        touched = true;
    }
    if (touched) {
        setVolumes(updated);
        saveInBackground();
    }
}

void CatalogStore::adoptOldStartupRecords() {
    // An unlabelled start-up disk without a UUID was once called "/", so its libraries were
    // filed under "name:/". It now bears the computer's name, and with it a new id: the records
    // follow it once, so the libraries neither vanish nor show as on a disk that is offline.
    const QString oldID = QStringLiteral("name:/");
    if (mounted_.contains(oldID)) {
        return;  // a volume still goes by that id: the records are its own
    }
    const auto startup = std::find_if(mounted_.cbegin(), mounted_.cend(),
                                      [](const MountedVolume& v) { return v.isRoot; });
    if (startup == mounted_.cend() || !startup->id.startsWith(QLatin1String("name:"))) {
        return;
    }
    const bool filed = std::any_of(libraries_.cbegin(), libraries_.cend(),
                                   [&](const LibraryRecord& r) { return r.volumeID == oldID; }) ||
                       std::any_of(volumes_.cbegin(), volumes_.cend(),
                                   [&](const VolumeRecord& v) { return v.id == oldID; });
    if (!filed) {
        return;
    }
    QSet<QString> current;
    for (const LibraryRecord& record : std::as_const(libraries_)) {
        if (record.volumeID == startup->id) {
            current.insert(record.id());
        }
    }
    QList<LibraryRecord> libraries;
    for (LibraryRecord record : std::as_const(libraries_)) {
        if (record.volumeID == oldID) {
            record.volumeID = startup->id;
            if (current.contains(record.id())) {
                continue;  // already filed under the new id: the newer record stays
            }
        }
        libraries.append(record);
    }
    const bool known = std::any_of(volumes_.cbegin(), volumes_.cend(),
                                   [&](const VolumeRecord& v) { return v.id == startup->id; });
    QList<VolumeRecord> volumes;
    for (VolumeRecord volume : std::as_const(volumes_)) {
        if (volume.id == oldID) {
            if (known) {
                continue;
            }
            volume.id = startup->id;
            volume.name = startup->name;
        }
        volumes.append(volume);
    }
    setLibraries(libraries);
    setVolumes(volumes);
    saveInBackground();
}

void CatalogStore::setMounted(const QMap<QString, MountedVolume>& mounted) {
    if (mounted_ == mounted) {
        return;
    }
    std::optional<QSet<QString>> changed = placeChanges(mounted_, mounted);
    mounted_ = mounted;
    emitPlaces(&CatalogStore::mountedChanged, std::move(changed));
}

void CatalogStore::volumeMounted(const MountedVolume& volume) {
    // A disk plugged in while the catalog is read is new, as after any mount: the start-up
    // refresh lists it, then it is scanned as a mount would have it.
    const bool deferred = deferredWhileLoading([this, volume] {
        const auto it = mounted_.constFind(volume.id);
        if (it != mounted_.constEnd() && !it->isRoot && autoScanOnMount()) {
            scan(QList<MountedVolume>{*it});
        }
    });
    if (!deferred) {
        handleVolumeNotification(true);
    }
}

void CatalogStore::volumeUnmounted(const QString& /*mountPoint*/) {
    handleVolumeNotification(false);
}

void CatalogStore::volumeRenamed() {
    handleVolumeNotification(false);
}

void CatalogStore::handleVolumeNotification(bool isMount) {
    if (shuttingDown_ || loading_) {
        return;  // while loading, the start-up refresh sees the disks as they are then
    }
    // The disks mounted before the first mount not applied yet: the disks the list shows
    // beyond them are the new ones, whichever listing applies it.
    if (isMount && !mountedBeforeMount_) {
        mountedBeforeMount_ = mounted_;
    }
    refreshMountedInBackground();
}

// ---- Libraries present -------------------------------------------------------------------

void CatalogStore::refreshPresence() {
    if (shuttingDown_) {
        return;
    }
    const quint64 round = ++presenceRound_;
    ++wholePresenceLooks_;
    // The paths are built and the answers compared on the worker: a catalog of a hundred
    // thousand libraries is looked at again after every rescan. Only where each library lies
    // goes to the worker, never the catalog's own list: while a worker shared it, the store's
    // next change of a record copied the whole list on the main thread.
    auto catalog = std::make_shared<QList<std::pair<QString, QString>>>();  // volume, path
    catalog->reserve(libraries_.size());
    for (const LibraryRecord& record : std::as_const(libraries_)) {
        catalog->push_back({record.volumeID, record.relativePath});
    }
    // The user looks at the answers in the list, so they are fetched at the user's priority.
    runInBackground(
        Priority::userInitiated,
        [catalog, mounted = mounted_, before = presence_]() mutable {
            QStringList paths;
            QStringList volumeOf;  // the disk of each path
            paths.reserve(catalog->size());
            volumeOf.reserve(catalog->size());
            for (const auto& [volumeID, relativePath] : std::as_const(*catalog)) {
                const auto disk = mounted.constFind(volumeID);
                if (disk != mounted.constEnd()) {
                    const QString root = disk->isRoot ? QString() : withoutTrailingSlash(disk->url);
                    paths.push_back(root + QLatin1Char('/') + relativePath);
                    volumeOf.push_back(volumeID);
                }
            }
            catalog.reset();
            PathProbe& probe = PathProbe::current();
            std::optional<PresenceAnswers> found(std::in_place);
            found->answers.reserve(paths.size());
            found->volumeIDs.emplace();
            for (qsizetype i = 0; i < paths.size(); ++i) {
                const bool there = probe.exists(paths[i]);
                found->answers.insert(paths[i], there);
                // A path not looked at before counted as present. A path no longer listed
                // belongs to a disk gone or moved, or to a record replaced: those rows are
                // read again for that change already.
                if (before.value(paths[i], true) != there) {
                    found->volumeIDs->insert(volumeOf[i]);
                }
            }
            if (found->answers == before) {
                found.reset();  // nothing changed: nothing to hand over
            }
            return found;
        },
        [this, round](std::optional<PresenceAnswers> found) {
            --wholePresenceLooks_;
            // A look started later saw a newer catalog or newer disks: its answers win.
            if (round == presenceRound_ && found && found->answers != presence_) {
                presence_ = std::move(found->answers);
                emitPlaces(&CatalogStore::presenceChanged, std::move(found->volumeIDs));
            }
        });
}

void CatalogStore::refreshPresence(const QSet<QString>& ids) {
    if (shuttingDown_) {
        return;
    }
    // A look at the whole catalog still out would hand over, after this one, answers older
    // than the rescan for its libraries: the whole catalog is looked at again instead.
    if (wholePresenceLooks_ > 0) {
        refreshPresence();
        return;
    }
    const quint64 round = presenceRound_;
    QList<std::pair<QString, QString>> places;  // path, volume
    for (const LibraryRecord& record : records(ids)) {
        const auto disk = mounted_.constFind(record.volumeID);
        if (disk != mounted_.constEnd()) {
            const QString root = disk->isRoot ? QString() : withoutTrailingSlash(disk->url);
            places.push_back({root + QLatin1Char('/') + record.relativePath, record.volumeID});
        }
    }
    if (places.isEmpty()) {
        return;
    }
    runInBackground(
        Priority::userInitiated,
        [places]() {
            PathProbe& probe = PathProbe::current();
            QList<bool> there;
            there.reserve(places.size());
            for (const auto& [packagePath, volumeID] : places) {
                there.push_back(probe.exists(packagePath));
            }
            return there;
        },
        [this, round, places](const QList<bool>& there) {
            // A look at the whole catalog started meanwhile answers for these libraries too,
            // and later.
            if (round != presenceRound_) {
                return;
            }
            QSet<QString> changed;
            for (qsizetype i = 0; i < places.size(); ++i) {
                const auto& [packagePath, volumeID] = places[i];
                if (presence_.value(packagePath, true) != there[i]) {
                    changed.insert(volumeID);
                }
                presence_.insert(packagePath, there[i]);
            }
            if (!changed.isEmpty()) {
                emitPlaces(&CatalogStore::presenceChanged, std::move(changed));
            }
        });
}

// ---- Queries -----------------------------------------------------------------------------

LibraryStatus CatalogStore::statusAmong(const QMap<QString, MountedVolume>& mounted,
                                        const QHash<QString, bool>& presence,
                                        const LibraryRecord& record) {
    if (!mounted.contains(record.volumeID)) {
        return LibraryStatus::diskOffline;
    }
    // The path is only built when some library was found missing: this is asked of every
    // library at every drawing of the check-up.
    return presence.isEmpty() || presence.value(pathAmong(mounted, record), true)
               ? LibraryStatus::online
               : LibraryStatus::notFound;
}

QString CatalogStore::pathAmong(const QMap<QString, MountedVolume>& mounted,
                                const LibraryRecord& record) {
    auto it = mounted.constFind(record.volumeID);
    if (it == mounted.constEnd()) {
        return record.lastKnownPath;
    }
    const QString root = it->isRoot ? QString() : withoutTrailingSlash(it->url);
    return root + QLatin1Char('/') + record.relativePath;
}

LibraryStatus CatalogStore::status(const LibraryRecord& record) const {
    return statusAmong(mounted_, presence_, record);
}

QString CatalogStore::path(const LibraryRecord& record) const {
    return pathAmong(mounted_, record);
}

QList<LibraryRecord> CatalogStore::records(const QSet<QString>& ids) const {
    QList<LibraryRecord> out;
    if (ids.size() < libraries_.size() / 16) {
        // A few libraries (a rescan, a library page): found by the kept index rather than by
        // building the id of every record of the catalog.
        QList<int> places;
        places.reserve(ids.size());
        for (const QString& id : ids) {
            if (const int at = libraryIndex(id); at >= 0) {
                places.push_back(at);
            }
        }
        std::sort(places.begin(), places.end());
        out.reserve(places.size());
        for (const int at : std::as_const(places)) {
            out.push_back(libraries_[at]);
        }
        return out;
    }
    for (const LibraryRecord& record : libraries_) {
        if (ids.contains(record.id())) {
            out.push_back(record);
        }
    }
    return out;
}

QList<LibraryRecord> CatalogStore::mainLibraries() const {
    QList<LibraryRecord> out;
    for (const LibraryRecord& record : libraries_) {
        if (!isBackup(record)) {
            out.push_back(record);
        }
    }
    return out;
}

QList<LibraryRecord> CatalogStore::backupLibraries() const {
    QList<LibraryRecord> out;
    for (const LibraryRecord& record : libraries_) {
        if (isBackup(record)) {
            out.push_back(record);
        }
    }
    return out;
}

QList<VolumeRecord> CatalogStore::sortedVolumes() const {
    // The Finder's order: case-insensitive, digit runs compared as numbers. The C locale
    // would make the collator compare code points, so it stands for English here.
    QLocale locale = Lang::shared().locale();
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English);
    }
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<VolumeRecord> out = volumes_;
    std::stable_sort(out.begin(), out.end(), [&](const VolumeRecord& a, const VolumeRecord& b) {
        const bool aMounted = mounted_.contains(a.id);
        const bool bMounted = mounted_.contains(b.id);
        if (aMounted != bMounted) {
            return aMounted;
        }
        return collator.compare(a.name, b.name) < 0;
    });
    return out;
}

bool CatalogStore::isOnline(const QString& volumeID) const {
    return mounted_.contains(volumeID);
}

QString CatalogStore::diskName(const QString& volumeID) const {
    auto it = mounted_.constFind(volumeID);
    if (it != mounted_.constEnd()) {
        return it->name;
    }
    for (const VolumeRecord& volume : volumes_) {
        if (volume.id == volumeID) {
            return volume.name;
        }
    }
    return moravela::tr("Unknown disk");
}

void CatalogStore::removeFromCatalog(const QSet<QString>& ids) {
    if (deferredWhileLoading([this, ids] { removeFromCatalog(ids); })) {
        return;
    }
    QList<LibraryRecord> kept;
    QSet<QString> used;
    for (const LibraryRecord& record : std::as_const(libraries_)) {
        if (!ids.contains(record.id())) {
            kept.push_back(record);
            used.insert(record.volumeID);
        }
    }
    QList<VolumeRecord> disks;
    for (const VolumeRecord& volume : std::as_const(volumes_)) {
        if (used.contains(volume.id)) {
            disks.push_back(volume);
        }
    }
    setLibraries(kept);
    setVolumes(disks);
    saveInBackground();
}

// ---- Operations of other subsystems ------------------------------------------------------

void CatalogStore::refreshVolumeIndexes(const QSet<QString>& force) {
    if (hooks_.refreshVolumeIndexes) {
        hooks_.refreshVolumeIndexes(*this, force);
        return;
    }
    VolumeIndexTask::refresh(*this, force);
}

void CatalogStore::refreshRushPlaces(const LibraryRecord& record, bool force) {
    if (hooks_.refreshRushPlaces) {
        hooks_.refreshRushPlaces(*this, record, force);
        return;
    }
    computeRushPlaces(record, force);
}

void CatalogStore::verifyAllLibraries(bool resume) {
    if (isVerifyingAll()) {
        return;
    }
    if (hooks_.verifyAllLibraries) {
        hooks_.verifyAllLibraries(*this, resume);
        return;
    }
    startVerifyAll(resume);
}

bool CatalogStore::isVerifyingAll() const {
    // The run's own job by its id: its title is in the language of its start, so after a
    // change of language a title test alone would let a second run start.
    if (verifyJobID_ && std::any_of(jobs_.begin(), jobs_.end(), [&](const BackgroundJob& job) {
            return job.id == *verifyJobID_;
        })) {
        return true;
    }
    const QString title = moravela::tr("Verification");
    return std::any_of(jobs_.begin(), jobs_.end(),
                       [&](const BackgroundJob& job) { return job.title.startsWith(title); });
}

void CatalogStore::forgetMatches(const QSet<QString>& ids) {
    for (const QString& id : ids) {
        matches_.remove(id);
        searchedDisks_.remove(id);
    }
    Q_EMIT matchesChanged();
}

void CatalogStore::reloadTrashItems() {
    setTrashItems(hooks_.readTrashItems ? hooks_.readTrashItems() : MoraTrash::read());
}

// ---- Background jobs ---------------------------------------------------------------------

BackgroundJob CatalogStore::registerJob(const QString& title, const QSet<QString>& libraryIDs,
                                        BackgroundJob::Unit unit, RushProgressPtr progress,
                                        CancelTokenPtr token) {
    BackgroundJob job =
        BackgroundJob::make(title, libraryIDs, unit, std::move(progress), std::move(token));
    addJob(job);
    return job;
}

void CatalogStore::addJob(const BackgroundJob& job) {
    jobs_.push_back(job);
    Q_EMIT jobsChanged();
}

void CatalogStore::detachJob(const QUuid& id) {
    if (Jobs::detach(jobs_, id)) {
        Q_EMIT jobsChanged();
    }
}

void CatalogStore::endJob(const QUuid& id, const QString& summary) {
    const qsizetype queued = jobSummaries_.size();
    const auto job = std::find_if(jobs_.cbegin(), jobs_.cend(),
                                  [&id](const BackgroundJob& j) { return j.id == id; });
    const QString title = job != jobs_.cend() ? job->title : QString();
    if (!Jobs::end(jobs_, jobSummaries_, id, summary)) {
        return;
    }
    JobLog::append(title, summary);
    Q_EMIT jobsChanged();
    if (jobSummaries_.size() != queued) {
        Q_EMIT jobSummariesChanged();
    }
    noticeArchivesIndexChange();
}

void CatalogStore::noticeArchivesIndexChange() {
    // One stat of one small file when a job ends; a job that wrote the index (a first export
    // of a library, a gathering, an intake) leaves it changed, and what shows archive folders
    // reads them again.
    struct stat status {};
    const QByteArray path = QFile::encodeName(ArchiveIndex::path());
    const QString stamp = ::stat(path.constData(), &status) != 0
                              ? QStringLiteral("none")
                              : QStringLiteral("%1:%2:%3.%4:%5.%6")
                                    .arg(qulonglong(status.st_ino))
                                    .arg(qlonglong(status.st_size))
                                    .arg(qlonglong(status.st_mtim.tv_sec))
                                    .arg(qlonglong(status.st_mtim.tv_nsec))
                                    .arg(qlonglong(status.st_ctim.tv_sec))
                                    .arg(qlonglong(status.st_ctim.tv_nsec));
    // The first job to end compares with nothing: one more reading than needed, never one less.
    if (stamp == archivesIndexStamp_ && !archivesIndexStamp_.isNull()) {
        return;
    }
    archivesIndexStamp_ = stamp;
    Q_EMIT archivesChanged();
}

QSet<QString> CatalogStore::busyLibraries() const {
    return Jobs::busyLibraries(jobs_);
}

void CatalogStore::dismissJobSummary() {
    if (!jobSummaries_.isEmpty()) {
        jobSummaries_.removeFirst();
        Q_EMIT jobSummariesChanged();
    }
}

// ---- Background work ---------------------------------------------------------------------

QThreadPool& CatalogStore::pool(Priority priority) {
    return priority == Priority::utility ? utilityPool_ : userPool_;
}

bool CatalogStore::run(Priority priority, std::function<void()> work) {
    if (shuttingDown_) {
        return false;
    }
    if (priority == Priority::utility) {
        // Utility work (index loads, checks, sizes) yields the processors to the window and
        // to the work the person waits for: with the machine loaded, an equal share left the
        // main thread waiting a tenth of a second and more for a processor.
        utilityPool_.start([work = std::move(work)] {
            ThreadPriority::lowerCurrentThread();
            work();
        });
        return true;
    }
    userPool_.start(std::move(work));
    return true;
}

bool CatalogStore::shutdown(std::chrono::milliseconds bound) {
    shuttingDown_ = true;
    // Work that has not started yet never will; running workers see their flag at their
    // next test and stop with partial results.
    userPool_.clear();
    utilityPool_.clear();
    for (const BackgroundJob& job : std::as_const(jobs_)) {
        job.token->cancel();
    }
    token_->cancel();
    pending_.clear();
    // The last state asked for reaches the disk before the store goes.
    waitForSaves();
    QDeadlineTimer deadline(bound);
    const bool userDone = userPool_.waitForDone(static_cast<int>(deadline.remainingTime()));
    const bool utilityDone =
        utilityPool_.waitForDone(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
    return userDone && utilityDone;
}

// ---- Observed fields ---------------------------------------------------------------------

void CatalogStore::setVolumes(const QList<VolumeRecord>& volumes) {
    if (volumes_ == volumes) {
        return;
    }
    std::optional<QSet<QString>> changed = nameChanges(volumes_, volumes);
    volumes_ = volumes;
    emitPlaces(&CatalogStore::volumesChanged, std::move(changed));
}

void CatalogStore::setLibraries(const QList<LibraryRecord>& libraries) {
    // Compared record by record (as the list's own comparison would): the records that
    // changed in place are told to the views, which then update those rows only.
    std::optional<QSet<QString>> changed = sameLibrarySet(libraries_, libraries);
    if (changed && changed->isEmpty()) {
        return;
    }
    if (!changed) {
        libraryIndexValid_ = false;
    }
    libraries_ = libraries;
    totals_ = CatalogTotals::of(libraries_);
    changedLibraryIDs_ = std::move(changed);
    Q_EMIT librariesChanged();
}

void CatalogStore::setScanning(bool scanning) {
    if (assignIfChanged(isScanning_, scanning)) {
        Q_EMIT scanningChanged();
    }
}

void CatalogStore::setScanMessage(const QString& message) {
    if (assignIfChanged(scanMessage_, message)) {
        Q_EMIT scanMessageChanged();
    }
}

void CatalogStore::setScanNotice(const QString& notice) {
    if (assignIfChanged(scanNotice_, notice)) {
        Q_EMIT scanMessageChanged();
    }
}

void CatalogStore::setLastScanDate(const std::optional<QDateTime>& date) {
    if (assignIfChanged(lastScanDate_, date)) {
        Q_EMIT lastScanDateChanged();
    }
}

void CatalogStore::setMatches(const QHash<QString, QHash<QString, MediaMatch>>& matches) {
    matches_ = matches;
    Q_EMIT matchesChanged();
}

void CatalogStore::setMatchingLibraries(const QSet<QString>& ids) {
    if (assignIfChanged(matchingLibraries_, ids)) {
        Q_EMIT matchingLibrariesChanged();
    }
}

void CatalogStore::setRushPlaces(const QHash<QString, RushPlaces>& places) {
    rushPlaces_ = places;
    Q_EMIT rushPlacesChanged();
}

void CatalogStore::setComputingPlaces(const QSet<QString>& ids) {
    if (assignIfChanged(computingPlaces_, ids)) {
        Q_EMIT computingPlacesChanged();
    }
}

void CatalogStore::setDuplicates(const QHash<QString, DuplicateReport>& reports) {
    duplicates_ = reports;
    Q_EMIT duplicatesChanged();
}

void CatalogStore::setComputingDuplicates(const QSet<QString>& ids) {
    if (assignIfChanged(computingDuplicates_, ids)) {
        Q_EMIT computingDuplicatesChanged();
    }
}

void CatalogStore::setLastVerifySummary(const std::optional<VerifySummary>& summary) {
    lastVerifySummary_ = summary;
    Q_EMIT lastVerifySummaryChanged();
}

void CatalogStore::setLastArchiveAllSummary(const std::optional<ArchiveAllSummary>& summary) {
    lastArchiveAllSummary_ = summary;
    Q_EMIT lastArchiveAllSummaryChanged();
}

void CatalogStore::setMarksVersion(int version) {
    if (assignIfChanged(marksVersion_, version)) {
        Q_EMIT marksVersionChanged();
    }
}

void CatalogStore::setMovedArchives(const QHash<QString, QString>& folders) {
    if (assignIfChanged(movedArchives_, folders)) {
        Q_EMIT movedArchivesChanged();
    }
}

void CatalogStore::setSheet(const std::optional<ActiveSheet>& sheet) {
    sheet_ = sheet;
    Q_EMIT sheetChanged();
}

void CatalogStore::setTrashItems(const QList<TrashItem>& items) {
    if (assignIfChanged(trashItems_, items)) {
        Q_EMIT trashItemsChanged();
    }
}

}  // namespace moravela
