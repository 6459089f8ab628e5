#pragma once

#include <QList>
#include <QString>

#include "model/Models.h"
#include "model/RushProgress.h"

namespace moravela {

// The outcome for one file an archive folder's inventory lists.
struct VerifyResult {
    // movedBack: not in the archive folder, because the undo of a take-out moved it back where
    // it was moved from, and the file there has the listed fingerprint. Nothing is lost.
    // link: a symbolic link lies at the listed place. Whatever it leads to is not a copy the
    // archive holds (it may be the library's own file, or on a disk that goes away), so it is
    // never read and never counted as intact.
    enum class State { ok, damaged, missing, movedBack, link };

    QString name;    // as the inventory lists it
    QString folder;  // the name of the folder holding the inventory (one library's archive)
    State state = State::ok;
    // movedBack: it lies inside its library package again (else at its place outside it).
    bool inLibrary = false;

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
// A listed file missing from the folder whose manifest entry says it was moved there from
// another place (a take-out on the archive's own disk), and which lies at that place again
// with the listed fingerprint, is movedBack rather than missing: the take-out's undo moves such
// files back and leaves the inventory as it was.
//
// A symbolic link at a listed place is link, without being followed: an archive holds copies,
// and a link to a file elsewhere is none, whatever that file's content.
//
// Inventories and manifests come from disks anyone may write: a listed name that is not one
// plain folder entry is damaged without being opened, a listed FIFO, device or folder is
// damaged without being read, and only a regular file is read at a place a manifest names.
// Blocks; run it off the main thread.
QList<VerifyResult> verify(const QString& root, const CancelToken& token, RushProgress& progress);

// What the result list says of one file's state.
QString stateText(const VerifyResult& result);

}  // namespace ArchiveVerifier
}  // namespace moravela
