// Archiving every library in one run. The steps, one library at a time, on the main thread:
//   1. the stop flag is read (StepRun), the jobs bar's prefix names the library;
//   2. a library gone from the catalog or not online counts offline; in take-out mode a
//      running Final Cut Pro makes it an error before anything is copied;
//   3. in the background at utility priority: planned again, room checked, exported;
//   4. back here: the totals added; a stopped export ends the run; an export with errors
//      rescans and counts an error; otherwise the take-out (take-out mode) or a rescan, and
//      the library counts archived;
// and at the end the summary ("Stopped." first after a stop) ends the detached job.

#include <QMetaObject>

#include "engines/archive/ArchiveAllRun.h"
#include "engines/archive/ArchiveLinker.h"
#include "model/Localization.h"
#include "platform/RunningApplications.h"
#include "store/CatalogStore.h"
#include "store/StepRun.h"

namespace moravela {

namespace {

struct ArchiveAllState {
    BackgroundJob job;
    bool takeOut = false;
    int count = 0;
    int index = 0;
    QList<LibraryReference> catalog;
    ArchiveAllSummary summary;
};

// A library's error line: its name, then at most the first two of the engine's lines.
QString errorLine(const QString& name, const QStringList& errors) {
    return name + QStringLiteral(": ") + errors.mid(0, 2).join(QStringLiteral(" · "));
}

}  // namespace

CatalogStore::ArchiveCandidates CatalogStore::archiveCandidates() const {
    using Kind = LibraryRecord::ArchiveState::Kind;
    ArchiveCandidates out;
    for (const LibraryRecord& record : mainLibraries()) {
        const Kind kind = record.archiveState().kind;
        if (kind == Kind::noMedia || kind == Kind::archived) {
            continue;
        }
        if (status(record) != LibraryStatus::online) {
            out.offline += 1;
            continue;
        }
        out.libraries.append(record);
    }
    return out;
}

void CatalogStore::archiveAll(const QList<ArchiveAllEntry>& entries, bool takeOut, int offline) {
    auto run = std::make_shared<ArchiveAllState>();
    QSet<QString> ids;
    for (const ArchiveAllEntry& entry : entries) {
        ids.insert(entry.libraryID);
    }
    run->job = registerJob(moravela::tr("Archiving"), ids, BackgroundJob::Unit::bytes);
    detachJob(run->job.id);
    run->takeOut = takeOut;
    run->count = static_cast<int>(entries.size());
    run->summary.offline = offline;
    for (const LibraryRecord& record : std::as_const(libraries_)) {
        LibraryReference reference;
        reference.id = record.id();
        if (status(record) == LibraryStatus::online) {
            reference.path = path(record);
        }
        for (const MediaIssue& issue : record.media.issues) {
            reference.issues.append(issue.expectedPath);
        }
        run->catalog.append(reference);
    }

    using Outcome = ArchiveAllRun::LibraryOutcome;
    StepRun::Steps<ArchiveAllEntry, Outcome> steps;
    steps.work = [this, run](const ArchiveAllEntry& entry) -> std::function<Outcome()> {
        run->index += 1;
        run->job.progress->setPrefix(
            QStringLiteral("%1/%2 · %3 · ").arg(run->index).arg(run->count).arg(entry.name));
        const QList<LibraryRecord> found = records({entry.libraryID});
        if (found.isEmpty() || status(found.first()) != LibraryStatus::online) {
            run->summary.offline += 1;
            return {};
        }
        if (run->takeOut && RunningApplications::finalCutRunning()) {
            run->summary.errors += 1;
            run->summary.errorLines.append(errorLine(
                entry.name, {moravela::tr("Final Cut Pro is open. Quit it before relinking.")}));
            return {};
        }
        return [entry, takeOut = run->takeOut, catalog = run->catalog, progress = run->job.progress,
                token = run->job.token] {
            return ArchiveAllRun::archiveLibrary(entry, takeOut, catalog, *progress, *token);
        };
    };
    steps.applyThen = [this, run](const ArchiveAllEntry& entry, const Outcome& outcome,
                                  std::function<void()> next) {
        ArchiveAllSummary& summary = run->summary;
        if (outcome.offline) {
            summary.offline += 1;
            next();
            return;
        }
        if (!outcome.result) {
            summary.noRoom += 1;
            next();
            return;
        }
        const RushExportResult& result = *outcome.result;
        summary.copied += result.copiedBytes;
        summary.cloned += result.cloned;
        summary.moved += result.movedBytes;
        if (result.cancelled) {
            next();  // the stop flag is set: the run ends before the next library
            return;
        }
        if (!result.errors.isEmpty()) {
            // Nothing is taken out of a library whose copy had errors.
            summary.errors += 1;
            summary.errorLines.append(errorLine(entry.name, result.errors));
            rescan({entry.libraryID}, next);
            return;
        }
        if (run->takeOut) {
            run->job.progress->setCurrent(moravela::tr("Taking the rushes out of the library…"));
            linkToArchive({entry.libraryID},
                          [run, name = entry.name, next](const ArchiveLinkReport& report) {
                              if (report.errors.isEmpty()) {
                                  run->summary.archived += 1;
                              } else {
                                  run->summary.errors += 1;
                                  run->summary.errorLines.append(errorLine(name, report.errors));
                              }
                              next();
                          });
            return;
        }
        rescan({entry.libraryID}, [run, next] {
            run->summary.archived += 1;
            next();
        });
    };
    steps.finished = [this, run](bool) {
        run->job.progress->setPrefix(QString());
        QString text = run->summary.text();
        if (run->job.token->isCancelled()) {
            text = moravela::tr("Stopped.") + QLatin1Char('\n') + text;
        }
        setLastArchiveAllSummary(run->summary);
        endJob(run->job.id, text);
    };
    // The loop starts after the call returned, as a task of the main thread: the sheet closes
    // first, and the job can be stopped before its first library.
    QMetaObject::invokeMethod(
        this,
        [this, entries, steps = std::move(steps), token = run->job.token]() mutable {
            StepRun::start(*this, Priority::utility, entries, std::move(steps), token);
        },
        Qt::QueuedConnection);
}

}  // namespace moravela
