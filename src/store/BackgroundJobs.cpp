/*
 * Builds job records and edits the lists its caller passes in, keeping no state of its own: a
 * record made here joins the job list, may be marked detached there, and leaves through end, which
 * reads that mark.
 */
#include "store/BackgroundJobs.h"

namespace moravela {

BackgroundJob BackgroundJob::make(const QString& title, const QSet<QString>& libraryIDs, Unit unit,
                                  RushProgressPtr progress, CancelTokenPtr token) {
    BackgroundJob job;
    job.id = QUuid::createUuid();
    job.title = title;
    job.libraryIDs = libraryIDs;
    job.progress = progress ? std::move(progress) : std::make_shared<RushProgress>();
    // Never null from here on: CatalogStore::shutdown cancels the token of each listed job without
    // testing it.
    job.token = token ? std::move(token) : std::make_shared<CancelToken>();
    job.started = QDateTime::currentDateTimeUtc();
    job.unit = unit;
    job.detached = false;
    return job;
}

namespace Jobs {

bool detach(QList<BackgroundJob>& jobs, const QUuid& id) {
    for (BackgroundJob& job : jobs) {
        if (job.id == id) {
            job.detached = true;
            return true;
        }
    }
    return false;
}

bool end(QList<BackgroundJob>& jobs, QStringList& summaries, const QUuid& id,
         const QString& summary) {
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        if (jobs[i].id != id) {
            continue;
        }
        // Taken out by value, as the flag and title are still read after the list has dropped the
        // job.
        const BackgroundJob job = jobs.takeAt(i);
        if (job.detached) {
            summaries.push_back(job.title + QLatin1Char('\n') + summary);
        }
        return true;
    }
    return false;
}

// Built afresh from the list at each call, so a library named by two jobs stays busy until both
// have ended.
QSet<QString> busyLibraries(const QList<BackgroundJob>& jobs) {
    QSet<QString> busy;
    for (const BackgroundJob& job : jobs) {
        busy.unite(job.libraryIDs);
    }
    return busy;
}

}  // namespace Jobs
}  // namespace moravela
