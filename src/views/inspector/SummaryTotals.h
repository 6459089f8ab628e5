#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include "model/Models.h"

namespace moravela {

class CatalogStore;

// What the summary of several libraries shows, as sums a library adds and takes away again:
// a view that lists thousands of libraries moves the sums by the share of each library that
// changed instead of adding them all up again.
struct SummaryTotals {
    // One library's part of the sums.
    struct Share {
        qint64 totalSize = 0;
        qint64 original = 0;
        qint64 reclaimable = 0;
        GeneratedSizes generated;
        int issues = 0;
        bool missing = false;
        QString volumeID;
        bool operator==(const Share&) const = default;
    };
    // reclaimable: the library's generated files of the kinds "Clean" removes by default.
    static Share share(const LibraryRecord& lib, qint64 reclaimable);
    static Share share(const LibraryRecord& lib, const QSet<GeneratedKind>& cleanKinds);
    // The sums of those libraries, added one by one.
    static SummaryTotals of(const QList<LibraryRecord>& libs);

    void add(const Share& share);
    void remove(const Share& share);
    // The disks of the counted libraries that are not connected now.
    int offlineDisks(const CatalogStore& store) const;

    int libraries = 0;
    qint64 totalSize = 0;
    qint64 original = 0;
    qint64 reclaimable = 0;
    GeneratedSizes generated;
    qint64 issues = 0;
    int withIssues = 0;
    int withMissing = 0;
    // Counted libraries per disk; a disk leaves once its last library does.
    QHash<QString, int> perDisk;

    bool operator==(const SummaryTotals&) const = default;

  private:
    // The share added (sign 1) or taken away (sign -1).
    void count(const Share& share, int sign);
};

}  // namespace moravela
