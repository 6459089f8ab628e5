#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <optional>

namespace moravela {

// File-system primitives for the operations that move, re-point and erase the user's files.
// None of them ever copies, replaces an existing item by accident or follows a symbolic link
// while removing. Each returns 0 on success or the errno value of the failure.
namespace SafeFs {

// Whether something is at path, the item itself (a dangling symbolic link counts).
bool lexists(const QString& path);
// Whether something is at path, following symbolic links.
bool exists(const QString& path);
bool isSymlink(const QString& path);
bool isDirectory(const QString& path);  // follows symbolic links

// The destination text a symbolic link holds, byte for byte; nullopt when not readable.
std::optional<QByteArray> readLink(const QString& path);

// Creates path with every missing parent folder.
int makePath(const QString& path);

// The folders whose changed names a run has not yet made durable. A run that changes many
// items passes one to the primitives below, which then leave the folder's fsync to it, and
// calls syncAll() before it records the changes: one fsync per folder for a whole group of
// renames and links instead of one per change.
class FolderSyncs final {
  public:
    void add(const QString& folder) { folders_.insert(folder); }
    // Takes over the folders of another group (one filled on another thread).
    void take(FolderSyncs& other) {
        folders_.unite(other.folders_);
        other.folders_.clear();
    }
    // Synchronises every folder added since the last call; the first failure's errno, or 0.
    int syncAll();
    bool isEmpty() const { return folders_.isEmpty(); }

  private:
    QSet<QString> folders_;
};

// Renames from to to on the same file system without ever replacing an item at to: EEXIST
// when to is taken, EXDEV when the two lie on different file systems (nothing is copied).
// Where the file system refuses the no-replace flag, a file gets its new name by a hard link
// and, where there are no hard links either, over an exclusively created placeholder that only
// this rename replaces. The folder of to is synchronised, so the new name survives a crash.
// Goes through FileCloneOps::current(), so tests can have the flag or the hard links refused.
// With later, the folder's fsync is left to the caller's group.
int renameNoReplace(const QString& from, const QString& to, FolderSyncs* later = nullptr);

// fsync of a folder, so a new name in it survives a crash.
int syncFolder(const QString& folder);

// Makes the symbolic link at linkPath point to target: a new link is made under a temporary
// name in the same folder and renamed over the old one, so the link is never missing.
// EINVAL when linkPath is not a symbolic link (a file or folder there is never replaced).
int replaceSymlink(const QString& linkPath, const QByteArray& target, FolderSyncs* later = nullptr);

// Creates a symbolic link at linkPath holding target, never replacing anything there (EEXIST).
int makeSymlink(const QString& linkPath, const QByteArray& target, FolderSyncs* later = nullptr);

// Swaps the two items in one step (both must exist on one file system): neither name is ever
// empty. EINVAL or EOPNOTSUPP where the file system cannot swap.
int exchange(const QString& a, const QString& b, FolderSyncs* later = nullptr);

// Removes path and, for a folder, everything below it. Symbolic links are removed as links,
// never followed, and a file system mounted below path is never entered (EXDEV).
int removeTree(const QString& path);

// Logical bytes of path: a file's size (a symbolic link at path counts by what it points
// to), for a folder the sum of the sizes of everything below it, links counted as links.
qint64 logicalSize(const QString& path);

// The path with every symbolic link of its folders resolved and its last component kept as
// it is (a link stays the link). Folders that do not exist are kept as written.
QString resolveFolders(const QString& path);

// The modification date of path in seconds since the epoch (nullopt when unreadable).
std::optional<qint64> modificationTime(const QString& path);

// The size and modification date (seconds since the epoch) of what path leads to, symbolic
// links followed; nullopt when unreadable.
struct Attributes {
    qint64 size = 0;
    qint64 modified = 0;
};
std::optional<Attributes> attributes(const QString& path);

namespace detail {
// Called on this thread after each file removeTree removes (tests: a stop between files).
using RemovalHook = void (*)();
void setRemovalHook(RemovalHook hook);
// The fallback of renameNoReplace where the file system refuses RENAME_NOREPLACE.
int renameNoReplaceFallback(const QString& from, const QString& to);
}  // namespace detail

}  // namespace SafeFs

// Named points inside multi-step file operations. A test child process sets the environment
// variable MORAVELA_TEST_CRASH_AT to a point's name and is killed there, as a crash would.
namespace CrashPoint {
void reach(const char* name);
}

}  // namespace moravela
