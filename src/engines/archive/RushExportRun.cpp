#include "engines/archive/RushExportRun.h"
#include "model/Result.h"

#include <sys/stat.h>
#include <QDateTime>
#include <QFile>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "engines/archive/ArchivePlaces.h"
#include "engines/copy/GroupedCopies.h"
#include "engines/copy/RushAnalyzer.h"
#include "model/Localization.h"
#include "model/RecordFile.h"
#include "platform/SafeFs.h"
#include "platform/VolumePin.h"
#include "platform/Volumes.h"

namespace moravela::RushExporter {

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString plainFolder(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) {
        p.chop(1);
    }
    return p;
}

QString inFolder(const QString& folder, const QString& name) {
    return folder == QLatin1String("/") ? QLatin1Char('/') + name
                                        : folder + QLatin1Char('/') + name;
}

// A name a copy can take in a folder: one path component that is not "." or "..".
bool isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The n-th try of a name: "A001.mov", "A001 (2).mov"…; "README (2)" without an extension.
QString numberedName(const QString& name, int n) {
    if (n <= 1) {
        return name;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString number = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0 || dot == name.size() - 1) {
        return name + number;
    }
    return name.left(dot) + number + name.mid(dot);
}

enum class AtName { nothing, sameSizeFile, other };

// What lies at a candidate name. Only a regular file of the record's size can be the copy
// already there: a link in an archive folder is never taken for a copy, since the take-out
// would then link the library to a link.
AtName lookAt(const QString& path, qint64 size) {
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0) {
        return errno == ENOENT ? AtName::nothing : AtName::other;
    }
    return S_ISREG(st.st_mode) && static_cast<qint64>(st.st_size) == size ? AtName::sameSizeFile
                                                                          : AtName::other;
}

bool existsLocally(const QString& storedPath) {
    const std::optional<QString> local = DiskPaths::toLocal(storedPath);
    struct stat st {};
    return local && ::stat(native(*local).constData(), &st) == 0;
}

// Hashes files on other threads before the records that compare them are reached. Hashing
// only reads, so the run's decisions, names and counts stay exactly those of one record at a
// time; only the waiting goes. The bytes a hash read count in the progress when the hash is
// taken, as if it had been read then.
class HashAhead final {
  public:
    explicit HashAhead(const CancelToken& caller) : caller_(caller) {
        // Comparing is bound by waiting for the disks more than by hashing: several reads in
        // flight keep them busy.
        pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 2, 8));
    }
    ~HashAhead() {
        stop_.cancel();
        pool_.waitForDone();
    }
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;

    // Started and not yet taken.
    bool full() const { return jobs_.size() >= 4 * pool_.maxThreadCount(); }

    void start(const QString& path) {
        if (jobs_.contains(path)) {
            return;
        }
        auto job = std::make_shared<Job>();
        job->future = job->promise.get_future().share();
        jobs_.insert(path, job);
        pool_.start([job, path, this] {
            RushProgress counted;
            Result<QString> hash = fingerprint(path, &counted, stop_);
            job->promise.set_value(Hashed{std::move(hash), counted.done()});
        });
    }

    // The hash of the file: from a job started earlier (waiting for it, and passing on a stop
    // of the caller's), else read now.
    Result<QString> take(const QString& path, RushProgress* progress) {
        const auto it = jobs_.find(path);
        if (it == jobs_.end()) {
            return fingerprint(path, progress, caller_);
        }
        const std::shared_ptr<Job> job = *it;
        jobs_.erase(it);
        while (job->future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (caller_.isCancelled()) {
                stop_.cancel();
            }
        }
        const Hashed& hashed = job->future.get();
        if (progress != nullptr) {
            progress->advance(hashed.bytes);
        }
        return hashed.hash;
    }

    // Jobs no record will take any more finish on their own; their results are dropped.
    void forgetPending() { jobs_.clear(); }

  private:
    struct Hashed {
        Result<QString> hash;
        qint64 bytes = 0;
    };
    struct Job {
        std::promise<Hashed> promise;
        std::shared_future<Hashed> future;
    };

    const CancelToken& caller_;
    CancelToken stop_;
    QThreadPool pool_;
    QHash<QString, std::shared_ptr<Job>> jobs_;
};

// The name a new copy takes in its folder, or the identical copy already there (with its
// hash). The name taken is given out before the copy is attempted, so a retry of the same key
// after a failure takes the next number.
struct Placement {
    QString name;
    std::optional<QString> identicalHash;
};

Result<Placement> place(const Planned& record, QSet<QString>& given, RushProgress& progress,
                        HashAhead& hashes) {
    if (!isPlainName(record.keptName)) {
        return Failure::system(EINVAL);
    }
    std::optional<QString> sourceHash;
    for (int n = 1;; ++n) {
        const QString candidate = numberedName(record.keptName, n);
        const QString lower = candidate.toLower();
        if (given.contains(lower)) {
            continue;
        }
        const QString path = inFolder(record.folder, candidate);
        const AtName at = lookAt(path, record.item.size);
        if (at == AtName::other) {
            continue;
        }
        if (at == AtName::nothing) {
            given.insert(lower);
            return Placement{candidate, std::nullopt};
        }
        // The source is read once however many same-size files are compared with it.
        if (!sourceHash) {
            const Result<QString> hashed = hashes.take(record.keptSource, &progress);
            if (!hashed) {
                return hashed.failure();
            }
            sourceHash = *hashed;
        }
        const Result<QString> present = hashes.take(path, nullptr);
        if (!present) {
            if (present.failure() == RushExportError::cancelled) {
                return present.failure();
            }
            // Which file failed and why: the one already in the archive, not the original.
            const int error = present.failure().systemError();
            return Failure::text(
                trf("The file “%@” already in the archive could not be read (%@).", path,
                    error != 0 ? systemErrorText(error) : present.failure().message()));
        }
        if (*present == *sourceHash) {
            given.insert(lower);
            return Placement{candidate, *sourceHash};
        }
    }
}

// Why a manifest that does not read back as written could not be written, as far as the disk
// tells.
QString manifestFailure(const QString& folder) {
    int error = EIO;
    if (VolumeOps::isReadOnly(folder)) {
        error = EROFS;
    } else if (VolumeOps::availableSpace(folder) == 0) {
        error = ENOSPC;
    }
    return systemErrorText(error);
}

QString kindText(RushKind kind) {
    switch (kind) {
        case RushKind::video:
            return tr("Video");
        case RushKind::photo:
            return tr("Photos");
        case RushKind::audio:
            return tr("Audio");
        case RushKind::other:
            break;
    }
    return tr("Motion and other files");
}

// The working state of one run.
class Run {
  public:
    Run(const QList<LibraryRushes>& libraries, const Plan& plan,
        const QHash<QString, QString>& folders, const QSet<QString>& inPhotos,
        const QSet<QString>& movable, bool writeFCPXML, RushProgress& progress,
        const CancelToken& token, const FcpxmlWrite& fcpxml)
        : libraries_(libraries),
          plan_(plan),
          inPhotos_(inPhotos),
          movable_(movable),
          writeFCPXML_(writeFCPXML),
          progress_(progress),
          token_(token),
          fcpxml_(fcpxml ? fcpxml : standardFcpxmlWriter()) {
        for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
            folderOf_.insert(it.key(), plainFolder(it.value()));
        }
    }

    RushExportResult run() {
        progress_.reset(std::max<qint64>(1, 2 * bytes(plan_)));
        pinFolders();
        for (const LibraryRushes& library : libraries_) {
            const auto folder = folderOf_.constFind(library.libraryID);
            if (folder == folderOf_.constEnd() || lost_.contains(*folder)) {
                continue;
            }
            for (const RushItem& item : library.items) {
                if (!item.available) {
                    ++result_.skipped;
                }
            }
            entries_.clear();
            const QList<Planned> records = plan_.value(library.libraryID);
            ahead_ = 0;
            prefetched_ = 0;
            for (qsizetype i = 0; i < records.size(); ++i) {
                readAhead(records, i);
                prefetch(records, i);
                if (!handle(records[i])) {
                    result_.cancelled = true;
                    break;
                }
            }
            if (!settleAll()) {
                result_.cancelled = true;
            }
            hashes_.forgetPending();
            if (result_.cancelled) {
                break;
            }
            // A disk that went during the copies is said now, also when no copy came through.
            if (result_.folders.contains(*folder) && !onPlannedVolume(*folder)) {
                continue;
            }
            if (!entries_.isEmpty()) {
                finish(library, *folder);
            }
        }
        writeInventories();
        return result_;
    }

  private:
    struct Copy {
        QString path;
        QString name;
        QString hash;
    };

    // Small copies written together: the group while it is written, then its check.
    struct Group {
        std::unique_ptr<VerifiedCopyGroup> group;
        std::unique_ptr<CopyGroupCheck> check;
        bool landed = false;  // its outcomes were taken
    };
    // A record waiting for the copy before it, or for its own: made alone (`done`), in a group
    // (`group`, its place `index` there), or whose writing failed (`failed`).
    struct Queued {
        Planned record;
        QString key;
        QString path;
        QString name;
        std::future<Result<CopyOutcome>> done;
        std::shared_ptr<Group> group;
        qsizetype index = -1;
        std::optional<Failure> failed;
    };

    // Starts hashing the files that the next records will compare: the kept source and the
    // same-size file already lying under the kept name.
    void readAhead(const QList<Planned>& records, qsizetype current) {
        ahead_ = std::max(ahead_, current);
        while (ahead_ < records.size() && !hashes_.full()) {
            const Planned& next = records[ahead_++];
            const QString key = next.copyKey();
            if (copies_.contains(key) || !isPlainName(next.keptName) ||
                namesGiven_.value(next.folder).contains(next.keptName.toLower())) {
                continue;
            }
            const QString candidate = inFolder(next.folder, next.keptName);
            if (lookAt(candidate, next.item.size) == AtName::sameSizeFile) {
                hashes_.start(next.keptSource);
                hashes_.start(candidate);
            } else if (next.item.size < chunkSize && mayMove(next)) {
                // Read for the inventory, then moved. A large file is read when its record
                // comes, so that the bar moves and a stop is seen while it is read.
                hashes_.start(next.keptSource);
            }
        }
    }

    // Small files cost a wait for the disk each: the sources of the next ones are asked for a
    // few records ahead, so their reads overlap.
    void prefetch(const QList<Planned>& records, qsizetype current) {
        prefetched_ = std::max(prefetched_, current);
        for (; prefetched_ < records.size() && prefetched_ < current + kPrefetchFiles;
             ++prefetched_) {
            const Planned& next = records[prefetched_];
            if (next.item.size < chunkSize && !copies_.contains(next.copyKey())) {
                RushExporter::prefetch(next.keptSource);
            }
        }
    }

    // Each folder is pinned once, before anything is written, to the volume it is planned on:
    // a folder whose disk is not connected is given up at once.
    void pinFolders() {
        for (const QString& folder : std::as_const(folderOf_)) {
            if (pins_.contains(folder) || lost_.contains(folder)) {
                continue;
            }
            const Result<PinnedPath> pinned = ArchivePlaces::pinFolder(folder);
            if (pinned) {
                pins_.insert(folder, *pinned);
            } else {
                lose(folder, pinned.failure());
            }
        }
    }

    // A folder whose disk went away (or is not the one planned any more) gets nothing more
    // for the rest of the run: no copy, manifest, index entry, FCPXML or inventory, so nothing
    // the take-out follows leads to files the user will not find once the disk comes back. The
    // caller reads one line for it, naming the disk.
    void lose(const QString& folder, const Failure& why) {
        if (!lost_.contains(folder)) {
            lost_.insert(folder);
            result_.errors.append(folder + QStringLiteral(": ") + why.message());
        }
    }

    // Whether the folder still lies on its pinned volume; loses it when not.
    bool onPlannedVolume(const QString& folder) {
        if (lost_.contains(folder)) {
            return false;
        }
        const auto pin = pins_.constFind(folder);
        if (pin == pins_.constEnd()) {
            lose(folder, ArchivePlaces::pinFolder(folder).failure());
            return false;
        }
        if (const Result<Done> checked = VolumePin::check(*pin); !checked) {
            lose(folder, checked.failure());
            return false;
        }
        return true;
    }

    // Makes the folder's missing parts on its pinned volume only. A disk gone loses the
    // folder; any other failure (a read-only disk, say) is the failure of the one record.
    std::optional<Failure> makeFolder(const QString& folder) {
        if (!pins_.contains(folder)) {
            const Result<PinnedPath> pinned = ArchivePlaces::pinFolder(folder);
            if (!pinned) {
                lose(folder, pinned.failure());
                return pinned.failure();
            }
            pins_.insert(folder, *pinned);
        }
        if (lost_.contains(folder)) {
            return std::nullopt;
        }
        const Result<Done> made = VolumePin::makeFolders(pins_.value(folder));
        if (made) {
            return std::nullopt;
        }
        if (made.failure().systemError() == 0) {
            lose(folder, made.failure());
        }
        return made.failure();
    }

    void useFolder(const QString& folder) {
        if (!result_.folders.contains(folder)) {
            result_.folders.append(folder);
        }
    }

    // One record; false when the run stops.
    bool handle(const Planned& record) {
        if (token_.isCancelled()) {
            return false;
        }
        const QString key = record.copyKey();
        // A later record of a content still being copied waits for that copy's outcome, so a
        // failed copy is tried again under the next name, as one record at a time would.
        if (copying_.contains(key) && !settle(key)) {
            return false;
        }
        if (!copies_.contains(key)) {
            if (lost_.contains(record.folder)) {
                return true;
            }
            const std::optional<Failure> failure = makeCopy(record, key);
            if (lost_.contains(record.folder)) {
                return true;  // said once for the folder
            }
            if (failure) {
                if (*failure == RushExportError::cancelled) {
                    return false;
                }
                result_.errors.append(record.keptName + QStringLiteral(": ") + failure->message());
                return true;
            }
            if (copying_.contains(key)) {
                return true;
            }
        }
        // Entries keep the order of the records: behind a copy under way, a record waits.
        if (!queue_.empty()) {
            queue_.push_back(Queued{record, key, {}, {}, {}, {}, -1, {}});
            return true;
        }
        recordEntry(record, key);
        return true;
    }

    std::optional<Failure> makeCopy(const Planned& record, const QString& key) {
        // While copies are under way, the progress names the one writing.
        if (copying_.isEmpty()) {
            progress_.setCurrent(record.keptName);
        }
        if (const std::optional<Failure> unmade = makeFolder(record.folder)) {
            return unmade;
        }
        useFolder(record.folder);
        const Result<Placement> placed =
            place(record, namesGiven_[record.folder], progress_, hashes_);
        if (!placed) {
            return placed.failure();
        }
        const QString path = inFolder(record.folder, placed->name);
        const qint64 size = record.item.size;
        QString hash;
        if (placed->identicalHash) {
            ++result_.alreadyArchived;
            hash = *placed->identicalHash;
        } else if (isMovable(record)) {
            // The file is moved only at take-out, yet the inventory lists the fingerprint of
            // every file it names and the archive check compares it there afterwards: the
            // file is read once now, which is all a move costs (nothing is written). The
            // manifest keeps no hash for it: until the move, no copy lies in the folder that
            // could be taken for a verified one.
            const Result<QString> hashed = hashes_.take(record.keptSource, &progress_);
            if (!hashed) {
                return hashed.failure();
            }
            ++result_.moved;
            result_.movedBytes += size;
            progress_.advance(size);  // the read counted once; the move stands for the rest
            toMove_.insert(key);
            addCopy(record, key, path, placed->name, QString(), *hashed);
            return std::nullopt;
        } else if (isGrouped(record)) {
            writeGrouped(record, key, path, placed->name);
            return std::nullopt;
        } else {
            startCopy(record, key, path, placed->name);
            return std::nullopt;
        }
        addCopy(record, key, path, placed->name, hash);
        return std::nullopt;
    }

    // A small file is copied in a group, unless it can be cloned where it goes: the clone
    // costs no copy at all.
    bool isGrouped(const Planned& record) {
        if (record.item.size >= kGroupBytes) {
            return false;
        }
        const qsizetype slash = record.keptSource.lastIndexOf(QLatin1Char('/'));
        const QString pair = record.keptSource.left(std::max<qsizetype>(slash, 0)) +
                             QLatin1Char('|') + record.folder;
        auto known = clones_.constFind(pair);
        if (known == clones_.constEnd()) {
            known =
                clones_.insert(pair, ArchivePlaces::sameVolume(record.keptSource, record.folder) &&
                                         ArchivePlaces::supportsCloning(record.folder));
        }
        return !*known;
    }

    // Copies, units of work under way on the destination disks: copies made alone, groups
    // being checked, and the group being written. At most two, so the next file's source is
    // read while the last copies are read back, and no disk has more to do at once.
    int inFlight() const { return alone_ + groupsChecked_ + (writing_ ? 1 : 0); }

    // Writes a small copy into the group being written, on this thread; the group is sent
    // off to be checked on a worker when full, or when a record needs one of its outcomes.
    void writeGrouped(const Planned& record, const QString& key, const QString& path,
                      const QString& name) {
        if (writing_ && isFull(*writing_->group, record.item.size)) {
            send();
        }
        if (!writing_) {
            while (inFlight() >= 2 && !queue_.empty()) {
                settleFirst();
            }
            writing_ = std::make_shared<Group>();
            writing_->group = std::make_unique<VerifiedCopyGroup>(&progress_);
        }
        Queued queued{record, key, path, name, {}, {}, -1, {}};
        const Result<Done> written =
            writing_->group->write(record.keptSource, path, token_, record.keptName);
        if (written) {
            queued.group = writing_;
            queued.index = writing_->group->size() - 1;
        } else {
            // Its outcome keeps its place among the records'.
            queued.failed = written.failure();
            if (writing_->group->size() == 0) {
                writing_.reset();
            }
        }
        copying_.insert(key);
        queue_.push_back(std::move(queued));
    }

    // Sends the group being written off to be checked.
    void send() {
        if (!writing_) {
            return;
        }
        const std::shared_ptr<Group> group = std::move(writing_);
        writing_.reset();
        if (group->group->size() == 0) {
            return;
        }
        group->check = std::make_unique<CopyGroupCheck>(std::move(group->group), token_);
        ++groupsChecked_;
    }

    // The outcome of a copy made in a group, once its group is checked; the group's new names
    // are made durable before any of them is recorded.
    Result<CopyOutcome> outcomeOf(const Queued& queued) {
        if (queued.failed) {
            return *queued.failed;
        }
        Group& group = *queued.group;
        if (!group.check) {
            send();
        }
        const Result<QString>& checked = group.check->outcomes().at(queued.index);
        if (!group.landed) {
            group.landed = true;
            --groupsChecked_;
            group.check->named().syncAll();
        }
        if (!checked) {
            return checked.failure();
        }
        return CopyOutcome{*checked, false};
    }

    // Copies on a thread of their own, at most two at a time: each takes the turn to write
    // and gives it back once its copy is on the disk, so the next file's source is read while
    // the last copy is read back from its disk. Read-backs keep the order of the records, and
    // the progress names the copy being read back.
    void startCopy(const Planned& record, const QString& key, const QString& path,
                   const QString& name) {
        while (inFlight() >= 2 && !queue_.empty()) {
            settleFirst();
        }
        // Each copy waits for the one before it: to write, until that one has written; to be
        // read back, until that one is done.
        auto written = std::make_shared<std::promise<void>>();
        auto finished = std::make_shared<std::promise<void>>();
        const std::shared_future<void> previousWritten = lastWritten_;
        const std::shared_future<void> previousFinished = lastFinished_;
        lastWritten_ = written->get_future().share();
        lastFinished_ = finished->get_future().share();
        const testing::Hooks* hooks = testing::installed();
        auto job = [this, source = record.keptSource, path, hooks, written, finished,
                    previousWritten, previousFinished,
                    current = record.keptName]() -> Result<CopyOutcome> {
            const testing::ScopedHooks inherited(hooks);
            bool signalled = false;
            const std::function<void()> done = [&] {
                if (previousFinished.valid()) {
                    previousFinished.wait();
                }
                progress_.setCurrent(current);
                signalled = true;
                written->set_value();
            };
            const auto end = qScopeGuard([&] {
                if (!signalled) {
                    done();
                }
                finished->set_value();
            });
            if (previousWritten.valid()) {
                previousWritten.wait();
            }
            return copyOrClone(source, path, &progress_, token_, std::nullopt, done);
        };
        std::future<Result<CopyOutcome>> done;
        try {
            done = std::async(std::launch::async, job);
        } catch (const std::system_error&) {
            std::promise<Result<CopyOutcome>> now;
            now.set_value(job());
            done = now.get_future();
        }
        copying_.insert(key);
        ++alone_;
        queue_.push_back(Queued{record, key, path, name, std::move(done), {}, -1, {}});
    }

    // Takes the outcome of the oldest record waiting; false when its copy was stopped.
    bool settleFirst() {
        Queued queued = std::move(queue_.front());
        queue_.pop_front();
        const bool grouped = queued.group || queued.failed;
        if (!queued.done.valid() && !grouped) {
            recordEntry(queued.record, queued.key);
            return true;
        }
        if (!grouped) {
            --alone_;
        }
        const Result<CopyOutcome> copied = grouped ? outcomeOf(queued) : queued.done.get();
        copying_.remove(queued.key);
        if (!copied) {
            if (copied.failure() == RushExportError::cancelled) {
                return false;
            }
            // A copy that failed because its disk went away: the line names the disk, once.
            if (!onPlannedVolume(queued.record.folder)) {
                return true;
            }
            result_.errors.append(queued.record.keptName + QStringLiteral(": ") +
                                  copied.failure().message());
            return true;
        }
        ++result_.copied;
        result_.copiedBytes += queued.record.item.size;
        if (copied->cloned) {
            ++result_.cloned;
        } else if (!queued.record.item.inside &&
                   ArchivePlaces::sameVolume(queued.record.keptSource, queued.record.folder)) {
            result_.sameDiskCopies.append(queued.record.keptSource);
        }
        addCopy(queued.record, queued.key, queued.path, queued.name, copied->hash);
        recordEntry(queued.record, queued.key);
        return true;
    }

    // Settles the records waiting up to the copy of that key; false when a copy was stopped.
    bool settle(const QString& key) {
        bool going = true;
        while (copying_.contains(key)) {
            going = settleFirst() && going;
        }
        return going;
    }

    // Settles every record waiting; false when a copy was stopped. Copies that ended well
    // are counted and listed even after a stop.
    bool settleAll() {
        bool going = true;
        while (!queue_.empty()) {
            going = settleFirst() && going;
        }
        send();  // a group left empty by failed writes
        return going;
    }

    // The copy of a key with the hash its manifest entries carry, and its inventory row with
    // the fingerprint the row lists (the same, but for a file to be moved, which has one only
    // in the inventory).
    void addCopy(const Planned& record, const QString& key, const QString& path,
                 const QString& name, const QString& hash) {
        addCopy(record, key, path, name, hash, hash);
    }
    void addCopy(const Planned& record, const QString& key, const QString& path,
                 const QString& name, const QString& hash, const QString& listedHash) {
        copies_.insert(key, Copy{path, name, hash});
        InventoryRow row;
        row.name = name;
        row.kind = record.item.kind;
        row.size = record.item.size;
        row.hash = listedHash;
        row.inside = record.item.inside;
        row.original = record.keptSource;
        row.inPhotos = inPhotos_.contains(record.keptSource);
        QHash<QString, InventoryRow>& folderRows = rows_[record.folder];
        folderRows.insert(name, row);
        if (!listedHash.isEmpty()) {
            foldersByHash_[listedHash].insert(record.folder);
        }
    }

    // A file the caller allows to move, on the folder's own disk where no clone can be made:
    // it is moved there at take-out instead of being copied now. A file inside another
    // library's package is never moved out of it.
    bool isMovable(const Planned& record) const {
        return mayMove(record) && ArchivePlaces::sameVolume(record.keptSource, record.folder) &&
               !ArchivePlaces::supportsCloning(record.folder);
    }
    // The part of isMovable that asks no disk.
    bool mayMove(const Planned& record) const {
        return movable_.contains(record.keptSource) &&
               (!DuplicateFinder::isProtected(record.keptSource) || record.item.inside);
    }

    void recordEntry(const Planned& record, const QString& key) {
        const Copy& copy = copies_[key];
        if (record.item.sourcePath != record.keptSource) {
            ++result_.duplicatesSkipped;
            auto folderRows = rows_.find(record.folder);
            if (folderRows != rows_.end()) {
                auto row = folderRows->find(copy.name);
                if (row != folderRows->end() && record.item.fileName != copy.name &&
                    !row->duplicates.contains(record.item.fileName)) {
                    row->duplicates.append(record.item.fileName);
                }
            }
        }
        if (record.item.inside) {
            result_.insideBytes += record.item.size;
        }
        ManifestEntry entry;
        entry.linkPath = record.item.linkPath;
        entry.sourcePath = record.item.sourcePath;
        entry.archivePath = copy.path;
        entry.hash = copy.hash;
        entry.size = record.item.size;
        entry.inside = record.item.inside;
        if (toMove_.contains(key) && record.item.sourcePath == record.keptSource &&
            !moveWritten_.contains(key)) {
            entry.moveFrom = record.keptSource;
            moveWritten_.insert(key);
        }
        entries_.append(entry);
    }

    void finish(const LibraryRushes& library, const QString& folder) {
        // A folder that cannot be made here gets no manifest, which the write below reports.
        (void)makeFolder(folder);
        if (lost_.contains(folder)) {
            return;
        }
        useFolder(folder);

        QList<ManifestEntry> added;
        added.reserve(entries_.size());
        for (const ManifestEntry& e : std::as_const(entries_)) {
            if (e.moveFrom) {
                added.append(e);
            }
        }
        for (const ManifestEntry& e : std::as_const(entries_)) {
            if (!e.moveFrom) {
                added.append(e);
            }
        }
        QSet<QString> newLinks;
        for (const ManifestEntry& e : std::as_const(added)) {
            newLinks.insert(e.linkPath);
        }

        ArchiveManifest manifest;
        manifest.libraryID = library.libraryID;
        manifest.libraryName = library.libraryName;
        manifest.libraryPath = library.libraryPath;
        // Whole seconds, as the file holds it, so the manifest read back compares equal.
        manifest.date = QDateTime::fromSecsSinceEpoch(
            QDateTime::currentDateTimeUtc().toSecsSinceEpoch(), Qt::UTC);
        if (const std::optional<ArchiveManifest> old = ArchiveManifest::read(folder)) {
            for (const ManifestEntry& e : old->entries) {
                if (!newLinks.contains(e.linkPath) && existsLocally(e.archivePath)) {
                    manifest.entries.append(e);
                }
            }
        }
        manifest.entries.append(added);
        if (!onPlannedVolume(folder)) {
            return;
        }
        manifest.write(folder);
        if (!onPlannedVolume(folder)) {
            return;
        }
        ArchiveIndex::set(folder, library.libraryID);
        // A take-out follows only a manifest that is on the disk as written; otherwise the
        // folder keeps its previous manifest and the library is not reported as recorded.
        if (ArchiveManifest::read(folder) != manifest) {
            result_.errors.append(inFolder(folder, ArchiveManifest::fileName) +
                                  QStringLiteral(": ") + manifestFailure(folder));
            return;
        }
        result_.manifests.insert(library.libraryID, folder);
        if (writeFCPXML_ && onPlannedVolume(folder)) {
            QHash<QString, RushKind> kinds;
            for (const Planned& p : plan_.value(library.libraryID)) {
                kinds.insert(p.item.linkPath, p.item.kind);
            }
            fcpxml_(manifest, kinds, folder);
        }
    }

    void writeInventories() {
        for (const QString& folder : std::as_const(result_.folders)) {
            const auto folderRows = rows_.constFind(folder);
            if (folderRows == rows_.constEnd() || folderRows->isEmpty()) {
                continue;
            }
            if (!onPlannedVolume(folder)) {
                continue;
            }
            const QList<InventoryRow> rows = folderRows->values();
            for (const InventoryRow& row : rows) {
                if (foldersByHash_.value(row.hash).size() > 1) {
                    ++result_.shared;
                }
            }
            writeInventory(rows, folder, folder, foldersByHash_);
        }
    }

    const QList<LibraryRushes>& libraries_;
    const Plan& plan_;
    const QSet<QString>& inPhotos_;
    const QSet<QString>& movable_;
    const bool writeFCPXML_;
    RushProgress& progress_;
    const CancelToken& token_;
    const FcpxmlWrite fcpxml_;

    RushExportResult result_;
    QHash<QString, QString> folderOf_;
    QHash<QString, PinnedPath> pins_;  // by folder, taken before anything is written
    QSet<QString> lost_;               // folders given up: their disk went away
    QHash<QString, Copy> copies_;
    QHash<QString, QSet<QString>> namesGiven_;
    QSet<QString> toMove_;
    QSet<QString> moveWritten_;
    QHash<QString, QHash<QString, InventoryRow>> rows_;
    QHash<QString, QSet<QString>> foldersByHash_;
    QList<ManifestEntry> entries_;

    std::deque<Queued> queue_;
    std::shared_ptr<Group> writing_;  // the group being written, if any
    int groupsChecked_ = 0;           // groups sent off and not yet landed
    int alone_ = 0;                   // copies made alone and not yet settled
    // Source folder and archive folder to whether a copy between them is a clone.
    QHash<QString, bool> clones_;
    qsizetype prefetched_ = 0;
    QSet<QString> copying_;  // keys of the copies under way
    // Of the last copy started: written to its disk, and done.
    std::shared_future<void> lastWritten_;
    std::shared_future<void> lastFinished_;
    // Declared last: its threads are stopped and waited for before the rest goes.
    HashAhead hashes_{token_};
    qsizetype ahead_ = 0;
};

}  // namespace

const QSet<QString>& inventoryNames() {
    static const QSet<QString> names = {
        QStringLiteral("Inventory.csv"),
        QStringLiteral("Inventaire.csv"),
        QStringLiteral("Inventario.csv"),
        QStringLiteral("Inventar.csv"),
    };
    return names;
}

QString inventoryName() {
    return tr("Inventory") + QStringLiteral(".csv");
}

QString escapeCSV(const QString& field) {
    static const QString special = QStringLiteral(",\"\n\r;");
    const bool quote =
        std::any_of(field.cbegin(), field.cend(), [](QChar c) { return special.contains(c); });
    if (!quote) {
        return field;
    }
    QString doubled = field;
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

QByteArray inventoryText(QList<InventoryRow> rows, const QString& folderName,
                         const QHash<QString, QSet<QString>>& foldersByHash) {
    const char* const titles[] = {
        "Name",          "Type",    "Size (bytes)",          "SHA-256 fingerprint", "Origin",
        "Original path", "Also in", "Duplicates not copied", "Also in Photos",
    };
    QStringList lines;
    lines.reserve(rows.size() + 1);
    {
        QStringList fields;
        for (const char* title : titles) {
            fields.append(escapeCSV(tr(title)));
        }
        lines.append(fields.join(QLatin1Char(',')));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const InventoryRow& a, const InventoryRow& b) {
        return RushNames::finderCompare(a.name, b.name) < 0;
    });
    for (const InventoryRow& row : std::as_const(rows)) {
        QStringList alsoIn;
        if (!row.hash.isEmpty()) {
            for (const QString& other : foldersByHash.value(row.hash)) {
                if (other != folderName) {
                    alsoIn.append(other);
                }
            }
        }
        std::sort(alsoIn.begin(), alsoIn.end());
        const QStringList fields = {
            row.name,
            kindText(row.kind),
            QString::number(row.size),
            row.hash,
            row.inside ? tr("Inside the library") : tr("Linked"),
            row.original,
            alsoIn.join(QStringLiteral(" / ")),
            row.duplicates.join(QStringLiteral(" / ")),
            row.inPhotos ? tr("Yes") : QString(),
        };
        QStringList escaped;
        escaped.reserve(fields.size());
        for (const QString& f : fields) {
            escaped.append(escapeCSV(f));
        }
        lines.append(escaped.join(QLatin1Char(',')));
    }
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

bool writeInventory(const QList<InventoryRow>& rows, const QString& folder,
                    const QString& folderName, const QHash<QString, QSet<QString>>& foldersByHash) {
    const QString name = inventoryName();
    if (!RecordFile::writeAtomically(inFolder(folder, name),
                                     inventoryText(rows, folderName, foldersByHash))) {
        return false;
    }
    // Only now that the new inventory is in place do the other languages' ones go, so the
    // folder is never left without one.
    for (const QString& other : inventoryNames()) {
        if (other != name) {
            QFile::remove(inFolder(folder, other));
        }
    }
    return true;
}

QList<QStringList> parseCSV(const QString& text) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        // Outside quotes a carriage return and line feed are one line end.
        const bool crlf =
            c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n');
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                    field += QLatin1Char('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row.append(field);
            field.clear();
        } else if (c == QLatin1Char('\n') || crlf) {
            row.append(field);
            field.clear();
            rows.append(row);
            row.clear();
            if (crlf) {
                ++i;
            }
        } else if (c == QLatin1Char('\r')) {
            // a lone carriage return outside quotes is dropped
        } else {
            field += c;
        }
    }
    if (!field.isEmpty() || !row.isEmpty()) {
        row.append(field);
        rows.append(row);
    }
    return rows;
}

RushExportResult exportRushes(const QList<LibraryRushes>& libraries, const Plan& plan,
                              const QHash<QString, QString>& folders, const QSet<QString>& inPhotos,
                              const QSet<QString>& movable, bool writeFCPXML,
                              RushProgress& progress, const CancelToken& token,
                              const FcpxmlWrite& fcpxml) {
    return Run(libraries, plan, folders, inPhotos, movable, writeFCPXML, progress, token, fcpxml)
        .run();
}

}  // namespace moravela::RushExporter
