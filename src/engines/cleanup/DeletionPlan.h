#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "engines/archive/ArchivePlaces.h"

namespace moravela {

// One thing that goes when a library is deleted: the package, one of its automatic backups,
// its archive folder or one entry of that folder.
struct DeletionItem {
    enum class Kind { library, backup, archive };

    QString path;
    Kind kind = Kind::library;
    // Bytes when the plan was built; 0 when nothing was there or nothing was measured.
    qint64 size = 0;
    // Whether execute moves it; the person changes it.
    bool checked = false;
    // False for the library of a disk that is not connected: it is shown, never measured,
    // checked or moved, since another disk of the same name may be mounted at its folder.
    bool available = true;
    // The volume id of the disk the item was found on (empty when no listed disk holds it).
    // execute moves an item only from that disk.
    QString volumeID;
    // A backup in the library's backup folder that cannot be told to be this library's: it
    // records no library identity, or the library records none (or cannot be read). Shown,
    // never ticked by the plan; the person decides.
    bool unassigned = false;

    bool operator==(const DeletionItem&) const = default;
};

// What deleting one catalogued library moves to the application's trash, built once when the
// sheet opens. Nothing here deletes anything: execute moves the checked items into the trash
// of their own disk, where they can be put back.
struct DeletionPlan {
    // The library first, then its backups, then the archive items.
    QList<DeletionItem> items;
    // Top-level entries of the archive folder another catalogued library uses, ascending. They
    // are never among the items: they stay where they are.
    QStringList sharedArchiveFiles;
    // For each of them, the ids of the libraries that use it, sorted.
    QMap<QString, QStringList> sharedUsers;

    bool operator==(const DeletionPlan&) const = default;

    // Gathers the library, the backups Final Cut Pro made of it (in "Final Cut Backups" under
    // the home folder's "Movies" and, off the start-up disk, at the root of its disk) and its
    // recorded archive folder, minus what the other libraries use. others is the whole
    // catalog; the library itself is left out by its id. Never fails: what cannot be read
    // gives nothing. With diskConnected false nothing at libraryPath is read or offered.
    // Slow (sizes and the other libraries' rushes): call it off the main thread.
    //
    // A backup belongs to the library whose identity it records ("libraryID" of its
    // "Settings.plist", as the editor copies it from the library): one of the same folder that
    // records another library's identity is not listed, one that cannot be told is listed
    // unassigned and unticked. An archive entry is another library's when an online library
    // links to it (or into it), or, for a library whose package cannot be read, when what was
    // recorded of it names it: its missing media, the copies its archive manifest lists and
    // the targets its take-outs wrote in the link log.
    static DeletionPlan build(const QString& libraryID, const QString& libraryPath,
                              const QList<LibraryReference>& others, bool diskConnected = true,
                              const ArchivePlaces::Inventory& inventory = {});

    // Moves the checked items, in order, to the application's trash of their disk with the
    // reason "Library deleted: <libraryName>". An item already gone is passed over without a
    // word; one that is no longer on the disk it was found on, or that cannot be moved, stays
    // where it is and gives one line: its name, ": " and why. Off the main thread.
    static QStringList execute(const QList<DeletionItem>& items, const QString& libraryName);

    // The folder inside "Final Cut Backups" that holds the library's backups: the
    // "backupFolderName" of its "Settings.plist" when that is one plain folder name, else the
    // package's name without its extension.
    static QString backupFolderName(const QString& libraryPath);

    // The library identity the package records ("libraryID" of its "Settings.plist"), in the
    // form QUuid writes; none when it records none that reads as one.
    static std::optional<QString> recordedIdentity(const QString& packagePath);
};

}  // namespace moravela
