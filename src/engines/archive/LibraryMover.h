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
// under a hidden partial name in the destination folder (without the package extension, so
// no scan takes a half copy for a library): every file verified by content hash, every
// symbolic link re-created. Only when the copy holds as many files, links, folders and bytes
// as the package, and each of its links leads to the file the package's link leads to, does it
// get the package's name; the package itself leaves its place only in release(), once the
// caller has recorded the new place, into the application's trash of its own disk.
//
// Links: a relative link that leads outside the package would point nowhere at the new place,
// so it is written as the full path of the same file (in the form the editor's machine reads);
// links inside the package stay relative; an absolute link into the package itself becomes
// relative. After a rename the links are checked again and a link that no longer leads to its
// file puts the package back.
//
// Interrupted runs: the partial copy, and the package at its new place until release(), hold a
// small marker naming the source. A later move of the same package into the same folder
// recognises them: a killed run's partial copy is removed before the copy starts again, a
// complete copy that still matches the package (every file's size and date, every folder and
// link) is taken as placed, and a renamed package waits only for its release.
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

// Moves the package at source into the folder into (created when missing, never on another
// disk than the one into lies on when the move starts): place() then release(). Never fails:
// every failure is the report's one error line, which names the file or disk and says why. The
// progress counts every copied byte twice (copied, then verified); the token is read before
// every item. When the release fails after a copy, the copy is removed and the package stays.
Report move(const QString& source, const QString& into, RushProgress& progress,
            const CancelToken& token, const Refusal& refusal = {});

// Everything of a move up to the package standing complete at report.newPath: renamed there
// (report.moved), or copied and checked there while the package is still at source. The new
// place holds the marker until release(). Finishes an earlier interrupted run of the same move
// instead of refusing it. On failure nothing is left at the new place but what was there before
// (links that differ keep the complete copy there, without a marker), and the package is
// whole at source.
Report place(const QString& source, const QString& into, RushProgress& progress,
             const CancelToken& token, const Refusal& refusal = {});

// Lets the package's old place go once the caller recorded the new one: after a copy the
// package at source goes to the application's trash of its disk with the reason "Library moved
// to <new path>"; then the marker at newPath is removed. Does nothing for a newPath without this
// move's marker, so a second call is harmless. On failure the package stays at source.
Result<Done> release(const QString& source, const QString& newPath);

// The name of the marker at the root of a partial copy or of a placed package.
QString markerName();

// Copies the package at source to destination (created when missing; its folder must exist,
// so nothing is ever made where a disk went away): folders, verified files (cloned where the
// disk allows; on another disk copied in groups flushed and read back together, each copy named
// only once it compares), links with their exact text; sockets, pipes and devices are skipped,
// and so is a marker at the package's root. The first item that cannot be read or written, or a
// stop, fails the copy and leaves the partial copy for the caller to remove. Returns the bytes
// of the files copied.
Result<qint64> copyBundle(const QString& source, const QString& destination, RushProgress& progress,
                          const CancelToken& token);

// Compares every link of the package with the item at the same place in the copy: the copy's
// link must hold the text the move writes (the same text, or the full path of the same file for
// a relative link that leads outside the package) and lead to the same file (for a link inside
// the package: to the same place in the copy; for a missing file: to the same path).
LinkCheck checkLinks(const QString& original, const QString& copy);

// Counts what the package holds; fails on the first item or folder that cannot be read.
Result<TreeCount> count(const QString& package);

}  // namespace LibraryMover
}  // namespace moravela
