#pragma once

#include <QString>

#include "model/Models.h"
#include "model/StoreTypes.h"

namespace moravela::RushPlacesFinder {

// A value that changes when the library is analysed again or its counts of media inside and
// linked change. Only compared within one run of the application.
qint64 signature(const LibraryRecord& record);

// Where the rushes of the library at libraryPath are: its links into the archive folder and
// elsewhere, the archive folder (the registered one when it exists, else the folder of the
// first archived link's copy), and, when Photos may be read, how many rushes are also there.
// Blocks (it may scan the whole Photos library); never fails.
RushPlaces compute(const QString& libraryPath, const QString& libraryID, qint64 signature);

}  // namespace moravela::RushPlacesFinder
