#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

#include "model/Models.h"
#include "model/PhotoCandidate.h"
#include "platform/PhotosLibrary.h"

namespace moravela {

// One missing media file to look up in Photos. key is the caller's name for it (the store
// uses the link path inside the library), unique within one lookup; size and created are what
// Final Cut Pro recorded, when it recorded them.
struct MissingQuery {
    QString key;
    QString fileName;
    QString expectedPath;  // only counted in the log
    std::optional<qint64> size;
    std::optional<QDateTime> created;

    bool operator==(const MissingQuery&) const = default;
};

// Query key to the Photos item found for it; a key without an entry was not found.
using PhotoCandidates = QHash<QString, PhotoCandidate>;

namespace PhotosMatcher {

// Looks the missing files up in Photos (PhotosLibrary::current()) and returns one candidate
// per file it can place: a file named after an item's identifier is looked up by that item
// alone, every other file by its base name. Never asks for access (no access: nothing found),
// fetches by identifier at most once and enumerates the library at most once, stops at the
// next item when token is set, and always ends by rewriting "photos-missing.log" under context.
// Blocks; call it off the main thread.
PhotoCandidates findMissing(const QList<MissingQuery>& queries, const CancelToken& token,
                            const QString& context);

// The Photos identifier a missing file's name carries, upper-cased: the name without its
// extension begins with a UUID that ends the stem or is followed by ";", "_" or ".".
std::optional<QString> photosUUIDInMissingName(const QString& fileName);

// The index of the resource that stands for the missing file: the first of its recorded size,
// else the first of the preferred kind (video, photo, audio, full-size video, full-size photo,
// paired video) with the file's extension, else the first of that kind, else the first one.
// None for an item without resources.
std::optional<int> bestResource(const QList<PhotosResource>& resources, const MissingQuery& query);

// The counters one lookup keeps for its log.
struct MissingLogFacts {
    QString context;
    int status = 0;
    QList<MissingQuery> queries;
    PhotoCandidates found;
    int byID = 0;
    int byScan = 0;
    int byName = 0;
    qint64 assetCount = 0;
};
QString missingLogText(const MissingLogFacts& facts, const QDateTime& now);
QString missingLogPath();

}  // namespace PhotosMatcher

}  // namespace moravela
