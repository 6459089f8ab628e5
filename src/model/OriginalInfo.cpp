/*
 * Hashes the recorded facts of an original so that it can serve as a key matching its defaulted
 * operator==.
 */
#include "model/OriginalInfo.h"

#include <QHashFunctions>

namespace moravela {

size_t qHash(const OriginalInfo& info, size_t seed) {
    // Each has_value() goes in beside its fallback, so a missing size feeds the hash differently
    // from a recorded 0.
    return qHashMulti(seed, info.size.has_value(), info.size.value_or(0), info.created.has_value(),
                      info.created.value_or(QDateTime()), info.modified.has_value(),
                      info.modified.value_or(QDateTime()), info.bookmarkPath.has_value(),
                      info.bookmarkPath.value_or(QString()), info.duration.has_value(),
                      info.duration.value_or(0.0));
}

}  // namespace moravela
