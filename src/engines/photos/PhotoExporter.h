#pragma once

#include <QString>
#include <optional>

#include "model/PhotoCandidate.h"
#include "model/Result.h"

namespace moravela {

enum class PhotoExportError {
    assetGone,  // the item, or every resource of it, is no longer in Photos
};
QString message(PhotoExportError error);

// Writes a Photos item's original into a folder, under the name of the missing file it stands
// for. Unlike the application's own copies it is checked by its size, not by a content hash:
// a written file of the wrong size, or an empty one, is removed again. Nothing already in the
// folder is ever replaced or removed.
namespace PhotoExporter {

// Exports the candidate's resource (the one it was matched by, else the best one for
// wantedName and size) into folder, created when missing. The name is wantedName when the
// resource's extension agrees with it (in any case), else the resource's own name; when that
// name is taken by another file, "stem 2.ext", "stem 3.ext"… A file already there with the
// resource's size is the export, and nothing is written. Returns the file's path.
// Fails with the folder's error, PhotoExportError::assetGone, the Photos library's own error
// (nothing written), or the wrong-size message (the file written is removed). Blocks.
Result<QString> exportOriginal(const PhotoCandidate& candidate, const QString& wantedName,
                               std::optional<qint64> size, const QString& folder);

// "The exported file has the wrong size (found instead of expected)."
Failure sizeMismatch(qint64 found, qint64 expected);

}  // namespace PhotoExporter

}  // namespace moravela
