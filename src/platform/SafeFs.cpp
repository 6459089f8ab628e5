/*
 * Moves, links, measures and removes file-system items directly through POSIX calls. Functions
 * that change a name make the change first and then fsync the folder holding it, or add that
 * folder to a FolderSyncs group, which the caller flushes with syncAll(). A rename without
 * replacement asks the kernel first and turns to hard links or a placeholder only when the request
 * itself is unsupported. Removal works from open folder descriptors and checks that each folder it
 * opened is the one it inspected. CrashPoint lets a test kill the process between two steps.
 */
#include "platform/SafeFs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/FileClone.h"
#include "platform/FileDescriptor.h"
#include "platform/PathBytes.h"

namespace moravela {

namespace SafeFs {

namespace {

QByteArray native(const QString& path) {
    return PathBytes::encode(path);
}

// Kept per thread, so a hook set by a test does not fire for removals running on other threads.
thread_local SafeFs::detail::RemovalHook gRemovalHook = nullptr;

QString parentOf(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b" gives "/a", while "/a" gives "/". Text without a slash also gives "/", so callers
    // should pass absolute paths.
    if (slash <= 0) {
        return QStringLiteral("/");
    }
    return path.left(slash);
}

QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Errors by which a file system says it does not know a request at all, as opposed to a
// refusal for this particular target.
bool unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTTY;
}

// The full list is taken before anything is removed, because a folder stream gives no firm promise
// about entries that change while it is read. On failure the list may be partial. On success
// *error is left untouched, so the caller must set it to 0 first.
std::vector<QByteArray> entriesOf(int dirFd, int* error) {
    std::vector<QByteArray> names;
    // closedir() also closes the descriptor the stream was made from, so the stream gets a
    // duplicate and dirFd stays usable. Both share one read position, so dirFd must not have been
    // listed before.
    const int copy = ::dup(dirFd);
    if (copy < 0) {
        *error = errno;
        return names;
    }
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        *error = errno;
        ::close(copy);
        return names;
    }
    // readdir() returns null at the end and on failure alike. Only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            names.emplace_back(name);
        }
        errno = 0;
    }
    if (errno != 0) {
        *error = errno;
    }
    ::closedir(dir);
    return names;
}

int unlinkAt(int dirFd, const char* name, int flags) {
    if (::unlinkat(dirFd, name, flags) == 0) {
        return 0;
    }
    int error = errno;
    if (error == EACCES || error == EPERM) {
        // A folder without write permission for its owner: give the owner the right back
        // (only on the folder being emptied) and try once more.
        struct stat st;
        // A mode of 0555 becomes 0755. If the owner already has all three rights, the refusal has
        // another cause and its error is returned.
        if (::fstat(dirFd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU &&
            ::fchmod(dirFd, st.st_mode | S_IRWXU) == 0 && ::unlinkat(dirFd, name, flags) == 0) {
            return 0;
        }
        error = errno;
    }
    return error;
}

// Removes everything inside the folder open at dirFd, staying on device.
int emptyFolder(int dirFd, dev_t device) {
    int error = 0;
    const std::vector<QByteArray> names = entriesOf(dirFd, &error);
    if (error != 0) {
        return error;
    }
    for (const QByteArray& name : names) {
        struct stat st;
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since the listing needs no removal.
            if (errno == ENOENT) {
                continue;
            }
            return errno;
        }
        if (S_ISDIR(st.st_mode)) {
            // A different device number means another file system is mounted here. The walk stops
            // before opening it, but entries already removed stay removed.
            if (st.st_dev != device) {
                return EXDEV;
            }
            int sub =
                ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A subfolder with mode 0300 can be inspected but not listed. Its owner gets full
            // rights, here 0700, and the open is tried once more.
            if (sub < 0 && errno == EACCES &&
                ::fchmodat(dirFd, name.constData(), st.st_mode | S_IRWXU, 0) == 0) {
                sub = ::openat(dirFd, name.constData(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (sub < 0) {
                return errno;
            }
            struct stat opened;
            // The entry could have been swapped between the two calls: only ever empty the
            // folder that was inspected.
            if (::fstat(sub, &opened) != 0 || opened.st_dev != st.st_dev ||
                opened.st_ino != st.st_ino) {
                ::close(sub);
                return ESTALE;
            }
            error = emptyFolder(sub, device);
            ::close(sub);
            if (error != 0) {
                return error;
            }
            // rmdir accepts only an empty folder, so this has to follow the recursive call.
            error = unlinkAt(dirFd, name.constData(), AT_REMOVEDIR);
        } else {
            error = unlinkAt(dirFd, name.constData(), 0);
            if (error == 0 && gRemovalHook) {
                gRemovalHook();
            }
        }
        if (error != 0 && error != ENOENT) {
            return error;
        }
    }
    return 0;
}

// Measures as much as it can: an entry that cannot be inspected or a folder that cannot be opened
// adds nothing, so the total may be too low but no error is reported.
qint64 sizeBelow(int dirFd, int depth) {
    // Bounds the recursion. The starting folder has depth 0, and anything nested deeper than 4096
    // levels counts as 0.
    if (depth > 4096) {
        return 0;
    }
    int error = 0;
    const std::vector<QByteArray> names = entriesOf(dirFd, &error);
    qint64 total = 0;
    for (const QByteArray& name : names) {
        struct stat st;
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub =
                ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                total += sizeBelow(sub, depth + 1);
                ::close(sub);
            }
        } else {
            // For a symbolic link this is the length of its text: a link holding "a/b" adds 3.
            total += st.st_size;
        }
    }
    return total;
}

// The folder's fsync now, or in the caller's group.
void syncNowOrLater(const QString& folder, FolderSyncs* later) {
    if (later != nullptr) {
        later->add(folder);
    } else {
        syncFolder(folder);
    }
}

}  // namespace

// One failure does not keep the remaining folders from being synchronised. The group is emptied
// even then, so a later call does not retry the failed folder.
int FolderSyncs::syncAll() {
    int first = 0;
    for (const QString& folder : std::as_const(folders_)) {
        if (const int error = syncFolder(folder); error != 0 && first == 0) {
            first = error;
        }
    }
    folders_.clear();
    return first;
}

int syncFolder(const QString& folder) {
    const FileDescriptor fd = FileDescriptor::open(folder, O_RDONLY | O_DIRECTORY);
    if (!fd.valid()) {
        return errno;
    }
    return ::fsync(fd.get()) == 0 ? 0 : errno;
}

// Any failed lookup gives false, including a parent folder that may not be searched, so false
// alone does not prove that the name is free.
bool lexists(const QString& path) {
    struct stat st;
    return !path.isEmpty() && ::lstat(native(path).constData(), &st) == 0;
}

bool exists(const QString& path) {
    struct stat st;
    return !path.isEmpty() && ::stat(native(path).constData(), &st) == 0;
}

bool isSymlink(const QString& path) {
    struct stat st;
    return !path.isEmpty() && ::lstat(native(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isDirectory(const QString& path) {
    struct stat st;
    return !path.isEmpty() && ::stat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<QByteArray> readLink(const QString& path) {
    QByteArray buffer(PATH_MAX + 1, Qt::Uninitialized);
    const ssize_t n = ::readlink(native(path).constData(), buffer.data(), buffer.size());
    // readlink() does not report a cut text. One that fills the whole buffer may be incomplete and
    // is refused; the spare byte lets a text of exactly PATH_MAX bytes through.
    if (n < 0 || n >= buffer.size()) {
        return std::nullopt;
    }
    buffer.truncate(n);
    return buffer;
}

// Works upwards until it meets an existing folder, then creates the missing ones on the way back.
// With only "/a" present, "/a/b/c" makes "/a/b" first and then "/a/b/c".
int makePath(const QString& path) {
    if (path.isEmpty()) {
        return ENOENT;
    }
    if (isDirectory(path)) {
        return 0;
    }
    const QString parent = parentOf(path);
    // Only "/" is its own parent; without this test the recursion would not end there.
    if (parent != path) {
        if (const int error = makePath(parent); error != 0) {
            return error;
        }
    }
    // EEXIST is accepted because another process may have made the folder meanwhile. The check
    // below then tells a folder from a file that holds the name.
    if (::mkdir(native(path).constData(), 0777) != 0 && errno != EEXIST) {
        return errno;
    }
    return isDirectory(path) ? 0 : ENOTDIR;
}

namespace detail {

void setRemovalHook(RemovalHook hook) {
    gRemovalHook = hook;
}

int renameNoReplaceFallback(const QString& from, const QString& to) {
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    struct stat st;
    // lstat() looks at the item itself, so a symbolic link to a folder takes the file branch and
    // is moved as a link.
    if (::lstat(source.constData(), &st) != 0) {
        return errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        // A hard link is made only when the name is free, atomically; then the old name
        // goes. Neither step can copy or replace.
        const int linked = FileCloneOps::current().hardLink(source, target);
        if (linked == 0) {
            // If the old name cannot be removed, the new one is taken back, so the item does not
            // stay under two names.
            if (::unlink(source.constData()) != 0) {
                const int error = errno;
                ::unlink(target.constData());
                return error;
            }
            return 0;
        }
        // link() reports EPERM on file systems without hard links, so that leads to the
        // placeholder as well. Errors such as EEXIST are final.
        if (!unsupported(linked) && linked != EPERM) {
            return linked;
        }
        // No hard links here (FAT-like volumes): claim the name with an exclusive create,
        // which fails when anything is there, then let the rename replace our own empty
        // placeholder.
        FileDescriptor placeholder = FileDescriptor::open(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (!placeholder.valid()) {
            return errno;
        }
        placeholder.reset();
        // When the rename fails, the placeholder is removed, or an empty file would keep the name
        // taken.
        if (::rename(source.constData(), target.constData()) != 0) {
            const int error = errno;
            ::unlink(target.constData());
            return error;
        }
        return 0;
    }
    // Folders cannot be hard-linked. rename(2) never puts a folder over a file or over a
    // folder that holds anything, so at worst an empty folder made in between is replaced.
    if (::lstat(target.constData(), &st) == 0) {
        return EEXIST;
    }
    if (::rename(source.constData(), target.constData()) != 0) {
        // A folder with contents that appeared after the check is reported like any other taken
        // name.
        return errno == ENOTEMPTY ? EEXIST : errno;
    }
    return 0;
}

}  // namespace detail

int renameNoReplace(const QString& from, const QString& to, FolderSyncs* later) {
    if (from.isEmpty() || to.isEmpty()) {
        return ENOENT;
    }
    int error = FileCloneOps::current().renameNoReplace(native(from), native(to));
    // EEXIST and EXDEV are not among these errors, so a taken name or another file system is
    // reported without trying the fallback.
    if (unsupported(error)) {
        error = detail::renameNoReplaceFallback(from, to);
    }
    if (error == 0) {
        // The new name is durable before the caller records it.
        syncNowOrLater(parentOf(to), later);
    }
    return error;
}

int replaceSymlink(const QString& linkPath, const QByteArray& target, FolderSyncs* later) {
    if (!isSymlink(linkPath)) {
        return lexists(linkPath) ? EINVAL : ENOENT;
    }
    const QString folder = parentOf(linkPath);
    // Keep the temporary name within the 255-byte limit of a file name.
    QString name = lastComponent(linkPath);
    // The prefix takes 15 bytes, the random part 8 and the dash 1, so 200 bytes of the old name
    // make at most 224. The encoded size is measured because one character can take several bytes.
    while (native(name).size() > 200) {
        name.chop(1);
    }
    QString temporary;
    int error = EEXIST;
    // Starting with EEXIST lets the first attempt run. Only a name collision draws a new random
    // part, at most eight times; any other result ends the loop.
    for (int attempt = 0; attempt < 8 && error == EEXIST; ++attempt) {
        temporary = folder + QStringLiteral("/.moravela-link-") +
                    QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + QLatin1Char('-') +
                    name;
        error = ::symlink(target.constData(), native(temporary).constData()) == 0 ? 0 : errno;
    }
    if (error != 0) {
        return error;
    }
    // A stop here leaves the old link untouched and the temporary one beside it.
    CrashPoint::reach("relink.temporaryLink");
    // The old link may have been replaced by a real file meanwhile: never rename over that.
    if (!isSymlink(linkPath)) {
        ::unlink(native(temporary).constData());
        return EINVAL;
    }
    if (::rename(native(temporary).constData(), native(linkPath).constData()) != 0) {
        error = errno;
        ::unlink(native(temporary).constData());
        return error;
    }
    syncNowOrLater(folder, later);
    return 0;
}

int makeSymlink(const QString& linkPath, const QByteArray& target, FolderSyncs* later) {
    if (linkPath.isEmpty() || target.isEmpty()) {
        return ENOENT;
    }
    // symlink() itself fails when the name is taken, so no separate check is needed that another
    // process could slip past.
    if (::symlink(target.constData(), native(linkPath).constData()) != 0) {
        return errno;
    }
    syncNowOrLater(parentOf(linkPath), later);
    return 0;
}

int exchange(const QString& a, const QString& b, FolderSyncs* later) {
    if (a.isEmpty() || b.isEmpty()) {
        return ENOENT;
    }
    if (::renameat2(AT_FDCWD, native(a).constData(), AT_FDCWD, native(b).constData(),
                    RENAME_EXCHANGE) != 0) {
        // A kernel without the call and a file system without the feature look the same to the
        // caller.
        return errno == ENOSYS ? EOPNOTSUPP : errno;
    }
    syncNowOrLater(parentOf(a), later);
    // Both folders have changed, but when they are the same one, a single fsync covers both names.
    if (parentOf(a) != parentOf(b)) {
        syncNowOrLater(parentOf(b), later);
    }
    return 0;
}

// Stops at the first failure and leaves the rest in place, without restoring what is already gone.
// A missing path gives ENOENT.
int removeTree(const QString& path) {
    if (path.isEmpty() || path == QLatin1String("/")) {
        return EINVAL;
    }
    const QString folder = parentOf(path);
    const QByteArray name = native(lastComponent(path));
    // A trailing slash leaves an empty last component, so "/a/b/" is refused. "." and ".." are
    // refused before any contents are touched, since they would empty a folder the path does not
    // name directly.
    if (name.isEmpty() || name == "." || name == "..") {
        return EINVAL;
    }
    const int parentFd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        return errno;
    }
    int error = 0;
    struct stat st;
    if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        const int fd =
            ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
        } else {
            struct stat opened;
            // Device and inode together identify a folder. If they differ, another item took the
            // name between the two calls, and nothing in it is removed.
            if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino ||
                opened.st_dev != st.st_dev) {
                error = ESTALE;
            } else {
                // The folder's own device is the reference, so a file system mounted further down
                // is refused.
                error = emptyFolder(fd, st.st_dev);
            }
            ::close(fd);
            if (error == 0) {
                error = unlinkAt(parentFd, name.constData(), AT_REMOVEDIR);
            }
        }
    } else {
        error = unlinkAt(parentFd, name.constData(), 0);
    }
    ::close(parentFd);
    return error;
}

qint64 logicalSize(const QString& path) {
    struct stat st;
    // A missing or unreadable path gives 0, the same as an empty file.
    if (path.isEmpty() || ::stat(native(path).constData(), &st) != 0) {
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        return st.st_size;
    }
    // The folder a link at path points to is measured; below it links count as links.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const qint64 total = sizeBelow(fd, 0);
    ::close(fd);
    return total;
}

QString resolveFolders(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    // Empty and relative paths are only tidied, and "/" has no folder to resolve.
    if (clean.isEmpty() || clean == QLatin1String("/") || !clean.startsWith(QLatin1Char('/'))) {
        return clean;
    }
    // Resolve the nearest existing folder above the last component; keep the rest as is.
    QString head = parentOf(clean);
    QString tail = lastComponent(clean);
    // Each failed round moves one component from head to tail. If "/link" points to "/data" and
    // "new" does not exist, "/link/new/file" fails at "/link/new", resolves "/link" and gives
    // "/data/new/file".
    for (;;) {
        char resolved[PATH_MAX];
        if (::realpath(native(head).constData(), resolved)) {
            QString base = PathBytes::decode(QByteArray(resolved));
            // Only a resolved "/" already ends in a slash; adding another would give "//".
            if (!base.endsWith(QLatin1Char('/'))) {
                base += QLatin1Char('/');
            }
            return base + tail;
        }
        if (head == QLatin1String("/")) {
            return clean;
        }
        tail = lastComponent(head) + QLatin1Char('/') + tail;
        head = parentOf(head);
    }
}

std::optional<qint64> modificationTime(const QString& path) {
    struct stat st;
    // Reads a symbolic link's own time, unlike attributes(), which reports on the item the link
    // leads to.
    if (::lstat(native(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<qint64>(st.st_mtim.tv_sec);
}

std::optional<Attributes> attributes(const QString& path) {
    struct stat st;
    if (path.isEmpty() || ::stat(native(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return Attributes{static_cast<qint64>(st.st_size), static_cast<qint64>(st.st_mtim.tv_sec)};
}

}  // namespace SafeFs

namespace CrashPoint {

void reach(const char* name) {
    const QByteArray at = qgetenv("MORAVELA_TEST_CRASH_AT");
    // An unset variable gives an empty value, so the call does nothing outside such tests.
    if (!at.isEmpty() && at == name) {
        // SIGKILL ends the process without exit handlers, so buffered stdio output would be lost
        // unless written now.
        std::fflush(nullptr);
        ::raise(SIGKILL);
    }
}

}  // namespace CrashPoint

}  // namespace moravela
