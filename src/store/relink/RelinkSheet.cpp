// The relink sheet's state and runs. The steps, each on the main thread unless said otherwise:
//   start: Final Cut Pro check → undo log → items of the connected libraries → each library's
//          missing-media search (the store's), one after the other → pre-ticks → Photos search
//          on request;
//   Photos search: the store's findInPhotos → count → pre-ticks;
//   folder search: the names not verified yet → MediaFinder::searchFolder (pool) → the store's
//          addSearchResults → pre-ticks;
//   relink: Final Cut Pro → nothing ticked → room → busy → job "Relinking · %@" → the store's
//          copyIntoArchiveAndRelink → end of the job → done;
//   undo: Final Cut Pro → busy libraries of the last batch → the store's undoLastRelink → done.
// Runs hold the Shared block, never the sheet: once the window closed they still write into
// the Shared values and end their job in the store.

#include "store/relink/RelinkSheet.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "engines/archive/ArchiveIntakeFiles.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/scanning/MediaFinder.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/NameForm.h"
#include "platform/PhotosLibrary.h"
#include "platform/RunningApplications.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"
#include "store/HeavyTaskSeconds.h"

namespace moravela {

// Key of the ticked and unticked sets. The library is part of it because two libraries can hold
// the same link path: paths alike in libraries A and B give "A|path" and "B|path", so ticking one
// leaves the other alone.
QString RelinkItem::id() const {
    return libraryID + QLatin1Char('|') + issue.linkPath;
}

// Tests whether a value is present, not whether it is zero: a recorded size of 0 is still shown as
// a size. "unknown" appears only when both the size and the date are absent.
QString describe(const std::optional<qint64>& size, const std::optional<QDateTime>& created) {
    QStringList parts;
    if (size) {
        parts.append(byteCountText(*size));
    }
    if (created) {
        parts.append(trf("created %@", formatDate(*created, true)));
    }
    if (parts.isEmpty()) {
        return moravela::tr("unknown");
    }
    return parts.join(QStringLiteral(" · "));
}

// The sheet owns this block together with any run in progress. The sheet pointer clears itself
// when the sheet is destroyed, while store is a plain pointer, so the store must outlive each run
// that still holds the block.
struct RelinkSheet::Shared {
    CatalogStore* store = nullptr;
    RelinkRequest request;
    State state;
    QPointer<RelinkSheet> sheet;
    // The number of libraries in the store's matches when last looked at: a change runs
    // autoCheck.
    qsizetype matchedLibraries = 0;
    // The estimate the review shows for the relink planned now.
    HeavyTaskSeconds relinkSeconds;

    // What the review screen shows about places, looked up once and kept until the disks or
    // the archive folders change, so that a redraw (every tick of a box) reads no disk: the
    // archive targets of the request's libraries, the names of their folders' disks, and per
    // file or folder its volume (one read of the mount table for all the paths a redraw asks
    // about) and its size.
    struct Place {
        QString volume;  // the mount point of its volume; empty when it cannot be told
        // Empty when nothing existed at the path when it was looked up; relinkBytes() then counts
        // it as 0.
        std::optional<qint64> size;
    };
    // No value means the store has not been asked yet; an empty table means it was asked and gave
    // no target, and is not asked for again.
    std::optional<QHash<QString, ArchiveTarget>> targets;
    QHash<QString, QString> diskNames;
    QHash<QString, Place> places;
    QHash<QString, RelinkSheet::CandidatePlace> candidates;

    // Drops the four caches together, since each depends on the mounted disks or the archive
    // folders; the next redraw fills them again. targetsOf() hands out a reference into targets,
    // so no such reference may be used after this call.
    void forgetPlaces() {
        targets.reset();
        diskNames.clear();
        places.clear();
        candidates.clear();
    }
};

namespace {

using Shared = RelinkSheet::Shared;
using SharedPtr = std::shared_ptr<Shared>;

QString finalCutNote() {
    return moravela::tr(
        "Final Cut Pro is open. Quit it before relinking so no open library is modified.");
}

// A run that ends after the window closed still calls this; the guarded pointer is null by then
// and nothing is emitted.
void notify(const SharedPtr& s) {
    if (s->sheet) {
        Q_EMIT s->sheet->changed();
    }
}

// Orders by code point after composing accents, independent of the locale: "é" written as one
// character or as "e" plus an accent compares equal, and "Z" (90) comes before "a" (97). Comparing
// UTF-32 rather than UTF-16 keeps characters beyond U+FFFF after the others; their surrogates
// would sort before U+FF5E, for instance.
bool plainLess(const QString& a, const QString& b) {
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.cbegin(), x.cend(), y.cbegin(), y.cend());
}

const QHash<QString, ArchiveTarget>& targetsOf(Shared& s) {
    if (!s.targets) {
        s.targets = s.store->archiveTargets(s.request.libraryIDs);
    }
    return *s.targets;
}

// Looks up the places of the paths not known yet, with one read of the mount table.
void knowPlaces(Shared& s, const QStringList& paths) {
    // Paths already known are kept even if the file has changed since; only forgetPlaces() makes
    // them be read again. When nothing is unknown the mount table is not read at all, which is the
    // usual case on a redraw.
    QStringList unknown;
    for (const QString& path : paths) {
        if (!s.places.contains(path)) {
            unknown.append(path);
        }
    }
    if (unknown.isEmpty()) {
        return;
    }
    const QList<MountEntry> table = MountTable::read();
    for (const QString& path : std::as_const(unknown)) {
        Shared::Place place;
        if (const MountEntry* entry =
                MountTable::entryHolding(table, VolumeOps::resolvedPath(path))) {
            place.volume = entry->mountPoint;
        }
        // QFileInfo follows symbolic links, so a link gets the size of the file it leads to, and a
        // link whose target is gone counts as not existing and gets no size.
        const QFileInfo info(path);
        if (info.exists()) {
            place.size = info.size();
        }
        s.places.insert(path, place);
    }
}

std::optional<MediaMatch> matchOf(const Shared& s, const RelinkItem& item) {
    return s.store->match(item.issue, item.libraryID);
}

// A match entry alone is not enough, since a search may have ended without a result: there must be
// a chosen file or a Photos item to put in place of the missing one.
bool canFixOf(const Shared& s, const RelinkItem& item) {
    const std::optional<MediaMatch> found = matchOf(s, item);
    return found && (found->chosen || found->photo);
}

QList<RelinkItem> missingOf(const Shared& s) {
    QList<RelinkItem> out;
    for (const RelinkItem& item : s.state.items) {
        if (item.issue.kind == MediaIssue::Kind::missing) {
            out.append(item);
        }
    }
    return out;
}

// A tick can outlive the match it was made for, so each ticked item is tested again here. The
// result keeps the order of the state's items; relink(), the estimate and the button title all
// work from this same selection.
QList<RelinkItem> toRelinkOf(const Shared& s) {
    QList<RelinkItem> out;
    for (const RelinkItem& item : missingOf(s)) {
        if (s.state.checked.contains(item.id()) && canFixOf(s, item)) {
            out.append(item);
        }
    }
    return out;
}

// Counts the libraries the catalogue knows, not the IDs requested: a request for three IDs of
// which one is recorded shows that library's name.
QString subtitleOf(const Shared& s) {
    const QList<LibraryRecord> found = s.store->records(s.request.libraryIDs);
    if (found.size() == 1) {
        return found.first().displayName();
    }
    if (found.isEmpty()) {
        return moravela::tr("No library selected.");
    }
    return librariesCount(static_cast<int>(found.size()));
}

// Works in two passes, and can be repeated without harm: first it ticks the verified items the
// person has not unticked, then it drops ticks that no longer have anything to fix. For example, a
// verified A gets ticked, a verified B that was unticked by hand stays off, and C, ticked earlier
// but now without a file or Photos item, loses its tick.
void autoCheckOf(const SharedPtr& s) {
    RelinkSheet::State& st = s->state;
    const QList<RelinkItem> missing = missingOf(*s);
    for (const RelinkItem& item : missing) {
        const std::optional<MediaMatch> found = matchOf(*s, item);
        if (!found) {
            continue;
        }
        // Only a proven file is ticked without the person's decision: candidates alike among
        // themselves, without a recorded size, prove nothing about the original.
        const bool qualifies = found->status == MatchStatus::verified;
        // An untick by hand outlasts later searches; without this test each finished search would
        // tick the item again.
        if (qualifies && !st.unchecked.contains(item.id())) {
            st.checked.insert(item.id());
        }
    }
    // Rebuilt from the missing items alone, so an ID that belongs to none of them disappears too.
    QSet<QString> kept;
    for (const RelinkItem& item : missing) {
        if (st.checked.contains(item.id()) && canFixOf(*s, item)) {
            kept.insert(item.id());
        }
    }
    st.checked = std::move(kept);
}

// The store's matches changed: a change in the number of libraries they hold runs autoCheck.
void matchesChanged(const SharedPtr& s) {
    // Compares the number of libraries only: going from 2 to 3 runs the pre-ticks, while a change
    // that leaves it at 2 just redraws. The searches started by this sheet run autoCheckOf
    // themselves when they end, so they do not depend on this number.
    const qsizetype now = s->store->matches().size();
    if (now != s->matchedLibraries) {
        s->matchedLibraries = now;
        autoCheckOf(s);
    }
    notify(s);
}

// The ticked items split by where the replacement comes from. relink() builds this once and gives
// the same lists to the room check and to the copy, so the room is checked for exactly what is
// then copied.
struct Fixes {
    QList<MediaFix> files;
    QList<PhotoFix> photos;
};

Fixes fixesOf(const Shared& s, const QList<RelinkItem>& items) {
    Fixes fixes;
    for (const RelinkItem& item : items) {
        const std::optional<MediaMatch> found = matchOf(s, item);
        if (!found) {
            continue;
        }
        // A chosen file wins over a Photos item when a match has both. relinkBytes() follows the
        // same order; changing one without the other would make the estimate count something other
        // than what is copied.
        if (found->chosen) {
            fixes.files.append(MediaFix{item.libraryID, item.issue.linkPath, *found->chosen});
        } else if (found->photo) {
            PhotoFix fix;
            fix.library = item.libraryID;
            fix.linkPath = item.issue.linkPath;
            fix.fileName = item.issue.fileName;
            fix.size = found->original ? found->original->size : std::nullopt;
            fix.candidate = *found->photo;
            fixes.photos.append(fix);
        }
    }
    return fixes;
}

// The libraries whose links the last undoable relink batch changed.
QSet<QString> lastBatchLibraries() {
    // Stays empty when there is no batch to undo, and an empty set intersects nothing, so undo()
    // then sees no busy library.
    QSet<QString> ids;
    if (const std::optional<RelinkBatch> batch = Relinker::lastUndoableBatch()) {
        for (const RelinkEntry& entry : batch->entries) {
            ids.insert(entry.library);
        }
    }
    return ids;
}

// Searches the libraries' missing media one after the other, then calls done.
void searchEach(const SharedPtr& s, QStringList ids, std::function<void()> done) {
    // The end of the chain. With no library to search, done runs at once, inside the caller's own
    // call.
    if (ids.isEmpty()) {
        done();
        return;
    }
    const QString id = ids.takeFirst();
    // Each completion starts the next search with a shorter list: [A, B] searches A, then [B]
    // searches B, then the empty list calls done. The lambda is mutable because it moves the rest
    // of the list and done onward, so it can serve for one call only.
    s->store->findMissing(id, false, [s, ids = std::move(ids), done = std::move(done)]() mutable {
        searchEach(s, std::move(ids), std::move(done));
    });
}

}  // namespace

// ---- The sheet ------------------------------------------------------------------------------

RelinkSheet::RelinkSheet(CatalogStore& store, RelinkRequest request, QObject* parent)
    : QObject(parent), request_(std::move(request)), shared_(std::make_shared<Shared>()) {
    shared_->store = &store;
    shared_->request = request_;
    shared_->sheet = this;
    // Starts from the present number, so that matches already in the store are not taken for a
    // change at the first signal.
    shared_->matchedLibraries = store.matches().size();
    // The connections hold the block weakly, so they do not keep it alive by themselves. With the
    // sheet as their context they also end when the sheet is destroyed.
    const std::weak_ptr<Shared> weak = shared_;
    connect(&store, &CatalogStore::matchesChanged, this, [weak] {
        if (const SharedPtr s = weak.lock()) {
            matchesChanged(s);
        }
    });
    // Disks mounted, unplugged or renamed, or archive folders moved: the places looked up so
    // far may be wrong now.
    for (const auto signal : {&CatalogStore::mountedChanged, &CatalogStore::archivesChanged,
                              &CatalogStore::movedArchivesChanged}) {
        connect(&store, signal, this, [weak] {
            if (const SharedPtr s = weak.lock()) {
                s->forgetPlaces();
                notify(s);
            }
        });
    }
    // Nothing is cached from these sources: searching(), subtitle() and the like read the store
    // again on each redraw, so announcing the change is enough.
    for (const auto signal :
         {&CatalogStore::matchingLibrariesChanged, &CatalogStore::jobsChanged,
          &CatalogStore::librariesChanged, &CatalogStore::photosAccessChanged}) {
        connect(&store, signal, this, [weak] {
            if (const SharedPtr s = weak.lock()) {
                notify(s);
            }
        });
    }
}

RelinkSheet::~RelinkSheet() = default;

CatalogStore& RelinkSheet::store() const {
    return *shared_->store;
}

const RelinkSheet::State& RelinkSheet::state() const {
    return shared_->state;
}

RelinkSheet::State& RelinkSheet::stateForTests() {
    return shared_->state;
}

void RelinkSheet::settled() {
    notify(shared_);
}

// ---- What the user changes ------------------------------------------------------------------

void RelinkSheet::setChecked(const QString& itemID, bool on) {
    // After this an ID is in exactly one of the two sets. The untick has to be recorded, not just
    // the tick removed, because autoCheckOf looks at unchecked before it ticks a verified item.
    State& st = shared_->state;
    if (on) {
        st.checked.insert(itemID);
        st.unchecked.remove(itemID);
    } else {
        st.checked.remove(itemID);
        st.unchecked.insert(itemID);
    }
    notify(shared_);
}

// The choice is stored before the tick, so the redraw that setChecked() triggers already finds an
// item that can be fixed. The tick also cancels an earlier untick by hand.
void RelinkSheet::pick(const RelinkItem& item, const QString& path) {
    shared_->store->choose(path, item.issue, item.libraryID);
    setChecked(item.id(), true);
}

// A file can be chosen by hand for an item that no search has given a match; an empty match is
// added first, so that the choice has an entry to go into.
void RelinkSheet::chooseFile(const RelinkItem& item, const QString& path) {
    if (!matchOf(*shared_, item)) {
        shared_->store->addEmptyMatch(item.issue, item.libraryID);
    }
    pick(item, path);
}

void RelinkSheet::setMoveSameDisk(bool on) {
    shared_->state.moveSameDisk = on;
    notify(shared_);
}

void RelinkSheet::checkFinalCut() {
    shared_->state.finalCutRunning = RunningApplications::finalCutRunning();
    notify(shared_);
}

void RelinkSheet::clearSpaceProblems() {
    // Another parent folder was chosen: the archive targets change with it.
    shared_->forgetPlaces();
    // The problems were worked out for the former folder. They are not computed again here: the
    // next relink() does that before it copies anything.
    shared_->state.spaceProblems.clear();
    notify(shared_);
}

void RelinkSheet::detach() {
    // A job ID is present only between the start of a relink and its end, so at other times, an
    // undo included, this does nothing.
    if (shared_->state.jobID) {
        shared_->store->detachJob(*shared_->state.jobID);
    }
}

void RelinkSheet::stop() {
    // relink() makes a new token for each run, so cancelling here reaches the run in progress and
    // leaves later ones unaffected.
    shared_->state.token->cancel();
}

// ---- Derived values ---------------------------------------------------------------------------

bool RelinkSheet::searching() const {
    // The two flags belong to this sheet, while the store's set covers searches started from
    // anywhere; of those, only the libraries of the request count.
    const State& st = shared_->state;
    if (st.folderSearching || st.photosSearching) {
        return true;
    }
    const QSet<QString>& running = shared_->store->matchingLibraries();
    return std::any_of(request_.libraryIDs.cbegin(), request_.libraryIDs.cend(),
                       [&](const QString& id) { return running.contains(id); });
}

QList<RelinkItem> RelinkSheet::missing() const {
    return missingOf(*shared_);
}

std::optional<MediaMatch> RelinkSheet::match(const RelinkItem& item) const {
    return matchOf(*shared_, item);
}

bool RelinkSheet::canFix(const RelinkItem& item) const {
    return canFixOf(*shared_, item);
}

QList<RelinkItem> RelinkSheet::toRelink() const {
    return toRelinkOf(*shared_);
}

std::optional<double> RelinkSheet::relinkSeconds() const {
    // The callback goes to an object that lives inside the shared block. A strong pointer kept
    // there would make the block own itself and never be freed.
    const std::weak_ptr<Shared> weak = shared_;
    return shared_->relinkSeconds.seconds(*shared_->store, shared_->sheet.data(), relinkBytes(),
                                          relinkSource(), relinkDestination(), [weak] {
                                              if (const SharedPtr s = weak.lock()) {
                                                  notify(s);
                                              }
                                          });
}

qint64 RelinkSheet::relinkBytes() const {
    // Each file goes to its own library's archive folder: that folder's disk decides whether
    // it is moved, whatever disk another library of the request archives on. Volumes and sizes
    // come from the sheet's places, looked up once per path.
    Shared& s = *shared_;
    // Goes over the items twice: first to gather the chosen files and their archive folders, so
    // that one call to knowPlaces() covers them all, then to add up the bytes.
    const QHash<QString, ArchiveTarget>& targets = targetsOf(s);
    QList<std::pair<RelinkItem, MediaMatch>> found;
    QStringList paths;
    for (const RelinkItem& item : toRelink()) {
        if (std::optional<MediaMatch> match = matchOf(s, item)) {
            if (match->chosen) {
                paths.append(*match->chosen);
                if (const auto target = targets.constFind(item.libraryID);
                    target != targets.cend()) {
                    paths.append(target->folder);
                }
            }
            found.append({item, std::move(*match)});
        }
    }
    knowPlaces(s, paths);
    qint64 total = 0;
    for (const auto& [item, match] : std::as_const(found)) {
        if (match.chosen) {
            const QString& chosen = *match.chosen;
            // knowPlaces() has just entered both the chosen file and the target folder, so neither
            // lookup by [] inserts anything. An insertion by the second could move the table and
            // leave this reference dangling.
            const Shared::Place& place = s.places[chosen];
            const auto target = targets.constFind(item.libraryID);
            // A link chosen by hand is never moved: what it leads to is copied.
            const bool moved = s.state.moveSameDisk && target != targets.cend() &&
                               !place.volume.isEmpty() &&
                               place.volume == s.places[target->folder].volume &&
                               !DuplicateFinder::isProtected(chosen) && !Relinker::isLink(chosen);
            // Only bytes that must be copied are counted. With moving on, a 40 GB file on the
            // archive's own volume adds 0 and a 3 GB file on another disk adds 3 GB, for a total
            // of 3 GB. The test for an empty volume matters: two unknown volumes would otherwise
            // compare equal and pass for the same disk.
            if (!moved) {
                total += place.size.value_or(0);
            }
        } else if (match.photo && match.photo->size) {
            // There is no path to measure for a Photos item, so its own size is used, or else the
            // size recorded for the missing original; with neither it adds nothing.
            total += *match.photo->size;
        } else if (match.original && match.original->size) {
            total += *match.original->size;
        }
    }
    return total;
}

std::optional<QString> RelinkSheet::relinkSource() const {
    // The first ticked item with a chosen file stands for all of them. When everything ticked
    // comes from Photos there is no source path to give.
    for (const RelinkItem& item : toRelink()) {
        const std::optional<MediaMatch> found = match(item);
        if (found && found->chosen) {
            return found->chosen;
        }
    }
    return std::nullopt;
}

std::optional<QString> RelinkSheet::relinkDestination() const {
    // The first catalogued library's, so that the estimate does not change between redraws.
    const QHash<QString, ArchiveTarget>& targets = targetsOf(*shared_);
    for (const LibraryRecord& record : shared_->store->records(request_.libraryIDs)) {
        if (const auto target = targets.constFind(record.id()); target != targets.cend()) {
            return target->folder;
        }
    }
    return std::nullopt;
}

// Each missing item falls under exactly one heading, so the three numbers add up to
// missing().size(). An item never searched for, without any match, counts as not found.
RelinkSheet::Counts RelinkSheet::counts() const {
    Counts counts;
    for (const RelinkItem& item : missing()) {
        const std::optional<MediaMatch> found = match(item);
        if (!found || found->status == MatchStatus::notFound) {
            ++counts.notFound;
        } else if (found->status == MatchStatus::check) {
            ++counts.check;
        } else {
            ++counts.verified;
        }
    }
    return counts;
}

QString RelinkSheet::subtitle() const {
    return subtitleOf(*shared_);
}

QString RelinkSheet::archiveDiskLine() const {
    QStringList names;
    Shared& s = *shared_;
    for (const ArchiveTarget& target : targetsOf(s)) {
        // The disk name is kept per folder, so redraws do not look it up again; forgetPlaces()
        // drops it when disks or archive folders change.
        auto known = s.diskNames.constFind(target.folder);
        if (known == s.diskNames.cend()) {
            known = s.diskNames.insert(target.folder, ArchivePlaces::volumeName(target.folder));
        }
        const QString& name = *known;
        if (!names.contains(name)) {
            names.append(name);
        }
    }
    // A hash has no fixed order, so without sorting the names could swap places from one redraw to
    // the next. Two archive folders on the same disk give its name once.
    std::sort(names.begin(), names.end(), plainLess);
    return trf("Archive on the disk: %@", names.join(QStringLiteral(", ")));
}

QString RelinkSheet::relinkButtonTitle() const {
    const qsizetype n = toRelink().size();
    if (n == 1) {
        return moravela::tr("Copy into the Archive and Relink 1 File");
    }
    return trf("Copy into the Archive and Relink %d Files", n);
}

QString RelinkSheet::photosFoundText() const {
    const std::optional<int>& found = shared_->state.photosFound;
    // No value means no Photos search has ended yet and gives an empty text; 0 means one has ended
    // and found nothing, which is said in words.
    if (!found) {
        return QString();
    }
    if (*found == 0) {
        return moravela::tr("None of the missing files is in Photos.");
    }
    if (*found == 1) {
        return moravela::tr("1 missing file found in Photos.");
    }
    return trf("%d missing files found in Photos.", *found);
}

std::optional<bool> RelinkSheet::photosReadable() const {
    // Asking Photos itself loads the whole Photos library: the store reads it on a worker.
    const std::optional<int>& access = shared_->store->photosAccess();
    // No value is a third answer, "not known yet", which must not be read as a refusal. The
    // store's photosAccessChanged signal redraws the sheet, and this is then called again with the
    // answer.
    if (!access) {
        shared_->store->askPhotosAccess();
        return std::nullopt;
    }
    return grantsAccess(*access);
}

QString RelinkSheet::doneTitle() const {
    const State& st = shared_->state;
    // Relinking and undoing both report through the same field: after an undo, relinked holds the
    // number of links restored, and undoReport decides the wording.
    const int n = st.report ? st.report->relinked : 0;
    if (st.undoReport) {
        return n == 1 ? moravela::tr("1 link restored") : trf("%d links restored", n);
    }
    return n == 1 ? moravela::tr("1 file relinked") : trf("%d files relinked", n);
}

double RelinkSheet::progressFraction() const {
    const auto [done, total] = shared_->state.progress->counts();
    // Before a total is known the division can be 0/0, which is NaN and shown as full. Otherwise
    // 30 of 120 gives 0.25, and 150 of 120, or any amount of a zero total, is held at 1.
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    if (std::isnan(fraction)) {
        return 1.0;
    }
    return std::min(fraction, 1.0);
}

RelinkSheet::CandidatePlace RelinkSheet::lookUpCandidate(const QString& path) {
    // Position 0 means the file lies directly in the root, so "/clip.mov" gives "/" rather than an
    // empty folder; a path without a slash gives "/" as well. "/Volumes/A/clip.mov" gives
    // "/Volumes/A".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return {ArchivePlaces::volumeName(path),
            storedFolder(slash <= 0 ? QStringLiteral("/") : path.left(slash)), FileFacts(path)};
}

QString RelinkSheet::storedFolder(const QString& folder) {
    // When the conversion fails, the folder is shown as it was given rather than left blank.
    const Result<QString> stored = DiskPaths::toStored(folder);
    return stored ? *stored : folder;
}

RelinkSheet::CandidatePlace RelinkSheet::candidatePlace(const QString& path) const {
    // The lookup is made once per path and kept in the shared block, which this const method may
    // still change. The result is returned as a copy, so it stays valid after forgetPlaces().
    auto known = shared_->candidates.constFind(path);
    if (known == shared_->candidates.cend()) {
        known = shared_->candidates.insert(path, lookUpCandidate(path));
    }
    return *known;
}

void RelinkSheet::autoCheck() {
    autoCheckOf(shared_);
    notify(shared_);
}

// ---- Work -------------------------------------------------------------------------------------

void RelinkSheet::start(std::function<void()> done) {
    const SharedPtr s = shared_;
    State& st = s->state;
    CatalogStore& store = *s->store;
    st.finalCutRunning = RunningApplications::finalCutRunning();
    st.canUndo = Relinker::lastUndoableBatch().has_value();

    const QList<LibraryRecord> found = store.records(request_.libraryIDs);
    QList<LibraryRecord> connected;
    for (const LibraryRecord& record : found) {
        if (store.status(record) == LibraryStatus::online) {
            connected.append(record);
        }
    }
    // Compares with the libraries found in the catalogue: three found and one connected says that
    // 2 are skipped. Requested IDs the catalogue does not know are not counted.
    if (connected.size() < found.size()) {
        st.errorText = trf("%d selected libraries are not connected and will be skipped.",
                           found.size() - connected.size());
    }
    QList<RelinkItem> items;
    QStringList ids;
    for (const LibraryRecord& record : std::as_const(connected)) {
        ids.append(record.id());
        for (const MediaIssue& issue : record.media.issues) {
            items.append(RelinkItem{issue, record.id(), record.displayName()});
        }
    }
    // Sorted and announced before any search starts, so the list is on screen while the matches
    // come in.
    sortItems(items);
    st.items = std::move(items);
    notify(s);

    const bool photos = request_.searchPhotos;
    // Photos is searched only after all the libraries, and only if the sheet still exists. done is
    // called as soon as searchPhotos() returns, so it does not mean that the Photos result has
    // arrived. With no connected library all of this happens before start() returns.
    searchEach(s, ids, [s, photos, done = std::move(done)] {
        autoCheckOf(s);
        notify(s);
        if (photos && s->sheet) {
            s->sheet->searchPhotos();
        }
        if (done) {
            done();
        }
    });
}

void RelinkSheet::searchPhotos() {
    const SharedPtr s = shared_;
    s->state.photosSearching = true;
    notify(s);
    s->store->findInPhotos(request_.libraryIDs, [s](int found) {
        s->state.photosFound = found;
        s->state.photosSearching = false;
        autoCheckOf(s);
        notify(s);
    });
}

bool RelinkSheet::searchFolder(const QString& folder) {
    const SharedPtr s = shared_;
    // Items to be checked by hand are searched for again along with those not found; only verified
    // ones are left out. Names are folded, and files sharing a folded name are looked for once.
    QSet<QString> names;
    for (const RelinkItem& item : missing()) {
        const std::optional<MediaMatch> found = match(item);
        if (!found || found->status != MatchStatus::verified) {
            names.insert(NameForm::folded(item.issue.fileName));
        }
    }
    if (names.isEmpty()) {
        // False tells the caller that no name was left to look for; true is returned even when the
        // store did not start the work.
        return false;
    }
    s->state.folderSearching = true;
    notify(s);
    const QSet<QString> ids = request_.libraryIDs;
    CatalogStore* store = s->store;
    const bool started = store->runInBackground(
        CatalogStore::Priority::userInitiated,
        [folder, names] { return MediaFinder::searchFolder(folder, names); },
        [s, store, ids](const QHash<QString, QStringList>& found) {
            // The flag is cleared when the store has taken in the results, not when the folder has
            // been read, so searching() stays true in between and the pre-ticks see the new
            // matches.
            store->addSearchResults(found, ids, [s] {
                s->state.folderSearching = false;
                autoCheckOf(s);
                notify(s);
            });
        });
    if (!started) {
        // No callback will come, so the flag is cleared here; otherwise the sheet would show a
        // search that never ends.
        s->state.folderSearching = false;
        notify(s);
    }
    return true;
}

void RelinkSheet::relink() {
    const SharedPtr s = shared_;
    State& st = s->state;
    CatalogStore* store = s->store;
    st.errorText.reset();
    st.finalCutRunning = RunningApplications::finalCutRunning();
    if (st.finalCutRunning) {
        st.errorText = finalCutNote();
        notify(s);
        return;
    }
    const QList<RelinkItem> items = toRelink();
    if (items.isEmpty()) {
        st.errorText = moravela::tr("Nothing to relink: check at least one file that was found.");
        notify(s);
        return;
    }
    const Fixes fixes = fixesOf(*s, items);
    st.spaceProblems = store->intakeSpaceProblems(fixes.files, fixes.photos);
    // Returns without an error text and without changing the phase: the sheet stays where it was,
    // with the problems in the state for it to show.
    if (!st.spaceProblems.isEmpty()) {
        notify(s);
        return;
    }
    const bool move = st.moveSameDisk;
    // Only the libraries of ticked items matter here. Another library of the request may be busy
    // without holding up this relink.
    QSet<QString> ids;
    for (const RelinkItem& item : items) {
        ids.insert(item.libraryID);
    }
    if (ids.intersects(store->busyLibraries())) {
        st.errorText = busyLibraryText();
        notify(s);
        return;
    }
    // New objects for each run: a token cancelled earlier would stop this one at once, and old
    // counts would show as progress. The job and the copy share them, so both see the same
    // progress and the same stop.
    st.progress = std::make_shared<RushProgress>();
    st.token = std::make_shared<CancelToken>();
    const BackgroundJob job = store->registerJob(trf("Relinking · %@", subtitleOf(*s)), ids,
                                                 BackgroundJob::Unit::bytes, st.progress, st.token);
    // Set before the redraw, so that detach() already finds the job when the working screen
    // appears.
    st.jobID = job.id;
    st.phase = Phase::working;
    notify(s);
    const QUuid jobID = job.id;
    store->copyIntoArchiveAndRelink(
        fixes.files, fixes.photos, move, st.progress, st.token,
        [s](const QString& text) {
            s->state.workingText = text;
            notify(s);
        },
        [s, store, jobID](const RelinkReport& report) {
            // Uses the ID captured at the start rather than the state's, and ends the job whether
            // or not the sheet still exists, so the job does not stay in the store after the
            // window closed.
            store->endJob(jobID, summary(report));
            State& st = s->state;
            st.canUndo = Relinker::lastUndoableBatch().has_value();
            st.workingText.clear();
            st.jobID.reset();
            st.report = report;
            st.undoReport = false;
            st.phase = Phase::done;
            notify(s);
        });
}

void RelinkSheet::undo() {
    const SharedPtr s = shared_;
    State& st = s->state;
    st.errorText.reset();
    st.finalCutRunning = RunningApplications::finalCutRunning();
    if (st.finalCutRunning) {
        st.errorText = finalCutNote();
        notify(s);
        return;
    }
    // The undo changes the links of the last batch's libraries: a job working on one of them
    // must end first, as for the relink itself.
    if (lastBatchLibraries().intersects(s->store->busyLibraries())) {
        st.errorText = busyLibraryText();
        notify(s);
        return;
    }
    // No job is registered and jobID stays empty. The phase alone shows the work until the store
    // reports back.
    st.phase = Phase::working;
    notify(s);
    s->store->undoLastRelink([s](const RelinkReport& report) {
        State& st = s->state;
        // Asked again, since an earlier batch may still be there to undo.
        st.canUndo = Relinker::lastUndoableBatch().has_value();
        st.report = report;
        st.undoReport = true;
        st.phase = Phase::done;
        notify(s);
    });
}

// ---- Texts ------------------------------------------------------------------------------------

QString RelinkSheet::expectedParts(const OriginalInfo& original) {
    QStringList parts;
    if (original.size) {
        parts.append(byteCountText(*original.size));
    }
    if (original.duration) {
        parts.append(formatDuration(*original.duration));
    }
    // The creation date wins and the modification date only stands in for it, so at most one date
    // is shown. Unlike describe(), this gives an empty text when nothing is recorded.
    if (original.created) {
        parts.append(formatDate(*original.created, true));
    } else if (original.modified) {
        parts.append(formatDate(*original.modified, true));
    }
    return parts.join(QStringLiteral(" · "));
}

QString RelinkSheet::summary(const RelinkReport& report) {
    QStringList lines;
    lines.append(report.relinked == 1 ? moravela::tr("1 file relinked")
                                      : trf("%d files relinked", report.relinked));
    if (report.moved) {
        if (const std::optional<QString> moved = ArchiveMover::moveSummary(*report.moved)) {
            lines.append(*moved);
        }
    }
    if (report.movedInstantly >= 1) {
        lines.append(
            trf("%d files moved into the archive on the same disk (instant, nothing "
                "copied).",
                report.movedInstantly));
    }
    // The count covers all errors but only the first three are listed: ten errors give "10 items
    // could not be changed" and three lines.
    if (!report.errors.isEmpty()) {
        lines.append(trf("%d items could not be changed", report.errors.size()));
        lines.append(report.errors.mid(0, 3));
    }
    return lines.join(QLatin1Char('\n'));
}

// Missing media come first, then file names by code point. Two equal items give false both ways,
// which the sort requires of its comparison.
bool RelinkSheet::isBefore(const RelinkItem& a, const RelinkItem& b) {
    const bool aMissing = a.issue.kind == MediaIssue::Kind::missing;
    const bool bMissing = b.issue.kind == MediaIssue::Kind::missing;
    if (aMissing != bMissing) {
        return aMissing;
    }
    return plainLess(a.issue.fileName, b.issue.fileName);
}

void RelinkSheet::sortItems(QList<RelinkItem>& items) {
    // A stable sort keeps files of the same name in the order their libraries were read, so the
    // list looks the same each time it is built from the same records.
    std::stable_sort(items.begin(), items.end(), &RelinkSheet::isBefore);
}

}  // namespace moravela
