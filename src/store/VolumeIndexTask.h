#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "model/Models.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"

namespace moravela::VolumeIndexTask {

// An index is rebuilt once it is older than this (seven days).
constexpr qint64 kMaxAgeSeconds = 604800;

// Whether an index built at that moment is still good at now: exactly seven days old is.
bool isFresh(const QDateTime& built, const QDateTime& now);

// The disks of candidates (start-up disk left out, order kept) whose index must be rebuilt:
// those in force, those without a loaded index and those whose index is stale. builtOf gives
// the build date of a disk's loaded index.
QList<MountedVolume> selectForRebuild(
    const QList<MountedVolume>& candidates, const QSet<QString>& force,
    const std::function<std::optional<QDateTime>(const QString& volumeID)>& builtOf,
    const QDateTime& now);

// The store's refresh of the file indexes. On the main thread: loads the index files of the
// connected disks not loaded yet, picks the disks to rebuild and, unless an index task runs
// already, starts one. The task asks the system's file search about each picked disk (a disk
// in force is built without asking) and builds, saves and loads the indexes of the disks it
// does not cover, one disk at a time at utility priority, each under a background job
// "Indexing · <disk>". The start-up disk is never indexed. What the store runs unless a hook
// stands in for it.
void refresh(CatalogStore& store, const QSet<QString>& force);

}  // namespace moravela::VolumeIndexTask
