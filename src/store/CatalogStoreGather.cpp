// Gathering found media into the libraries' archive folders, then relinking. One run:
//   1. on the main thread: the targets, the room on every destination disk (a disk without
//      room ends the run before anything is copied), the description of every library and
//      what the missing-media search saw of each found file (checked again before it is taken);
//   2. in the background: the gathering engine copies, moves or exports each file and records
//      it in its folder's manifest;
//   3. on the main thread: the store's relink points the links at the gathered files (logged,
//      undoable, refused while Final Cut Pro runs; it rescans the libraries);
//   4. in the background, only with the move option and after a run without a single error:
//      the same-disk originals go to the application's trash; the trash index is read again;
//   5. the libraries' rush places are forgotten, to be computed again.

#include <QDir>
#include <QFileInfo>

#include "engines/archive/ArchiveIntakeFiles.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/archive/Relinker.h"
#include "engines/media/ArchiveGathering.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"

namespace moravela {

namespace {

struct GatherState {
    ArchiveGathering::Request request;
    ArchiveGathering::Gathered gathered;
    RelinkReport report;
    RushProgressPtr progress;
    CancelTokenPtr token;
    std::function<void(const QString&)> progressText;
    std::function<void(const RelinkReport&)> done;
    QSet<QString> ids;
};

QSet<QString> librariesOf(const QList<MediaFix>& fixes, const QList<PhotoFix>& photos) {
    QSet<QString> ids;
    for (const MediaFix& fix : fixes) {
        ids.insert(fix.library);
    }
    for (const PhotoFix& fix : photos) {
        ids.insert(fix.library);
    }
    return ids;
}

// What the missing-media search saw of each fix's file, as the person reviewed it.
QHash<QString, ArchiveGathering::Reviewed> reviewedFiles(
    const QHash<QString, QHash<QString, MediaMatch>>& matches, const QList<MediaFix>& fixes) {
    QHash<QString, ArchiveGathering::Reviewed> reviewed;
    for (const MediaFix& fix : fixes) {
        const auto library = matches.constFind(fix.library);
        if (library == matches.cend()) {
            continue;
        }
        const auto match = library->constFind(fix.linkPath);
        if (match == library->cend()) {
            continue;
        }
        const auto seen = match->seen.constFind(fix.newPath);
        if (seen == match->seen.cend()) {
            continue;
        }
        ArchiveGathering::Reviewed file{seen->size, seen->fingerprint, {}};
        // A file taken as proven, beside others that looked the same, is compared with them
        // whole before it is taken.
        if (match->proven.contains(fix.newPath) && seen->fingerprint) {
            for (auto other = match->seen.cbegin(); other != match->seen.cend(); ++other) {
                if (other.key() != fix.newPath && other->size == seen->size &&
                    other->fingerprint == seen->fingerprint) {
                    file.twins.push_back(other.key());
                }
            }
            file.twins.sort();
        }
        reviewed.insert(ArchiveGathering::reviewKey(fix), file);
    }
    return reviewed;
}

}  // namespace

QHash<QString, ArchiveTarget> CatalogStore::archiveTargets(const QSet<QString>& ids) const {
    QHash<QString, ArchiveTarget> targets;
    for (const LibraryRecord& record : records(ids)) {
        const QString libraryPath = path(record);
        targets.insert(
            record.id(),
            ArchiveTarget{record.id(), record.displayName(), libraryPath,
                          ArchivePlaces::folder(record.id(), record.displayName(), libraryPath)});
    }
    return targets;
}

QStringList CatalogStore::intakeSpaceProblems(const QList<MediaFix>& fixes,
                                              const QList<PhotoFix>& photos) const {
    ArchiveGathering::Request request;
    request.fixes = fixes;
    request.photos = photos;
    request.targets = archiveTargets(librariesOf(fixes, photos));
    return ArchiveGathering::spaceProblems(request);
}

void CatalogStore::copyIntoArchiveAndRelink(const QList<MediaFix>& fixes,
                                            const QList<PhotoFix>& photos, bool moveSameDisk,
                                            RushProgressPtr progress, CancelTokenPtr token,
                                            std::function<void(const QString&)> progressText,
                                            std::function<void(const RelinkReport&)> done) {
    auto state = std::make_shared<GatherState>();
    state->ids = librariesOf(fixes, photos);
    state->request.fixes = fixes;
    state->request.photos = photos;
    state->request.moveSameDisk = moveSameDisk;
    state->request.targets = archiveTargets(state->ids);
    state->request.reviewed = reviewedFiles(matches(), fixes);
    state->progress = progress ? std::move(progress) : std::make_shared<RushProgress>();
    state->token = token ? std::move(token) : std::make_shared<CancelToken>();
    state->progressText = std::move(progressText);
    state->done = std::move(done);

    const auto finish = [this, state] {
        QHash<QString, RushPlaces> places = rushPlaces();
        bool changed = false;
        for (const QString& id : std::as_const(state->ids)) {
            changed = places.remove(id) || changed;
        }
        if (changed) {
            setRushPlaces(places);
        }
        state->done(state->report);
    };

    const QStringList problems = ArchiveGathering::spaceProblems(state->request);
    if (!problems.isEmpty()) {
        state->report.errors = problems;
        QMetaObject::invokeMethod(
            this, [state] { state->done(state->report); }, Qt::QueuedConnection);
        return;
    }
    for (const LibraryRecord& record : libraries()) {
        LibraryReference reference{record.id(), std::nullopt, {}};
        if (status(record) == LibraryStatus::online) {
            reference.path = path(record);
        }
        for (const MediaIssue& issue : record.media.issues) {
            reference.issues.push_back(issue.expectedPath);
        }
        state->request.libraries.push_back(reference);
    }

    // The texts of the background steps reach the caller on the main thread, in order.
    const auto say = [this, state](const QString& text) {
        if (state->progressText) {
            QMetaObject::invokeMethod(
                this, [state, text] { state->progressText(text); }, Qt::QueuedConnection);
        }
    };

    const auto trashed = [this, state, finish](std::optional<ArchiveMover::Result> moved) {
        state->report.moved = std::move(moved);
        if (state->report.moved) {
            reloadTrashItems();
        }
        finish();
    };

    const auto relinked = [this, state, finish, trashed](const RelinkReport& relink) {
        state->report.relinked = relink.relinked;
        state->report.errors += relink.errors;
        // The moves are pointed at now; a relink that failed leaves the journal for the next
        // run, which finishes it from what is on disk.
        ArchiveGathering::closeJournal(state->gathered, relink.errors);
        const bool started = runInBackground(
            Priority::userInitiated,
            [state] {
                return ArchiveGathering::trashOriginals(state->request, state->gathered,
                                                        state->report.errors);
            },
            trashed);
        if (!started) {
            finish();
        }
    };

    const auto gathered = [this, state, relinked](ArchiveGathering::Gathered result) {
        state->gathered = std::move(result);
        state->report.errors = state->gathered.errors;
        state->report.movedInstantly = state->gathered.movedInstantly;
        if (state->progressText) {
            state->progressText(moravela::tr("Relinking…"));
        }
        if (state->gathered.relinks.isEmpty()) {
            relinked(RelinkReport{});
            return;
        }
        relink(state->gathered.relinks, relinked);
    };

    const bool started = runInBackground(
        Priority::userInitiated,
        [state, say] {
            return ArchiveGathering::gather(state->request, state->progress.get(), *state->token,
                                            say);
        },
        gathered);
    if (!started) {
        QMetaObject::invokeMethod(
            this, [state] { state->done(state->report); }, Qt::QueuedConnection);
    }
}

void CatalogStore::resumeInterruptedGathering(std::function<void(const RelinkReport&)> done) {
    // A gathering takes over the journals of killed runs before it gathers anything; with no
    // files it does only that, then relinks what it found. Without a journal there is nothing
    // to finish, and no run is started.
    if (QDir(ArchiveGathering::journalFolder())
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)
            .isEmpty()) {
        if (done) {
            done(RelinkReport{});
        }
        return;
    }
    if (!done) {
        done = [](const RelinkReport&) {};
    }
    copyIntoArchiveAndRelink({}, {}, false, nullptr, nullptr, {}, std::move(done));
}

}  // namespace moravela
