#pragma once

// Reading and writing real files in tests.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>

// Readable texts in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace moravela::test {

// Writes data to path, replacing what was there and making missing parent folders; false
// when any step fails.
bool writeFile(const QString& path, const QByteArray& data);
// A file of that many bytes, flushed to the disk (fsync), so that the disk's free space
// counts it at once.
bool writeSizedFile(const QString& path, qint64 bytes);
// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);
// A symbolic link at linkPath whose target is written exactly as given; missing parent
// folders are made.
bool symlinkTo(const QString& target, const QString& linkPath);

// Bytes that differ from seed to seed and are the same for the same seed.
QByteArray randomBytes(qint64 size, quint32 seed);
// The lower-case SHA-256 of data.
QString sha256Of(const QByteArray& data);
// The hash as the `sha256sum` tool prints it: the reference every content hash must equal.
QString sha256sum(const QString& path);

// Every entry of a folder, hidden ones included, by name.
QStringList entries(const QString& folder);
// The names in folder that are hidden partial items (the prefix and a UUID), sorted.
QStringList partialsIn(const QString& folder);

}  // namespace moravela::test
