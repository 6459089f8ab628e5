#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace moravela::Bookmark {

// What a bookmark ("book" data, as URL bookmarks are stored by the editors' platform) says
// about its target and the volume it was on when it was made. Each field is absent when the
// bookmark does not hold it.
struct Info {
    std::optional<QString> path;  // the target's path, from its path components
    std::optional<QDateTime> created;
    std::optional<QString> fileName;
    std::optional<QString> volumePath;
    std::optional<QString> volumeName;
    std::optional<QString> volumeUUID;
    std::optional<QString> volumeURL;
    std::optional<qint64> volumeSize;
    std::optional<QDateTime> volumeCreated;
    std::optional<bool> volumeIsRoot;
    std::optional<QString> displayName;

    bool operator==(const Info&) const = default;
};

// Decodes bookmark data. It only reads what the data says: it never resolves the bookmark,
// touches a disk or the network. Every offset and length is checked against the data;
// truncated data, items out of bounds, tables of contents or items that loop, and nesting
// deeper than a few levels give nullopt with the reason in error.
std::optional<Info> decode(const QByteArray& data, QString* error = nullptr);

}  // namespace moravela::Bookmark
