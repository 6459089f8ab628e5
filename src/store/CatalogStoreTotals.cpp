// The catalog's sums, moved by each record's share as the records change.

#include "store/CatalogStore.h"

namespace moravela {

// A sign of 1 adds the record's share and -1 takes it out, so removal needs the record's values as
// they were counted: 500 out, then 700 in, moves mainSize by 200.
void CatalogStore::CatalogTotals::count(const LibraryRecord& record, int sign) {
    if (isBackup(record)) {
        // A backup stops here, so its size and generated files stay out of the main sums.
        backupCount += sign;
        return;
    }
    mainCount += sign;
    mainSize += sign * record.totalSize;
    mainGenerated.render += sign * record.generated.render;
    mainGenerated.cache += sign * record.generated.cache;
    mainGenerated.optimized += sign * record.generated.optimized;
    mainGenerated.proxy += sign * record.generated.proxy;
}

CatalogStore::CatalogTotals CatalogStore::CatalogTotals::of(const QList<LibraryRecord>& libraries) {
    CatalogTotals totals;
    for (const LibraryRecord& record : libraries) {
        totals.count(record, 1);
    }
    return totals;
}

}  // namespace moravela
