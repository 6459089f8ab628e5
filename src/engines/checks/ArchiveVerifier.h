#pragma once

#include <QList>
#include <QString>

#include "model/Models.h"
#include "model/RushProgress.h"

namespace moravela {

// The outcome for one file an archive folder's inventory lists.
struct VerifyResult {
    enum class State { ok, damaged, missing };

    QString name;    // as the inventory lists it
    QString folder;  // the name of the folder holding the inventory (one library's archive)
    State state = State::ok;

    QString id() const { return folder + QLatin1Char('/') + name; }
    bool operator==(const VerifyResult&) const = default;
};

// Checks an archive folder against the inventories the rush export wrote into it. Reads only.
namespace ArchiveVerifier {

// Finds every inventory below root (hidden folders included; packages, links to folders and
// folders that cannot be read passed over), then hashes each listed file and compares it with
// the fingerprint listed for it, up to three files at once (at most one of them over 64 MiB),
// the results in the order found. The progress counts bytes: its total is the sum of the listed
// sizes (saturated; 1 below 2), and the hashing adds every byte read; its current item is the
// first file not yet checked. The stop flag is tested before each walked entry, before each
// file and before each 8 MiB block: a stop during the search checks nothing; a stop during the
// check returns the results in order up to the first file not read to its end, so neither a
// file it interrupted nor any file listed after one is in them.
//
// Inventories come from disks anyone may write: a listed name that is not one plain folder
// entry is damaged without being opened, and a listed FIFO, device or folder is damaged
// without being read. Blocks; run it off the main thread.
QList<VerifyResult> verify(const QString& root, const CancelToken& token, RushProgress& progress);

}  // namespace ArchiveVerifier
}  // namespace moravela
