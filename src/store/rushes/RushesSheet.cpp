// The rushes sheet's state and runs. The steps, each on the main thread unless said otherwise:
//   load: presets → list every library's rushes (pool) → group identical content (pool) →
//         default kept names → archived links (pool) → Final Cut Pro check → archive folders →
//         setup, then the Photos check when Photos may be asked;
//   re-assessment: while the setup screen shows, every change of planKey starts assess() on the
//         pool; only the newest run's result is applied, an older one that arrives late is
//         dropped;
//   start: Final Cut Pro check → fresh progress and token → busy check → working, job →
//         bring-in run (the store's), or copy run: movable set and export (pool) → for a
//         take-out, the relink of this run's planned items and what its batch did (pool) →
//         the FCPXML files again when files were to be moved (pool) → end of the job → done;
//   take out now / undo: Final Cut Pro and busy checks, then the store's operation, then the
//         FCPXML files again when the last copy had files to move (pool);
//   Photos check: access (pool) → match (pool) → asset count (utility pool) → done, or the
//         no-access log (utility pool) → denied.
// Runs hold the Shared block, never the sheet: once the window closed they still write into
// the Shared values and end their job in the store.

#include "store/rushes/RushesSheet.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <algorithm>
#include <cstdlib>

#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/copy/RushPlan.h"
#include "engines/scanning/RushInventory.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "platform/PhotosLibrary.h"
#include "platform/RunningApplications.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"
#include "store/HeavyTaskSeconds.h"
#include "store/JobLog.h"
#include "store/StoreOperations.h"

namespace moravela {

// The text doubles as the first part of the job title in start() and of the log title in
// takeOutNow(), so a changed wording shows up in the job list and the job log as well as on the
// setup screen.
QString title(RushMode mode) {
    switch (mode) {
        case RushMode::copy:
            return moravela::tr("Copy only");
        case RushMode::moveOut:
            return moravela::tr("Take out of the library");
        case RushMode::bringIn:
            return moravela::tr("Bring into the library");
    }
    // Reached only by a value outside the three enumerators. The switch has no default case, so a
    // compiler that warns about unhandled enumerators can point here when a mode is added.
    return QString();
}

QString symbolName(RushMode mode) {
    switch (mode) {
        case RushMode::copy:
            return QStringLiteral("doc.on.doc");
        case RushMode::moveOut:
            return QStringLiteral("arrow.up.forward.square");
        case RushMode::bringIn:
            return QStringLiteral("arrow.down.backward.square");
    }
    return QString();
}

// Held through a shared_ptr by each background callback, which keeps the values alive after the
// sheet is gone. Workers get copies of what they need and leave this block alone; the state is
// read and written in the callbacks that follow them, so no lock guards it.
struct RushesSheet::Shared {
    // A plain pointer, used by callbacks that can come after the sheet was destroyed, so the store
    // has to outlive every run started from here.
    CatalogStore* store = nullptr;
    RushesRequest request;
    State state;
    // Turns null by itself when the sheet is destroyed. notify() relies on that to become a no-op,
    // and checkPhotosWhenReadable() to stop asking.
    QPointer<RushesSheet> sheet;
    // The estimate the setup screen shows for the copy planned now.
    HeavyTaskSeconds copySeconds;
    // The newest assessment started and the plan key it was started for; none while the setup
    // screen is not shown.
    quint64 assessRound = 0;
    std::optional<QString> assessKey;
    // True from the moment a worker is started until the result of the newest round is applied or
    // the round is dropped. The result of an older round leaves it alone, since the newer one is
    // still running.
    bool assessing = false;
    // The free space last seen on each archive folder's disk, by the folder's nearest existing
    // folder: a change asks for a new room check, since the plan alone did not change.
    QHash<QString, std::optional<qint64>> freeSeen;
};

namespace {

using Shared = RushesSheet::Shared;
using SharedPtr = std::shared_ptr<Shared>;

QString finalCutNote() {
    return moravela::tr(
        "Final Cut Pro is open. Quit it first: it must not use the library while Moravela "
        "changes it.");
}

// Keeps summaries short: of five errors the first three are shown, one per line, and a shorter
// list is joined whole. An empty list gives an empty string, so callers test for errors first and
// do not add a stray line break.
QString firstErrors(const QStringList& errors) {
    return errors.mid(0, 3).join(QLatin1Char('\n'));
}

// Keeps the order of the libraries and merges nothing: a source linked from two libraries comes
// out as two items, which lets the grouping in load() see both.
QList<RushItem> allItems(const QList<LibraryRushes>& libraries) {
    QList<RushItem> items;
    for (const LibraryRushes& library : libraries) {
        items.append(library.items);
    }
    return items;
}

QSet<QString> libraryIDs(const QList<LibraryRushes>& libraries) {
    QSet<QString> ids;
    for (const LibraryRushes& library : libraries) {
        ids.insert(library.libraryID);
    }
    return ids;
}

// 64-bit FNV-1a over the bytes given, with each piece's length first so that pieces cannot run
// into each other.
class KeyHash {
  public:
    // The pieces "ab" and "c" are fed as 2, ab, 1, c, while "a" and "bc" are fed as 1, a, 2, bc.
    // The plain bytes are the same in both cases, but the hashed input is not.
    void add(const QByteArray& bytes) {
        addLength(bytes.size());
        for (char c : bytes) {
            mix(static_cast<unsigned char>(c));
        }
    }
    void addLength(qsizetype n) {
        // Feeds the length as eight bytes, lowest first, whatever the machine's byte order: 258
        // goes in as 2, 1 and six zeros.
        for (int i = 0; i < 8; ++i) {
            mix(static_cast<unsigned char>((static_cast<quint64>(n) >> (8 * i)) & 0xff));
        }
    }
    void addByte(unsigned char byte) { mix(byte); }
    // Takes the list by value because it sorts its own copy. Callers fill their lists from a
    // QHash, whose order is not fixed, so without the sort the same plan could give two different
    // keys and be assessed again for nothing. The count goes in first so that one list cannot run
    // into the next.
    void addList(QStringList list) {
        std::sort(list.begin(), list.end(), &RushesSheet::plainLess);
        addLength(list.size());
        for (const QString& text : std::as_const(list)) {
            add(text.toUtf8());
        }
    }
    quint64 value() const { return hash_; }

  private:
    // The order matters: FNV-1a mixes the byte in before it multiplies, plain FNV-1 does the
    // reverse. The product is meant to wrap modulo 2^64, which unsigned arithmetic guarantees.
    void mix(unsigned char byte) {
        hash_ ^= byte;
        hash_ *= 1099511628211ULL;
    }
    quint64 hash_ = 14695981039346656037ULL;
};

// The volume questions of a plan, asked once per folder pair: every file of one folder lies on
// that folder's mount (only folders can be mount points), and the mount table is read anew by
// every question, which thousands of rushes would otherwise repeat.
class VolumeAnswers {
  public:
    // The first file of a folder answers for its neighbours: /A/one.mov and /A/two.mov checked
    // against the same archive folder make one question, while /A/Sub/three.mov makes a second
    // one, because its parent folder differs.
    bool sameVolume(const QString& source, const QString& folder) {
        const QString key = QFileInfo(source).path() + QLatin1Char('\n') + folder;
        auto it = same_.constFind(key);
        if (it == same_.cend()) {
            it = same_.insert(key, ArchivePlaces::sameVolume(source, folder));
        }
        return it.value();
    }
    bool supportsCloning(const QString& folder) {
        auto it = clones_.constFind(folder);
        if (it == clones_.cend()) {
            it = clones_.insert(folder, ArchivePlaces::supportsCloning(folder));
        }
        return it.value();
    }

  private:
    // Answers are kept for the life of the object and not refreshed. Use a new one for each plan,
    // as assess() and movableOf() do, or a disk connected or removed in between would go
    // unnoticed.
    QHash<QString, bool> same_;
    QHash<QString, bool> clones_;
};

// ---- Derived values over the shared state ---------------------------------------------------

QList<LibraryRecord> libsOf(const Shared& s) {
    // Drops the libraries that are not online at this moment. load() lists rushes from this result
    // only, so a library that comes online later is not in the sheet's libraries.
    QList<LibraryRecord> out;
    for (const LibraryRecord& record : s.store->records(s.request.libraryIDs)) {
        if (s.store->status(record) == LibraryStatus::online) {
            out.append(record);
        }
    }
    return out;
}

// Matches that are not exact are left out, so a rush that merely resembles something in Photos is
// still planned and copied.
QSet<QString> exactOf(const RushesSheet::State& st) {
    QSet<QString> out;
    for (auto it = st.inPhotos.cbegin(); it != st.inPhotos.cend(); ++it) {
        if (it.value().exact) {
            out.insert(it.key());
        }
    }
    return out;
}

// Two separate reasons to leave a file out add up here. The Photos one holds in every mode, the
// other only for a take-out, where it drops what still lies inside a library or whose link is
// known as archived. The set holds source paths, while `archived` is looked up by link path.
QSet<QString> excludedOf(const RushesSheet::State& st) {
    QSet<QString> out = st.onlyInPhotos ? exactOf(st) : QSet<QString>();
    if (st.onlyElsewhere && st.mode == RushMode::moveOut) {
        for (const LibraryRushes& library : st.libraries) {
            for (const RushItem& item : library.items) {
                if (item.inside || st.archived.contains(item.linkPath)) {
                    out.insert(item.sourcePath);
                }
            }
        }
    }
    return out;
}

// Computed anew from the state on each call and cached nowhere. The plan key, the assessment, the
// button titles and start() all go through here, so they work from the same plan as long as the
// state does not change between them.
RushExporter::Plan planOf(const RushesSheet::State& st) {
    return RushExporter::plan(st.libraries, st.kinds, st.groups, st.keep, st.folders,
                              excludedOf(st));
}

// Covers the archive folders, the move choice, and for each planned item its folder, kept source
// and kept name. A choice that changes none of these, such as writing FCPXML or showing the Photos
// list, leaves the key as it was and starts no new assessment.
QString planKeyOf(const RushesSheet::State& st) {
    const RushExporter::Plan plan = planOf(st);
    KeyHash hash;
    hash.addList(QStringList(st.folders.cbegin(), st.folders.cend()));
    // Moving instead of copying changes the room needed without changing the plan, so it needs its
    // own byte in the key. It counts only for a take-out: in the other modes the byte is 0 even
    // when the choice is on.
    hash.addByte(st.moveInstead && st.mode == RushMode::moveOut ? 1 : 0);
    QStringList entries;
    for (auto it = plan.cbegin(); it != plan.cend(); ++it) {
        for (const RushExporter::Planned& p : it.value()) {
            entries.append(p.folder + QLatin1Char('|') + p.keptSource + QLatin1Char('|') +
                           p.keptName);
        }
    }
    hash.addList(entries);
    return QString::number(hash.value());
}

// Paths are cleaned, so "/A//b/../c" is stored as "/A/c". The set is kept in the state as
// plannedLinks and narrows the later relink to these items.
QSet<QString> plannedLinksOf(const RushExporter::Plan& plan) {
    QSet<QString> links;
    for (auto it = plan.cbegin(); it != plan.cend(); ++it) {
        for (const RushExporter::Planned& p : it.value()) {
            links.insert(QDir::cleanPath(p.item.linkPath));
        }
    }
    return links;
}

qint64 sizeOf(const QList<RushItem>& items) {
    qint64 total = 0;
    for (const RushItem& item : items) {
        total += item.size;
    }
    return total;
}

// True as soon as one of the sheet's libraries has a job, even if the others are free. Before
// load() has listed the libraries there is nothing to compare, and the answer is false.
bool anyBusy(const Shared& s) {
    const QSet<QString> busy = s.store->busyLibraries();
    for (const LibraryRushes& library : s.state.libraries) {
        if (busy.contains(library.libraryID)) {
            return true;
        }
    }
    return false;
}

// ---- Notifying and re-assessing ---------------------------------------------------------------

void notify(const SharedPtr& s) {
    // Once the sheet is destroyed this does nothing, while the run that called it goes on to its
    // end.
    if (s->sheet) {
        Q_EMIT s->sheet->changed();
    }
}

// An archive folder need not exist yet, so the question goes to its nearest existing folder.
// Several archive folders under one such place are asked about once, and a place whose free space
// cannot be read is kept with an empty value.
QHash<QString, std::optional<qint64>> freeSpaceOf(const RushesSheet::State& st) {
    QHash<QString, std::optional<qint64>> seen;
    for (const QString& folder : st.folders) {
        const QString place = ArchivePlaces::existing(folder);
        if (!seen.contains(place)) {
            seen.insert(place, VolumeOps::availableSpace(place));
        }
    }
    return seen;
}

// A disk in use changes its free space all the time: what moves by less than a megabyte
// changes no verdict and is not worth a new check (the margin kept free is 500 MB).
bool sameFreeSpace(const QHash<QString, std::optional<qint64>>& a,
                   const QHash<QString, std::optional<qint64>>& b) {
    // A change of 999,999 bytes counts as the same, one of 1,000,000 as different. The comparison
    // is with the space seen when the last assessment began, so small steps add up: after four
    // losses of 300 kB the total of 1.2 MB is noticed.
    constexpr qint64 kNoticeable = 1'000'000;
    // With equal sizes, finding each key of a in b proves that both cover the same places, so b
    // needs no loop of its own.
    if (a.size() != b.size()) {
        return false;
    }
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto other = b.constFind(it.key());
        // A place that could be read before and cannot be read now, or the reverse, counts as a
        // change. When both values are empty the size test below is skipped and the place counts
        // as unchanged.
        if (other == b.cend() || it->has_value() != other->has_value()) {
            return false;
        }
        if (*it && std::abs(**it - **other) >= kNoticeable) {
            return false;
        }
    }
    return true;
}

// Meant to be called after any change of the state, however small: the key comparison decides
// whether there is work. It leaves early outside the setup screen, when the key is the same, or
// when there is no archive to check; otherwise it starts one worker for the current plan.
void reassess(const SharedPtr& s) {
    RushesSheet::State& st = s->state;
    if (st.phase != RushesSheet::Phase::setup) {
        if (s->assessKey) {
            // Leaving the setup screen drops what a running assessment would bring.
            s->assessKey.reset();
            // Raising the round makes a worker that is still running fail the comparison in its
            // callback, so its verdict cannot overwrite the state during or after a run.
            s->assessRound += 1;
            s->assessing = false;
        }
        return;
    }
    const QString key = planKeyOf(st);
    // An empty key equals no text, so resetting assessKey is the way to force a new assessment of
    // an unchanged plan. recheckRoom() uses it.
    if (s->assessKey == key) {
        return;
    }
    // Recorded before the worker starts, not when it ends. Otherwise each further call with the
    // same plan would start another worker while the first is still running.
    s->assessKey = key;
    const quint64 round = ++s->assessRound;
    // Without an archive folder, and for a bring-in, there is no archive copy to judge. The round
    // has already been raised above, so an assessment still under way is dropped as well.
    if (st.folders.isEmpty() || st.mode == RushMode::bringIn) {
        st.alreadyInArchive.clear();
        st.spaceIssues.clear();
        s->assessing = false;
        return;
    }
    const RushExporter::Plan plan = planOf(st);
    const bool move = st.mode == RushMode::moveOut && st.moveInstead;
    // Taken at the start of the assessment, this is the baseline that recheckRoom() compares with
    // later.
    s->freeSeen = freeSpaceOf(st);
    s->assessing = true;
    s->store->runInBackground(
        CatalogStore::Priority::userInitiated,
        [plan, move] { return RushesSheet::assess(plan, move); },
        [s, round](RushesSheet::Assessment found) {
            // If round 4 comes back after round 5 has started, 4 is not 5 and the result is
            // dropped. `assessing` stays true, because round 5 still has to report.
            if (s->assessRound != round) {
                return;  // a newer plan was assessed meanwhile, or the setup screen went away
            }
            s->assessing = false;
            RushesSheet::State& st = s->state;
            st.alreadyInArchive = std::move(found.already);
            st.spaceIssues = std::move(found.problems);
            st.allClones = found.allClones;
            st.sameDiskNoClone = found.sameDiskNoClone;
            // notify() is enough: the fields set above are not part of the plan key, so there is
            // nothing to assess again.
            notify(s);
        });
}

// The reassessment comes first so that listeners woken by changed() already find isAssessing()
// true and do not show the old verdict as the current one.
void touched(const SharedPtr& s) {
    reassess(s);
    notify(s);
}

// A choice of the setup screen: the plan is assessed again with it and the screen redrawn.
template <typename T>
void setChoice(const SharedPtr& s, T RushesSheet::State::*choice, T value) {
    // T is deduced from the member and from the value, so both must have exactly the same type.
    // Choices that do not affect the plan go through here too; for them the key stays the same and
    // only the redraw remains.
    s->state.*choice = std::move(value);
    touched(s);
}

// Replaces the whole map and neither assesses nor notifies. The caller has to call touched()
// afterwards, which in load() must wait until the phase has been set.
void refreshFoldersOf(Shared& s) {
    QHash<QString, QString> folders;
    for (const LibraryRushes& library : s.state.libraries) {
        folders.insert(
            library.libraryID,
            ArchivePlaces::folder(library.libraryID, library.libraryName, library.libraryPath));
    }
    s.state.folders = std::move(folders);
}

// ---- Photos check -------------------------------------------------------------------------

void checkPhotosOf(const SharedPtr& s);

// Checks Photos at once when it may be read or was never asked, from the store's answer; until
// the store has one, it reads it on a worker first and decides when it comes.
void checkPhotosWhenReadable(const SharedPtr& s) {
    CatalogStore* store = s->store;
    const std::optional<int> access = store->photosAccess();
    if (!access) {
        // The callback calls this function again only when the store has an answer by then, so it
        // cannot go round in circles. With no answer, or once the sheet is gone, the Photos check
        // is simply not started.
        store->refreshPhotosAccess([s] {
            if (s->sheet && s->store->photosAccess()) {
                checkPhotosWhenReadable(s);
            }
        });
        return;
    }
    // With any other answer, such as a refusal, nothing starts and photosState keeps its value.
    // The user can still ask for the check through checkPhotos().
    if (grantsAccess(*access) || *access == static_cast<int>(PhotosAuthorization::notDetermined)) {
        checkPhotosOf(s);
    }
}

struct Access {
    bool granted = false;
    int status = 0;
};

// Chains up to three workers, each started from the callback of the one before: access, match,
// count. The list of rushes is taken once at the start, so all steps work on the same rushes.
void checkPhotosOf(const SharedPtr& s) {
    RushesSheet::State& st = s->state;
    st.photosState = RushesSheet::PhotosState::checking;
    const QList<RushItem> rushes = allItems(st.libraries);
    // Takes the token that is in the state now. start() puts a new one there, so a cancel() after
    // that reaches the run and not a Photos check that began before it.
    const CancelTokenPtr token = st.token;
    st.photosProgress = std::make_shared<RushProgress>();
    touched(s);
    CatalogStore* store = s->store;
    store->runInBackground(
        CatalogStore::Priority::userInitiated,
        [] {
            Access access;
            // The status is read after the request, so that it reflects an answer the user gives
            // to the request itself.
            access.granted = PhotosMatcher::requestAccess();
            access.status = PhotosLibrary::current().authorizationStatus();
            return access;
        },
        [s, store, rushes, token](Access access) {
            s->state.photosAuth = access.status;
            notify(s);
            if (!access.granted) {
                // An earlier check's matches and count stay.
                store->runInBackground(
                    CatalogStore::Priority::utility,
                    [rushes] { PhotosMatcher::logNoAccess(rushes); },
                    [s] {
                        // Until the log has been written the state stays at `checking`, although
                        // the access status above is already shown.
                        s->state.photosState = RushesSheet::PhotosState::denied;
                        touched(s);
                    });
                return;
            }
            const RushProgressPtr progress = s->state.photosProgress;
            store->runInBackground(
                CatalogStore::Priority::userInitiated,
                [rushes, progress, token] {
                    // The lambda holds the shared token, so the reference passed here stays valid
                    // even if start() replaces the token in the state meanwhile.
                    return PhotosMatcher::match(rushes, progress.get(), *token,
                                                QStringLiteral("Rushes window"));
                },
                [s, store](PhotosMatches matches) {
                    // The matches are applied before the asset count is known. When rushes in
                    // Photos are to be left out, the exact matches shrink the plan, and touched()
                    // then starts a new assessment for it.
                    s->state.inPhotos = std::move(matches);
                    touched(s);
                    store->runInBackground(
                        CatalogStore::Priority::utility,
                        [] {
                            const std::shared_ptr<const PhotosFetch> all =
                                PhotosLibrary::current().fetchAll(true);
                            // When the fetch gives nothing the count is 0 and the check still ends
                            // as done.
                            return all ? all->count() : qint64(0);
                        },
                        [s](qint64 count) {
                            s->state.photosAssetCount = count;
                            s->state.photosState = RushesSheet::PhotosState::done;
                            touched(s);
                        });
                });
        });
}

// ---- Runs ---------------------------------------------------------------------------------

void endRun(const SharedPtr& s, const QUuid& jobID, const QString& summary) {
    // The job ends before the screen is told, so that a listener asking about busy libraries on
    // changed() does not meet the job of the run that has just finished. All of this also happens
    // when the sheet is gone; only the signal is then left out.
    s->store->endJob(jobID, summary);
    s->state.phase = RushesSheet::Phase::done;
    touched(s);
}

// The size of what a link's text leads to on this machine; 0 when it cannot be read.
qint64 sizeAt(const QString& linkText) {
    // Text that cannot be turned into a local path and a file that is no longer there both give 0.
    // In the take-out facts such an entry still raises the count and only adds nothing to the
    // bytes.
    const std::optional<QString> local = DiskPaths::toLocal(linkText);
    if (!local) {
        return 0;
    }
    const QFileInfo info(*local);
    return info.exists() ? info.size() : 0;
}

// What a take-out's batch did with each item that left a library: sent to the trash, or moved
// into the archive folder. Reads the link log and the moved files' sizes. Any thread.
RushesSheet::TakeOutFacts takeOutFactsOf(const std::optional<QUuid>& batch) {
    // Without a batch the result is all zeros. relinkOf() stores that as the facts too, so the
    // result screen then reports nothing moved and nothing trashed instead of falling back to the
    // report's numbers.
    RushesSheet::TakeOutFacts facts;
    if (!batch) {
        return facts;
    }
    for (const ArchiveLinkBatch& logged : ArchiveLinkLog::load()) {
        if (logged.id != batch) {
            continue;
        }
        for (const ArchiveLinkEntry& entry : logged.entries) {
            switch (ArchiveLinkLog::kindOf(entry)) {
                case ArchiveLinkLog::Kind::replace:
                    ++facts.trashed;
                    facts.trashedBytes += sizeAt(entry.newTarget);
                    break;
                case ArchiveLinkLog::Kind::move:
                    // Equal paths mean that the file itself lay at the place of the link and was
                    // moved from there. When they differ, the library had only a link and the file
                    // moved from somewhere else, so the library gets no lighter.
                    if (entry.movedFrom == entry.linkPath) {
                        ++facts.movedInside;
                        facts.movedInsideBytes += sizeAt(entry.newTarget);
                    } else {
                        ++facts.movedLinked;
                        facts.movedLinkedBytes += sizeAt(entry.newTarget);
                    }
                    break;
                // These kinds send no file out of a library, so they add to no count. They are
                // named instead of covered by a default case, so that a new kind draws a compiler
                // warning where that is enabled.
                case ArchiveLinkLog::Kind::bringIn:
                case ArchiveLinkLog::Kind::repoint:
                    break;
            }
        }
    }
    return facts;
}

// The export writes its FCPXML files before the take-out moves anything, so a file recorded to
// be moved is not in them yet. Once the take-out ran, or chose not to, or its undo moved files
// back, the files are written again with every file where it lies now. Nothing to do when the
// last copy wrote no FCPXML or had nothing to move.
void refreshFcpxmlOf(const SharedPtr& s, std::function<void()> then) {
    // Calls `then` exactly once per path, either at once from inside this call or later, after the
    // worker. Callers must have their state in order before they call, because they cannot count
    // on a delay.
    const RushesSheet::State& st = s->state;
    if (!st.fcpxmlKinds || !st.result || st.result->moved < 1 || st.result->manifests.isEmpty()) {
        then();
        return;
    }
    // Copies for the worker, which must not read the state while callbacks may be changing it.
    // Both maps use the library's ID as key; a library without an entry in the kinds gets an empty
    // map.
    const QHash<QString, QString> folders = st.result->manifests;
    const QHash<QString, QHash<QString, RushKind>> kinds = *st.fcpxmlKinds;
    s->store->runInBackground(
        CatalogStore::Priority::userInitiated,
        [folders, kinds] {
            for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
                RushExporter::rewriteFcpxml(it.value(), kinds.value(it.key()));
            }
        },
        std::move(then));
}

// Replaces the items of this sheet's last plan by links to their copies, then, on request,
// moves the libraries' render files to the Trash.
void relinkOf(const SharedPtr& s, const QSet<QString>& ids, bool clean,
              std::function<void(const ArchiveLinkReport&)> then) {
    // Stays true through the relink, the reading of the log and the optional cleaning, and falls
    // only in `finish`, just before `then` is called.
    s->state.linking = true;
    touched(s);
    CatalogStore* store = s->store;
    // The last argument is plannedLinks, which start() filled. The libraries alone do not narrow
    // the relink enough, since each may hold rushes that were outside the plan.
    store->linkToArchive(
        ids,
        [s, store, ids, clean, then](const ArchiveLinkReport& report) {
            s->state.linkReport = report;
            // Facts of an earlier take-out must not be shown next to the new report, so they go
            // until the worker has read the log for this one.
            s->state.takeOutFacts.reset();
            // A relink that changed nothing reports no batch, and the previous one is kept, so
            // that undo() still aims at the last change this sheet made.
            if (report.batch) {
                s->state.batch = report.batch;
            }
            auto finish = [s, report, then] {
                s->state.linking = false;
                touched(s);
                then(report);
            };
            store->runInBackground(
                CatalogStore::Priority::userInitiated,
                [batch = report.batch] { return takeOutFactsOf(batch); },
                [s, store, ids, clean, finish](RushesSheet::TakeOutFacts facts) {
                    s->state.takeOutFacts = facts;
                    if (!clean) {
                        finish();
                        return;
                    }
                    store->clean(
                        ids, {GeneratedKind::render}, [s, finish](const CleanReport& cleaned) {
                            // A note appears only when at least one byte was freed. With nothing
                            // to clean, the note from before stays as it is.
                            if (cleaned.freed >= 1) {
                                s->state.note = trf("%@ of render files moved to the Trash.",
                                                    byteCountText(cleaned.freed));
                            }
                            finish();
                        });
                });
        },
        s->state.plannedLinks);
}

// All that the worker needs, gathered in start() on the calling thread. Later changes of the state
// do not reach a run that is under way, except through progress and token, which are shared with
// the state on purpose so that the screen can follow and cancel.
struct CopyRun {
    QHash<QString, QString> folders;
    QList<LibraryRushes> libraries;
    RushExporter::Plan plan;
    QSet<QString> photos;
    bool writeFCPXML = true;
    bool move = false;
    bool clean = false;
    bool takeOut = false;
    RushProgressPtr progress;
    CancelTokenPtr token;
    QSet<QString> jobLibraries;
    QList<LibraryReference> snapshot;
};

// The kept sources that lie on their archive folder's disk, which cannot clone, and that no
// other catalogued library uses: these are moved into the archive at take-out, not copied.
QSet<QString> movableOf(const CopyRun& run) {
    // Works in two steps because the second is about other libraries: first gather the sources the
    // disks allow to be moved, then take away those another library uses. With candidates a, b and
    // c, and b used elsewhere, the result is a and c, and b is left for the export to copy.
    QSet<QString> candidates;
    VolumeAnswers volumes;
    for (auto it = run.plan.cbegin(); it != run.plan.cend(); ++it) {
        if (!run.folders.contains(it.key())) {
            continue;
        }
        for (const RushExporter::Planned& p : it.value()) {
            // Several planned items can share one kept source. Once it is a candidate, the volume
            // questions need not be looked up again.
            if (candidates.contains(p.keptSource)) {
                continue;
            }
            // Cloning is asked about only on the same volume. Where the disk can clone, a clone
            // already costs no room, so there is no reason to move the original away.
            if (volumes.sameVolume(p.keptSource, p.folder) && !volumes.supportsCloning(p.folder)) {
                candidates.insert(p.keptSource);
            }
        }
    }
    const QSet<QString> used = ArchivePlaces::referencedElsewhere(
        candidates, run.snapshot, run.jobLibraries, &RushExporter::collect);
    return candidates - used;
}

// Export, then for a take-out the stop checks, the relink and the FCPXML files. The job stays open
// across all of it and ends in endRun(), so each path through the callbacks must reach endRun()
// once, or the job would stay in the store.
void copyRunOf(const SharedPtr& s, const QUuid& jobID, CopyRun run) {
    CatalogStore* store = s->store;
    // These three are copied out first because `run` is moved into the worker's lambda below and
    // must not be read after that.
    const bool takeOut = run.takeOut;
    const bool clean = run.clean;
    const RushProgressPtr progress = run.progress;
    store->runInBackground(
        CatalogStore::Priority::userInitiated,
        [run = std::move(run)] {
            QSet<QString> movable;
            // Without the move choice the set stays empty, and the export is given no file to
            // leave for moving.
            if (run.move) {
                run.progress->setCurrent(moravela::tr("Checking which files can be moved…"));
                movable = movableOf(run);
            }
            return RushExporter::exportRushes(run.libraries, run.plan, run.folders, run.photos,
                                              movable, run.writeFCPXML, *run.progress, *run.token);
        },
        [s, jobID, takeOut, clean, progress](RushExportResult result) {
            // Kept for a cancelled or partly failed copy as well: outcome() builds the result
            // screen from it, and takeOutNow() needs it to know the libraries.
            s->state.result = result;
            QString summary = RushesSheet::exportSummary(result);
            if (!takeOut) {
                endRun(s, jobID, summary);
                return;
            }
            // The FCPXML files are written before the job ends, so the libraries still count as
            // belonging to this job while it happens.
            auto end = [s, jobID](const QString& text) {
                refreshFcpxmlOf(s, [s, jobID, text] { endRun(s, jobID, text); });
            };
            std::optional<QString> stop;
            // The cancel is looked at first, so its text wins when both reasons apply. Final Cut
            // Pro is asked about again because the check in start() dates from before the copy,
            // which can take long enough for someone to open it.
            if (result.cancelled) {
                stop =
                    moravela::tr("The copy was stopped, so nothing was taken out of the library.");
            } else if (RunningApplications::finalCutRunning()) {
                stop = moravela::tr(
                    "Final Cut Pro was opened during the copy, so nothing was taken out of "
                    "the library.");
            }
            if (stop) {
                s->state.note = *stop;
                // movesMade is false here: the export recorded files for moving, but the take-out
                // that would move them did not run, so the summary has to say "not moved yet".
                end(RushesSheet::exportSummary(result, false) + QLatin1Char('\n') + *stop);
                return;
            }
            progress->setCurrent(moravela::tr("Taking the rushes out of the library…"));
            // The relink covers the libraries for which the export returned a manifest, not all
            // that are in the sheet.
            const QList<QString> keys = result.manifests.keys();
            const QSet<QString> ids(keys.cbegin(), keys.cend());
            relinkOf(s, ids, clean, [summary, end](const ArchiveLinkReport& report) {
                // Rushes that left the library and links that were given a new target are added
                // up: 12 taken out and 3 repointed read as 15.
                QString text =
                    summary + QLatin1Char('\n') +
                    trf("%d rushes taken out of the library", report.takenOut + report.repointed);
                if (!report.errors.isEmpty()) {
                    text += QLatin1Char('\n') + firstErrors(report.errors);
                }
                end(text);
            });
        });
}

// The store does the copying and relinking. A cancel is not singled out here: the report carries
// it, and bringInOutcome() turns it into the subtitle.
void bringInRunOf(const SharedPtr& s, const QUuid& jobID) {
    const RushesSheet::State& st = s->state;
    s->store->bringIntoLibraries(
        st.libraries, st.kinds, st.progress, st.token, [s, jobID](const BringInReport& report) {
            s->state.bringReport = report;
            if (report.batch) {
                s->state.batch = report.batch;
            }
            QString summary = trf("Brought into the library: %d", report.broughtIn);
            if (!report.errors.isEmpty()) {
                summary += QLatin1Char('\n') + firstErrors(report.errors);
            }
            endRun(s, jobID, summary);
        });
}

// Lists all catalogued libraries, not just those of the sheet, since movableOf() must find users
// of a file outside this run. It is built on the calling thread because the worker gets plain
// values instead of the store.
QList<LibraryReference> librarySnapshot(const CatalogStore& store) {
    QList<LibraryReference> out;
    for (const LibraryRecord& record : store.libraries()) {
        LibraryReference reference;
        reference.id = record.id();
        // A library that is not online keeps an empty path, and the expected paths of its media
        // issues are then the only trace here of the files it uses.
        if (store.status(record) == LibraryStatus::online) {
            reference.path = store.path(record);
        }
        for (const MediaIssue& issue : record.media.issues) {
            reference.issues.append(issue.expectedPath);
        }
        out.append(reference);
    }
    return out;
}

}  // namespace

// ---- The sheet ------------------------------------------------------------------------------

RushesSheet::RushesSheet(CatalogStore& store, RushesRequest request, QObject* parent)
    : QObject(parent), request_(std::move(request)), shared_(std::make_shared<Shared>()) {
    shared_->store = &store;
    shared_->request = request_;
    // Set in the constructor so that runs can reach the sheet from the start. QObject's
    // destruction clears the pointer, and the destructor needs no code for it.
    shared_->sheet = this;
    // The store's last answer: asking Photos itself loads the whole Photos library, so it is
    // read on a worker and followed here when it comes.
    shared_->state.photosAuth = store.photosAccess();
    // Passing `this` as the context ends the connection together with the sheet, so the lambda
    // cannot run on a destroyed object.
    connect(&store, &CatalogStore::photosAccessChanged, this, [this, &store] {
        // An empty answer does not wipe the last known one, and an unchanged answer causes no
        // redraw.
        if (store.photosAccess() && shared_->state.photosAuth != store.photosAccess()) {
            shared_->state.photosAuth = store.photosAccess();
            notify(shared_);
        }
    });
    // Asked after the connection is made, so an answer that comes at once is not missed.
    store.askPhotosAccess();
}

// Cancels nothing: a run still under way holds the Shared block and goes on to its end without the
// sheet.
RushesSheet::~RushesSheet() = default;

const RushesSheet::State& RushesSheet::state() const {
    return shared_->state;
}

void RushesSheet::setMode(RushMode mode) {
    setChoice(shared_, &State::mode, mode);
}
void RushesSheet::setOnlyElsewhere(bool on) {
    setChoice(shared_, &State::onlyElsewhere, on);
}
void RushesSheet::setKinds(const QSet<RushKind>& kinds) {
    setChoice(shared_, &State::kinds, kinds);
}
// Changes the set in place, which setChoice() cannot do, and therefore calls touched() itself.
void RushesSheet::setKind(RushKind kind, bool on) {
    if (on) {
        shared_->state.kinds.insert(kind);
    } else {
        shared_->state.kinds.remove(kind);
    }
    touched(shared_);
}
void RushesSheet::setKeep(const QString& groupID, const QString& name) {
    // The kept name is part of the plan key, so a different name leads to a new check of what the
    // archive already holds.
    shared_->state.keep.insert(groupID, name);
    shared_->state.userChosen.insert(groupID);
    touched(shared_);
}
void RushesSheet::setMoveInstead(bool on) {
    setChoice(shared_, &State::moveInstead, on);
}
void RushesSheet::setOnlyInPhotos(bool on) {
    setChoice(shared_, &State::onlyInPhotos, on);
}
void RushesSheet::setWriteFCPXML(bool on) {
    setChoice(shared_, &State::writeFCPXML, on);
}
void RushesSheet::setCleanAfter(bool on) {
    setChoice(shared_, &State::cleanAfter, on);
}
void RushesSheet::setShowPhotosList(bool on) {
    setChoice(shared_, &State::showPhotosList, on);
}
void RushesSheet::setConfirmTakeOut(bool on) {
    setChoice(shared_, &State::confirmTakeOut, on);
}
void RushesSheet::setShowPhotosDelete(bool on) {
    setChoice(shared_, &State::showPhotosDelete, on);
}
// Only raises the flag. The phase changes when the worker has noticed it and its callback runs, so
// the screen stays at `working` for a while.
void RushesSheet::cancel() {
    shared_->state.token->cancel();
}

// Writes made through this reference are not noticed. Call settled() afterwards to have the plan
// assessed and the signal sent.
RushesSheet::State& RushesSheet::stateForTests() {
    return shared_->state;
}
void RushesSheet::settled() {
    touched(shared_);
}

void RushesSheet::refreshFolders() {
    refreshFoldersOf(*shared_);
    touched(shared_);
}

// Returns true only when it started a new check. It reads the free space on the calling thread,
// and the assessment it starts takes a new baseline, so a second call right after returns false
// unless the space has changed noticeably again.
bool RushesSheet::recheckRoom() {
    const SharedPtr s = shared_;
    const State& st = s->state;
    if (st.phase != Phase::setup || st.mode == RushMode::bringIn) {
        return false;
    }
    if (st.folders.isEmpty() || sameFreeSpace(freeSpaceOf(st), s->freeSeen)) {
        return false;
    }
    // The plan is the same as before, so without this reset reassess() would find an equal key and
    // do nothing.
    s->assessKey.reset();
    touched(s);
    return true;
}

void RushesSheet::checkFinalCut() {
    shared_->state.finalCutRunning = RunningApplications::finalCutRunning();
    touched(shared_);
}

void RushesSheet::chooseDestination(const QString& folder) {
    // Cleaned first because a trailing slash would make fileName() empty, and the comparison below
    // would then miss the archive root.
    QString parent = QDir::cleanPath(folder);
    // When the archive root itself was picked, its parent is used, so that the root is not created
    // a second time inside itself. A pick of "/Volumes/Disk/Root", with Root standing for the
    // archive's folder name, gives "/Volumes/Disk".
    if (QFileInfo(parent).fileName() == QString::fromUtf8(ArchivePlaces::archiveRootName)) {
        parent = QFileInfo(parent).path();
    }
    ArchivePlaces::setOverride(parent, libraryIDs(shared_->state.libraries));
    refreshFolders();
}

// An empty override removes the chosen place for all of the sheet's libraries, and
// refreshFolders() then reads back the folders that apply without it.
void RushesSheet::useEachLibrarysDisk() {
    ArchivePlaces::setOverride(std::nullopt, libraryIDs(shared_->state.libraries));
    refreshFolders();
}

bool RushesSheet::hasArchiveOverride() const {
    const QMap<QString, QString> overrides = ArchivePlaces::overrides();
    return std::any_of(shared_->state.libraries.cbegin(), shared_->state.libraries.cend(),
                       [&](const LibraryRushes& l) { return overrides.contains(l.libraryID); });
}

QString RushesSheet::destinationStart() const {
    if (shared_->state.folders.isEmpty()) {
        return {};
    }
    // Goes up two levels from one of the archive folders: "/Volumes/Disk/Root/Library" gives
    // "/Volumes/Disk". chooseDestination() expects that level, because the folders below it are
    // put together by ArchivePlaces.
    return QFileInfo(QFileInfo(shared_->state.folders.cbegin().value()).path()).path();
}

QList<LibraryRecord> RushesSheet::libs() const {
    return libsOf(*shared_);
}

QHash<QString, QString> RushesSheet::libraryNames() const {
    QHash<QString, QString> names;
    for (const LibraryRushes& library : shared_->state.libraries) {
        if (!names.contains(library.libraryID)) {
            names.insert(library.libraryID, library.libraryName);
        }
    }
    return names;
}

QSet<QString> RushesSheet::exactInPhotos() const {
    return exactOf(shared_->state);
}

QSet<QString> RushesSheet::excluded() const {
    return excludedOf(shared_->state);
}

// Estimates with the first library's path and archive folder and applies that to all the bytes.
// Without a library, or without a folder for the first one, there is no estimate.
std::optional<double> RushesSheet::copySeconds(qint64 bytes) const {
    const State& st = shared_->state;
    if (st.libraries.isEmpty() || !st.folders.contains(st.libraries.first().libraryID)) {
        return std::nullopt;
    }
    const LibraryRushes& first = st.libraries.first();
    // The callback is handed to an object that lives inside Shared. A strong pointer in it could
    // make Shared hold itself and stay alive for good.
    const std::weak_ptr<Shared> weak = shared_;
    return shared_->copySeconds.seconds(*shared_->store, shared_->sheet.data(), bytes,
                                        first.libraryPath, st.folders.value(first.libraryID),
                                        [weak] {
                                            if (const SharedPtr s = weak.lock()) {
                                                notify(s);
                                            }
                                        });
}

RushExporter::Plan RushesSheet::plan() const {
    return planOf(shared_->state);
}

// Counts copies, not items: three planned items of which two share a copy key give 2 when both
// keys are already in the archive.
int RushesSheet::alreadyCount() const {
    QSet<QString> keys;
    const RushExporter::Plan p = plan();
    for (auto it = p.cbegin(); it != p.cend(); ++it) {
        for (const RushExporter::Planned& entry : it.value()) {
            if (shared_->state.alreadyInArchive.contains(entry.copyKey())) {
                keys.insert(entry.copyKey());
            }
        }
    }
    return static_cast<int>(keys.size());
}

QString RushesSheet::planKey() const {
    return planKeyOf(shared_->state);
}

qint64 RushesSheet::bringBytes() const {
    return sizeOf(RushBringIn::candidates(shared_->state.libraries, shared_->state.kinds));
}

QList<RushItem> RushesSheet::items(RushKind kind) const {
    QList<RushItem> out;
    for (const LibraryRushes& library : shared_->state.libraries) {
        out.append(RushExporter::selected(library.items, {kind}));
    }
    return out;
}

QList<RushItem> RushesSheet::selectedItems() const {
    QList<RushItem> out;
    for (const LibraryRushes& library : shared_->state.libraries) {
        out.append(RushExporter::selected(library.items, shared_->state.kinds));
    }
    return out;
}

// Only the kinds chosen now are counted, so the number changes with the kinds although nothing
// changed on disk.
int RushesSheet::unavailableCount() const {
    int count = 0;
    for (const LibraryRushes& library : shared_->state.libraries) {
        for (const RushItem& item : library.items) {
            count += !item.available && shared_->state.kinds.contains(item.kind) ? 1 : 0;
        }
    }
    return count;
}

QList<RushGroup> RushesSheet::duplicateGroups() const {
    QList<RushGroup> out;
    for (const RushGroup& group : shared_->state.groups) {
        // The first member's kind stands for the whole group. The test for an empty group has to
        // come before first(), which needs an element.
        if (group.hasDuplicates() && !group.members.isEmpty() &&
            shared_->state.kinds.contains(group.members.first().kind)) {
            out.append(group);
        }
    }
    return out;
}

QList<RushGroup> RushesSheet::sharedGroups() const {
    QList<RushGroup> out;
    for (const RushGroup& group : shared_->state.groups) {
        // Differs from duplicateGroups() in what makes a group count: here its members must come
        // from at least two libraries. A group can be in both lists.
        if (group.libraryIDs().size() > 1 && !group.members.isEmpty() &&
            shared_->state.kinds.contains(group.members.first().kind)) {
            out.append(group);
        }
    }
    return out;
}

std::optional<qint64> RushesSheet::freeSpace() const {
    if (shared_->state.folders.isEmpty()) {
        return std::nullopt;
    }
    const QString folder = QDir::cleanPath(shared_->state.folders.cbegin().value());
    // One figure for one of the folders, taken in hash order, and read from its parent. Verdicts
    // for each disk come from assess() and not from here.
    return VolumeOps::availableSpace(QFileInfo(folder).path());
}

QList<RushesSheet::ArchiveDisk> RushesSheet::archiveDisks() const {
    QHash<QString, QStringList> byDisk;
    for (const QString& folder : shared_->state.folders) {
        byDisk[ArchivePlaces::volumeName(folder)].append(folder);
    }
    // The map has no fixed order. Sorting the disks, and the folders within each, keeps the list
    // from jumping about between redraws.
    QStringList names = byDisk.keys();
    std::sort(names.begin(), names.end(), &RushesSheet::plainLess);
    QList<ArchiveDisk> out;
    for (const QString& name : std::as_const(names)) {
        QStringList folders = byDisk.value(name);
        std::sort(folders.begin(), folders.end(), &RushesSheet::plainLess);
        out.append({name, folders});
    }
    return out;
}

// The bring-in copies onto each library's own disk. Libraries that share a disk are added up,
// since together they can fill it when each alone would fit.
std::optional<qint64> RushesSheet::bringInSpaceProblem() const {
    struct Disk {
        QString place;  // the first library met on it
        qint64 needed = 0;
    };
    // Remembers the order in which the disks were met, so that with several full disks the same
    // one is reported each time.
    QList<QString> order;
    QHash<QString, Disk> disks;
    for (const LibraryRushes& library : shared_->state.libraries) {
        const qint64 needed = sizeOf(RushBringIn::candidates({library}, shared_->state.kinds));
        if (needed <= 0) {
            continue;
        }
        // When the volume cannot be found the library's own path serves as key, and the library is
        // then judged as if it were alone on its disk.
        const QString key =
            ArchivePlaces::volumeURL(library.libraryPath).value_or(library.libraryPath);
        if (!disks.contains(key)) {
            order.append(key);
            disks.insert(key, Disk{library.libraryPath, 0});
        }
        disks[key].needed += needed;
    }
    for (const QString& key : std::as_const(order)) {
        const Disk& disk = disks[key];
        const std::optional<qint64> free = VolumeOps::availableSpace(disk.place);
        // Unknown free space does not block the start: the disk is passed over and the next one is
        // looked at.
        if (!free) {
            continue;
        }
        // Returns the free space and not what is lacking. Two libraries that need 40 GB and 30 GB
        // on one disk with 70.2 GB free are refused, as 70 GB plus the 500 MB margin is more than
        // that, though each alone would fit.
        if (*free < disk.needed + RushExporter::spaceMargin) {
            return free;
        }
    }
    return std::nullopt;
}

bool RushesSheet::isAssessing() const {
    return shared_->assessing;
}

namespace {

using Line = RushesSheet::Line;
using Tone = RushesSheet::Tone;

// The lines are shown in the order they are added. The first two stand in every result, even with
// nothing brought in, while the others need a count of at least one.
RushesSheet::Outcome bringInOutcome(const RushesSheet::State& st, const BringInReport& report) {
    RushesSheet::Outcome out;
    out.ok = report.errors.isEmpty() && !report.cancelled;
    out.title = report.broughtIn == 1 ? moravela::tr("1 rush brought into the library")
                                      : trf("%d rushes brought into the library", report.broughtIn);
    out.subtitle =
        report.cancelled ? moravela::tr("Stopped before the end.") : moravela::tr("What was done:");
    out.lines.append({QStringLiteral("checkmark.circle.fill"),
                      trf("%d rushes copied inside the library and checked one by one (%@). The "
                          "library no longer needs the outside files.",
                          report.broughtIn, byteCountText(report.bytes)),
                      Tone::green});
    out.lines.append(
        {QStringLiteral("lock.circle"),
         moravela::tr("The outside files (archive, other disks) were not touched: delete them "
                      "yourself only if you no longer need them."),
         Tone::cyan});
    if (report.alreadyInside >= 1) {
        out.lines.append({QStringLiteral("equal.circle"),
                          trf("%d rushes were already inside the library.", report.alreadyInside),
                          Tone::secondary});
    }
    if (report.skipped >= 1) {
        out.lines.append({QStringLiteral("exclamationmark.triangle"),
                          trf("%d rushes were skipped because they are missing or on a "
                              "disconnected disk.",
                              report.skipped),
                          Tone::orange});
    }
    // The offer goes away once an undo has reported, and is not made when nothing was brought in,
    // since there would be nothing to put back.
    if (!st.undoReport && report.broughtIn >= 1) {
        out.lines.append({QStringLiteral("arrow.uturn.backward"),
                          moravela::tr("Changed your mind? “Undo” puts the links back."),
                          Tone::secondary});
    }
    return out;
}

// The lines of what the take-out did. Files moved into the archive folder on their own disk
// are told apart from those sent to the Moravela trash: only the latter free space, and only
// once the trash is emptied.
void addTakeOutLines(QList<Line>& lines, const RushesSheet::State& st,
                     const ArchiveLinkReport& link) {
    const int changed = link.takenOut + link.repointed;
    const std::optional<RushesSheet::TakeOutFacts>& facts = st.takeOutFacts;
    const int movedInside = facts ? facts->movedInside : 0;
    // Until the log has been read, the report's own numbers stand in, and everything taken out
    // then counts as sent to the trash.
    const int trashed = facts ? facts->trashed : link.takenOut;
    const qint64 trashedBytes = facts ? facts->trashedBytes : link.freed;
    // Counts what lay inside when load() listed the libraries, because the list is not read again
    // after a run. Taking off the rushes taken out gives what remains: 40 inside and 35 taken out
    // leave 5.
    int inside = 0;
    for (const LibraryRushes& library : st.libraries) {
        for (const RushItem& item : library.items) {
            inside += item.inside ? 1 : 0;
        }
    }
    if (trashed >= 1) {
        lines.append({QStringLiteral("arrow.up.forward.square"),
                      trf("%d rushes were removed from the library: they are now in the Moravela "
                          "trash, and the library points to their copy in the archive. %@ will be "
                          "freed when you empty the Moravela trash.",
                          trashed, byteCountText(trashedBytes)),
                      Tone::cyan});
    }
    if (movedInside >= 1) {
        lines.append({QStringLiteral("arrow.up.forward.square"),
                      trf("%d rushes were moved from the library into the archive folder on the "
                          "same disk, and the library points to them there. None of them went to "
                          "the Moravela trash: the library is %@ lighter, and the disk's free "
                          "space stays the same.",
                          movedInside, byteCountText(facts->movedInsideBytes)),
                      Tone::cyan});
    }
    if (link.repointed >= 1) {
        lines.append({QStringLiteral("link"),
                      trf("%d rushes that were already outside the library now point to the "
                          "archive.",
                          link.repointed),
                      Tone::cyan});
    }
    if (link.alreadyLinked >= 1) {
        lines.append({QStringLiteral("link"),
                      trf("%d rushes already pointed to the archive.", link.alreadyLinked),
                      Tone::secondary});
    }
    if (inside - link.takenOut >= 1) {
        lines.append({QStringLiteral("info.circle"),
                      trf("%d rushes are still stored inside the library (types not checked, kept "
                          "only in Photos, or not copied).",
                          inside - link.takenOut),
                      Tone::secondary});
    }
    if (!st.undoReport && changed >= 1) {
        lines.append(
            {QStringLiteral("arrow.uturn.backward"),
             moravela::tr(
                 "Changed your mind? “Undo” puts everything back in the library as before."),
             Tone::secondary});
    }
}

// Whether a take-out happened is judged by the link report, not by the mode: takeOutNow() can run
// after a plain copy, when the mode still says copy.
RushesSheet::Outcome exportOutcome(const RushesSheet::State& st, const RushExportResult& result,
                                   const QSet<QString>& inPhotos) {
    const std::optional<ArchiveLinkReport>& link = st.linkReport;
    RushesSheet::Outcome out;
    out.ok = result.errors.isEmpty() && !result.cancelled && (!link || link->errors.isEmpty());
    const int changed = link ? link->takenOut + link->repointed : 0;
    // A take-out that changed nothing falls back to the title for the copy, which is then the more
    // useful number.
    if (link && changed >= 1) {
        out.title = changed == 1 ? moravela::tr("1 rush taken out of the library")
                                 : trf("%d rushes taken out of the library", changed);
    } else {
        out.title = result.copied == 1 ? moravela::tr("1 rush copied and checked")
                                       : trf("%d rushes copied and checked", result.copied);
    }
    out.subtitle =
        result.cancelled ? moravela::tr("Stopped before the end.") : moravela::tr("What was done:");
    QList<Line>& lines = out.lines;
    if (result.moved >= 1) {
        if (link) {
            // What the take-out really moved, when its batch could be read.
            const int moved = st.takeOutFacts ? st.takeOutFacts->moved() : result.moved;
            const qint64 bytes =
                st.takeOutFacts ? st.takeOutFacts->movedBytes() : result.movedBytes;
            if (moved >= 1) {
                lines.append(
                    {QStringLiteral("arrow.right.circle.fill"),
                     trf("%d moved (same disk, instant) · %@", moved, byteCountText(bytes)),
                     Tone::green});
            }
        } else {
            // Recorded to be moved by a take-out that did not run: nothing moved.
            lines.append({QStringLiteral("info.circle"),
                          trf("%d rushes on the archive's disk were not moved into the archive "
                              "yet (%@): they are still where they were.",
                              result.moved, byteCountText(result.movedBytes)),
                          Tone::secondary});
        }
    }
    // Left out only when files were moved and none copied. With 5 moved and 0 copied it would
    // merely distract, but with 0 and 0 it has to say that nothing was copied.
    if (result.moved == 0 || result.copied >= 1) {
        lines.append({QStringLiteral("checkmark.circle.fill"),
                      trf("%d rushes copied into the archive and checked one by one (%@).",
                          result.copied, byteCountText(result.copiedBytes)),
                      Tone::green});
    }
    if (result.alreadyArchived >= 1) {
        lines.append({QStringLiteral("equal.circle"),
                      trf("%d were already in the archive (identical), so they were not copied "
                          "again.",
                          result.alreadyArchived),
                      Tone::secondary});
    }
    if (result.duplicatesSkipped >= 1) {
        lines.append({QStringLiteral("doc.on.doc"),
                      trf("%d duplicates were not copied: the archive keeps one copy of each.",
                          result.duplicatesSkipped),
                      Tone::secondary});
    }
    if (result.skipped >= 1) {
        lines.append({QStringLiteral("exclamationmark.triangle"),
                      trf("%d rushes were skipped because they are missing or on a disconnected "
                          "disk.",
                          result.skipped),
                      Tone::orange});
    }
    if (!inPhotos.isEmpty() && st.onlyInPhotos) {
        lines.append({QStringLiteral("photo.on.rectangle"),
                      trf("%d rushes stay only in Photos and in the library: they were not copied.",
                          static_cast<int>(inPhotos.size())),
                      Tone::secondary});
    }
    if (link) {
        addTakeOutLines(lines, st, *link);
    } else if (st.mode == RushMode::copy) {
        lines.append({QStringLiteral("lock.circle"),
                      moravela::tr("The library was not changed: nothing was removed from it."),
                      Tone::cyan});
        if (result.insideBytes >= 1) {
            lines.append({QStringLiteral("doc.on.doc"),
                          trf("Its rushes now exist twice (library + archive). To free %@, take "
                              "them out of the library.",
                              byteCountText(result.insideBytes)),
                          Tone::secondary});
        }
    }
    return out;
}

}  // namespace

// Empty until a run has reported. A bring-in report comes before a copy result when both are
// there.
std::optional<RushesSheet::Outcome> RushesSheet::outcome() const {
    const State& st = shared_->state;
    if (st.bringReport) {
        return bringInOutcome(st, *st.bringReport);
    }
    if (st.result) {
        return exportOutcome(st, *st.result, exactInPhotos());
    }
    return std::nullopt;
}

QString RushesSheet::startTitle() const {
    const State& st = shared_->state;
    if (st.mode == RushMode::bringIn) {
        return trf("Bring In %@", byteCountText(bringBytes()));
    }
    const RushExporter::CopyCount count = RushExporter::toCopy(plan(), st.alreadyInArchive);
    if (st.mode == RushMode::copy) {
        return count.count == 0 ? moravela::tr("Nothing to Copy")
                                : trf("Copy %@", byteCountText(count.bytes));
    }
    // Nothing to copy is no obstacle for a take-out: the rushes may already be in the archive and
    // only need their links changed. canStart() follows the same rule.
    return count.count == 0 ? moravela::tr("Take out of the library")
                            : trf("Copy and Take Out (%@)", byteCountText(count.bytes));
}

// Decides whether the button is enabled. start() repeats the tests for Final Cut Pro, busy
// libraries and room, because things can change between the last redraw and the click.
bool RushesSheet::canStart() const {
    const State& st = shared_->state;
    if (st.mode != RushMode::copy && st.finalCutRunning) {
        return false;
    }
    // A bring-in writes to the libraries' own disks, so the archive's room verdict does not
    // concern it; bringInSpaceProblem() judges it further down.
    if (st.mode != RushMode::bringIn && !st.spaceIssues.isEmpty()) {
        return false;
    }
    if (anyBusy(*shared_)) {
        return false;
    }
    if (st.mode == RushMode::bringIn) {
        return !RushBringIn::candidates(st.libraries, st.kinds).isEmpty() && !bringInSpaceProblem();
    }
    if (st.folders.isEmpty()) {
        return false;
    }
    const RushExporter::Plan p = plan();
    // The plan can hold a library with an empty list, so testing the plan itself for emptiness
    // would not be enough.
    const bool planned =
        std::any_of(p.cbegin(), p.cend(), [](const auto& list) { return !list.isEmpty(); });
    if (!planned) {
        return false;
    }
    if (st.mode == RushMode::moveOut) {
        return true;
    }
    return RushExporter::toCopy(p, st.alreadyInArchive).count > 0;
}

QString RushesSheet::takeOutLibraryNames() const {
    const State& st = shared_->state;
    QSet<QString> ids;
    if (st.result) {
        const QList<QString> keys = st.result->manifests.keys();
        ids = QSet<QString>(keys.cbegin(), keys.cend());
    }
    QStringList names;
    for (const LibraryRushes& library : st.libraries) {
        if (ids.contains(library.libraryID)) {
            names.append(library.libraryName);
        }
    }
    // Before there is a result, or when it has no manifests, the names of the sheet's online
    // libraries are used.
    if (names.isEmpty()) {
        for (const LibraryRecord& record : libs()) {
            names.append(record.displayName());
        }
    }
    // Each name in its own quotation marks, so "“Alpha” and “Beta”" never reads as one library
    // called "Alpha and Beta"; the list is joined in the interface language.
    QStringList quoted;
    quoted.reserve(names.size());
    for (const QString& name : std::as_const(names)) {
        quoted.append(trf("“%@”", name));
    }
    return Lang::shared().locale().createSeparatedList(quoted);
}

// Four workers' worth of steps lead to the setup screen, each started from the callback before it.
// Until the last one the phase is not `setup`, so the touched() calls on the way redraw the screen
// and assess nothing.
void RushesSheet::load() {
    const SharedPtr s = shared_;
    State& st = s->state;
    if (s->request.mode) {
        st.mode = *s->request.mode;
    }
    st.onlyElsewhere = s->request.onlyElsewhere;
    struct Entry {
        QString id, name, path;
    };
    QList<Entry> entries;
    for (const LibraryRecord& record : libsOf(*s)) {
        // Paths and names are read from the store here and passed on as plain values, so the
        // worker has no need of the store.
        entries.append({record.id(), record.displayName(), s->store->path(record)});
    }
    touched(s);
    CatalogStore* store = s->store;
    store->runInBackground(
        CatalogStore::Priority::userInitiated,
        [entries] {
            QList<LibraryRushes> libraries;
            for (const Entry& e : entries) {
                libraries.append({e.id, e.name, e.path, RushExporter::collect(e.path, e.id)});
            }
            return libraries;
        },
        [s, store](QList<LibraryRushes> libraries) {
            s->state.libraries = std::move(libraries);
            s->state.loadingText = moravela::tr("Looking for duplicates…");
            touched(s);
            const QList<RushItem> items = allItems(s->state.libraries);
            const CancelTokenPtr token = s->state.token;
            store->runInBackground(
                CatalogStore::Priority::userInitiated,
                [items, token] { return RushAnalyzer::groups(items, *token); },
                [s, store, items](QList<RushGroup> groups) {
                    State& st = s->state;
                    st.groups = std::move(groups);
                    for (const RushGroup& group : std::as_const(st.groups)) {
                        const QStringList names = group.names();
                        // The first name of each group becomes the kept one until setKeep() says
                        // otherwise. A group without names must have no entry, so one left from
                        // before is removed.
                        if (names.isEmpty()) {
                            st.keep.remove(group.id);
                        } else {
                            st.keep.insert(group.id, names.first());
                        }
                    }
                    QStringList ids;
                    for (const LibraryRushes& library : std::as_const(st.libraries)) {
                        ids.append(library.libraryID);
                    }
                    store->runInBackground(
                        CatalogStore::Priority::userInitiated,
                        [items, ids] { return ArchivePlaces::archivedLinkPaths(items, ids); },
                        [s](QSet<QString> archived) {
                            State& st = s->state;
                            st.archived = std::move(archived);
                            st.finalCutRunning = RunningApplications::finalCutRunning();
                            // Folders and the Final Cut Pro state come before the phase, and the
                            // phase before touched(). With the phase set later, reassess() would
                            // return without checking the plan; with the folders set later, it
                            // would find no archive to check.
                            refreshFoldersOf(*s);
                            st.phase = Phase::setup;
                            touched(s);
                            checkPhotosWhenReadable(s);
                        });
                });
        });
}

void RushesSheet::checkPhotos() {
    checkPhotosOf(shared_);
}

namespace {

// What a run of this sheet is called in the job list and the job log: what it does and on
// which libraries.
QString jobTitleOf(const RushesSheet::State& st, const QString& what) {
    // With one library the title reads like "Copy only · Alpha"; with several, a count takes the
    // place of the names.
    return what + QStringLiteral(" · ") +
           (st.libraries.size() == 1 ? st.libraries.first().libraryName
                                     : librariesCount(static_cast<int>(st.libraries.size())));
}

// The result screen's title and lines, in the job log as the user reads them.
void logOutcome(const QString& jobTitle, const RushesSheet::Outcome& outcome) {
    QStringList texts{outcome.title};
    for (const Line& line : outcome.lines) {
        texts.append(line.text);
    }
    JobLog::append(jobTitle, texts.join(QLatin1Char('\n')));
}

// What the result screen says of an undo, in the job log.
void logUndo(const RushesSheet::State& st, const ArchiveLinkReport& report) {
    // Writes all the errors, unlike the job summaries, which stop at three.
    JobLog::append(jobTitleOf(st, moravela::tr("Undo")),
                   report.errors.isEmpty()
                       ? trf("Undone: %d rushes are back as before.", report.linked)
                       : report.errors.join(QLatin1Char('\n')));
}

}  // namespace

void RushesSheet::start() {
    const SharedPtr s = shared_;
    State& st = s->state;
    st.finalCutRunning = RunningApplications::finalCutRunning();
    // A plain copy may run while Final Cut Pro is open because it only reads the library. The
    // other two modes change it.
    if (st.mode != RushMode::copy && st.finalCutRunning) {
        touched(s);
        return;
    }
    st.progress = std::make_shared<RushProgress>();
    // A token stays cancelled once it was cancelled, so the next run needs a new one or it would
    // stop at once.
    st.token = std::make_shared<CancelToken>();
    const QSet<QString> ids = libraryIDs(st.libraries);
    if (anyBusy(*s)) {
        touched(s);
        return;
    }
    st.phase = Phase::working;
    const QString jobTitle = jobTitleOf(st, title(st.mode));
    // Progress and token are the same objects as in the state, so the job list and this sheet
    // follow and stop the same run.
    const BackgroundJob job =
        s->store->registerJob(jobTitle, ids, BackgroundJob::Unit::bytes, st.progress, st.token);
    st.jobID = job.id;
    if (st.mode == RushMode::bringIn) {
        touched(s);
        bringInRunOf(s, job.id);
        return;
    }
    // The job is already registered at this point, so it has to be ended before going back to the
    // setup screen, or it would be left open in the store with no run behind it.
    if (st.folders.isEmpty() || !st.spaceIssues.isEmpty()) {
        s->store->endJob(job.id, QString());
        st.phase = Phase::setup;
        touched(s);
        return;
    }
    CopyRun run;
    run.folders = st.folders;
    run.libraries = st.libraries;
    run.plan = planOf(st);
    run.photos = exactOf(st);
    run.writeFCPXML = st.writeFCPXML;
    run.takeOut = st.mode == RushMode::moveOut;
    // Moving makes sense only together with a relink, since a moved file leaves the link that led
    // to it without a target. A plain copy therefore never gets the flag.
    run.move = run.takeOut && st.moveInstead;
    run.clean = st.cleanAfter;
    run.progress = st.progress;
    run.token = st.token;
    run.jobLibraries = ids;
    run.snapshot = librarySnapshot(*s->store);
    // Kept in the state and not in the run, because takeOutNow() can relink these items long after
    // the copy, without a plan of its own.
    st.plannedLinks = plannedLinksOf(run.plan);
    // Cleared first, so that kinds of an earlier run cannot lead refreshFcpxmlOf() to rewrite
    // files for a copy that wrote none. An empty value means exactly that.
    st.fcpxmlKinds.reset();
    if (run.writeFCPXML) {
        QHash<QString, QHash<QString, RushKind>> kinds;
        for (auto it = run.plan.cbegin(); it != run.plan.cend(); ++it) {
            for (const RushExporter::Planned& p : it.value()) {
                kinds[it.key()].insert(p.item.linkPath, p.item.kind);
            }
        }
        st.fcpxmlKinds = std::move(kinds);
    }
    // The phase is `working` by now, so this call also drops an assessment that is still running.
    touched(s);
    copyRunOf(s, job.id, std::move(run));
}

// Does the relink for a copy that is already finished. It registers no job of its own, so it sets
// the phase itself instead of calling endRun(), and writes its outcome to the job log directly.
void RushesSheet::takeOutNow() {
    const SharedPtr s = shared_;
    State& st = s->state;
    if (!st.result) {
        return;
    }
    st.finalCutRunning = RunningApplications::finalCutRunning();
    if (st.finalCutRunning) {
        st.note = finalCutNote();
        touched(s);
        return;
    }
    if (anyBusy(*s)) {
        st.note = busyLibraryText();
        touched(s);
        return;
    }
    st.phase = Phase::working;
    const QList<QString> keys = st.result->manifests.keys();
    // The `false` leaves the render files alone, whatever cleanAfter says.
    relinkOf(s, QSet<QString>(keys.cbegin(), keys.cend()), false, [s](const ArchiveLinkReport&) {
        refreshFcpxmlOf(s, [s] {
            // Clears what an earlier stop or refusal said, since the take-out it spoke of has now
            // been made.
            s->state.note.reset();
            s->state.phase = Phase::done;
            const State& done = s->state;
            if (done.result) {
                logOutcome(jobTitleOf(done, title(RushMode::moveOut)),
                           exportOutcome(done, *done.result, exactOf(done)));
            }
            touched(s);
        });
    });
}

void RushesSheet::undo() {
    const SharedPtr s = shared_;
    State& st = s->state;
    st.finalCutRunning = RunningApplications::finalCutRunning();
    if (st.finalCutRunning) {
        st.note = finalCutNote();
        touched(s);
        return;
    }
    if (anyBusy(*s)) {
        st.note = busyLibraryText();
        touched(s);
        return;
    }
    touched(s);
    // A sheet whose runs changed nothing has no batch: the null id matches none.
    s->store->undoArchiveLink(st.batch.value_or(QUuid()),
                              [s](const ArchiveLinkReport& report, bool otherBatchLast) {
                                  // The store refuses when its last change is not this batch.
                                  // undoReport stays empty, so the result screen keeps offering
                                  // the undo.
                                  if (otherBatchLast) {
                                      s->state.note = moravela::tr(
                                          "The last change was made by another operation, so "
                                          "nothing was undone.");
                                      touched(s);
                                      return;
                                  }
                                  // Files moved back out of the archive are named where they
                                  // lie again.
                                  refreshFcpxmlOf(s, [s, report] {
                                      s->state.undoReport = report;
                                      logUndo(s->state, report);
                                      touched(s);
                                  });
                              });
}

// Depends on its arguments and the disks alone, which is why it can run on a worker. Of a 10 GB
// file already archived, a 4 GB one that can be cloned and a 6 GB one from another disk, only the
// 6 GB count towards the room.
RushesSheet::Assessment RushesSheet::assess(const RushExporter::Plan& plan, bool moveSameDisk) {
    Assessment out;
    out.already = RushExporter::alreadyArchived(plan);
    QSet<QString> seen;
    QStringList folderOrder;
    QHash<QString, qint64> bytesPerFolder;
    bool counted = false;
    bool clones = true;
    bool noClone = false;
    VolumeAnswers volumes;
    for (const QString& id : RushExporter::planOrder(plan)) {
        for (const RushExporter::Planned& p : plan.value(id)) {
            const QString key = p.copyKey();
            // Items that share a copy key end up as one file in the archive, so its size must
            // count once; what is already archived needs no room at all.
            if (seen.contains(key) || out.already.contains(key)) {
                continue;
            }
            seen.insert(key);
            counted = true;
            const bool same = volumes.sameVolume(p.keptSource, p.folder);
            if (same && volumes.supportsCloning(p.folder)) {
                continue;  // an instant clone takes no room
            }
            // One file that cannot be cloned is enough to make allClones false for the whole plan.
            clones = false;
            if (same) {
                noClone = true;
                if (moveSameDisk) {
                    continue;  // moved into the archive at take-out
                }
            }
            if (!bytesPerFolder.contains(p.folder)) {
                folderOrder.append(p.folder);
            }
            bytesPerFolder[p.folder] += p.item.size;
        }
    }
    // Folders of one disk are added up before the room is checked: 30 GB for one library and 50 GB
    // for another on the same disk are judged as 80 GB, and give one message instead of two.
    struct Disk {
        QString folder;
        qint64 bytes = 0;
    };
    QStringList diskOrder;
    QHash<QString, Disk> disks;
    for (const QString& folder : std::as_const(folderOrder)) {
        // Asks through the nearest existing folder because the archive folder may not be there
        // yet. If the volume stays unknown, the folder counts as a disk of its own.
        const QString key =
            ArchivePlaces::volumeURL(ArchivePlaces::existing(folder)).value_or(folder);
        if (!disks.contains(key)) {
            diskOrder.append(key);
            disks.insert(key, Disk{folder, 0});
        }
        disks[key].bytes += bytesPerFolder.value(folder);
    }
    for (const QString& key : std::as_const(diskOrder)) {
        const Disk& disk = disks[key];
        if (const std::optional<QString> problem =
                ArchivePlaces::spaceProblem(disk.bytes, disk.folder)) {
            out.problems.append(*problem);
        }
    }
    std::sort(out.problems.begin(), out.problems.end(), &RushesSheet::plainLess);
    // A plan in which everything is already archived has nothing left to copy, so `counted` is
    // false and it is not announced as instant copies.
    out.allClones = counted && clones;
    out.sameDiskNoClone = noClone;
    return out;
}

QString RushesSheet::exportSummary(const RushExportResult& result, bool movesMade) {
    QStringList lines;
    if (result.moved >= 1) {
        lines.append(movesMade ? trf("%d moved (same disk, instant) · %@", result.moved,
                                     byteCountText(result.movedBytes))
                               : trf("%d not moved yet (same disk) · %@", result.moved,
                                     byteCountText(result.movedBytes)));
    }
    if (result.cloned >= 1) {
        lines.append(trf("%d instant copies (same disk)", result.cloned));
    }
    // `copied` includes the clones, so they are taken off here: 12 copied with 5 cloned read as 5
    // instant copies and 7 copied and checked.
    if (result.copied - result.cloned >= 1) {
        lines.append(trf("%d copied and checked · %@", result.copied - result.cloned,
                         byteCountText(result.copiedBytes)));
    }
    if (result.alreadyArchived >= 1) {
        lines.append(trf("%d already in the archive", result.alreadyArchived));
    }
    if (!result.errors.isEmpty()) {
        lines.append(firstErrors(result.errors));
    }
    return lines.join(QLatin1Char('\n'));
}

bool RushesSheet::plainLess(const QString& a, const QString& b) {
    // Compares by code point after composing the characters, with no regard to the user's
    // language, so the order is the same everywhere. An "é" written as one character or as two
    // sorts alike, and "Z" comes before "a" because 90 is less than 97.
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.cbegin(), x.cend(), y.cbegin(), y.cend());
}

}  // namespace moravela
