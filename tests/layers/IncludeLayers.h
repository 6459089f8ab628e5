#pragma once

#include <QString>
#include <QStringList>

namespace moravela::test {

// The include rules of the source tree under a root folder (src/): every file lies in a
// layer, lowest first model, platform, formats, engines, store, views, app; a file includes
// only headers of its own layer or of layers below it. The engine folders (engines/<name>)
// have an order of their own, lowest first scanning, copy, trash, archive, photos, media,
// checks, cleanup, checkup: each includes only folders before it, so no two include each other
// round in a cycle. Returns one line per broken rule, naming the file and the include; empty
// when the tree keeps every rule.
QStringList includeLayerViolations(const QString& root);

}  // namespace moravela::test
