#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <optional>

namespace moravela {

// A Photos item found for a missing media file: the item, the original name of its matched
// resource, the item's creation date and that resource's byte size. Exact when the resource
// has the byte size the editor recorded (found by the item's identifier in the file's name
// or by the name itself); otherwise only probable.
struct PhotoCandidate {
    QString assetID;
    QString originalName;
    std::optional<QDateTime> created;
    std::optional<qint64> size;
    bool exact = false;

    bool operator==(const PhotoCandidate&) const = default;
};

inline size_t qHash(const PhotoCandidate& c, size_t seed = 0) {
    return qHashMulti(seed, c.assetID, c.originalName, c.created.has_value(),
                      c.created.value_or(QDateTime()), c.size.has_value(), c.size.value_or(0),
                      c.exact);
}

}  // namespace moravela
