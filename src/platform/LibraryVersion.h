#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace moravela {

// The version recorded in a Final Cut Pro library and that of the installed editor, as
// lists of whole numbers. Absent when it cannot be read; nothing is ever reported.
namespace LibraryVersion {

// "catalogVersion" of the package's "CurrentVersion.plist": the second ";"-separated field,
// its first word, split at "." into the numbers it holds.
std::optional<QList<int>> marketing(const QString& libraryPath);

// "CFBundleShortVersionString" of the installed Final Cut Pro's bundle (through the
// workspace layer; never installed on Linux).
std::optional<QList<int>> finalCut();

// The numbers of a dotted version text: pieces that are not decimal integers are dropped.
QList<int> numbers(const QString& dotted);

// Whether a library of that version must be updated by an editor of that version: its
// first two numbers (a missing one counts as 0) are lower. Never when either is unknown.
bool needsUpdate(const std::optional<QList<int>>& library, const std::optional<QList<int>>& editor);

// The text value of a key at the top of a property-list dictionary file (XML or binary);
// none when the file, the dictionary, the key or its text type is missing.
std::optional<QString> stringValue(const QString& plistPath, const char* key);

}  // namespace LibraryVersion
}  // namespace moravela
