#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "model/Models.h"

namespace moravela {

// One Photos item that matches a rush of a library, with the verdict on deleting it from
// Photos: verified when the rush's kept copy is the very same content, else refused with the
// reason the person reads.
struct PhotosDeletable {
    struct Check {
        std::optional<QString> refusal;  // none: verified
        bool isVerified() const { return !refusal.has_value(); }
        static Check verified() { return {}; }
        static Check refused(const QString& reason) { return Check{reason}; }
        bool operator==(const Check&) const = default;
    };

    QString name;                 // the rush's file name
    QString assetID;              // the Photos item
    std::optional<QString> kept;  // the copy compared, when the check came that far
    qint64 size = 0;              // the rush's size in the inventory
    Check check;

    // The item, then the kept copy (or the name): what the sheet selects rows by.
    QString id() const;
    bool operator==(const PhotosDeletable&) const = default;
};

// Decides which Photos items may be deleted because a verified copy of their media is kept in
// a library or its archive folder. Changes nothing and downloads nothing.
namespace PhotosDeleteCheck {

// One row per Photos item matched by a rush of the library (the first rush in inventory
// order decides), verified rows first, then by name (plain character order; equal names keep
// the inventory order). The stop flag is tested before each row and between the pieces of a
// kept copy's hash; a stopped run returns the rows made so far. Blocks.
QList<PhotosDeletable> candidates(const QString& libraryPath, const QString& libraryID,
                                  const CancelToken& token);

// The SHA-256 (lower-case hex) of the item's first resource of exactly size bytes, from data
// already on this computer; none when the item, such a resource or its data is not here.
std::optional<QString> localSHA256(const QString& assetID, qint64 size);

}  // namespace PhotosDeleteCheck

}  // namespace moravela
