#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace moravela {

// The kind of a rush, from its file name alone.
enum class RushKind { video, photo, audio, other };

const QList<RushKind>& allRushKinds();
QString rawValue(RushKind kind);
std::optional<RushKind> rushKindFromRaw(const QString& text);
inline size_t qHash(RushKind kind, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(kind), seed);
}
// Fixed extension lists first, then the MIME database by extension.
RushKind rushKindOf(const QString& fileName);

// One media file of a library's original-media areas: a file stored inside the package or a
// symbolic link inside it that points elsewhere. Its identity is linkPath.
struct RushItem {
    QString libraryID;
    QString linkPath;
    QString fileName;
    QString sourcePath;
    qint64 size = 0;
    RushKind kind = RushKind::other;
    bool inside = false;
    bool available = false;

    bool operator==(const RushItem&) const = default;
};
size_t qHash(const RushItem& item, size_t seed = 0);

struct LibraryRushes {
    QString libraryID;
    QString libraryName;
    QString libraryPath;
    QList<RushItem> items;
};

// The failures of the copy engine and the export run; the message is the description
// everywhere it is shown.
enum class RushExportError { cancelled, mismatch, unreadable };
QString message(RushExportError error);

}  // namespace moravela
