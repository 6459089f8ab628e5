// Catalog records replaced in place. The verification of every library and the rescans replace
// a few records of a catalog that may hold a hundred thousand: finding them by a kept hash and
// telling the views which ones changed keeps each change's cost with the records it touches.

#include "store/CatalogStore.h"

namespace moravela {

int CatalogStore::libraryIndex(const QString& id) const {
    if (!libraryIndexValid_) {
        libraryIndex_.clear();
        libraryIndex_.reserve(libraries_.size());
        for (qsizetype i = 0; i < libraries_.size(); ++i) {
            libraryIndex_.insert(libraries_[i].id(), static_cast<int>(i));
        }
        libraryIndexValid_ = true;
    }
    return libraryIndex_.value(id, -1);
}

int CatalogStore::replaceLibraries(const QList<std::pair<QString, LibraryRecord>>& replacements) {
    QSet<QString> changed;
    bool idsMoved = false;
    int replaced = 0;
    for (const auto& [oldID, record] : replacements) {
        const int at = libraryIndex(oldID);
        if (at < 0) {
            continue;
        }
        ++replaced;
        if (std::as_const(libraries_)[at] == record) {
            continue;
        }
        const QString newID = record.id();
        totals_.count(std::as_const(libraries_)[at], -1);
        totals_.count(record, 1);
        libraries_[at] = record;
        if (newID != oldID) {
            // Another id at the same place (a library re-registered): the index is built
            // again at the next ask, and the views see a new set of libraries.
            libraryIndexValid_ = false;
            idsMoved = true;
        }
        changed.insert(newID);
    }
    if (changed.isEmpty()) {
        return replaced;
    }
    changedLibraryIDs_ = idsMoved ? std::nullopt : std::optional<QSet<QString>>(std::move(changed));
    Q_EMIT librariesChanged();
    return replaced;
}

}  // namespace moravela
