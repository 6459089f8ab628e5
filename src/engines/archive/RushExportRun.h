#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

#include "engines/archive/ArchiveManifest.h"
#include "engines/copy/RushExporter.h"
#include "model/Models.h"
#include "model/RushModel.h"
#include "model/RushProgress.h"

namespace moravela {

// The outcome of one export run.
struct RushExportResult {
    int copied = 0;  // copy keys copied or cloned
    qint64 copiedBytes = 0;
    int cloned = 0;  // of copied
    int moved = 0;   // copy keys recorded to be moved into the folder at take-out
    qint64 movedBytes = 0;
    // Kept sources of linked rushes byte-copied (not cloned) onto the disk they lie on.
    QStringList sameDiskCopies;
    int alreadyArchived = 0;  // copy keys whose identical copy was already in the folder
    int skipped = 0;          // unavailable rushes of the libraries that have a folder
    int shared = 0;           // inventory rows whose content went to more than one folder
    qint64 insideBytes = 0;   // planned rushes stored inside their library, copy present
    int duplicatesSkipped = 0;
    bool cancelled = false;
    // One line per failed record: its kept name, ": " and why.
    QStringList errors;
    // Archive folders used, in the order first used.
    QStringList folders;
    // Library id to the folder whose manifest was written for it in this run.
    QHash<QString, QString> manifests;
};

namespace RushExporter {

// One line of a folder's inventory.
struct InventoryRow {
    QString name;  // the copy's file name in the folder
    RushKind kind = RushKind::other;
    qint64 size = 0;
    QString hash;  // SHA-256 of the content, also of a file recorded to be moved
    bool inside = false;
    QString original;        // the kept source path
    QStringList duplicates;  // names of other rushes whose content this copy holds
    bool inPhotos = false;

    bool operator==(const InventoryRow&) const = default;
};

// The inventory's file name in each interface language; a folder holds one of them.
const QSet<QString>& inventoryNames();
// The inventory's file name in the interface language of the moment.
QString inventoryName();

// Writes a folder's inventory CSV in the interface language. `folderName` is the folder's path
// as used in `foldersByHash` (content hash to the folders that received it in the run), so the
// folder itself is left out of "Also in". The new inventory is in place before the inventories
// of other languages are removed, so a failed write leaves the folder's previous inventory.
// Returns whether the new inventory was written; callers of the run report nothing of it.
bool writeInventory(const QList<InventoryRow>& rows, const QString& folder,
                    const QString& folderName, const QHash<QString, QSet<QString>>& foldersByHash);

// The text of one inventory (title line and rows, sorted by name), as written.
QByteArray inventoryText(QList<InventoryRow> rows, const QString& folderName,
                         const QHash<QString, QSet<QString>>& foldersByHash);

// One CSV field: between double quotes (inner quotes doubled) when it holds a ",", a double
// quote, a line feed, a carriage return or a ";".
QString escapeCSV(const QString& field);

// Rows of fields. Quoted fields may hold anything; outside quotes a line feed or a carriage
// return and line feed end the row, a lone carriage return is dropped. Never fails.
QList<QStringList> parseCSV(const QString& text);

// Writes the FCPXML file of one library's archived rushes into its archive folder: the manifest
// just written, the kind of each planned rush by link path, the folder.
using FcpxmlWrite = std::function<void(
    const ArchiveManifest& manifest, const QHash<QString, RushKind>& kinds, const QString& folder)>;
// The application's FCPXML writer.
FcpxmlWrite standardFcpxmlWriter();

// Writes the FCPXML file of the folder's manifest again, each file named where it lies now:
// its archive copy when that is there, else, for a file recorded to be moved, the place it was
// to be moved from while it is still there. The export writes the file before the take-out
// moves anything, so a run that moves files (and its undo) calls this afterwards. Files found
// in neither place are left out; nothing is reported.
void rewriteFcpxml(const QString& folder, const QHash<QString, RushKind>& kinds,
                   const FcpxmlWrite& fcpxml = {});

// Carries out a plan: for each copy key one verified copy (or clone) of the kept source in the
// library's archive folder under a name that does not clash, or the identical copy already
// there, or (for sources in `movable` on the folder's own disk, which cannot clone) a record
// that the file is to be moved there at take-out: such a file is read once for its fingerprint,
// which its inventory row lists (its manifest entries keep an empty hash, since no copy lies in
// the folder yet); a file that cannot be read fails its record. Then, per library, the folder's
// manifest, its archives-index entry and, with `writeFCPXML`, the FCPXML file; last, every folder's
// inventory (also after a stop). The stop flag is tested before each record and between 8 MiB
// pieces. `folders` maps library id to archive folder path; libraries without one are not handled.
// `inPhotos` only fills the inventory's last column. Never throws; never changes a library.
RushExportResult exportRushes(const QList<LibraryRushes>& libraries, const Plan& plan,
                              const QHash<QString, QString>& folders, const QSet<QString>& inPhotos,
                              const QSet<QString>& movable, bool writeFCPXML,
                              RushProgress& progress, const CancelToken& token,
                              const FcpxmlWrite& fcpxml = {});

}  // namespace RushExporter

}  // namespace moravela
