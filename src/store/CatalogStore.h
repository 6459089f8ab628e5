#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "engines/archive/ArchiveDiskInfo.h"
#include "engines/checkup/Checkup.h"
#include "engines/scanning/MediaFinder.h"
#include "engines/scanning/VolumeScanner.h"
#include "model/Models.h"
#include "model/Result.h"
#include "model/RushModel.h"
#include "model/StoreTypes.h"
#include "platform/Volumes.h"
#include "store/BackgroundJobs.h"
#include "store/StoreOperations.h"

class QTimer;

namespace moravela {

struct MediaFix;
struct PhotoFix;
struct ArchiveTarget;
struct RelinkReport;
struct ArchiveLinkReport;
struct BringInReport;
struct BackupItem;
struct BackupInventory;
struct ArchiveAllEntry;
namespace ArchiveRelocation {
struct Report;
}

// The one store of the application: the catalog of disks and libraries, the disks mounted
// now, the scan state, the caches the feature subsystems compute, the running background
// jobs, the application trash's index and the open sheet. It is created once in main, handed
// to every view, and lives until the application quits.
//
// Every field changes on the main thread only. Each observed field has its own change
// signal; a field whose values compare equal announces only real changes, the fields whose
// values cannot be compared (matches, rush places, duplicates, jobs, the two last summaries
// and the sheet) announce every assignment.
//
// Work runs on the store's two thread pools (one for work the user started, one of lower
// priority for upkeep) and hands its result back to the main thread through the store, so
// that at quit the store can stop and wait for every worker before it goes away.
class CatalogStore final : public QObject {
    Q_OBJECT
  public:
    // The disks mounted now, in the platform's order.
    using MountedVolumesProvider = std::function<QList<MountedVolume>()>;

    // The operations of other subsystems the store starts, replaceable for tests. An empty hook
    // always means the real behaviour: the engine itself, or, for a subsystem not wired in yet
    // (moved-archive detection, rush places), what the store does without it. A test that
    // wants an operation to do nothing sets a hook that does nothing.
    struct Hooks {
        // Reads the application trash's index; empty when missing or unreadable. Unset:
        // MoraTrash::read.
        std::function<QList<TrashItem>()> readTrashItems;
        // The volume ids whose file index is loaded, and dropping one of them from memory.
        // Unset: the loaded indexes of VolumeIndexes::shared().
        std::function<QSet<QString>()> loadedVolumeIndexes;
        std::function<void(const QString& volumeID)> unloadVolumeIndex;
        // Looks for archive folders that moved, then asks for the archive recount
        // (refreshTidiness) with the libraries whose folder it registered. Unset: the
        // store's own detection over the mounted disks.
        std::function<void(CatalogStore&)> detectMovedArchives;
        // Brings the per-disk file indexes up to date; force names disks rebuilt anyway.
        // Unset: VolumeIndexTask::refresh.
        std::function<void(CatalogStore&, const QSet<QString>& force)> refreshVolumeIndexes;
        // The disk search and the library analyser the scan queue and the rescan run, on a
        // background thread. Unset: VolumeScanner::findBundles and LibraryAnalyzer::analyze.
        std::function<VolumeScanner::FoundBundles(
            const MountedVolume& volume, const CancelToken& token,
            const std::function<void(const QString&)>& progress)>
            findBundles;
        std::function<Result<LibraryRecord>(const QString& libraryPath, const MountedVolume& volume,
                                            const std::optional<QString>& cachePath)>
            analyzeLibrary;
        // Recomputes where one library's rushes are. Unset: the store's own refresh, which
        // runs computeRushPlaces.
        std::function<void(CatalogStore&, const LibraryRecord& record, bool force)>
            refreshRushPlaces;
        // Computes where one library's rushes are, on a background thread. Unset:
        // RushPlacesFinder::compute.
        std::function<RushPlaces(const QString& libraryPath, const QString& libraryID,
                                 qint64 signature)>
            computeRushPlaces;
        // Verifies every library in one detached background job titled "Verification";
        // with resume, libraries verified within the last 12 hours are skipped. Unset,
        // nothing is verified.
        std::function<void(CatalogStore&, bool resume)> verifyAllLibraries;
        // Stands in for the store's own rescan (tests that watch which libraries the
        // operations rescan): re-analyses the reachable libraries among ids, replaces
        // their records, saves the catalog and calls done on the main thread.
        std::function<void(CatalogStore&, const QSet<QString>& ids, std::function<void()> done)>
            rescan;
        // Stands in for refreshDuplicates without a folder (tests that count the searches the
        // views ask for). Unset: the store's own search.
        std::function<void(CatalogStore&, const LibraryRecord& record, bool force)>
            refreshDuplicates;
        // The clock of the verification of every library (its 12-hour cut-off and the dates it
        // stamps). Unset: the current time.
        std::function<QDateTime()> now;
        // How long that verification waits before trying busy libraries again. Unset: two
        // seconds.
        std::optional<std::chrono::milliseconds> busyRetryPause;
        // Reads the catalog file (on a worker when the store loads in the background). Unset:
        // CatalogFile::read.
        std::function<Result<Catalog>(const QString& path)> readCatalog;
    };

    enum class Priority { userInitiated, utility };

    // How long quitting waits for running workers once their jobs are cancelled.
    static constexpr std::chrono::milliseconds kQuitWait{5000};

    // How the catalog file is read at the start. At once: in the constructor, for the tests
    // and tools that read the store as soon as it is built; the constructor then returns with
    // the file written as the start left it. In the background (the application): read and
    // decoded on a worker, applied on the main thread in one step (see isLoading).
    enum class Start { atOnce, inBackground };

    // Builds the store and starts it: reads the trash index, loads the catalog and refreshes
    // the mounted disks. Nothing is scanned.
    explicit CatalogStore(MountedVolumesProvider mountedVolumes, Hooks hooks = {},
                          QObject* parent = nullptr);
    CatalogStore(MountedVolumesProvider mountedVolumes, Hooks hooks, Start start,
                 QObject* parent = nullptr);
    ~CatalogStore() override;

    CatalogStore(const CatalogStore&) = delete;
    CatalogStore& operator=(const CatalogStore&) = delete;

    // "Moravela" in the application-support folder, created at every access.
    static QString supportFolder();
    static QString catalogPath();
    // The "autoScanOnMount" setting: only a stored Boolean false turns it off.
    static bool autoScanOnMount();
    // Whether a name reads as an automatic backup or a dated copy of a library.
    static bool hasBackupName(const QString& name);
    static bool isBackup(const LibraryRecord& record);

    // ---- Catalog file ----------------------------------------------------------------
    // Writes "catalog.json" from volumes and libraries. A failure keeps the in-memory
    // catalog, is returned and is announced once by saveFailed until a save succeeds again.
    // Blocking: waits for the background saves first.
    Result<Done> save();
    // The same on a background thread: the state is taken now, encoded and written there,
    // one save at a time; a state not yet being written when a newer one comes is dropped
    // for it. `then` runs on the main thread once the save holding this state has ended.
    void saveInBackground(std::function<void()> then = {});
    // Returns once every save asked for so far, by any store, has ended.
    static void waitForSaves();
    QString lastSaveError() const { return lastSaveError_; }
    // True while the catalog is read in the background. Until it is applied nothing writes the
    // catalog file (a save of the still empty catalog would wipe it): saves, scans, removals
    // and disk notifications made meanwhile are applied after it, in order; save() refuses
    // and saves then. A quit meanwhile leaves the file as it was.
    bool isLoading() const { return loading_; }

    // ---- Mounted disks ---------------------------------------------------------------
    void refreshMounted();

    // ---- Libraries present -----------------------------------------------------------
    // Looks again, on a worker, which catalogued libraries of the mounted disks exist, and
    // announces a change of the answers with presenceChanged. The store does it itself when
    // the mounted disks change, after each disk it scanned and after each rescan; a newer look
    // replaces the answers of an older one that had not come back yet.
    void refreshPresence();
    // The same for the given libraries alone (a rescan's), keeping the other answers: the
    // cost of a rescan follows its libraries, not the catalog's size.
    void refreshPresence(const QSet<QString>& ids);

    // ---- Queries ---------------------------------------------------------------------
    // Read from what the store knows, never from the disk, so that the views can ask it for
    // every row: diskOffline when the disk is not mounted, else what the last look found at
    // path(record). A library not looked at yet (its disk just mounted, its record just
    // added) counts as online, as it was when it was catalogued, until the look comes back.
    LibraryStatus status(const LibraryRecord& record) const;
    QString path(const LibraryRecord& record) const;
    // The catalogued records with those ids, in catalog order.
    QList<LibraryRecord> records(const QSet<QString>& ids) const;
    QList<LibraryRecord> mainLibraries() const;
    QList<LibraryRecord> backupLibraries() const;
    // Mounted disks first, then by name in the Finder's order ("Disk 2" before "Disk 10").
    QList<VolumeRecord> sortedVolumes() const;
    // The check-up of every main library in catalog order, its generated files counted over
    // the given kinds; built afresh on every call from the catalog, the disks and the
    // copies-elsewhere results.
    QList<LibraryCheckup> checkups(const QSet<GeneratedKind>& kinds) const;
    LibraryCheckup checkup(const LibraryRecord& lib, const QSet<GeneratedKind>& kinds,
                           const QHash<QString, QList<LibraryRecord>>& backupsByOwner) const;
    bool isOnline(const QString& volumeID) const;
    QString diskName(const QString& volumeID) const;
    // Removes the libraries and every disk no remaining library uses, then saves.
    void removeFromCatalog(const QSet<QString>& ids);

    // ---- Archive folders' disks and free space (CatalogStoreArchiveDisks.cpp) ----------
    // Where a library's archive folder lives, as last resolved on a worker from
    // "archives.json", the mounted disks and one look at the folder; none while the library
    // has no answer yet (it shows as without archive). Every library is resolved again when
    // the mounted disks or the archive folders change, and a library alone when its record
    // changes; archiveDisksChanged names the libraries whose answer changed.
    std::optional<ArchiveDiskInfo> archiveDisk(const QString& libraryID) const;
    // Resolves again the given libraries (all with none), on a worker; asks made while one
    // runs are gathered into one run after it.
    void refreshArchiveDisks(const std::optional<QSet<QString>>& ids = std::nullopt);
    // "archives.json" as a map of library id to folder: missing, unreadable or not an object
    // of strings gives an empty map; nothing is reported or changed on disk.
    static QMap<QString, QString> readArchivesIndex(const QString& path);
    // Reads the mounted disks' free space again on a worker and updates the catalog's disk
    // records (volumesChanged) when it changed; a listing of the mounted disks made meanwhile
    // wins over it. The window asks for it after every job that ends and every minute.
    void refreshFreeSpace();
    // The room left where each path lies (key to path), read on a worker; done gets, on the
    // main thread, the keys whose room could be read. False (and nothing runs) while the store
    // shuts down.
    bool readFreeSpace(const QHash<QString, QString>& paths,
                       std::function<void(QHash<QString, qint64>)> done);

    // ---- Whether Final Cut Pro runs (CatalogStoreFinalCut.cpp) ----------------------------
    // The answer of the last look, made on a worker; none until one came back. The views that
    // refuse while the editor runs read it and follow finalCutRunningChanged; the operations
    // still look again themselves before they touch a library.
    const std::optional<bool>& finalCutRunning() const { return finalCutRunning_; }
    // Looks again on a worker (one more look after a running one); then gets, on the main
    // thread, the answer of a look started after this call, unless context was destroyed
    // meanwhile (as with QObject::connect): a sheet closed before the answer needs no guard of
    // its own. Work that must go on after its widget is gone passes the store. Nothing runs
    // while the store shuts down (then is dropped).
    void refreshFinalCutRunning(const QObject* context, std::function<void(bool running)> then);
    void refreshFinalCutRunning();
    // Looks at once, then every kFinalCutLookInterval while at least one watcher is watching;
    // a watcher destroyed stops watching.
    void watchFinalCutRunning(QObject* watcher);
    void unwatchFinalCutRunning(QObject* watcher);
    static constexpr std::chrono::milliseconds kFinalCutLookInterval{1000};

    // ---- What is at planned or found paths, and their disks (CatalogStoreItemLooks.cpp) ---
    // Whether something is at each path (the item itself: a dangling link counts) and whether
    // it is a folder (following links). Reads the disk: only for work already off the main
    // thread, such as the background work a sheet runs on the store's pools.
    struct ItemLook {
        bool present = false;
        bool folder = false;
    };
    static QHash<QString, ItemLook> lookAtItems(const QStringList& paths);
    // The size and modification date of the files at the paths, links followed; a path whose
    // attributes cannot be read is left out. Reads the disk, as lookAtItems does.
    struct FileAttributes {
        qint64 size = 0;
        QDateTime modified;
        bool operator==(const FileAttributes&) const = default;
    };
    static QHash<QString, FileAttributes> readFileAttributes(const QStringList& paths);
    // The same on a worker; done gets the answer on the main thread. False (and nothing runs)
    // while the store shuts down.
    bool lookAtItemsInBackground(const QStringList& paths,
                                 std::function<void(QHash<QString, ItemLook>)> done);
    // The mounted disk whose root (the start-up disk's "/") lies on the same volume as path,
    // the first in the order of mounted(); none when no disk does. Read on a worker; done gets
    // the disk's id on the main thread. False (and nothing runs) while the store shuts down.
    bool findDiskHolding(const QString& path,
                         std::function<void(std::optional<QString> volumeID)> done);
    // The name of the disk that holds each path, as the person knows it (the path itself when
    // it cannot be told), read on a worker; done gets them on the main thread. False (and
    // nothing runs) while the store shuts down.
    bool readDiskNames(const QStringList& paths,
                       std::function<void(QHash<QString, QString> names)> done);

    // ---- Scan queue -------------------------------------------------------------------
    // Disks are scanned one at a time, in the order they were queued: each disk is searched
    // for libraries, each library analysed, and the disk's catalog entries replaced by the
    // new records. isScanning and scanMessage tell the state; lastScanDate is set when a run
    // ends, also when it was stopped.

    // Refreshes the mounted disks and queues them all: the start-up disk first, then the
    // others by name (plain code-point order).
    void scanAll();
    // Queues each disk unless an identical value (all seven fields) is already queued, and
    // starts a run when none is going.
    void scan(const QList<MountedVolume>& volumes);
    // Refreshes the mounted disks and queues that disk alone; nothing when it is not mounted.
    void scan(const QString& volumeID);
    // Stops the run: the disk being scanned applies nothing and the queued disks are dropped.
    void cancelScan();
    // Forgets a disk and all its libraries, then saves.
    void removeVolume(const QString& volumeID);
    // Analyses again the given libraries that are reachable (disk mounted, package present),
    // one at a time, replacing their records; saves once at the end (also when nothing was
    // replaced), then calls done on the main thread, always after the call returned.
    void rescan(const QSet<QString>& ids, std::function<void()> done = {});

    // ---- Archive recount -------------------------------------------------------------
    // Counts again, one library at a time at utility priority, the archive counts of the
    // online libraries that were never counted or are in force; saves once when done.
    // Dropped while a recount runs (tidinessRunning).
    void refreshTidiness(const QSet<QString>& force);

    // ---- Archive folders that moved -------------------------------------------------
    // Looks in the usual places of every mounted disk for archive folders, registers those of
    // libraries that have none, sets movedArchives, then asks for the recount of the libraries
    // registered. The result of a detection started before the latest one is dropped.
    void detectMovedArchives();
    // Re-bases a library onto the folder movedArchives found for it, then forgets that entry
    // and rescans the library. An empty report when the library is not catalogued or not in
    // movedArchives.
    void relinkMovedArchive(const QString& id,
                            std::function<void(const ArchiveRelocation::Report&)> done);
    // Moves the library's registered archive folder into "Moravela Archive" at the chosen
    // place as a background job (refused for a busy library, and for a folder that a library
    // whose disk is not connected may use), relinks every library with links into it, and
    // remembers the place as the library's archive parent when nothing was missing and nothing
    // failed.
    void moveArchive(const QString& id, const QString& toParent,
                     std::function<void(const ArchiveRelocation::Report&)> done);
    // The text every caller shows for a relink or a move.
    static QString relocationSummary(const ArchiveRelocation::Report& report);
    // Drops the cached rush places of the libraries a relink or a move changed.
    void forgetRushPlaces(const QSet<QString>& ids);

    // ---- Operations of other subsystems (see Hooks) -----------------------------------
    void refreshVolumeIndexes(const QSet<QString>& force);
    // Computes again, at utility priority, where the library's rushes are, when its record
    // changed since the last summary, when force is set, or when the last summary has no
    // Photos count and Photos may now be read. Asks made while one runs collapse into one
    // forced computation after it.
    void refreshRushPlaces(const LibraryRecord& record, bool force);
    // Starts the verification of every library unless one runs already: every online library
    // analysed again one at a time, its rushes counted in Photos and on the indexed disks, in
    // one detached job titled "Verification" whose summary goes to the "Done" alert; with
    // resume, libraries verified within the last 12 hours are skipped. Warns first when the
    // run looks long, unless silenced (CatalogStoreVerify.cpp; a hook replaces it all).
    void verifyAllLibraries(bool resume);
    // Whether the verification's own job is listed (or, for a hook's run, a job whose title
    // begins with the translated "Verification").
    bool isVerifyingAll() const;
    // Drops the missing-media candidates of those libraries.
    void forgetMatches(const QSet<QString>& ids);

    // ---- Copies elsewhere ------------------------------------------------------------
    // Computes the library's report of copies of its rushes elsewhere, in the background, when
    // none is cached, the record changed since (its signature), force is set or a folder is
    // given (then that folder is walked instead of searching every disk, and the copies of the
    // previous report are checked again). While the library is computed, a call without a
    // folder asks for one forced re-run after it; a folder search is dropped.
    void refreshDuplicates(const LibraryRecord& record, bool force,
                           const std::optional<QString>& folder = std::nullopt);
    // The digest of a record that decides whether its report is current.
    static size_t duplicatesSignature(const LibraryRecord& record);

    // ---- Missing media ---------------------------------------------------------------
    // Looks for the missing media of an online library on every disk: reads what the editor
    // recorded about its originals, searches all the missing names at once, scores the
    // candidates (twice, with folder inference between) and stores the library's matches,
    // replacing earlier ones whole. Skipped (done called at once, nothing stored) for a library
    // not catalogued, not online, already searched unless force, being searched
    // (matchingLibraries), or without missing media. done runs on the main thread, after the
    // call returned. Disks the indexes cannot answer for are walked under a job of their own;
    // stopping it ends the walks, and what was found so far is scored.
    void findMissing(const QString& libraryID, bool force, std::function<void()> done = {});
    // A copy of the library's match for the issue's link.
    std::optional<MediaMatch> match(const MediaIssue& issue, const QString& libraryID) const;
    // Found and not found among the library's missing files; none when it was not searched or
    // has no missing media.
    std::optional<MatchSummary> summary(const QString& libraryID) const;
    // The disks the library's last search looked at for the files the file search and the
    // indexes did not find, and when each was searched; empty when nothing was left to look
    // for or the library was not searched.
    QList<MediaFinder::DiskSearched> searchedDisks(const QString& libraryID) const;
    // The relinks that need no review: every verified match with a chosen file, by library in
    // catalog order, then by issue.
    QList<MediaFix> verifiedFixes(const QSet<QString>& ids) const;
    // Reads the application trash's index again, after an operation moved files into it.
    void reloadTrashItems();

    // ---- Candidates added by hand and from Photos (CatalogStoreRelink.cpp) ---------------
    // Adds the files a folder search found (lower-cased file name to paths) to the matches of
    // those libraries, one library at a time in catalog order, connected or not, and scores
    // each library again; done runs on the main thread once the last one is stored.
    void addSearchResults(const QHash<QString, QStringList>& found, const QSet<QString>& ids,
                          std::function<void()> done = {});
    // The user's choice of a file for a missing file (or, with none, clearing it). Edits the
    // existing match only: the file becomes its first candidate when it was none and the
    // chosen one, verified only when its size is the recorded one. A choice made while the
    // library's matches are being scored again is applied again to what that scoring stores.
    void choose(const std::optional<QString>& path, const MediaIssue& issue,
                const QString& libraryID);
    // Stores an empty match for a missing file that has none (a file chosen by hand for it).
    void addEmptyMatch(const MediaIssue& issue, const QString& libraryID);
    // Looks for the missing files of the online libraries among ids in Photos, one library at
    // a time (a library never searched is searched on the disks first), attaches the item found
    // to each match (clearing one an earlier search found) and scores the library again. done
    // gets, on the main thread, how many missing files Photos gave an item for; 0 and nothing
    // changed when Photos may not be read.
    void findInPhotos(const QSet<QString>& ids, std::function<void(int found)> done = {});

    // ---- Operations on libraries -----------------------------------------------------
    // Each resolves the ids to catalogued records, works on the online ones only, runs its
    // engine in the background, rescans what it touched and hands the engine's report to
    // done on the main thread. Those that change a library refuse while Final Cut Pro runs,
    // checked when called and again in the background just before the library is touched.

    // Moves the generated files of the chosen kinds to the system Trash, library by library.
    void clean(const QSet<QString>& ids, const QSet<GeneratedKind>& kinds,
               std::function<void(const CleanReport&)> done);
    // Re-points the links of the fixes with an undoable log, then forgets the cached
    // candidates of the links that now lead to their new file (the others stay).
    void relink(const QList<MediaFix>& fixes, std::function<void(const RelinkReport&)> done);
    // Undoes the last relinking and forgets every cached candidate of the libraries it
    // touched.
    void undoLastRelink(std::function<void(const RelinkReport&)> done);
    // Takes the rushes of the online libraries among ids out into their registered archive
    // folders (each item becomes a link to its verified copy), then rescans those libraries
    // and reloads the trash index.
    // With linkPaths, only the items at those link paths are taken out (an item archived by
    // an earlier run but left out of this one stays inside).
    void linkToArchive(const QSet<QString>& ids, std::function<void(const ArchiveLinkReport&)> done,
                       const std::optional<QSet<QString>>& linkPaths = std::nullopt);
    // Records the changes of a take-out or bring-in that was cut short (the application
    // killed, a disk pulled out) from what is on disk, in the background; done gets how many
    // were recorded. Called at start-up, so that an undo offered later covers every change.
    void finishInterruptedLinkRuns(std::function<void(int recorded)> done = nullptr);
    // Undoes the last take-out or bring-in, then rescans the libraries it touched and
    // reloads the trash index.
    void undoArchiveLink(std::function<void(const ArchiveLinkReport&)> done);
    // The same for one run's batch only: while another batch is last (or batch is null and
    // any batch is), nothing changes and otherBatchLast is true.
    void undoArchiveLink(const QUuid& batch,
                         std::function<void(const ArchiveLinkReport&, bool otherBatchLast)> done);
    // Replaces the linked rushes of the chosen kinds by verified copies inside their
    // libraries; the job's progress and stop flag are handed to the engine.
    void bringIntoLibraries(const QList<LibraryRushes>& libraries, const QSet<RushKind>& kinds,
                            RushProgressPtr progress, CancelTokenPtr token,
                            std::function<void(const BringInReport&)> done);
    // The package paths of the online libraries among ids, in catalog order.
    QStringList onlineURLs(const QSet<QString>& ids) const;
    // Opens the online libraries among ids in Final Cut Pro, after the alerts that apply
    // (none online, editor not installed, libraries the editor must update first).
    void openInFinalCut(const QSet<QString>& ids);
    // Appends a dated line to "open-log.txt" in the support folder; any thread, errors ignored.
    static void logOpen(const QString& text);
    static QString openLogPath();
    // Where the store's alerts are shown; without a presenter an alert is answered with its
    // last button (cancelling) unseen.
    void setAlertPresenter(AlertPresenter presenter) { alertPresenter_ = std::move(presenter); }
    int showAlert(const StoreAlert& alert);
    // The same for alerts with a checkbox; without a presenter the last button is chosen and the
    // box left unticked.
    void setWarningPresenter(WarningPresenter presenter) {
        warningPresenter_ = std::move(presenter);
    }
    WarningAnswer showWarning(const StoreAlert& alert, const QString& checkboxText);

    // ---- Gathering found media into the archive (CatalogStoreGather.cpp) -----------------
    // Library id to where its gathered files go, for the catalogued libraries among ids.
    QHash<QString, ArchiveTarget> archiveTargets(const QSet<QString>& ids) const;
    // One message per destination disk that lacks room for the gathering, sorted; empty when
    // every disk has room. Reads file sizes and the disks' free space.
    QStringList intakeSpaceProblems(const QList<MediaFix>& fixes,
                                    const QList<PhotoFix>& photos) const;
    // Gathers the found files and the Photos items into their libraries' archive folders,
    // records them in the manifests, then relinks the missing links to the gathered files (one
    // undoable batch, refused while Final Cut Pro runs) and, with moveSameDisk and only after
    // a run without a single error, sends the originals copied on the archive's own disk to
    // the application's trash. Nothing happens when a disk lacks room: the report holds the
    // messages. progressText is called on the main thread; done gets the report there, always
    // after the call returned. progress and token may be null.
    void copyIntoArchiveAndRelink(const QList<MediaFix>& fixes, const QList<PhotoFix>& photos,
                                  bool moveSameDisk, RushProgressPtr progress, CancelTokenPtr token,
                                  std::function<void(const QString&)> progressText,
                                  std::function<void(const RelinkReport&)> done);
    // Finishes what a gathering killed midway left (files moved into an archive folder whose
    // links were not relinked yet): they are recorded and relinked, as a gathering of no files
    // does at its start. For the application's start; done gets the report on the main thread.
    void resumeInterruptedGathering(std::function<void(const RelinkReport&)> done);

    // ---- Automatic backups (CatalogStoreBackups.cpp) ------------------------------------
    // The catalogued backups inside backup folders, in catalog order, and the names under
    // which the main libraries own backups (their names, and the backup folder their
    // "Settings.plist" names). Reads one small file per connected main library.
    BackupInventory backupInventory() const;
    // Moves the backups to the application's trash of their disks, one at a time, in a
    // detached job whose summary goes to the "Done" alert. A backup whose disk is not
    // connected stays, with a line; one already gone leaves the catalog without counting.
    void deleteBackups(const QList<BackupItem>& items);

    // ---- Archiving every library (CatalogStoreArchiveAll.cpp) ---------------------------
    // The main libraries that still have rushes to archive (archive state unknown, not
    // archived or partial), online ones in catalog order, and how many others are offline.
    struct ArchiveCandidates {
        QList<LibraryRecord> libraries;
        int offline = 0;
    };
    ArchiveCandidates archiveCandidates() const;
    // Archives the entries one library at a time in a detached job titled "Archiving": each
    // planned again at its turn, its rushes exported into its archive folder and, with
    // takeOut, taken out of the library; then rescanned. offline is the count of candidates
    // the sheet found offline. The summary goes to lastArchiveAllSummary and the "Done" alert.
    void archiveAll(const QList<ArchiveAllEntry>& entries, bool takeOut, int offline);

    // ---- Moving a library (CatalogStoreLibraryMove.cpp) --------------------------------------
    // Moves the library's package into the folder as a detached job (refused silently while
    // Final Cut Pro runs or the library is busy), re-registers it under its new id and, with
    // alsoArchive, moves its archive folder to the new disk too.
    void moveLibrary(const QString& id, const QString& into, bool alsoArchive);
    // Catalogues the package now at newPath in place of the library oldID, carrying over what
    // the application keeps for it (archives-index entry, manifest, archive parent,
    // verified-missing marks). The new id; none when no mounted disk holds newPath.
    std::optional<QString> adoptMovedLibrary(const QString& oldID, const QString& oldPath,
                                             const QString& newPath);
    // Finishes the library moves a killed run left between the package standing at its new
    // place and the old place released: catalogues the new place when that is not done yet, then
    // lets the old place go. Called before every move; belongs also after the catalog is loaded.
    void finishInterruptedLibraryMoves();

    // ---- Background jobs -------------------------------------------------------------
    const QList<BackgroundJob>& jobs() const { return jobs_; }
    const QStringList& jobSummaries() const { return jobSummaries_; }
    // Builds a job (fresh progress and token unless given) and appends it to the list.
    BackgroundJob registerJob(const QString& title, const QSet<QString>& libraryIDs,
                              BackgroundJob::Unit unit, RushProgressPtr progress = {},
                              CancelTokenPtr token = {});
    // Appends a fully built job.
    void addJob(const BackgroundJob& job);
    void detachJob(const QUuid& id);
    void endJob(const QUuid& id, const QString& summary);
    QSet<QString> busyLibraries() const;
    // Removes the first queued summary, once the "Done" alert showing it was dismissed.
    void dismissJobSummary();

    // ---- Background work -------------------------------------------------------------
    QThreadPool& pool(Priority priority);
    // Runs work on the pool of that priority; called on the main thread. False (and nothing
    // runs) once the store is shutting down.
    bool run(Priority priority, std::function<void()> work);
    // Runs work in the background and then apply(result) on the main thread.
    template <typename Work, typename Apply>
    bool runInBackground(Priority priority, Work work, Apply apply);
    // Cancels every job, the scan and whatever is queued, then waits at most bound for the
    // workers. True when none is left running; the store must not be destroyed otherwise.
    bool shutdown(std::chrono::milliseconds bound);
    bool isShuttingDown() const { return shuttingDown_; }

    // ---- Disks listed on a worker, rows told by disk (CatalogStoreMountedDisks.cpp) -----
    // The disk notifications list the mounted disks on a worker (the mount table and each
    // disk's facts take the kernel's time) and apply the list on the main thread as
    // refreshMounted does; the provider must then be safe to call on a worker. A listing
    // started later, or a refreshMounted meanwhile, wins over an older one; the disks a mount
    // brought are scanned once the list that shows them is applied. True until then.
    bool isListingMounted() const { return listingsRunning_ > 0; }
    // The disks whose libraries' status, path or disk name the mountedChanged, volumesChanged
    // or presenceChanged being sent may have changed; none when it may be any. A view that
    // shows rows by library reads those rows again only.
    const std::optional<QSet<QString>>& changedPlaceVolumes() const { return changedPlaceVolumes_; }

  private:
    void refreshMountedInBackground();
    // What refreshMounted does with a list of the mounted disks.
    void applyMounted(const QList<MountedVolume>& listed);
    // The disks a mount notification may have brought are scanned from this list on.
    void scanMountedSince(const QMap<QString, MountedVolume>& before);
    // Counts the listings started; an answer of an older one is dropped.
    quint64 listingRound_ = 0;
    int listingsRunning_ = 0;
    // The mounted disks when the first mount notification not yet applied came.
    std::optional<QMap<QString, MountedVolume>> mountedBeforeMount_;
    std::optional<QSet<QString>> changedPlaceVolumes_;
    // Sends a place signal telling the disks it concerns.
    void emitPlaces(void (CatalogStore::*signal)(), std::optional<QSet<QString>> volumeIDs);

  public:
    // ---- Observed fields -------------------------------------------------------------
    const QList<VolumeRecord>& volumes() const { return volumes_; }
    void setVolumes(const QList<VolumeRecord>& volumes);
    const QList<LibraryRecord>& libraries() const { return libraries_; }
    void setLibraries(const QList<LibraryRecord>& libraries);
    // ---- Records replaced in place (CatalogStoreLibraryUpdates.cpp) ---------------------
    // Replaces catalogued records by id (the key is the id the record had; the new record may
    // carry another), keeping their places in the catalog; ids no longer catalogued are
    // skipped. One librariesChanged for all of them, none when nothing changed. The cost
    // follows the records replaced, not the catalog's size. How many were replaced.
    int replaceLibraries(const QList<std::pair<QString, LibraryRecord>>& replacements);
    // What the latest librariesChanged changed: the ids (as they are now) of the records it
    // replaced in place, or none when it changed which libraries are catalogued or their
    // order. A view that shows rows by library updates those rows only.
    const std::optional<QSet<QString>>& changedLibraryIDs() const { return changedLibraryIDs_; }
    // The catalog position of the library with that id, -1 when none; a hash kept with the
    // catalog's set of ids.
    int libraryIndex(const QString& id) const;
    // ---- Catalog totals (CatalogStoreTotals.cpp) ----------------------------------------
    // What the status bar sums up, kept with the catalog: a record replaced in place moves the
    // sums by its own difference, so a change of a large catalog costs what it changed.
    struct CatalogTotals {
        qint64 mainCount = 0;
        qint64 backupCount = 0;
        qint64 mainSize = 0;           // the main libraries' total size
        GeneratedSizes mainGenerated;  // their generated files, kind by kind
        // Adds the record's share (sign 1) or takes it away (sign -1).
        void count(const LibraryRecord& record, int sign);
        static CatalogTotals of(const QList<LibraryRecord>& libraries);
        bool operator==(const CatalogTotals&) const = default;
    };
    const CatalogTotals& catalogTotals() const { return totals_; }

  private:
    CatalogTotals totals_;

  public:
    // ---- A library's places, read on a worker (CatalogStoreRowPlaces.cpp; the copy is taken
    //      beside the archive disks' state, CatalogStoreArchiveDisks.cpp) ---------------------
    // What status, path, diskName and archiveDisk answer, taken at once on the main thread
    // (the containers stay shared until the store changes its own) so that a worker can make
    // the rows of a large catalog without asking the store; the worker's answers are those of
    // the moment it was taken, and whoever installs them reads again what changed since.
    struct RowPlaces {
        QMap<QString, MountedVolume> mounted;
        QHash<QString, bool> presence;
        QList<VolumeRecord> volumes;
        QHash<QString, ArchiveDiskInfo> archiveDisks;
        QString unknownDisk;  // the name of a disk the catalog does not know, translated

        LibraryStatus status(const LibraryRecord& record) const;
        QString path(const LibraryRecord& record) const;
        QString diskName(const QString& volumeID) const;
        std::optional<ArchiveDiskInfo> archiveDisk(const QString& libraryID) const;
    };
    RowPlaces rowPlaces() const;
    // The rules status and path follow, on any copy of the mounted disks and presence answers.
    static LibraryStatus statusAmong(const QMap<QString, MountedVolume>& mounted,
                                     const QHash<QString, bool>& presence,
                                     const LibraryRecord& record);
    static QString pathAmong(const QMap<QString, MountedVolume>& mounted,
                             const LibraryRecord& record);

  public:
    // ---- Photos access (CatalogStorePhotosAccess.cpp) -----------------------------------
    // Whether Photos may be read (a PhotosAuthorization value), as the last background read
    // found; none until a read came back. Reading it loads the chosen Photos library, seconds
    // for a large one, so it never happens on the main thread: the first ask starts a read,
    // and a change of the chosen Photos library or of the answer starts another one.
    const std::optional<int>& photosAccess() const { return photosAccess_; }
    // Starts a background read of the access (one more after the running one, if any);
    // photosAccessChanged when the answer changed. then runs on the main thread once an answer
    // read after this call is applied.
    void refreshPhotosAccess(std::function<void()> then = {});
    // The same read unless an answer is known or a read runs.
    void askPhotosAccess();
    // Counts up at each change of the Photos library that can be read (another library chosen,
    // its database written, access granted or lost): counts made before are made again.
    quint64 photosGeneration() const { return photosGeneration_; }
    // ---- Answers about the system the views show, read on workers (CatalogStoreViewAnswers.cpp)
    // The Photos library the settings choose (empty for none) and whether it may be read.
    struct PhotosLibraryCheck {
        QString path;
        int status = 0;  // a PhotosAuthorization number
    };
    // Finds the chosen Photos library and reads whether it may be read on a worker of its own
    // (reading it loads its database); done gets the answer on receiver's thread, and never
    // once receiver is gone. Needs no store: the settings window has none.
    static void checkChosenPhotosLibrary(QObject* receiver,
                                         std::function<void(const PhotosLibraryCheck&)> done);
    // The rough duration of copying or moving bytes from one place to another
    // (HeavyTaskEstimate::seconds: it looks at the mounted disks), worked out on the utility
    // pool; done gets it on the main thread unless receiver is gone. False (and nothing runs)
    // while the store shuts down.
    bool estimateHeavyTask(qint64 bytes, const std::optional<QString>& from,
                           const std::optional<QString>& to, QObject* receiver,
                           std::function<void(double seconds)> done);
    const QMap<QString, MountedVolume>& mounted() const { return mounted_; }
    bool isScanning() const { return isScanning_; }
    void setScanning(bool scanning);
    const QString& scanMessage() const { return scanMessage_; }
    void setScanMessage(const QString& message);
    // What the last scan run left for the person to do (libraries it could not catalogue);
    // shown once the run is over, cleared when the next run starts. Announced by
    // scanMessageChanged.
    const QString& scanNotice() const { return scanNotice_; }
    void setScanNotice(const QString& notice);
    const std::optional<QDateTime>& lastScanDate() const { return lastScanDate_; }
    void setLastScanDate(const std::optional<QDateTime>& date);
    const QHash<QString, QHash<QString, MediaMatch>>& matches() const { return matches_; }
    void setMatches(const QHash<QString, QHash<QString, MediaMatch>>& matches);
    const QSet<QString>& matchingLibraries() const { return matchingLibraries_; }
    void setMatchingLibraries(const QSet<QString>& ids);
    const QHash<QString, RushPlaces>& rushPlaces() const { return rushPlaces_; }
    void setRushPlaces(const QHash<QString, RushPlaces>& places);
    const QSet<QString>& computingPlaces() const { return computingPlaces_; }
    void setComputingPlaces(const QSet<QString>& ids);
    const QHash<QString, DuplicateReport>& duplicates() const { return duplicates_; }
    void setDuplicates(const QHash<QString, DuplicateReport>& reports);
    const QSet<QString>& computingDuplicates() const { return computingDuplicates_; }
    void setComputingDuplicates(const QSet<QString>& ids);
    const std::optional<VerifySummary>& lastVerifySummary() const { return lastVerifySummary_; }
    void setLastVerifySummary(const std::optional<VerifySummary>& summary);
    const std::optional<ArchiveAllSummary>& lastArchiveAllSummary() const {
        return lastArchiveAllSummary_;
    }
    void setLastArchiveAllSummary(const std::optional<ArchiveAllSummary>& summary);
    int marksVersion() const { return marksVersion_; }
    void setMarksVersion(int version);
    // Library id to the folder its archive was found in.
    const QHash<QString, QString>& movedArchives() const { return movedArchives_; }
    void setMovedArchives(const QHash<QString, QString>& folders);
    const std::optional<ActiveSheet>& sheet() const { return sheet_; }
    void setSheet(const std::optional<ActiveSheet>& sheet);
    const QList<TrashItem>& trashItems() const { return trashItems_; }
    void setTrashItems(const QList<TrashItem>& items);

    // ---- Fields nobody observes ------------------------------------------------------
    QSet<QString>& rescanOnReturn() { return rescanOnReturn_; }
    QSet<QString>& placesPending() { return placesPending_; }
    bool tidinessRunning() const { return tidinessRunning_; }
    // Whether the file-index refresh runs; it runs one task at a time.
    bool indexingVolumes() const { return indexingVolumes_; }
    void setIndexingVolumes(bool running) { indexingVolumes_ = running; }
    QSet<QString>& duplicatesPending() { return duplicatesPending_; }
    QList<MountedVolume>& pending() { return pending_; }
    CancelTokenPtr& token() { return token_; }

  public Q_SLOTS:
    // The disk notifications. A mount may start a scan of the new disks; an unmount or a
    // rename only refreshes the mounted disks.
    void volumeMounted(const moravela::MountedVolume& volume);
    void volumeUnmounted(const QString& mountPoint);
    void volumeRenamed();

  Q_SIGNALS:
    void volumesChanged();
    void librariesChanged();
    // The answer of photosAccess or the Photos library behind it changed.
    void photosAccessChanged();
    void mountedChanged();
    void scanningChanged();
    void scanMessageChanged();
    void lastScanDateChanged();
    void matchesChanged();
    void matchingLibrariesChanged();
    void rushPlacesChanged();
    void computingPlacesChanged();
    void duplicatesChanged();
    void computingDuplicatesChanged();
    void jobsChanged();
    void jobSummariesChanged();
    void lastVerifySummaryChanged();
    void lastArchiveAllSummaryChanged();
    void marksVersionChanged();
    void movedArchivesChanged();
    // "archives.json" was changed by the store's own operations (a registration, a relink, a
    // move): views that show where archives live read it again.
    void archivesChanged();
    void sheetChanged();
    void trashItemsChanged();
    // The libraries found present or missing on the mounted disks changed (see status).
    void presenceChanged();
    // The catalog could not be written; sent once until a save succeeds again.
    void saveFailed(const QString& reason);
    // The catalog read in the background was applied (isLoading turned false).
    void loadingChanged();
    // The archive folders' disks of those libraries were resolved to another answer.
    void archiveDisksChanged(const QSet<QString>& ids);
    // The answer of finalCutRunning changed.
    void finalCutRunningChanged();

  private:
    struct DiskScan;
    // What archiveDisk answers from, and the run resolving it (CatalogStoreArchiveDisks.cpp).
    struct ArchiveDisks;
    std::shared_ptr<ArchiveDisks> archiveDisks_;
    void watchArchiveDisks();
    // Takes the records replaced in place into the archive disks' view of the catalog; false
    // when the change must be compared with the whole catalog.
    bool seenRecordsReplaced();
    void resolveArchiveDisks();
    // Whether Final Cut Pro runs (CatalogStoreFinalCut.cpp).
    std::optional<bool> finalCutRunning_;
    bool finalCutLooking_ = false;
    bool finalCutLookAgain_ = false;
    struct FinalCutWaiter {
        QPointer<const QObject> context;
        std::function<void(bool)> then;
    };
    QList<FinalCutWaiter> finalCutThen_;
    QHash<QObject*, QMetaObject::Connection> finalCutWatchers_;
    QTimer* finalCutTimer_ = nullptr;
    // Counts the refreshes of the mounted disks, so that an older free-space read is dropped.
    quint64 mountedRound_ = 0;

    void load();
    // The read catalog applied, then the start-up refresh of the disks and whatever waited
    // for the load.
    void loaded(const Result<Catalog>& catalog);
    // While loading: keeps work for after the load and returns true.
    bool deferredWhileLoading(std::function<void()> work);
    void undoArchiveLinkBatch(
        const std::optional<QUuid>& batch,
        std::function<void(const ArchiveLinkReport&, bool otherBatchLast)> done);
    // The second way of opening a library in Final Cut Pro, after the first one failed;
    // runs on a worker and waits for the opener.
    void openFallback(const QString& url, const QString& bundleID, const QString& description);
    // The scan queue's steps.
    void runQueue();
    void scanOne(const MountedVolume& volume, std::function<void()> done);
    void searched(const std::shared_ptr<DiskScan>& scan, VolumeScanner::FoundBundles found);
    void analyzeLibraries(const std::shared_ptr<DiskScan>& scan);
    // Replaces the disk's catalog entries by records. An incomplete search (a disk or folder
    // that could not be read) only replaces the records it found again and forgets nothing.
    void apply(const QList<LibraryRecord>& records, const MountedVolume& volume,
               bool complete = true);
    // The reaction to a disk notification.
    void handleVolumeNotification(bool isMount);
    void setMounted(const QMap<QString, MountedVolume>& mounted);
    // Moves the records of the start-up disk's former id "name:/" to its id now.
    void adoptOldStartupRecords();

    MountedVolumesProvider mountedVolumes_;
    Hooks hooks_;

    QList<VolumeRecord> volumes_;
    QList<LibraryRecord> libraries_;
    std::optional<QSet<QString>> changedLibraryIDs_;
    // Library id to catalog position; rebuilt at the first ask after the set of ids changed.
    mutable QHash<QString, int> libraryIndex_;
    mutable bool libraryIndexValid_ = false;
    // Photos access (CatalogStorePhotosAccess.cpp).
    std::optional<int> photosAccess_;
    QString photosStamp_;  // the chosen Photos library and its database's size and date
    quint64 photosGeneration_ = 0;
    bool photosAccessReading_ = false;
    bool photosAccessAgain_ = false;
    bool photosSettingWatched_ = false;
    QList<std::function<void()>> photosAccessThen_;
    // The Photos generation each library's rush places were counted under.
    QHash<QString, quint64> placesPhotosGeneration_;
    // Libraries whose summary waits for the first answer to be filled in with Photos.
    QSet<QString> placesAwaitingPhotos_;
    QMap<QString, MountedVolume> mounted_;
    bool isScanning_ = false;
    QString scanMessage_;
    QString scanNotice_;
    std::optional<QDateTime> lastScanDate_;
    QHash<QString, QHash<QString, MediaMatch>> matches_;
    QHash<QString, QList<MediaFinder::DiskSearched>> searchedDisks_;
    QSet<QString> matchingLibraries_;
    QHash<QString, RushPlaces> rushPlaces_;
    QSet<QString> computingPlaces_;
    QHash<QString, DuplicateReport> duplicates_;
    QSet<QString> computingDuplicates_;
    QList<BackgroundJob> jobs_;
    QStringList jobSummaries_;
    // The archives index as last seen when a job ended (size, change times, inode): an export,
    // a gathering or an intake registers folders without a signal of its own.
    QString archivesIndexStamp_;
    void noticeArchivesIndexChange();
    std::optional<VerifySummary> lastVerifySummary_;
    std::optional<ArchiveAllSummary> lastArchiveAllSummary_;
    QSet<QString> rescanOnReturn_;
    int marksVersion_ = 0;
    QSet<QString> placesPending_;
    void computeRushPlaces(const LibraryRecord& record, bool force);
    bool tidinessRunning_ = false;
    bool indexingVolumes_ = false;
    QSet<QString> duplicatesPending_;
    QHash<QString, QString> movedArchives_;
    std::optional<ActiveSheet> sheet_;
    QList<MountedVolume> pending_;
    CancelTokenPtr token_;
    QList<TrashItem> trashItems_;
    // Package path to whether the last look found it; the round of the newest look started.
    QHash<QString, bool> presence_;
    quint64 presenceRound_ = 0;
    int wholePresenceLooks_ = 0;  // looks at the whole catalog not back yet
    // The newest moved-archive detection started; older ones drop their result.
    quint64 detectionRound_ = 0;

    AlertPresenter alertPresenter_;
    WarningPresenter warningPresenter_;

    // The scorings of missing-media matches (CatalogStoreRelink.cpp). Each scoring takes a
    // ticket before it leaves for the pool and stores its result through finalized, which
    // applies again the choices the user made for that library since the ticket was taken.
    struct Choice {
        quint64 ticket = 0;
        std::optional<QString> path;
        MediaIssue issue;
    };
    quint64 beginFinalize(const QString& libraryID);
    void finalized(const QString& libraryID, quint64 ticket, QHash<QString, MediaMatch> table);
    // A scoring that ends without storing anything (its library went away).
    void endFinalize(const QString& libraryID);
    void applyChoice(QHash<QString, MediaMatch>& table, const std::optional<QString>& path,
                     const MediaIssue& issue) const;
    quint64 finalizeTickets_ = 0;
    QHash<QString, int> finalizing_;  // library id to its scorings running
    QHash<QString, QList<Choice>> choicesDuringFinalize_;

    // The verification of every library (CatalogStoreVerify.cpp).
    struct VerifyAllRun;
    void startVerifyAll(bool resume);
    void verifyNext(const std::shared_ptr<VerifyAllRun>& run);
    void finishVerifyAll(const std::shared_ptr<VerifyAllRun>& run);
    // Replaces the records the run checked since the last merge, in one change.
    void mergeVerified(const std::shared_ptr<VerifyAllRun>& run);
    QDateTime now() const;
    // The job of the verification running now, told by its id, never by its title.
    std::optional<QUuid> verifyJobID_;

    // The outcome of a save: clears or announces the failure.
    bool saved(const QString& error);

    QString lastSaveError_;
    bool saveFailureAnnounced_ = false;
    bool loading_ = false;
    QList<std::function<void()>> afterLoad_;
    bool shuttingDown_ = false;
    QThreadPool userPool_;
    QThreadPool utilityPool_;
};

template <typename Work, typename Apply>
bool CatalogStore::runInBackground(Priority priority, Work work, Apply apply) {
    return run(priority, [this, work = std::move(work), apply = std::move(apply)]() mutable {
        // The store outlives every worker of its pools (shutdown waits for them), so the
        // result can be posted to it safely.
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            QMetaObject::invokeMethod(
                this, [apply]() mutable { apply(); }, Qt::QueuedConnection);
        } else {
            auto result = work();
            QMetaObject::invokeMethod(
                this, [apply, result = std::move(result)]() mutable { apply(std::move(result)); },
                Qt::QueuedConnection);
        }
    });
}

}  // namespace moravela
