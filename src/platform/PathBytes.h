#pragma once

#include <QByteArray>
#include <QString>

namespace moravela {

// File names on Linux are bytes, not text: a name written by another system may hold bytes
// that are not UTF-8. A path read from the disk keeps each such byte as one lone low surrogate
// (U+DC80 to U+DCFF, never produced by valid UTF-8), so that the QString handed around holds
// the exact name and gives back the same bytes when the file is opened, renamed or removed.
// For UTF-8 names both directions are plain UTF-8.
namespace PathBytes {

// The bytes to give the system for path.
QByteArray encode(const QString& path);
// The path for bytes the system gave.
QString decode(const QByteArray& bytes);
// Whether path is plain text (its bytes are UTF-8): true for every name a user can type.
bool isText(const QString& path);
// path for showing: each byte that is not UTF-8 shown as U+FFFD.
QString display(const QString& path);

}  // namespace PathBytes
}  // namespace moravela
