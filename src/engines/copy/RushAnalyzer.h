#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "model/Models.h"
#include "model/RushModel.h"
#include "model/RushProgress.h"

namespace moravela {

// Rushes of identical content among the rushes of the chosen libraries.
struct RushGroup {
    // The content hash the members share, or "path:" and the source path when the content was
    // not hashed (one file that several libraries link).
    QString id;
    // Ordered by source path, then in the order of the analysed list.
    QList<RushItem> members;

    // The distinct source paths, in plain string order.
    QStringList sources() const;
    // The distinct file names, simplest first.
    QStringList names() const;
    QSet<QString> libraryIDs() const;
    // Some library holds the content under two or more source paths.
    bool hasDuplicates() const;
    // Bytes not copied when each library keeps one copy of the content.
    qint64 savedBytes() const;

    bool operator==(const RushGroup&) const = default;
};

namespace RushAnalyzer {

// The groups of identical content, largest content first; empty when cancelled. Works by
// stages from cheap to dear: equal size, equal quick fingerprint, equal content hash. The
// progress, when given, counts the files whose quick fingerprint is compared.
QList<RushGroup> groups(const QList<RushItem>& items, const CancelToken& token,
                        RushProgress* progress = nullptr);

// SHA-256 of the size (8 bytes, little-endian) followed by up to 1 MiB read at offsets 0,
// size / 2 and size - 1 MiB (0 under 1 MiB), always all three; none when the file cannot be
// opened or sized.
std::optional<QString> quickFingerprint(const QString& path);

}  // namespace RushAnalyzer

namespace RushNames {

// The patterns that mark a name (without its extension) as a copy.
const QStringList& noise();
// How many of the noise patterns occur in the name without its extension.
int penalty(const QString& name);
// Whether a is preferred to b as the name that stays: fewer noise patterns, then fewer
// characters, then first in the Finder's order.
bool isSimpler(const QString& a, const QString& b);
// The sentence that explains why `kept` stays.
QString reason(const QString& kept, const QStringList& names, bool chosenByUser);
// The Finder's order: case-insensitive, numbers inside names by value; names that differ
// are never equal. Negative, zero or positive like a comparison.
int finderCompare(const QString& a, const QString& b);

}  // namespace RushNames

}  // namespace moravela
