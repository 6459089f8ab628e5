#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include "model/Models.h"
#include "model/RushProgress.h"

namespace moravela {

// The store's record of one long operation that runs now. The operation that starts the
// work registers it before its worker starts and ends it exactly once; the worker never
// touches the record, only the shared progress counters and cancel flag.
struct BackgroundJob {
    // What the progress counters count.
    enum class Unit { bytes, items };

    QUuid id;
    QString title;
    QSet<QString> libraryIDs;
    RushProgressPtr progress;
    CancelTokenPtr token;
    QDateTime started;
    Unit unit = Unit::items;
    bool detached = false;

    // A job ready to be registered: a fresh id, started now, not detached. A null progress or
    // token is replaced by a fresh one, so the starter can pass the ones its sheet holds.
    static BackgroundJob make(const QString& title, const QSet<QString>& libraryIDs, Unit unit,
                              RushProgressPtr progress = {}, CancelTokenPtr token = {});
};

// The job list and the queue of summaries of ended background jobs, as the store keeps them.
// Plain functions over the two lists, so the store stays the only owner of its state.
namespace Jobs {

// Sets the first job with that id as detached; false when no job has that id.
bool detach(QList<BackgroundJob>& jobs, const QUuid& id);

// Removes the first job with that id and, when it was detached, queues its title, a line
// feed and the summary. False when no job has that id (nothing changes).
bool end(QList<BackgroundJob>& jobs, QStringList& summaries, const QUuid& id,
         const QString& summary);

// The union of the libraries of all jobs.
QSet<QString> busyLibraries(const QList<BackgroundJob>& jobs);

}  // namespace Jobs
}  // namespace moravela
