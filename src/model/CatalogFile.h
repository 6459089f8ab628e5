#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "model/Models.h"
#include "model/Result.h"

namespace moravela::CatalogFile {

// The catalog file's text: byte for byte what writing toJson(catalog) indented by four spaces
// with every "/" written "\/" gives, but written straight to bytes, several times faster
// (a catalog of 10,000 libraries and 200,000 media issues encodes in a fraction of a second).
QByteArray encode(const Catalog& catalog);

// The records of a catalog file's text: exactly what QJsonDocument and catalogFromJson give
// for the same bytes, and the same refusals, but read straight into the records where the
// text is what encode writes (or plain JSON like it), several times faster.
Result<Catalog> decode(const QByteArray& text);
// The direct reader alone: nullopt where it leaves the text to the general reader (anything
// encode never writes, valid or not). For tests and benchmarks.
std::optional<Catalog> decodeDirect(const QByteArray& text);

// Reads the catalog file at path. A missing file fails with ENOENT. A file that exists but
// cannot be read or decoded is renamed aside as RecordFile::readRecords does, so that the
// next save cannot wipe the user's records, and fails.
Result<Catalog> read(const QString& path);

}  // namespace moravela::CatalogFile
