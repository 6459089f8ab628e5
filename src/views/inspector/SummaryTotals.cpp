/*
 * Reduces library records to shares and keeps running sums of them. A share is a snapshot of plain
 * values, so a changed library leaves the sums by the share it was added with and comes back with
 * its new one. Adding and removing run through the same count, which differs by the sign.
 */
#include "views/inspector/SummaryTotals.h"

#include "store/CatalogStore.h"

namespace moravela {

SummaryTotals::Share SummaryTotals::share(const LibraryRecord& lib, qint64 reclaimable) {
    Share s;
    s.totalSize = lib.totalSize;
    s.original = lib.originalMediaSize;
    s.reclaimable = reclaimable;
    s.generated = lib.generated;
    // Both kinds add up: 2 offline and 1 missing give 3 issues, and the missing flag is set as
    // well.
    s.issues = lib.media.offlineCount + lib.media.missingCount;
    s.missing = lib.media.missingCount > 0;
    s.volumeID = lib.volumeID;
    return s;
}

SummaryTotals::Share SummaryTotals::share(const LibraryRecord& lib,
                                          const QSet<GeneratedKind>& cleanKinds) {
    return share(lib, lib.generated.total(cleanKinds));
}

SummaryTotals SummaryTotals::of(const QList<LibraryRecord>& libs) {
    SummaryTotals totals;
    const QSet<GeneratedKind> kinds = CleanDefaults::kinds();
    for (const LibraryRecord& lib : libs) {
        totals.add(share(lib, kinds));
    }
    return totals;
}

void SummaryTotals::add(const Share& s) {
    count(s, 1);
}

void SummaryTotals::remove(const Share& s) {
    count(s, -1);
}

void SummaryTotals::count(const Share& s, int sign) {
    libraries += sign;
    totalSize += sign * s.totalSize;
    original += sign * s.original;
    reclaimable += sign * s.reclaimable;
    generated.render += sign * s.generated.render;
    generated.cache += sign * s.generated.cache;
    generated.optimized += sign * s.generated.optimized;
    generated.proxy += sign * s.generated.proxy;
    issues += sign * s.issues;
    // One library moves this by one however many issues it has: 3 issues change issues by 3 and
    // withIssues by 1.
    withIssues += s.issues > 0 ? sign : 0;
    withMissing += s.missing ? sign : 0;
    if (sign > 0) {
        // A disk not yet counted starts at 0 here and becomes 1.
        ++perDisk[s.volumeID];
    } else if (const auto it = perDisk.find(s.volumeID); it != perDisk.end() && --*it <= 0) {
        // An empty entry would make two equal sums unequal.
        perDisk.erase(it);
    }
}

int SummaryTotals::offlineDisks(const CatalogStore& store) const {
    int offline = 0;
    // Each disk counts once, whether it holds one library or ten.
    for (auto it = perDisk.cbegin(); it != perDisk.cend(); ++it) {
        offline += store.isOnline(it.key()) ? 0 : 1;
    }
    return offline;
}

}  // namespace moravela
