#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "model/Models.h"
#include "model/Result.h"
#include "model/RushModel.h"
#include "platform/PhotosLibrary.h"

namespace moravela {

class RushProgress;

// A Photos item found for a rush: exact when it is the very same file, probable for an edited
// or converted version.
struct PhotosMatch {
    QString assetID;
    bool exact = false;
    bool operator==(const PhotosMatch&) const = default;
};
size_t qHash(const PhotosMatch& match, size_t seed = 0);

// Rush source path to the Photos item found for it; a rush without an entry is not in Photos.
using PhotosMatches = QHash<QString, PhotosMatch>;

// Which rushes are also in the user's Photos library (PhotosLibrary::current()). Nothing here
// fails: what cannot be read is simply not matched.
namespace PhotosMatcher {

// Records that access was asked for ("photosCheckAsked") and asks for it; true when it is
// authorised or limited. Blocks until the answer comes.
bool requestAccess();

// The rushes found in Photos, matched by the Photos UUID in their name, by name and size, by
// size, kind and day, or (probably) by name, kind and day. Rushes that are not available are
// ignored. Enumerates the library once at most, and only when the identifier lookup left some
// rush unmatched. Stops at the next item when token is set and returns what was found. Always
// ends by writing the check log under context. Blocks; call it off the main thread.
PhotosMatches match(const QList<RushItem>& rushes, RushProgress* progress, const CancelToken& token,
                    const QString& context);

// The check log for a refused access: what Photos holds and the available rushes, unmatched.
void logNoAccess(const QList<RushItem>& rushes);

// Deletes the items from Photos; returns how many the library reports deleted.
Result<int> deleteAssets(const QStringList& assetIDs);

// The comparable form of a file name: no extension, composed accents, lower case, one copy
// suffix (" copy 2", " copie", " (1)", "-7") removed when something is left, blanks trimmed.
QString base(const QString& fileName);

// The Photos UUID a file name carries (upper case): the name without extension, up to its
// first ";", when that is exactly a UUID.
std::optional<QString> photosUUID(const QString& fileName);

// The resource's byte size when the library records one above 0.
std::optional<qint64> resourceSizeValue(const PhotosResource& resource);

// The log's text and where it goes; the clock and the folder can be replaced by tests.
struct CheckFacts {
    QString context;
    int status = 0;
    qint64 assetCount = 0;
    QList<RushItem> rushes;  // the available rushes checked
    PhotosMatches matches;
    int idLookupsFound = 0;
    int fallbackFound = 0;
    bool cancelled = false;
};
QString checkLogText(const CheckFacts& facts, const QDateTime& now);
QString checkLogPath();

// The time the Photos logs are stamped with: now, or the test clock when one is set.
QDateTime logTime();

namespace testing {
// Replaces the clock of the Photos logs; an empty function restores the real one.
void setClock(std::function<QDateTime()> clock);
}  // namespace testing

}  // namespace PhotosMatcher

// The dates a rush's file carries, to tell whether it was taken on a Photos item's day.
namespace RushDates {

// The capture date when one can be read, then the file's creation (birth) date and its
// modification date, each when the file system gives it.
QList<QDateTime> dates(const RushItem& rush);

// A video's recorded creation time (waited for 5 seconds at most), a photo's EXIF original
// date; none for other kinds or when nothing can be read.
std::optional<QDateTime> captureDate(const QString& path, RushKind kind);

}  // namespace RushDates

}  // namespace moravela
