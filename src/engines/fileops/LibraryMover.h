#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "model/Models.h"
#include "model/Result.h"
#include "model/RushProgress.h"

namespace moravela {

// Puts one library package into another folder so that a complete library exists at every
// moment. On its own disk the package is renamed. On another disk it is copied item by item
// under a hidden temporary name in the destination folder (without the package extension, so
// no scan takes a half copy for a library): every file verified by content hash, every
// symbolic link re-created with its exact text. Only when the copy holds as many files, links,
// folders and bytes as the package, and its links read the same, does it get the package's
// name, and only then does the package go to the application's trash of its own disk, from
// where it can be put back. After any failure, stop or crash the package is where it was and
// untouched; nothing but the hidden copy can be left behind, and a failure removes it.
namespace LibraryMover {

struct Report {
    QString newPath;         // <destination folder>/<package name>, also when the move failed
    qint64 copiedBytes = 0;  // sizes of the regular files copied; 0 for a rename
    bool moved = false;      // renamed on its own disk
    int linksChecked = 0;    // links compared between the package and its copy
    QStringList errors;      // empty on success; else the one line that says why

    bool operator==(const Report&) const = default;
};

// What a package holds, as the copy must hold it too. Sockets, pipes and devices are not
// counted: they are not copied.
struct TreeCount {
    qint64 files = 0;
    qint64 links = 0;
    qint64 folders = 0;
    qint64 bytes = 0;  // of the regular files

    bool operator==(const TreeCount&) const = default;
};

struct LinkCheck {
    int checked = 0;
    QStringList problems;  // paths, relative to the package, of the links that differ

    bool operator==(const LinkCheck&) const = default;
};

// Asked just before the package leaves its place: a text refuses the move (Final Cut Pro was
// opened meanwhile) and becomes the report's error line.
using Refusal = std::function<std::optional<QString>()>;

// Moves the package at source into the folder into (created when missing). Never fails: every
// failure is the report's one error line. The progress counts every copied byte twice (copied,
// then verified); the token is read before every item.
Report move(const QString& source, const QString& into, RushProgress& progress,
            const CancelToken& token, const Refusal& refusal = {});

// Copies the package at source to destination (created with its parents): folders, verified
// files (cloned where the disk allows; on another disk copied in groups flushed and read back
// together, each copy named only once it compares), links with their exact text; sockets,
// pipes and devices are skipped. The first item that cannot be read or written, or a stop, fails
// the copy and leaves the partial copy for the caller to remove. Returns the bytes of the files
// copied.
Result<qint64> copyBundle(const QString& source, const QString& destination, RushProgress& progress,
                          const CancelToken& token);

// Compares the text of every link of the package with the item at the same place in the copy.
LinkCheck checkLinks(const QString& original, const QString& copy);

// Counts what the package holds; fails on the first item or folder that cannot be read.
Result<TreeCount> count(const QString& package);

}  // namespace LibraryMover
}  // namespace moravela
