#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "model/Models.h"

namespace moravela {

// The SHA-256 of many whole files. One thread reads the files one after the other in the given
// order, in pieces of 8 MiB, so a disk is read in sequence and never asked for two files at
// once; the hashing runs on other cores while the next pieces are read. Memory stays bounded
// by a few pieces, whatever the sizes.
namespace ContentHasher {

struct FileHash {
    QString hash;      // lower-case hexadecimal
    qint64 bytes = 0;  // how many bytes were hashed
};

// For each path, its hash, or none when the file cannot be opened, a read fails, or the stop
// flag was found set after one of its pieces. The whole answer is none when the flag was found
// set before a file was started.
std::optional<QList<std::optional<FileHash>>> hashAll(const QStringList& paths,
                                                      const CancelToken& token);

}  // namespace ContentHasher

}  // namespace moravela
