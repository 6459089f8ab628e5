#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "engines/archive/ArchiveMover.h"
#include "model/Result.h"

namespace moravela {

// One requested re-pointing of a link inside a library package.
struct MediaFix {
    QString library;
    QString linkPath;
    QString newPath;

    bool operator==(const MediaFix&) const = default;
};
size_t qHash(const MediaFix& fix, size_t seed = 0);

// One change made, as logged: the link's text before and after.
struct RelinkEntry {
    QString library;
    QString linkPath;
    QString oldTarget;
    QString newTarget;

    bool operator==(const RelinkEntry&) const = default;
};

struct RelinkBatch {
    QDateTime date;
    bool undone = false;
    QList<RelinkEntry> entries;

    bool operator==(const RelinkBatch&) const = default;
};

struct RelinkReport {
    int relinked = 0;
    QStringList errors;
    std::optional<ArchiveMover::Result> moved;
    int movedInstantly = 0;
};

enum class RelinkError { notALink, targetMissing, changedSince };
QString message(RelinkError error);

QJsonObject toJson(const RelinkBatch& batch);
std::optional<RelinkBatch> relinkBatchFromJson(const QJsonValue& value);

// Re-points the links of library packages with an undo log "relink-log.json". Every
// read-modify-write of the log holds one process-wide lock, and a link is replaced
// atomically, so it is never missing, not even after a crash.
namespace Relinker {

RelinkReport apply(const QList<MediaFix>& fixes);

struct UndoResult {
    RelinkReport report;
    QSet<QString> libraries;
};
UndoResult undoLast();

std::optional<RelinkBatch> lastUndoableBatch();

// The path of "relink-log.json" in the support folder (created when missing).
QString logURL();
QList<RelinkBatch> readLog();
// Writes the whole log; fails when it could not be written.
Result<Done> saveLog(const QList<RelinkBatch>& batches);

// True when a symbolic link is at path (the link itself, not what it points to).
bool isLink(const QString& path);

}  // namespace Relinker
}  // namespace moravela
