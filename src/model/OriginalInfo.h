#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace moravela {

// What Final Cut Pro recorded about one original media file in an event database.
struct OriginalInfo {
    std::optional<qint64> size;
    std::optional<QDateTime> created;
    std::optional<QDateTime> modified;
    std::optional<QString> bookmarkPath;  // where the file was when the bookmark was made
    std::optional<double> duration;       // seconds

    bool operator==(const OriginalInfo&) const = default;
};

size_t qHash(const OriginalInfo& info, size_t seed = 0);

}  // namespace moravela
