#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string_view>

#include "model/Models.h"
#include "platform/Volumes.h"

namespace moravela::VolumeScanner {

// The library and cache packages one disk search found, in the order the walk met them.
struct FoundBundles {
    QStringList libraries;  // ".fcpbundle" packages (extension in any letter case)
    QStringList caches;     // ".fcpcache" packages
    // Packages left out because their path is not valid text (a folder name in another
    // encoding), as they are shown: with replacement characters.
    QStringList unreadableNames;

    // Set when the search could not read the disk as a whole: its start folder could not be
    // opened or listed, the volume is no longer mounted where it was listed, or a folder failed
    // with a disk or system error (not a mere lack of access). The lists are then partial, and a
    // caller must not take the absence of a library for its removal.
    bool unreadable = false;
    // Set when the cancel token stopped the search; the lists hold what was found up to then.
    bool cancelled = false;

    // Whether the lists stand for everything on the disk.
    bool complete() const { return !unreadable && !cancelled; }
};

// Never entered wherever they occur.
const QStringList& alwaysSkippedFolders();
// Skipped only directly inside the start folder of a search: the system folders of the
// editor's machine and those of a Linux disk's root.
const QStringList& rootSkippedFolders();

// Whether a folder of that name is a package the search never enters: a library, a cache, or
// another document folder of the editor's machine (an application, a Photos library…).
bool isPackageName(std::string_view name);

// Where the search of a disk starts: the mount folder, or on the start-up disk the folder that
// holds the users' home folders ("/home"; the home folder itself when it lies elsewhere).
QString startFolder(const MountedVolume& volume);
// The folder that holds the users' home folders on this machine.
QString usersFolder();

// Walks one disk for library and cache packages (real folders only, never a link, whatever its
// name) without entering any package, hidden entry, other mounted volume or skipped folder. Reads
// the token once per folder entry; calls progress with the full path of every 400th folder entered,
// on the calling thread.
FoundBundles findBundles(const MountedVolume& volume, const CancelToken& token,
                         const std::function<void(const QString&)>& progress = {});
// The same walk below any start folder: the root rules apply to its direct contents, and with
// startupDisk the users' own "Library" folders are left out too. Unlike the search of a
// volume, the start folder need not be a mount point.
FoundBundles findBundlesIn(const QString& start, bool startupDisk, const CancelToken& token,
                           const std::function<void(const QString&)>& progress = {});

// The cache package of a library: one with the same base name (exact) in the library's own
// folder, else the only one with that base name anywhere; none otherwise.
std::optional<QString> matchCache(const QString& library, const QStringList& caches);

}  // namespace moravela::VolumeScanner
