#include "views/inspector/SummaryTotals.h"

#include "store/CatalogStore.h"

namespace moravela {

SummaryTotals::Share SummaryTotals::share(const LibraryRecord& lib, qint64 reclaimable) {
    Share s;
    s.totalSize = lib.totalSize;
    s.original = lib.originalMediaSize;
    s.reclaimable = reclaimable;
    s.generated = lib.generated;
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
    ++libraries;
    totalSize += s.totalSize;
    original += s.original;
    reclaimable += s.reclaimable;
    generated.render += s.generated.render;
    generated.cache += s.generated.cache;
    generated.optimized += s.generated.optimized;
    generated.proxy += s.generated.proxy;
    issues += s.issues;
    withIssues += s.issues > 0 ? 1 : 0;
    withMissing += s.missing ? 1 : 0;
    ++perDisk[s.volumeID];
}

void SummaryTotals::remove(const Share& s) {
    --libraries;
    totalSize -= s.totalSize;
    original -= s.original;
    reclaimable -= s.reclaimable;
    generated.render -= s.generated.render;
    generated.cache -= s.generated.cache;
    generated.optimized -= s.generated.optimized;
    generated.proxy -= s.generated.proxy;
    issues -= s.issues;
    withIssues -= s.issues > 0 ? 1 : 0;
    withMissing -= s.missing ? 1 : 0;
    // An empty entry would make two equal sums unequal.
    if (const auto it = perDisk.find(s.volumeID); it != perDisk.end() && --*it <= 0) {
        perDisk.erase(it);
    }
}

int SummaryTotals::offlineDisks(const CatalogStore& store) const {
    int offline = 0;
    for (auto it = perDisk.cbegin(); it != perDisk.cend(); ++it) {
        offline += store.isOnline(it.key()) ? 0 : 1;
    }
    return offline;
}

}  // namespace moravela
