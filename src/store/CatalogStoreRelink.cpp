// Candidates added to the missing-media matches by hand and from Photos.
//   folder results: library after library (catalog order): the found paths appended to the
//       matches of the names → scoring on the pool → the library's matches replaced;
//   a choice by hand: one match edited at once, nothing scored; remembered while a scoring of
//       the library runs, so that what that scoring stores carries it too; the chosen file's
//       samples read on the pool afterwards, for the relink's check that it did not change;
//   Photos: access (pool) → library after library (online, with missing media): the disk
//       search first when the library was never searched → the Photos lookup (pool) → each
//       match's Photos item replaced → scoring on the pool → the library's matches replaced.
// Every scoring builds the library's entry from what it held when the scoring started; of two
// scorings of one library the one that ends last wins, except for the user's choices, which
// the later one applies again.

#include <QFileInfo>

#include "engines/media/MediaMatcher.h"
#include "engines/photos/PhotosMatcher.h"
#include "engines/photos/PhotosMissing.h"
#include "model/Localization.h"
#include "model/NameForm.h"
#include "store/CatalogStore.h"
#include "store/StepRun.h"

namespace moravela {

namespace {

QList<MediaIssue> missingOf(const LibraryRecord& record) {
    QList<MediaIssue> missing;
    for (const MediaIssue& issue : record.media.issues) {
        if (issue.kind == MediaIssue::Kind::missing) {
            missing.push_back(issue);
        }
    }
    return missing;
}

struct Scored {
    quint64 ticket = 0;
    QHash<QString, MediaMatch> table;
};

}  // namespace

// ---- Scorings and the choices made meanwhile ----------------------------------------------

quint64 CatalogStore::beginFinalize(const QString& libraryID) {
    finalizing_[libraryID] += 1;
    return ++finalizeTickets_;
}

void CatalogStore::finalized(const QString& libraryID, quint64 ticket,
                             QHash<QString, MediaMatch> table) {
    for (const Choice& choice : choicesDuringFinalize_.value(libraryID)) {
        if (choice.ticket >= ticket) {
            applyChoice(table, choice.path, choice.issue);
        }
    }
    matches_.insert(libraryID, std::move(table));
    endFinalize(libraryID);
    Q_EMIT matchesChanged();
}

void CatalogStore::endFinalize(const QString& libraryID) {
    auto running = finalizing_.find(libraryID);
    if (running != finalizing_.end() && --running.value() <= 0) {
        finalizing_.erase(running);
        choicesDuringFinalize_.remove(libraryID);
    }
}

void CatalogStore::applyChoice(QHash<QString, MediaMatch>& table,
                               const std::optional<QString>& path, const MediaIssue& issue) const {
    MediaMatch& match = table[issue.linkPath];
    if (!path) {
        match.chosen.reset();
        return;
    }
    if (!match.candidates.contains(*path)) {
        match.candidates.prepend(*path);
    }
    match.chosen = *path;
    // What the person sees now is what the relink will check again; a fingerprint read by the
    // last evaluation stays while the size is unchanged.
    const FileFacts facts(*path);
    const auto seen = match.seen.constFind(*path);
    if (seen == match.seen.cend() || seen->size != facts.size) {
        match.seen.insert(*path, CandidateSeen{facts.size, std::nullopt});
    }
    // A choice is the person's, but it proves nothing the evaluation would not prove: a file
    // of the recorded size with another name, or beside another of that size, stays to check.
    const bool proven = MediaMatcher::provenAlone(match, *path, issue.fileName);
    if (proven && !match.proven.contains(*path)) {
        match.proven.push_back(*path);
    }
    match.status = proven ? MatchStatus::verified : MatchStatus::check;
}

// ---- Choices by hand ----------------------------------------------------------------------

void CatalogStore::choose(const std::optional<QString>& path, const MediaIssue& issue,
                          const QString& libraryID) {
    auto library = matches_.find(libraryID);
    if (library == matches_.end() || !library->contains(issue.linkPath)) {
        return;
    }
    applyChoice(*library, path, issue);
    if (finalizing_.contains(libraryID)) {
        choicesDuringFinalize_[libraryID].append(Choice{finalizeTickets_, path, issue});
    }
    Q_EMIT matchesChanged();
    if (!path || library->value(issue.linkPath).seen.value(*path).fingerprint) {
        return;
    }
    // The samples of a file chosen by hand are read off the main thread, so that a relink can
    // also tell a file rewritten in place since the choice. They are kept only while the file
    // is still the chosen one with the size the person saw.
    using Read = std::pair<std::optional<qint64>, std::optional<QString>>;
    const QString chosen = *path;
    const QString link = issue.linkPath;
    (void)runInBackground(
        Priority::userInitiated,
        [chosen] { return Read(FileFacts(chosen).size, MediaMatcher::quickFingerprint(chosen)); },
        [this, libraryID, link, chosen](const Read& read) {
            const auto table = matches_.find(libraryID);
            if (table == matches_.end()) {
                return;
            }
            const auto match = table->find(link);
            if (match == table->end() || match->chosen != chosen) {
                return;
            }
            const auto seen = match->seen.find(chosen);
            if (seen != match->seen.end() && seen->size == read.first && !seen->fingerprint) {
                seen->fingerprint = read.second;
            }
        });
}

void CatalogStore::addEmptyMatch(const MediaIssue& issue, const QString& libraryID) {
    QHash<QString, MediaMatch>& library = matches_[libraryID];
    if (library.contains(issue.linkPath)) {
        return;
    }
    library.insert(issue.linkPath, MediaMatch{});
    Q_EMIT matchesChanged();
}

// ---- Folder results -----------------------------------------------------------------------

void CatalogStore::addSearchResults(const QHash<QString, QStringList>& found,
                                    const QSet<QString>& ids, std::function<void()> done) {
    StepRun::Steps<LibraryRecord, Scored> steps;
    steps.work = [this, found](const LibraryRecord& record) -> std::function<Scored()> {
        const QList<MediaIssue> missing = missingOf(record);
        QHash<QString, MediaMatch> table = matches_.value(record.id());
        for (const MediaIssue& issue : missing) {
            MediaMatch match = table.value(issue.linkPath);
            for (const QString& path : found.value(NameForm::folded(issue.fileName))) {
                if (!match.candidates.contains(path)) {
                    match.candidates.append(path);
                }
            }
            table.insert(issue.linkPath, match);
        }
        const quint64 ticket = beginFinalize(record.id());
        return [table = std::move(table), missing, ticket] {
            return Scored{ticket, MediaMatcher::finalize(table, missing)};
        };
    };
    steps.apply = [this](const LibraryRecord& record, Scored scored) {
        finalized(record.id(), scored.ticket, std::move(scored.table));
    };
    steps.finished = [done = std::move(done)](bool) {
        if (done) {
            done();
        }
    };
    StepRun::start(*this, Priority::userInitiated, records(ids), std::move(steps));
}

// ---- Photos -------------------------------------------------------------------------------

namespace {

struct PhotosRun {
    QList<LibraryRecord> libraries;
    qsizetype next = 0;
    int total = 0;
    std::function<void(int)> done;
};

}  // namespace

void CatalogStore::findInPhotos(const QSet<QString>& ids, std::function<void(int found)> done) {
    auto run = std::make_shared<PhotosRun>();
    run->libraries = records(ids);
    run->done = [done = std::move(done)](int found) {
        if (done) {
            done(found);
        }
    };

    // One library at a time: its disk search when it was never searched, then its lookup.
    auto step = std::make_shared<std::function<void()>>();
    const std::weak_ptr<std::function<void()>> weakStep = step;
    *step = [this, run, weakStep] {
        const auto next = weakStep.lock();
        while (run->next < run->libraries.size()) {
            const LibraryRecord record = run->libraries[run->next++];
            const QList<MediaIssue> missing = missingOf(record);
            if (status(record) != LibraryStatus::online || missing.isEmpty()) {
                continue;
            }
            const QString id = record.id();
            const QString context = QStringLiteral("Relink · ") + record.displayName();
            const auto lookUp = [this, run, id, missing, context, next] {
                QList<MissingQuery> queries;
                const QHash<QString, MediaMatch> table = matches_.value(id);
                for (const MediaIssue& issue : missing) {
                    MissingQuery query{issue.linkPath, issue.fileName, issue.expectedPath,
                                       std::nullopt, std::nullopt};
                    const auto found = table.constFind(issue.linkPath);
                    if (found != table.constEnd() && found->original) {
                        query.size = found->original->size;
                        query.created = found->original->created;
                    }
                    queries.append(query);
                }
                const bool started = runInBackground(
                    Priority::userInitiated,
                    [queries, context] {
                        // Nothing stops a lookup once started: the sheet waits for it.
                        const CancelToken never;
                        return PhotosMatcher::findMissing(queries, never, context);
                    },
                    [this, run, id, missing, next](const PhotoCandidates& found) {
                        run->total += static_cast<int>(found.size());
                        QHash<QString, MediaMatch> table = matches_.value(id);
                        for (const MediaIssue& issue : missing) {
                            MediaMatch match = table.value(issue.linkPath);
                            const auto photo = found.constFind(issue.linkPath);
                            match.photo = photo == found.constEnd()
                                              ? std::nullopt
                                              : std::optional<PhotoCandidate>(*photo);
                            table.insert(issue.linkPath, match);
                        }
                        const quint64 ticket = beginFinalize(id);
                        const bool scored = runInBackground(
                            Priority::userInitiated,
                            [table = std::move(table), missing] {
                                return MediaMatcher::finalize(table, missing);
                            },
                            [this, id, ticket, next](QHash<QString, MediaMatch> result) {
                                finalized(id, ticket, std::move(result));
                                (*next)();
                            });
                        if (!scored) {
                            run->done(run->total);
                        }
                    });
                if (!started) {
                    run->done(run->total);
                }
            };
            if (!matches_.contains(id)) {
                findMissing(id, false, lookUp);
            } else {
                lookUp();
            }
            return;
        }
        run->done(run->total);
    };

    const bool started = runInBackground(
        Priority::userInitiated, [] { return PhotosMatcher::requestAccess(); },
        [run, step](bool granted) {
            if (!granted) {
                run->done(0);
                return;
            }
            (*step)();
        });
    if (!started) {
        QMetaObject::invokeMethod(
            this, [run] { run->done(0); }, Qt::QueuedConnection);
    }
}

}  // namespace moravela
