// Take-out, for each trusted manifest entry, in this order of tests:
//   move branch (the export left the file to be moved and the copy does not exist yet):
//     the recorded place must be the item itself (inside) or the link's target (outside),
//     then source on the archive's disk with the manifest size; move it in, link it;
//   link branch: the archive copy (exists, manifest size), then the library item:
//     a link already leading to the copy is left alone, any other link is re-pointed;
//     a real file needs the manifest size, then equal quick fingerprints, goes to the trash
//     and a link takes its place.
// Each group of up to 64 entries starts on the disks planned (the archive folder's and the
// library's, pinned) and is announced in the run's journal before its first change. Each change
// is logged once it is complete, in small groups (the folders touched are synchronised once per
// group, before the group is logged: a flush that fails logs nothing of the group and stops the
// run); a change that fails halfway is put back first. A new link is made beside the item under a
// fixed ".moravela-out-" name and swapped with it in one step, so the link path never stands empty;
// the item then leaves from that name for the trash or the archive. Replaced items wait there
// until the group's end (or the next change of another kind) and go to the trash together, with
// one write of its index. A re-run finishes what a crash left there. The undo, too, hands the
// trash whole groups of consecutive replacements or bring-ins.

#include "engines/archive/ArchiveLinker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "engines/archive/ArchivePlaces.h"
#include "engines/copy/RushAnalyzer.h"
#include "engines/trash/MoraTrash.h"
#include "model/Localization.h"
#include "platform/FileDescriptor.h"
#include "platform/PartialItems.h"
#include "platform/SafeFs.h"
#include "platform/VolumePin.h"
#include "platform/Volumes.h"

namespace moravela {

namespace ArchiveLinker::testing {
namespace {
thread_local const Hooks* currentHooks = nullptr;
}
ScopedHooks::ScopedHooks(Hooks hooks) : hooks_(std::move(hooks)), previous_(currentHooks) {
    currentHooks = &hooks_;
}
ScopedHooks::~ScopedHooks() {
    currentHooks = previous_;
}
}  // namespace ArchiveLinker::testing

namespace {

using ArchiveLinker::linkText;
using ArchiveLinker::localTarget;
using ArchiveLinker::testing::currentHooks;

QString nameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString folderOf(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString line(const QString& path, const QString& why) {
    return nameOf(path) + QStringLiteral(": ") + why;
}

QString line(const QString& path, ArchiveLinkError error) {
    return line(path, message(error));
}

QString logLine(const Failure& failure) {
    return ArchiveLinkLog::failureLine(failure);
}

// The application trash, reached in one place only.
Result<TrashItem> moveToTrash(const QString& path, const QString& reason) {
    return MoraTrash::move(path, reason);
}

// One line per item that stays in the trash; an index that cannot be written keeps the item
// there too.
QStringList restoreFromTrash(const QUuid& id, const QString& linkPath) {
    const Result<QStringList> restored = MoraTrash::restore({id});
    if (!restored) {
        return {line(linkPath, restored.failure().message())};
    }
    return *restored;
}

// Names that fit the file system's limit of 255 bytes whatever the item's name: a name too long
// keeps its beginning and ends with a hash of the whole name, so it stays unique and the next run
// finds it again from the item's name.
constexpr qsizetype kNameMax = 255;

// The test seam at the step that completes a change: a nonzero errno fails it.
int linkHook(const QString& linkPath) {
    if (currentHooks && currentHooks->beforeLink) {
        return currentHooks->beforeLink(linkPath);
    }
    return 0;
}

int makeLink(const QString& linkPath, const QString& text, SafeFs::FolderSyncs* later = nullptr) {
    if (const int error = linkHook(linkPath); error != 0) {
        return error;
    }
    return SafeFs::makeSymlink(linkPath, QFile::encodeName(text), later);
}

// Where a new link waits beside the item before the swap, and the item after it until it
// leaves for the trash or the archive. The name is fixed for each item, so that a re-run
// finds what a crash left there; the hash keeps long names that share a beginning apart.
QString asideName(const QString& linkPath) {
    const QString name = nameOf(linkPath);
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(name), QCryptographicHash::Sha1).toHex().left(8);
    const QString prefix =
        QStringLiteral(".moravela-out-") + QString::fromLatin1(hash) + QLatin1Char('-');
    return folderOf(linkPath) + QLatin1Char('/') + prefix +
           ArchiveLinker::fittedName(name, kNameMax - QFile::encodeName(prefix).size());
}

// Why a file cannot be read, or 0 when its first, middle and last bytes can: read errors are
// told apart from a content that differs.
int readProblem(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else {
        char byte = 0;
        for (const off_t at : {off_t(0), off_t(st.st_size / 2), off_t(st.st_size - 1)}) {
            if (st.st_size > 0 && ::pread(fd, &byte, 1, at) < 0) {
                error = errno;
                break;
            }
        }
    }
    ::close(fd);
    return error;
}

// "Could not read …" with the file and the system's reason, or the given refusal when the file
// reads well (so its content is what differs).
QString readFailure(const QString& path, ArchiveLinkError otherwise) {
    const int error = readProblem(path);
    if (error == 0) {
        return message(otherwise);
    }
    return trf("“%@” could not be read (%@), so the item was left untouched.", path,
               systemErrorText(error));
}

// Why two quick fingerprints do not prove the same content: a side that cannot be read (a
// fingerprint over what a failing disk gave back differs too), or a content that differs.
QString fingerprintFailure(const QString& item, const QString& copy) {
    for (const QString& path : {item, copy}) {
        if (readProblem(path) != 0) {
            return readFailure(path, ArchiveLinkError::changed);
        }
    }
    return message(ArchiveLinkError::changed);
}

// The refusal for an item whose attributes cannot be read: a missing item, or a disk error.
QString statFailure(const QString& path, ArchiveLinkError missing) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno == ENOENT ||
        errno == ENOTDIR) {
        return message(missing);
    }
    return trf("“%@” could not be read (%@), so the item was left untouched.", path,
               systemErrorText(errno));
}

bool cannotSwap(int error) {
    return error == EINVAL || error == EOPNOTSUPP;
}

// The size of what the path leads to, a regular file only.
std::optional<qint64> fileSize(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return static_cast<qint64>(st.st_size);
}

struct TakeOut {
    std::shared_ptr<ArchiveLinkLog::Writer> writer;
    ArchiveLinkReport report;
    QString library;  // of the manifest being applied
    bool stopped = false;
    // The folders whose renames and links wait for their fsync until the group is logged.
    SafeFs::FolderSyncs syncs;

    // The disks the run writes: the archive folder's (pinned when its manifest is reached, so
    // that no link leads to a copy on another disk) and the library's.
    std::optional<PinnedPath> archivePin;
    std::optional<PinnedPath> libraryPin;
    // The counts of the changes recorded in the log so far: a group that does not reach the
    // disk is taken back out of the report.
    ArchiveLinkReport committed;
    // The intents of the changes made since the last save, and of the entries ahead that the
    // journal announces already (none for an entry whose link text cannot be written).
    QList<ArchiveLinkIntent> unsaved;
    QList<std::optional<ArchiveLinkIntent>> ahead;

    void record(ArchiveLinkEntry entry) {
        hold(std::move(entry));
        if (writer->saveDue()) {
            saveGroup();
        }
    }
    // Records a change without saving: the caller saves the group it belongs to.
    void hold(ArchiveLinkEntry entry) {
        entry.library = library;
        report.linked += 1;
        writer->hold(entry);
    }

    // The name of the disk a failed flush is blamed on: one that is gone, else the library's.
    QString failedDisk() const {
        for (const std::optional<PinnedPath>& pin : {archivePin, libraryPin}) {
            if (pin && !VolumePin::check(*pin)) {
                return pin->volumeName;
            }
        }
        return libraryPin ? libraryPin->volumeName : QString();
    }

    // The group's renames and links are made durable, then logged. A flush that fails (a disk
    // pulled out) records nothing of the group and stops the run: what reached the disk is
    // recorded from the journal once the disk is back.
    void saveGroup() {
        trashWaiting();
        if (const int error = ArchiveLinker::syncChanges(syncs); error != 0) {
            forgetGroup(ArchiveLinker::flushFailure(failedDisk(), error));
            return;
        }
        for (const std::optional<PinnedPath>& pin : {archivePin, libraryPin}) {
            if (pin) {
                if (const Result<Done> checked = VolumePin::check(*pin); !checked) {
                    forgetGroup(checked.failure().message());
                    return;
                }
            }
        }
        const Result<Done> saved = writer->saveHeld();
        if (!saved) {
            report.errors.append(logLine(saved.failure()));
            stopped = true;
            return;
        }
        committed = report;
        unsaved.clear();
    }

    // The group's changes are not recorded, in the log or in the report, and the run stops.
    void forgetGroup(const QString& why) {
        writer->dropHeld();
        const QStringList errors = report.errors;
        report = committed;
        report.errors = errors;
        report.errors.append(why);
        stopped = true;
    }

    // Announces the next entries in the journal before any of them is changed.
    bool announce(const ArchiveManifest& manifest, const QString& base,
                  const QList<ManifestEntry>& entries, qsizetype from);
    // The entry about to be handled leaves the journal's entries ahead.
    void handling() {
        if (!ahead.isEmpty()) {
            if (const std::optional<ArchiveLinkIntent> intent = ahead.takeFirst()) {
                unsaved.append(*intent);
            }
        }
    }
    // False, with the error line, when the copy's folder is not on the archive folder's disk.
    bool onArchiveDisk(const ManifestEntry& e);

    // Puts a new link at linkPath in one step: made beside the item and swapped with it, the
    // item then waiting under the aside name. EINVAL or EOPNOTSUPP where the file system cannot
    // swap; after any failure nothing changed.
    int swapInLink(const QString& linkPath, const QString& stored) {
        const QString aside = asideName(linkPath);
        if (SafeFs::isSymlink(aside)) {
            SafeFs::removeTree(aside);  // made by a run that crashed before its swap
        }
        if (const int error = SafeFs::makeSymlink(aside, QFile::encodeName(stored), &syncs);
            error != 0) {
            return error;
        }
        const int error = SafeFs::exchange(aside, linkPath, &syncs);
        if (error != 0) {
            SafeFs::removeTree(aside);
            return error;
        }
        CrashPoint::reach("takeout.swapped");
        return 0;
    }
    // Undoes swapInLink: the item back at linkPath, the new link gone.
    void swapBack(const QString& linkPath) {
        const QString aside = asideName(linkPath);
        if (SafeFs::exchange(aside, linkPath, &syncs) == 0 && SafeFs::isSymlink(aside)) {
            SafeFs::removeTree(aside);
        }
    }

    // The links that a batch still in force took out, by link path; read once per run.
    std::optional<QSet<QString>> loggedOut;
    bool isLoggedOut(const QString& linkPath);

    // The form of a path written into a library. The disk a file lies on is that of its folder
    // (the file itself is never resolved), so it is asked once per folder: each asking lists
    // the mounted volumes, which cost more than the rest of an entry's work together.
    QHash<QString, Result<QString>> storedFolders;
    Result<QString> storedPath(const QString& path) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0 || slash == path.size() - 1) {
            return DiskPaths::toStored(path);
        }
        const QString folder = path.left(slash);
        auto known = storedFolders.constFind(folder);
        if (known == storedFolders.constEnd()) {
            // A name that stands for any file of the folder, cut off again below.
            const QString probe = QStringLiteral("/moravela-name");
            Result<QString> stored = DiskPaths::toStored(folder + probe);
            if (stored && stored->endsWith(probe)) {
                stored = stored->chopped(probe.size());
            } else if (stored) {
                stored = DiskPaths::toStored(path);  // not the expected form: asked per file
                return stored;
            }
            known = storedFolders.insert(folder, stored);
        }
        if (!*known) {
            return known->failure();
        }
        return **known + path.mid(slash);
    }

    // The text of the link to the entry's archive copy, as written into a library; none, with
    // the error line, for a disk whose name cannot be written.
    std::optional<QString> storedText(const ManifestEntry& e) {
        const Result<QString> stored = storedPath(e.archivePath);
        if (!stored) {
            report.errors.append(line(e.linkPath, stored.failure().message()));
            return std::nullopt;
        }
        return *stored;
    }

    // The log entry of an item replaced by a link to its copy, the item now in the trash under
    // trashID, counted out.
    ArchiveLinkEntry replacement(const ManifestEntry& e, const QUuid& trashID,
                                 const QString& stored) {
        ArchiveLinkEntry entry;
        entry.linkPath = e.linkPath;
        entry.trashID = trashID;
        entry.newTarget = stored;
        countOut(e, entry);
        return entry;
    }

    // An item that left the package; entry tells whether it went to the trash (space freed on
    // its disk once the trash is emptied) or into the archive folder (nothing freed there).
    void countOut(const ManifestEntry& e, const ArchiveLinkEntry& entry) {
        report.takenOut += 1;
        report.freed += e.size;
        if (entry.trashID) {
            report.trashed += 1;
            report.trashedBytes += e.size;
        }
    }

    // Items a run that crashed sent to the trash for this reason without logging them, by
    // original path; read once per run.
    std::optional<QHash<QString, TrashItem>> unlogged;
    const TrashItem* unloggedReplacement(const QString& linkPath, qint64 size);

    // Items whose link is swapped in, each waiting beside its place under the aside name until
    // the whole group goes to the trash with one write of its index (one per item would cost a
    // note, an index rewrite and their flushes each).
    struct Waiting {
        ManifestEntry entry;
        QString stored;
    };
    QList<Waiting> waiting;
    void trashWaiting();
    // Before a change of another kind: the waiting items go, and are saved when a save is due.
    void finishWaiting() {
        trashWaiting();
        if (writer->saveDue()) {
            saveGroup();
        }
    }
    // After a stop, the items still waiting take their places back.
    void putBackWaiting() {
        for (const Waiting& w : std::as_const(waiting)) {
            swapBack(w.entry.linkPath);
        }
        waiting.clear();
    }

    void takeOut(const ArchiveManifest& manifest, const QString& base, const ManifestEntry& e);
    bool finishAside(const ManifestEntry& e);
    void moveIn(const ManifestEntry& e, const std::optional<QString>& recordedPlace);
    void linkIn(const ManifestEntry& e, const std::optional<QString>& recordedPlace);
    bool replaceBySwap(const ManifestEntry& e, const QString& stored);
};

// Entries are announced a group at a time, as many as the log saves at most in one group.
constexpr qsizetype kAnnounced = 64;

// The parts of a file its quick fingerprint reads (1 MiB at its start, middle and end) are
// asked of the disk this many entries ahead, so that the reads of many files overlap instead of
// each waiting for the disk in turn. Nothing is read twice: the fingerprint finds them cached.
constexpr qsizetype kSamplesAhead = 16;
constexpr off_t kSampleBytes = 1024 * 1024;

void prefetchSamples(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;  // a link, or nothing there: the entry's own tests say why
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t size = st.st_size;
        for (const off_t at : {off_t(0), size / 2, std::max<off_t>(0, size - kSampleBytes)}) {
            ::posix_fadvise(fd, at, kSampleBytes, POSIX_FADV_WILLNEED);
        }
    }
    ::close(fd);
}

// Whether the item and its copy hold the same bytes where their quick fingerprints look (their
// sizes and 1 MiB at the start, middle and end): the very test of equal fingerprints, made by
// comparing the bytes instead of hashing both sides, which cost more than reading them. None
// when a sample of either cannot be read whole: no evidence.
std::optional<bool> sameSamples(const QString& item, const QString& copy) {
    const FileDescriptor a = FileDescriptor::open(item, O_RDONLY);
    const FileDescriptor b = FileDescriptor::open(copy, O_RDONLY);
    struct stat sa, sb;
    if (!a.valid() || !b.valid() || ::fstat(a.get(), &sa) != 0 || ::fstat(b.get(), &sb) != 0) {
        return std::nullopt;
    }
    if (sa.st_size != sb.st_size) {
        return false;
    }
    const off_t size = sa.st_size;
    std::vector<char> one(static_cast<size_t>(kSampleBytes)), two(one.size());
    for (const off_t at : {off_t(0), size / 2, std::max<off_t>(0, size - kSampleBytes)}) {
        const size_t expected =
            static_cast<size_t>(std::min(kSampleBytes, size - std::min(size, at)));
        for (const auto& [fd, buffer] : {std::pair{a.get(), one.data()}, {b.get(), two.data()}}) {
            size_t got = 0;
            while (got < expected) {
                const ssize_t n = ::pread(fd, buffer + got, expected - got, at + off_t(got));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    return std::nullopt;
                }
                got += static_cast<size_t>(n);
            }
        }
        if (std::memcmp(one.data(), two.data(), expected) != 0) {
            return false;
        }
    }
    return true;
}

bool TakeOut::onArchiveDisk(const ManifestEntry& e) {
    if (!archivePin) {
        return true;
    }
    struct stat st;
    const QString folder = VolumeOps::existingAncestor(folderOf(e.archivePath));
    if (::stat(QFile::encodeName(folder).constData(), &st) == 0 &&
        static_cast<quint64>(st.st_dev) == archivePin->device) {
        return true;
    }
    report.errors.append(
        line(e.linkPath, trf("The copy in the archive is not on the archive's disk “%@”, so the "
                             "item was left untouched.",
                             archivePin->volumeName)));
    return false;
}

// The recorded place of a file to be moved, on this machine: a path inside the package as
// re-based onto its current place.
std::optional<QString> recordedPlace(const ArchiveManifest& manifest, const QString& base,
                                     const ManifestEntry& e);

bool TakeOut::announce(const ArchiveManifest& manifest, const QString& base,
                       const QList<ManifestEntry>& entries, qsizetype from) {
    ahead.clear();
    QList<ArchiveLinkIntent> journal = unsaved;
    for (qsizetype i = from; i < entries.size() && i < from + kAnnounced; ++i) {
        const ManifestEntry& e = entries.at(i);
        const Result<QString> stored = storedPath(e.archivePath);
        if (!stored) {
            ahead.append(std::nullopt);
            continue;
        }
        ArchiveLinkIntent intent;
        intent.library = library;
        intent.linkPath = e.linkPath;
        intent.before = linkText(e.linkPath);
        intent.newTarget = *stored;
        intent.archivePath = e.archivePath;
        intent.aside = asideName(e.linkPath);
        if (e.moveFrom && !SafeFs::exists(e.archivePath)) {
            const std::optional<QString> place = recordedPlace(manifest, base, e);
            intent.movedFrom = e.inside ? e.linkPath : place.value_or(QString());
        }
        ahead.append(intent);
        journal.append(intent);
    }
    const Result<Done> written = writer->intend(ArchiveLinkRun::takeOut, journal);
    if (!written) {
        report.errors.append(logLine(written.failure()));
        stopped = true;
        return false;
    }
    return true;
}

bool TakeOut::isLoggedOut(const QString& linkPath) {
    if (!loggedOut) {
        QHash<QString, bool> latest;
        for (const ArchiveLinkBatch& batch : ArchiveLinkLog::load()) {
            if (batch.undone) {
                continue;
            }
            for (const ArchiveLinkEntry& entry : batch.entries) {
                latest.insert(entry.linkPath,
                              ArchiveLinkLog::kindOf(entry) != ArchiveLinkLog::Kind::bringIn);
            }
        }
        loggedOut.emplace();
        for (auto it = latest.cbegin(); it != latest.cend(); ++it) {
            if (it.value()) {
                loggedOut->insert(it.key());
            }
        }
    }
    return loggedOut->contains(linkPath);
}

const TrashItem* TakeOut::unloggedReplacement(const QString& linkPath, qint64 size) {
    if (!unlogged) {
        QSet<QUuid> logged;
        for (const ArchiveLinkBatch& batch : ArchiveLinkLog::load()) {
            for (const ArchiveLinkEntry& entry : batch.entries) {
                if (entry.trashID) {
                    logged.insert(*entry.trashID);
                }
            }
        }
        const QString reason = tr("Replaced by a link to the archive");
        unlogged.emplace();
        for (const TrashItem& item : MoraTrash::read()) {
            if (item.reason == reason && !logged.contains(item.id)) {
                unlogged->insert(item.originalPath, item);  // the newest stays
            }
        }
    }
    const auto it = unlogged->constFind(linkPath);
    if (it == unlogged->constEnd() || it->size != size || !SafeFs::lexists(it->trashedPath)) {
        return nullptr;
    }
    return &*it;
}

// The recorded place of a file to be moved, on this machine: a path inside the package as
// re-based onto its current place.
std::optional<QString> recordedPlace(const ArchiveManifest& manifest, const QString& base,
                                     const ManifestEntry& e) {
    if (!e.moveFrom) {
        return std::nullopt;
    }
    const std::optional<QString> local = DiskPaths::toLocal(
        ArchiveManifest::rebasedLinkPath(*e.moveFrom, manifest.libraryPath, base));
    if (!local) {
        return QString();
    }
    return QDir::cleanPath(*local);
}

void TakeOut::takeOut(const ArchiveManifest& manifest, const QString& base,
                      const ManifestEntry& e) {
    handling();
    if (!onArchiveDisk(e)) {
        return;
    }
    // Only replacements of files stored inside wait for the trash together; before any other
    // change the waiting ones are finished, so the changes are made in the manifest's order.
    const bool replacement = SafeFs::lexists(e.linkPath) && !SafeFs::isSymlink(e.linkPath) &&
                             !SafeFs::lexists(asideName(e.linkPath)) &&
                             !(e.moveFrom && !SafeFs::exists(e.archivePath));
    if (!replacement) {
        finishWaiting();
        if (stopped) {
            return;
        }
    }
    if (finishAside(e)) {
        return;
    }
    const std::optional<QString> place = recordedPlace(manifest, base, e);
    if (e.moveFrom && !SafeFs::exists(e.archivePath)) {
        moveIn(e, place);
    } else {
        linkIn(e, place);
    }
}

// An item a crash left under its aside name, its link already in place: it goes on to the
// archive (a file to be moved whose copy is not there yet) or to the trash, and is logged.
// False when there is nothing aside (a link that never got swapped in is dropped).
bool TakeOut::finishAside(const ManifestEntry& e) {
    const QString& linkPath = e.linkPath;
    const QString aside = asideName(linkPath);
    if (!SafeFs::lexists(aside)) {
        return false;
    }
    if (SafeFs::isSymlink(aside)) {
        SafeFs::removeTree(aside);
        return false;
    }
    const std::optional<QString> text = linkText(linkPath);
    const std::optional<QString> storedPath = storedText(e);
    if (!storedPath) {
        return true;
    }
    if (!text || *text != *storedPath || fileSize(aside) != e.size) {
        report.errors.append(line(linkPath, ArchiveLinkError::changed));
        return true;
    }
    ArchiveLinkEntry entry;
    entry.linkPath = linkPath;
    entry.newTarget = *text;
    if (e.moveFrom && e.inside && !SafeFs::lexists(e.archivePath)) {
        if (const int error = SafeFs::renameNoReplace(aside, e.archivePath, &syncs); error != 0) {
            report.errors.append(line(linkPath, systemErrorText(error)));
            return true;
        }
        entry.movedFrom = linkPath;
        report.moved += 1;
    } else {
        const std::optional<QString> item = RushAnalyzer::quickFingerprint(aside);
        const std::optional<QString> copy = RushAnalyzer::quickFingerprint(e.archivePath);
        if (fileSize(e.archivePath) != e.size || !item || !copy || *item != *copy) {
            report.errors.append(line(linkPath, fingerprintFailure(aside, e.archivePath)));
            return true;
        }
        const Result<TrashItem> trashed =
            MoraTrash::move(aside, tr("Replaced by a link to the archive"), linkPath);
        if (!trashed) {
            report.errors.append(line(linkPath, trashed.failure().message()));
            return true;
        }
        entry.trashID = trashed->id;
    }
    countOut(e, entry);
    record(entry);
    return true;
}

void TakeOut::moveIn(const ManifestEntry& e, const std::optional<QString>& place) {
    const QString& linkPath = e.linkPath;
    const std::optional<QString> target = linkText(linkPath);
    // The file moved is the one the manifest recorded: the item itself, or what its link
    // leads to now.
    const QString source = e.inside ? linkPath : place.value_or(QString());
    const bool recorded =
        e.inside ? place == QDir::cleanPath(linkPath)
                 : (target && !source.isEmpty() && localTarget(linkPath, *target) == source);
    if (!recorded) {
        report.errors.append(line(linkPath, ArchiveLinkError::changed));
        return;
    }
    const QString archiveFolder = folderOf(e.archivePath);
    if (!SafeFs::exists(source) || SafeFs::isSymlink(source) || fileSize(source) != e.size ||
        !ArchivePlaces::sameVolume(source, archiveFolder)) {
        report.errors.append(line(linkPath, ArchiveLinkError::archiveMissing));
        return;
    }
    // The link's text is settled before anything moves: a disk whose name cannot be written
    // into a library leaves the item where it is.
    const std::optional<QString> storedPath = storedText(e);
    if (!storedPath) {
        return;
    }
    const QString& stored = *storedPath;
    // Folders are made only on the archive's own disk, never in a mount folder left empty.
    const Result<Done> folders =
        archivePin ? VolumePin::makeFolders(VolumePin::below(
                         *archivePin, QDir(archivePin->path).relativeFilePath(archiveFolder)))
                   : Result<Done>(Done{});
    if (!folders) {
        report.errors.append(line(linkPath, folders.failure().message()));
        return;
    }
    // An inside item: the link takes its place first, then the file leaves from beside it.
    const int swapped = e.inside ? swapInLink(linkPath, stored) : EINVAL;
    if (swapped != 0 && !cannotSwap(swapped)) {
        report.errors.append(line(linkPath, systemErrorText(swapped)));
        return;
    }
    const bool aside = swapped == 0;
    const QString from = aside ? asideName(linkPath) : source;
    if (const int error = SafeFs::renameNoReplace(from, e.archivePath, &syncs); error != 0) {
        if (aside) {
            swapBack(linkPath);
        }
        report.errors.append(line(linkPath, systemErrorText(error)));
        return;
    }
    CrashPoint::reach("takeout.moved");
    int error = 0;
    if (aside) {
        error = linkHook(linkPath);
    } else {
        error = e.inside ? makeLink(linkPath, stored, &syncs)
                         : SafeFs::replaceSymlink(linkPath, QFile::encodeName(stored), &syncs);
    }
    if (error != 0) {
        // Nothing removed anything at the link path: the file goes back, and an outside item's
        // link still leads to it.
        SafeFs::renameNoReplace(e.archivePath, from, &syncs);
        if (aside) {
            swapBack(linkPath);
        }
        report.errors.append(line(linkPath, systemErrorText(error)));
        return;
    }
    CrashPoint::reach("takeout.linked");
    ArchiveLinkEntry entry;
    entry.linkPath = linkPath;
    entry.previousTarget = target;
    entry.newTarget = stored;
    entry.movedFrom = source;
    report.moved += 1;
    if (e.inside) {
        countOut(e, entry);
    } else {
        report.repointed += 1;
    }
    record(entry);
}

void TakeOut::linkIn(const ManifestEntry& e, const std::optional<QString>& place) {
    const QString& linkPath = e.linkPath;
    if (!SafeFs::exists(e.archivePath) || fileSize(e.archivePath) != e.size) {
        report.errors.append(
            line(linkPath, statFailure(e.archivePath, ArchiveLinkError::archiveMissing)));
        return;
    }
    const std::optional<QString> storedPath = storedText(e);
    if (!storedPath) {
        return;
    }
    const QString& stored = *storedPath;
    const QString archive = QDir::cleanPath(e.archivePath);
    // A move interrupted after the file went into the archive and before its link was made:
    // the link is all that is missing.
    if (e.moveFrom && e.inside && place == QDir::cleanPath(linkPath) &&
        !SafeFs::lexists(linkPath)) {
        if (const int error = makeLink(linkPath, stored, &syncs); error != 0) {
            report.errors.append(line(linkPath, systemErrorText(error)));
            return;
        }
        ArchiveLinkEntry entry;
        entry.linkPath = linkPath;
        entry.newTarget = stored;
        entry.movedFrom = linkPath;
        report.moved += 1;
        countOut(e, entry);
        record(entry);
        return;
    }
    // A replacement interrupted after the item went to the trash: finished now, and logged
    // so that the undo brings the item back.
    if (!SafeFs::lexists(linkPath)) {
        if (const TrashItem* trashed = unloggedReplacement(linkPath, e.size)) {
            if (const int error = makeLink(linkPath, stored, &syncs); error != 0) {
                report.errors.append(line(linkPath, systemErrorText(error)));
                return;
            }
            const ArchiveLinkEntry entry = replacement(e, trashed->id, stored);
            unlogged->remove(linkPath);
            record(entry);
            return;
        }
    }
    if (SafeFs::isSymlink(linkPath)) {
        const QString former = linkText(linkPath).value_or(QString());
        if (localTarget(linkPath, former) == archive) {
            const TrashItem* trashed = unloggedReplacement(linkPath, e.size);
            if (!trashed && e.moveFrom && former == stored && !isLoggedOut(linkPath)) {
                // Moved in and linked by a run that stopped before logging it: logged now, so
                // that the undo moves it back.
                const bool inside = e.inside && place == QDir::cleanPath(linkPath);
                const bool outside =
                    !e.inside && place && !place->isEmpty() && !SafeFs::lexists(*place);
                if (inside || outside) {
                    ArchiveLinkEntry entry;
                    entry.linkPath = linkPath;
                    entry.newTarget = stored;
                    entry.movedFrom = inside ? linkPath : *place;
                    if (outside) {
                        const Result<QString> previous = DiskPaths::toStored(*place);
                        entry.previousTarget = previous ? *previous : *place;
                        report.repointed += 1;
                    } else {
                        countOut(e, entry);
                    }
                    report.moved += 1;
                    record(entry);
                    return;
                }
            }
            if (!trashed || former != stored) {
                report.alreadyLinked += 1;
                return;
            }
            // Interrupted after the link was made and before it was logged.
            const ArchiveLinkEntry entry = replacement(e, trashed->id, stored);
            unlogged->remove(linkPath);
            record(entry);
            return;
        }
        if (const int error = SafeFs::replaceSymlink(linkPath, QFile::encodeName(stored), &syncs);
            error != 0) {
            report.errors.append(line(linkPath, systemErrorText(error)));
            return;
        }
        CrashPoint::reach("takeout.linked");
        ArchiveLinkEntry entry;
        entry.linkPath = linkPath;
        entry.previousTarget = former;
        entry.newTarget = stored;
        // An outside file moved in by a run that stopped before re-pointing its link: the
        // undo must move it back, so it is logged as the move it was.
        const std::optional<QString> formerPlace = localTarget(linkPath, former);
        if (e.moveFrom && !e.inside && place && formerPlace == place && !SafeFs::lexists(*place)) {
            entry.movedFrom = *place;
            report.moved += 1;
        }
        report.repointed += 1;
        record(entry);
        return;
    }
    const std::optional<qint64> size = ArchiveLinker::size(linkPath);
    if (!size || *size != e.size) {
        report.errors.append(
            line(linkPath, size ? message(ArchiveLinkError::changed)
                                : statFailure(linkPath, ArchiveLinkError::changed)));
        return;
    }
    // Without content evidence on both sides nothing is replaced.
    if (sameSamples(linkPath, e.archivePath) != true) {
        report.errors.append(line(linkPath, fingerprintFailure(linkPath, e.archivePath)));
        return;
    }
    if (replaceBySwap(e, stored)) {
        return;
    }
    finishWaiting();
    if (stopped) {
        return;
    }
    // A file system that cannot swap: the item goes to the trash, then the link is made.
    const Result<TrashItem> trashed =
        moveToTrash(linkPath, tr("Replaced by a link to the archive"));
    if (!trashed) {
        report.errors.append(line(linkPath, trashed.failure().message()));
        return;
    }
    CrashPoint::reach("takeout.trashed");
    if (const int error = makeLink(linkPath, stored, &syncs); error != 0) {
        restoreFromTrash(trashed->id, linkPath);
        report.errors.append(line(linkPath, systemErrorText(error)));
        return;
    }
    CrashPoint::reach("takeout.linked");
    record(replacement(e, trashed->id, stored));
}

// The replacement of an inside item: the link is swapped in, the item goes from beside it to
// the trash, recorded as coming from the link path. False, with nothing changed, where the
// file system cannot swap.
bool TakeOut::replaceBySwap(const ManifestEntry& e, const QString& stored) {
    const QString& linkPath = e.linkPath;
    const int swapped = swapInLink(linkPath, stored);
    if (cannotSwap(swapped)) {
        return false;
    }
    if (swapped != 0) {
        report.errors.append(line(linkPath, systemErrorText(swapped)));
        return true;
    }
    waiting.append({e, stored});
    return true;
}

// The items waiting beside their places go to the trash together, then each is logged as its
// link completes. A crash before the index write leaves them aside, for the journal's recovery
// to put back; after it, in the trash with their records, found again in the same way.
void TakeOut::trashWaiting() {
    if (waiting.isEmpty()) {
        return;
    }
    const QList<Waiting> group = std::exchange(waiting, {});
    QList<MoraTrash::TrashRequest> requests;
    requests.reserve(group.size());
    const QString reason = tr("Replaced by a link to the archive");
    for (const Waiting& w : group) {
        requests.append({asideName(w.entry.linkPath), reason, w.entry.linkPath});
    }
    const Result<QList<Result<TrashItem>>> moved = MoraTrash::moveAll(requests);
    for (qsizetype i = 0; i < group.size(); ++i) {
        const ManifestEntry& e = group.at(i).entry;
        const QString& linkPath = e.linkPath;
        const Result<TrashItem> trashed = moved ? moved->at(i) : Result<TrashItem>(moved.failure());
        if (!trashed) {
            swapBack(linkPath);
            report.errors.append(line(linkPath, trashed.failure().message()));
            continue;
        }
        // The trash made its new names durable before its index listed them: only the
        // group's links are left to flush.
        CrashPoint::reach("takeout.trashed");
        if (const int error = linkHook(linkPath); error != 0) {
            // The link leaves the item's place, and the item comes back to it.
            if (SafeFs::isSymlink(linkPath) && SafeFs::removeTree(linkPath) == 0) {
                restoreFromTrash(trashed->id, linkPath);
            }
            report.errors.append(line(linkPath, systemErrorText(error)));
            continue;
        }
        CrashPoint::reach("takeout.linked");
        hold(replacement(e, trashed->id, group.at(i).stored));
    }
    // The caller (saveGroup, or a change about to be made) flushes and saves the group next.
}

// ---- Interrupted runs ------------------------------------------------------------------

bool isFile(const QString& path) {
    return SafeFs::lexists(path) && !SafeFs::isSymlink(path);
}

// What the recovery of the journals found, and what waits until the log holding it is saved.
struct Recovery {
    int recorded = 0;
    bool logChanged = false;
    SafeFs::FolderSyncs syncs;
    QStringList linksToRemove;            // old links of bring-ins, once their entry is saved
    QStringList journalsToRemove;         // every intent settled
    QList<ArchiveLinkJournal> toRewrite;  // some intents wait for their disk

    // After the log is saved.
    void finish() {
        for (const QString& link : std::as_const(linksToRemove)) {
            if (SafeFs::isSymlink(link)) {
                SafeFs::removeTree(link);
            }
        }
        for (const QString& journal : std::as_const(journalsToRemove)) {
            ArchiveLinkLog::removeJournal(journal);
        }
        for (const ArchiveLinkJournal& journal : std::as_const(toRewrite)) {
            ArchiveLinkLog::writeJournal(journal);
        }
    }
};

// The trash records of items replaced by a link that no entry of the log holds, by original
// path, the newest last.
QHash<QString, TrashItem> unloggedTrash(const QList<ArchiveLinkBatch>& log) {
    QSet<QUuid> logged;
    for (const ArchiveLinkBatch& batch : log) {
        for (const ArchiveLinkEntry& entry : batch.entries) {
            if (entry.trashID) {
                logged.insert(*entry.trashID);
            }
        }
    }
    QHash<QString, TrashItem> out;
    for (const TrashItem& item : MoraTrash::read()) {
        if (!logged.contains(item.id) && SafeFs::lexists(item.trashedPath)) {
            out.insert(item.originalPath, item);
        }
    }
    return out;
}

// A take-out's change found on disk: complete (recorded), halfway (finished, or put back when
// the item still waits beside its place), or never made.
std::optional<ArchiveLinkEntry> recoverTakeOut(const ArchiveLinkIntent& i,
                                               QHash<QString, TrashItem>& trash,
                                               SafeFs::FolderSyncs& syncs) {
    const QString& linkPath = i.linkPath;
    if (SafeFs::lexists(i.aside)) {
        if (SafeFs::isSymlink(i.aside)) {
            SafeFs::removeTree(i.aside);  // the new link was never swapped in
        } else if (linkText(linkPath) == i.newTarget) {
            // Swapped in, the item still beside it: the item takes its place back.
            if (SafeFs::exchange(i.aside, linkPath, &syncs) == 0 && SafeFs::isSymlink(i.aside)) {
                SafeFs::removeTree(i.aside);
            }
        }
        return std::nullopt;
    }
    ArchiveLinkEntry entry;
    entry.library = i.library;
    entry.linkPath = linkPath;
    entry.newTarget = i.newTarget;
    const std::optional<QString> now = linkText(linkPath);
    if (!i.before) {
        // A file stored inside: now in the trash, or moved into the archive.
        const auto trashed = trash.constFind(linkPath);
        const bool inTrash = trashed != trash.constEnd() && !i.movedFrom;
        const bool inArchive = i.movedFrom && isFile(i.archivePath);
        if (!inTrash && !inArchive) {
            return std::nullopt;
        }
        if (!now) {
            if (SafeFs::lexists(linkPath) ||
                SafeFs::makeSymlink(linkPath, QFile::encodeName(i.newTarget), &syncs) != 0) {
                return std::nullopt;
            }
        } else if (*now != i.newTarget) {
            return std::nullopt;
        }
        if (inTrash) {
            entry.trashID = trashed->id;
            trash.remove(linkPath);
        } else {
            entry.movedFrom = linkPath;
        }
        return entry;
    }
    // A link: re-pointed, or its outside file moved into the archive.
    const bool moved = i.movedFrom && !i.movedFrom->isEmpty() && !SafeFs::lexists(*i.movedFrom) &&
                       isFile(i.archivePath);
    if (now == i.before) {
        if (moved) {
            // Moved in, the link not re-pointed yet: the file goes back.
            SafeFs::renameNoReplace(i.archivePath, *i.movedFrom, &syncs);
        }
        return std::nullopt;
    }
    if (now != i.newTarget || *i.before == i.newTarget) {
        return std::nullopt;
    }
    entry.previousTarget = i.before;
    if (moved) {
        entry.movedFrom = i.movedFrom;
    }
    return entry;
}

// A bring-in's change found on disk: the verified copy in the link's place (recorded, the old
// link removed once saved), the copy beside a link that was removed (put in place), or a
// staged copy beside the link (removed).
std::optional<ArchiveLinkEntry> recoverBringIn(const ArchiveLinkIntent& i, Recovery& recovery) {
    const QString& linkPath = i.linkPath;
    if (!i.before) {
        return std::nullopt;
    }
    if (SafeFs::isSymlink(linkPath)) {
        if (isFile(i.aside)) {
            SafeFs::removeTree(i.aside);
        }
        return std::nullopt;
    }
    if (!SafeFs::lexists(linkPath)) {
        if (!isFile(i.aside) || SafeFs::renameNoReplace(i.aside, linkPath, &recovery.syncs) != 0) {
            if (!SafeFs::lexists(linkPath)) {
                SafeFs::makeSymlink(linkPath, QFile::encodeName(*i.before), &recovery.syncs);
            }
            return std::nullopt;
        }
    } else if (isFile(i.aside)) {
        return std::nullopt;  // not made by this run
    }
    if (linkText(i.aside) == i.before) {
        recovery.linksToRemove.append(i.aside);
    }
    ArchiveLinkEntry entry;
    entry.library = i.library;
    entry.linkPath = linkPath;
    entry.previousTarget = i.before;
    entry.newTarget = QString();
    entry.broughtIn = true;
    return entry;
}

// The copies a bring-in cut short left unverified beside its links: a library's folders get
// such copies only from a bring-in, and one a live run still writes is locked by it.
void dropPartialCopies(const QList<ArchiveLinkIntent>& intents) {
    QSet<QString> folders;
    for (const ArchiveLinkIntent& intent : intents) {
        folders.insert(folderOf(intent.linkPath));
    }
    for (const QString& folder : std::as_const(folders)) {
        const QStringList names = QDir(folder).entryList(
            {PartialItems::prefix() + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
        for (const QString& name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            if (PartialItems::isPartialName(name) && !PartialItems::isInUse(path)) {
                SafeFs::removeTree(path);
            }
        }
    }
}

// Items a killed take-out had moved into the trash before the trash's index listed them (killed
// between the renames of a group and the index's write) are listed again from the origin notes
// beside them, so that the recovery finds them and the undo brings them back. Only the disks
// of the interrupted take-outs' libraries are looked at.
void adoptUnlistedOf(const QList<ArchiveLinkJournal>& journals) {
    QSet<QString> folders;
    for (const ArchiveLinkJournal& journal : journals) {
        if (journal.run == ArchiveLinkRun::takeOut) {
            for (const ArchiveLinkIntent& intent : journal.intents) {
                folders.insert(folderOf(intent.linkPath));
            }
        }
    }
    QSet<QString> roots;
    for (const QString& folder : std::as_const(folders)) {
        if (const std::optional<QString> root = VolumeOps::volumeURL(folder)) {
            roots.insert(*root);
        }
    }
    if (!roots.isEmpty()) {
        // A failure keeps the notes: the trash window lists the items the next time it looks.
        (void)MoraTrash::adoptUnlisted(roots.values());
    }
}

// Folds every journal into its batch of log. Called with the log locked and no run writing.
Recovery recover(QList<ArchiveLinkBatch>& log) {
    Recovery recovery;
    std::optional<QHash<QString, TrashItem>> trash;
    const QList<ArchiveLinkJournal> journals = ArchiveLinkLog::journals();
    for (ArchiveLinkJournal journal : journals) {
        const auto batch = std::find_if(log.begin(), log.end(), [&](const ArchiveLinkBatch& b) {
            return b.id == journal.batch;
        });
        if (batch == log.end() || batch->undone) {
            recovery.journalsToRemove.append(journal.path);
            continue;
        }
        QSet<QString> logged;
        for (const ArchiveLinkEntry& entry : batch->entries) {
            logged.insert(entry.linkPath);
        }
        QList<ArchiveLinkIntent> waiting;
        for (const ArchiveLinkIntent& intent : std::as_const(journal.intents)) {
            if (!SafeFs::isDirectory(folderOf(intent.linkPath))) {
                waiting.append(intent);  // its disk is not connected
                continue;
            }
            if (logged.contains(intent.linkPath)) {
                if (journal.run == ArchiveLinkRun::bringIn && SafeFs::isSymlink(intent.aside)) {
                    recovery.linksToRemove.append(intent.aside);
                }
                continue;
            }
            std::optional<ArchiveLinkEntry> entry;
            if (journal.run == ArchiveLinkRun::bringIn) {
                entry = recoverBringIn(intent, recovery);
            } else {
                if (!trash) {
                    adoptUnlistedOf(journals);
                    trash = unloggedTrash(log);
                }
                entry = recoverTakeOut(intent, *trash, recovery.syncs);
            }
            if (entry) {
                batch->entries.append(*entry);
                logged.insert(intent.linkPath);
                recovery.recorded += 1;
                recovery.logChanged = true;
            }
        }
        if (journal.run == ArchiveLinkRun::bringIn) {
            dropPartialCopies(journal.intents);
        }
        if (waiting.isEmpty()) {
            recovery.journalsToRemove.append(journal.path);
        } else if (waiting.size() < journal.intents.size()) {
            journal.intents = waiting;
            recovery.toRewrite.append(journal);
        }
    }
    if (recovery.syncs.syncAll() != 0) {
        // The repairs may not have reached the disk: the journals are looked at again.
        recovery.journalsToRemove.clear();
        recovery.toRewrite.clear();
    }
    return recovery;
}

// Whether the entry's item is as it was before the batch: an undo cut short put it back (or
// had nearly done so, and this finishes it).
struct UndoContext {
    SafeFs::FolderSyncs syncs;
    // The trash's records, where each keeps its item; read once, when first needed.
    std::optional<QHash<QUuid, QString>> trashed;

    // Whether the trash holds the item: listed, and there. A record whose item is gone is what
    // a restore killed after the items went back and before its index forgot them leaves.
    bool inTrash(const QUuid& id) {
        if (!trashed) {
            trashed.emplace();
            for (const TrashItem& item : MoraTrash::read()) {
                trashed->insert(item.id, item.trashedPath);
            }
        }
        const auto it = trashed->constFind(id);
        return it != trashed->constEnd() && SafeFs::lexists(*it);
    }
};

bool alreadyUndone(const ArchiveLinkEntry& e, UndoContext& context) {
    SafeFs::FolderSyncs& syncs = context.syncs;
    const QString& linkPath = e.linkPath;
    const std::optional<QString> now = linkText(linkPath);
    switch (ArchiveLinkLog::kindOf(e)) {
        case ArchiveLinkLog::Kind::bringIn:
            if (e.previousTarget && !SafeFs::lexists(linkPath)) {
                // Killed after the copy went to the trash, before the link came back.
                return SafeFs::makeSymlink(linkPath, QFile::encodeName(*e.previousTarget),
                                           &syncs) == 0;
            }
            return e.previousTarget && now == e.previousTarget;
        case ArchiveLinkLog::Kind::repoint:
            return e.previousTarget != e.newTarget && now == e.previousTarget.value_or(QString());
        case ArchiveLinkLog::Kind::replace: {
            return isFile(linkPath) && !context.inTrash(*e.trashID);
        }
        case ArchiveLinkLog::Kind::move: {
            const std::optional<QString> archive = DiskPaths::toLocal(e.newTarget);
            if (!archive) {
                return false;
            }
            const QString movedFrom = *e.movedFrom;
            if (QDir::cleanPath(movedFrom) == QDir::cleanPath(linkPath)) {
                if (!isFile(linkPath) || isFile(*archive)) {
                    return false;
                }
                if (SafeFs::isSymlink(*archive)) {
                    SafeFs::removeTree(*archive);  // the link the swap left there
                }
                return true;
            }
            if (!isFile(movedFrom) || SafeFs::lexists(*archive)) {
                return false;
            }
            const QString former = e.previousTarget.value_or(movedFrom);
            if (now == e.newTarget) {
                // Moved back, the link not re-pointed yet.
                return SafeFs::replaceSymlink(linkPath, QFile::encodeName(former), &syncs) == 0;
            }
            return now == former;
        }
    }
    return false;
}

// ---- Undo --------------------------------------------------------------------------------

// The folders' fsyncs are left to syncs, made once before the batch is marked undone.
void undoOne(const ArchiveLinkEntry& e, ArchiveLinkReport& report, UndoContext& context) {
    SafeFs::FolderSyncs& syncs = context.syncs;
    const QString& linkPath = e.linkPath;
    if (alreadyUndone(e, context)) {
        report.linked += 1;
        return;
    }
    if (ArchiveLinkLog::kindOf(e) == ArchiveLinkLog::Kind::bringIn) {
        if (!e.previousTarget || SafeFs::isSymlink(linkPath) || !SafeFs::exists(linkPath)) {
            report.errors.append(line(linkPath, ArchiveLinkError::notLink));
            return;
        }
        const Result<TrashItem> trashed = moveToTrash(linkPath, tr("Bring-in undone"));
        if (!trashed) {
            report.errors.append(line(linkPath, trashed.failure().message()));
            return;
        }
        if (const int error = makeLink(linkPath, *e.previousTarget, &syncs); error != 0) {
            restoreFromTrash(trashed->id, linkPath);
            report.errors.append(line(linkPath, systemErrorText(error)));
            return;
        }
        report.linked += 1;
        return;
    }
    // A replaced file whose link an undo cut short already removed is only put back.
    const bool linkGone =
        ArchiveLinkLog::kindOf(e) == ArchiveLinkLog::Kind::replace && !SafeFs::lexists(linkPath);
    if (!linkGone && linkText(linkPath) != e.newTarget) {
        report.errors.append(
            line(linkPath, isFile(linkPath) || !SafeFs::lexists(linkPath)
                               ? message(ArchiveLinkError::notLink)
                               : statFailure(linkPath, ArchiveLinkError::notLink)));
        return;
    }
    switch (ArchiveLinkLog::kindOf(e)) {
        case ArchiveLinkLog::Kind::replace: {
            if (const int error = linkGone ? 0 : SafeFs::removeTree(linkPath); error != 0) {
                report.errors.append(line(linkPath, systemErrorText(error)));
                return;
            }
            const QStringList failures = restoreFromTrash(*e.trashID, linkPath);
            if (failures.isEmpty() && SafeFs::lexists(linkPath)) {
                report.linked += 1;
                return;
            }
            makeLink(linkPath, e.newTarget, &syncs);
            // No line from the trash means its record is gone (the trash was emptied).
            report.errors.append(failures.isEmpty() ? line(linkPath, message(TrashError::gone))
                                                    : failures.join(QLatin1Char('\n')));
            return;
        }
        case ArchiveLinkLog::Kind::repoint: {
            const QByteArray former = QFile::encodeName(e.previousTarget.value_or(QString()));
            if (const int error = SafeFs::replaceSymlink(linkPath, former, &syncs); error != 0) {
                report.errors.append(line(linkPath, systemErrorText(error)));
                return;
            }
            report.linked += 1;
            return;
        }
        case ArchiveLinkLog::Kind::move: {
            const QString movedFrom = *e.movedFrom;
            const std::optional<QString> archive = DiskPaths::toLocal(e.newTarget);
            const bool inside = QDir::cleanPath(movedFrom) == QDir::cleanPath(linkPath);
            if (!archive || !SafeFs::exists(*archive) || (!inside && SafeFs::lexists(movedFrom))) {
                report.errors.append(line(linkPath, ArchiveLinkError::archiveMissing));
                return;
            }
            if (inside) {
                // The file takes the link's place in one step; the link, now in the archive
                // folder, goes.
                int error = SafeFs::exchange(*archive, linkPath, &syncs);
                if (error == 0) {
                    if (SafeFs::isSymlink(*archive)) {
                        SafeFs::removeTree(*archive);
                    }
                    report.linked += 1;
                    return;
                }
                if (error == EINVAL || error == EOPNOTSUPP) {
                    error = SafeFs::removeTree(linkPath);
                    if (error == 0) {
                        error = SafeFs::renameNoReplace(*archive, linkPath, &syncs);
                        if (error == 0) {
                            report.linked += 1;
                            return;
                        }
                        makeLink(linkPath, e.newTarget, &syncs);
                    }
                }
                report.errors.append(line(linkPath, systemErrorText(error)));
                return;
            }
            if (const int error = SafeFs::renameNoReplace(*archive, movedFrom, &syncs);
                error != 0) {
                report.errors.append(line(linkPath, systemErrorText(error)));
                return;
            }
            const QByteArray former = QFile::encodeName(e.previousTarget.value_or(movedFrom));
            if (const int error = SafeFs::replaceSymlink(linkPath, former, &syncs); error != 0) {
                SafeFs::renameNoReplace(movedFrom, *archive, &syncs);
                report.errors.append(line(linkPath, systemErrorText(error)));
                return;
            }
            report.linked += 1;
            return;
        }
        case ArchiveLinkLog::Kind::bringIn:
            return;
    }
}

// Bring-ins and replacements are undone a group of consecutive entries at a time: the trash
// takes or gives back the whole group with one write of its index and one flush of the folders
// it renamed in, where each write rewrites the whole index and waits for the disk. A group is
// as long as the run of entries of one kind: a kill in the middle of a group of any length
// leaves its items in their places, or in the trash with their records and origin notes, for
// the next undo to finish; the bound only keeps one group's lists to a size that stays small
// in memory. Nothing is re-verified: the files go back by renames on their own disk, and what
// the undo restores is what the trash kept of them.
constexpr qsizetype kUndoGroup = 4096;

// The copies brought in go to the trash together, then each gets its former link back.
void undoBringIns(const QList<ArchiveLinkEntry>& group, QList<QStringList>& lines,
                  ArchiveLinkReport& report, UndoContext& context) {
    QList<qsizetype> asked;
    QList<MoraTrash::TrashRequest> requests;
    const QString reason = tr("Bring-in undone");
    for (qsizetype i = 0; i < group.size(); ++i) {
        const ArchiveLinkEntry& e = group.at(i);
        if (alreadyUndone(e, context)) {
            report.linked += 1;
            continue;
        }
        if (!e.previousTarget || SafeFs::isSymlink(e.linkPath) || !SafeFs::exists(e.linkPath)) {
            lines[i].append(line(e.linkPath, ArchiveLinkError::notLink));
            continue;
        }
        asked.append(i);
        requests.append({e.linkPath, reason, QString()});
    }
    if (requests.isEmpty()) {
        return;
    }
    const Result<QList<Result<TrashItem>>> moved = MoraTrash::moveAll(requests);
    for (qsizetype k = 0; k < asked.size(); ++k) {
        const ArchiveLinkEntry& e = group.at(asked.at(k));
        const Result<TrashItem> trashed = moved ? moved->at(k) : Result<TrashItem>(moved.failure());
        if (!trashed) {
            lines[asked.at(k)].append(line(e.linkPath, trashed.failure().message()));
            continue;
        }
        if (const int error = makeLink(e.linkPath, *e.previousTarget, &context.syncs); error != 0) {
            restoreFromTrash(trashed->id, e.linkPath);
            lines[asked.at(k)].append(line(e.linkPath, systemErrorText(error)));
            continue;
        }
        report.linked += 1;
    }
}

// The links to the archive copies go, then the trash gives the whole group back at once; an
// item that does not come back gets its link to the archive copy again.
void undoReplacements(const QList<ArchiveLinkEntry>& group, QList<QStringList>& lines,
                      ArchiveLinkReport& report, UndoContext& context) {
    QList<qsizetype> asked;
    QSet<QUuid> ids;
    for (qsizetype i = 0; i < group.size(); ++i) {
        const ArchiveLinkEntry& e = group.at(i);
        const QString& linkPath = e.linkPath;
        if (alreadyUndone(e, context)) {
            report.linked += 1;
            continue;
        }
        // A replaced file whose link an undo cut short already removed is only put back.
        const bool linkGone = !SafeFs::lexists(linkPath);
        if (!linkGone && linkText(linkPath) != e.newTarget) {
            lines[i].append(line(linkPath, isFile(linkPath)
                                               ? message(ArchiveLinkError::notLink)
                                               : statFailure(linkPath, ArchiveLinkError::notLink)));
            continue;
        }
        if (const int error = linkGone ? 0 : SafeFs::removeTree(linkPath); error != 0) {
            lines[i].append(line(linkPath, systemErrorText(error)));
            continue;
        }
        asked.append(i);
        ids.insert(*e.trashID);
    }
    if (asked.isEmpty()) {
        return;
    }
    CrashPoint::reach("undo.linksRemoved");
    const Result<QStringList> restored = MoraTrash::restore(ids);
    // The trash's lines name the items that stayed: each goes to the first such entry of its
    // name, so that the lines keep the entries' order.
    QStringList failures = restored ? *restored : QStringList();
    QSet<QUuid> listed;
    if (restored) {
        for (const TrashItem& item : MoraTrash::read()) {
            listed.insert(item.id);
        }
    }
    QList<qsizetype> stayed;
    for (const qsizetype i : std::as_const(asked)) {
        const ArchiveLinkEntry& e = group.at(i);
        if (restored && !listed.contains(*e.trashID) && isFile(e.linkPath)) {
            report.linked += 1;
            continue;
        }
        makeLink(e.linkPath, e.newTarget, &context.syncs);
        if (!restored) {
            lines[i].append(line(e.linkPath, restored.failure().message()));
        } else if (!listed.contains(*e.trashID)) {
            // No record any more: the trash was emptied or erased meanwhile.
            lines[i].append(line(e.linkPath, message(TrashError::gone)));
        } else {
            stayed.append(i);
        }
    }
    for (const qsizetype i : std::as_const(stayed)) {
        const QString prefix = nameOf(group.at(i).linkPath) + QStringLiteral(": ");
        for (qsizetype f = 0; f < failures.size(); ++f) {
            if (failures.at(f).startsWith(prefix)) {
                lines[i].append(failures.takeAt(f));
                break;
            }
        }
    }
    if (!failures.isEmpty()) {
        const qsizetype last = stayed.isEmpty() ? asked.last() : stayed.last();
        lines[last].append(failures);
    }
}

void undoGroup(const QList<ArchiveLinkEntry>& group, ArchiveLinkReport& report,
               UndoContext& context) {
    QList<QStringList> lines(group.size());
    if (ArchiveLinkLog::kindOf(group.first()) == ArchiveLinkLog::Kind::bringIn) {
        undoBringIns(group, lines, report, context);
    } else {
        undoReplacements(group, lines, report, context);
    }
    for (const QStringList& one : std::as_const(lines)) {
        report.errors.append(one);
    }
}

bool undoneInGroups(ArchiveLinkLog::Kind kind) {
    return kind == ArchiveLinkLog::Kind::bringIn || kind == ArchiveLinkLog::Kind::replace;
}

}  // namespace

QString message(ArchiveLinkError error) {
    switch (error) {
        case ArchiveLinkError::archiveMissing:
            return tr("The copy in the archive is missing or connected to no disk.");
        case ArchiveLinkError::changed:
            return tr("The file differs from the copy in the archive, so it was left untouched.");
        case ArchiveLinkError::notLink:
            return tr("The item in the library was changed since, so it was left untouched.");
    }
    return QString();
}

namespace ArchiveLinker {

ArchiveLinkReport link(const QList<ArchiveLinkSource>& sources,
                       const QHash<QString, QString>& libraryPaths,
                       const std::optional<QSet<QString>>& linkPaths) {
    TakeOut run;
    // A run that was cut short is recorded from what it left on disk first, so that its batch
    // stays whole.
    finishInterruptedRuns();
    Result<std::shared_ptr<ArchiveLinkLog::Writer>> writer = ArchiveLinkLog::Writer::begin();
    if (!writer) {
        run.report.errors.append(logLine(writer.failure()));
        return run.report;
    }
    run.writer = *writer;
    for (const ArchiveLinkSource& source : sources) {
        const ArchiveManifest& manifest = source.manifest;
        const QString base = libraryPaths.value(manifest.libraryID, manifest.libraryPath);
        run.library = manifest.libraryID;
        if (run.stopped) {
            break;
        }
        // Manifests lie on disks others may write: only entries that stay inside the library
        // and inside the archive folder are acted upon.
        QList<ManifestEntry> entries = manifest.trustedEntries(base, source.folder);
        if (linkPaths) {
            entries.removeIf([&](const ManifestEntry& e) {
                return !linkPaths->contains(QDir::cleanPath(e.linkPath));
            });
        }
        if (entries.isEmpty()) {
            continue;
        }
        const Result<PinnedPath> archivePin = VolumePin::pin(source.folder);
        const Result<PinnedPath> libraryPin = VolumePin::pin(base);
        if (!archivePin || !libraryPin) {
            const Failure& failure = !archivePin ? archivePin.failure() : libraryPin.failure();
            run.report.errors.append(line(!archivePin ? source.folder : base, failure.message()));
            continue;
        }
        // The changes made for the manifest before are made durable while those disks are
        // still the ones they were.
        run.saveGroup();
        run.archivePin = *archivePin;
        run.libraryPin = *libraryPin;
        for (qsizetype i = 0; i < entries.size() && !run.stopped; ++i) {
            if (i % kAnnounced == 0) {
                // Each group starts with what came before recorded, on the disks the run
                // planned (checked by the save), and is announced before any of its changes.
                run.saveGroup();
                if (run.stopped || !run.announce(manifest, base, entries, i)) {
                    break;
                }
            }
            if (i == 0) {
                for (qsizetype a = 0; a < kSamplesAhead && a < entries.size(); ++a) {
                    prefetchSamples(entries.at(a).linkPath);
                    prefetchSamples(entries.at(a).archivePath);
                }
            } else if (i + kSamplesAhead - 1 < entries.size()) {
                prefetchSamples(entries.at(i + kSamplesAhead - 1).linkPath);
                prefetchSamples(entries.at(i + kSamplesAhead - 1).archivePath);
            }
            run.takeOut(manifest, base, entries.at(i));
        }
    }
    if (!run.stopped) {
        run.saveGroup();
    }
    run.putBackWaiting();
    if (const Result<Done> finished = run.writer->finish(); !finished && !run.stopped) {
        run.report.errors.append(logLine(finished.failure()));
    }
    if (!run.writer->entries().isEmpty()) {
        run.report.batch = run.writer->id();
    }
    return run.report;
}

UndoResult undoLast(const std::optional<QUuid>& onlyBatch) {
    UndoResult result;
    Recovery recovery;
    const Result<Done> done = ArchiveLinkLog::withUndoLock(
        [&result, &onlyBatch,
         &recovery](QList<ArchiveLinkBatch> log) -> std::optional<QList<ArchiveLinkBatch>> {
            // The changes of a run that was cut short are in its batch before it is undone.
            recovery = recover(log);
            const auto unchanged = [&]() -> std::optional<QList<ArchiveLinkBatch>> {
                if (recovery.logChanged) {
                    return log;
                }
                return std::nullopt;
            };
            if (!log.isEmpty() && onlyBatch && log.last().id != *onlyBatch) {
                result.otherBatchLast = true;
                return unchanged();
            }
            if (log.isEmpty() || log.last().undone) {
                return unchanged();
            }
            const QList<ArchiveLinkEntry> entries = log.last().entries;
            UndoContext context;
            for (qsizetype at = entries.size() - 1; at >= 0;) {
                const ArchiveLinkLog::Kind kind = ArchiveLinkLog::kindOf(entries.at(at));
                if (!undoneInGroups(kind)) {
                    result.libraries.insert(entries.at(at).library);
                    undoOne(entries.at(at), result.report, context);
                    CrashPoint::reach("undo.entryDone");
                    --at;
                    continue;
                }
                // Consecutive entries of the kind, each item once (a later entry of the same
                // item waits for the next group, so that it is undone first).
                QList<ArchiveLinkEntry> group;
                QSet<QString> items;
                while (at >= 0 && group.size() < kUndoGroup &&
                       ArchiveLinkLog::kindOf(entries.at(at)) == kind &&
                       !items.contains(entries.at(at).linkPath)) {
                    group.append(entries.at(at));
                    items.insert(entries.at(at).linkPath);
                    result.libraries.insert(entries.at(at).library);
                    --at;
                }
                undoGroup(group, result.report, context);
                CrashPoint::reach("undo.entryDone");
            }
            // The renames and links are durable before the batch is marked undone; a disk that
            // does not confirm them leaves the batch to be undone again.
            if (const int error = syncChanges(context.syncs); error != 0) {
                const QString disk = entries.isEmpty()
                                         ? QString()
                                         : VolumeOps::volumeName(folderOf(entries.last().linkPath));
                result.report.errors.append(flushFailure(disk, error));
                return log;
            }
            log.last().undone = true;
            return log;
        });
    if (done) {
        recovery.finish();
    }
    if (!done) {
        if (done.failure() == ArchiveLinkLogError::busy) {
            result.report.errors.append(done.failure().message());
        } else {
            result.report.errors.append(logLine(done.failure()));
        }
    }
    return result;
}

int finishInterruptedRuns() {
    if (ArchiveLinkLog::journals().isEmpty()) {
        return 0;
    }
    Recovery recovery;
    const Result<Done> done = ArchiveLinkLog::withUndoLock(
        [&recovery](QList<ArchiveLinkBatch> log) -> std::optional<QList<ArchiveLinkBatch>> {
            recovery = recover(log);
            if (!recovery.logChanged) {
                return std::nullopt;
            }
            return log;
        });
    if (!done) {
        return 0;
    }
    recovery.finish();
    return recovery.recorded;
}

int syncChanges(SafeFs::FolderSyncs& syncs) {
    if (currentHooks && currentHooks->beforeSync) {
        if (const int error = currentHooks->beforeSync(); error != 0) {
            return error;
        }
    }
    return syncs.syncAll();
}

QString flushFailure(const QString& disk, int error) {
    return trf(
        "The disk “%@” did not confirm that the last changes were written (%@), so they "
        "were not recorded and nothing more was changed.",
        disk, systemErrorText(error));
}

QString fittedName(const QString& name, qsizetype maxBytes) {
    if (QFile::encodeName(name).size() <= maxBytes) {
        return name;
    }
    const QString hash =
        QLatin1Char('~') +
        QString::fromLatin1(
            QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    QString kept = name;
    while (!kept.isEmpty() && QFile::encodeName(kept).size() + hash.size() > maxBytes) {
        kept.chop(kept.size() >= 2 && kept.at(kept.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return kept + hash;
}

QList<ArchiveLinkBatch> loadLog() {
    return ArchiveLinkLog::load();
}

Result<Done> saveLog(const QList<ArchiveLinkBatch>& batches) {
    return ArchiveLinkLog::save(batches);
}

bool canUndo() {
    return ArchiveLinkLog::canUndo();
}

std::optional<QString> linkText(const QString& linkPath) {
    if (!SafeFs::isSymlink(linkPath)) {
        return std::nullopt;
    }
    const std::optional<QByteArray> text = SafeFs::readLink(linkPath);
    if (!text) {
        return std::nullopt;
    }
    return QFile::decodeName(*text);
}

// Where a link's text leads on this machine: other disks' "/Volumes/…" form translated, a
// relative text taken from the link's folder. None for an offline disk.
std::optional<QString> localTarget(const QString& linkPath, const QString& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (!text.startsWith(QLatin1Char('/'))) {
        return QDir::cleanPath(folderOf(linkPath) + QLatin1Char('/') + text);
    }
    const std::optional<QString> local = DiskPaths::toLocal(text);
    if (!local) {
        return std::nullopt;
    }
    return QDir::cleanPath(*local);
}

bool isLink(const QString& path) {
    return SafeFs::isSymlink(path);
}

std::optional<qint64> size(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<qint64>(st.st_size);
}

}  // namespace ArchiveLinker
}  // namespace moravela
