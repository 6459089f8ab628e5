#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include "model/Models.h"
#include "model/RushModel.h"

namespace moravela {

// A snapshot of what the Photos library holds, taken once so that the rushes of many libraries
// can be matched against it in memory.
struct PhotosIndex {
    // The first 36 characters of every item's local identifier, upper-cased.
    QSet<QString> uuids;
    // The comparable base of every resource's original name to the sizes seen under it; -1
    // stands for a resource whose size is not known.
    QHash<QString, QSet<qint64>> byName;

    bool isEmpty() const { return uuids.isEmpty() && byName.isEmpty(); }
    bool operator==(const PhotosIndex&) const = default;

    // Reads every item of PhotosLibrary::current(), hidden ones included, with its resources.
    // Empty unless access is authorised or limited; never asks for access. Tests the stop flag
    // before each item and keeps what it gathered. Blocks; run it off the main thread.
    static PhotosIndex build(const CancelToken& token);

    // How many distinct available rushes (by source path) are in the index: by the Photos
    // UUID their name carries, else by comparable base name and byte size.
    int count(const QList<RushItem>& rushes) const;
};

}  // namespace moravela
