#pragma once

#include <QByteArray>

#include "model/Models.h"

namespace moravela::CatalogFile {

// The catalog file's text: byte for byte what writing toJson(catalog) indented by four spaces
// with every "/" written "\/" gives, but written straight to bytes, several times faster
// (a catalog of 10,000 libraries and 200,000 media issues encodes in a fraction of a second).
QByteArray encode(const Catalog& catalog);

}  // namespace moravela::CatalogFile
