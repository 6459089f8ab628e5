#pragma once

#include <QString>

#include "engines/cleanup/BackupPlanner.h"

namespace moravela {

// The file work of deleting one automatic backup: it goes to the application's trash on its
// own disk, never further.
namespace BackupDeletion {

// The disk a backup must be on, as the store sees it mounted when its turn comes.
struct Disk {
    QString id;
    QString name;
    QString root;  // its mount folder
    bool isRoot = false;
};

struct Outcome {
    enum class Kind {
        moved,         // in the application's trash, recorded there
        gone,          // nothing was at its place on its connected disk
        notConnected,  // its disk does not answer at its folder: nothing was touched
        failed,        // it stays where it was
    };
    Kind kind = Kind::failed;
    QString line;  // for notConnected and failed: "<name>: <why>"
};

// Moves the package at path (the backup's place on disk) into the application's trash with
// the reason. First makes sure the folder holding it lies on that very disk: a disk that was
// unplugged meanwhile, or another disk mounted at its folder (on Linux a disk with the same
// label takes the same folder), is left untouched and reported as not connected. Whatever
// fails, the package is where it was.
Outcome moveToTrash(const BackupItem& item, const QString& path, const Disk& disk,
                    const QString& reason);

// The progress text of the index-th (from 1) of count backups: "2/3 · owner · name".
QString progressText(int index, int count, const BackupItem& item);

}  // namespace BackupDeletion
}  // namespace moravela
