/*
 * Finds files by name from three sources: the system's file search, the per-disk indexes and a
 * walk through folders. Paths from each source pass the same candidate test before they are
 * returned. searchDisks builds on the search for many names and turns to the disks only for names
 * still without a path. Results for many names are keyed by folded name, so the spellings of one
 * name share a list. The calls read the file system as they go and keep no results of their own
 * between calls.
 */
#include "engines/scanning/MediaFinder.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "engines/scanning/VolumeIndex.h"
#include "engines/scanning/VolumeScanner.h"
#include "model/NameForm.h"
#include "platform/FileLocator.h"
#include "platform/Paths.h"

namespace moravela::MediaFinder {

namespace {

// Without a slash lastIndexOf gives -1, so the whole string comes back; a path ending in a slash
// gives an empty name.
QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Folders the editor's system shows as single files; a folder walk does not look inside.
bool isPackage(const QString& name) {
    static const QSet<QString> extensions = {
        QStringLiteral("fcpbundle"),     QStringLiteral("fcpcache"),
        QStringLiteral("photoslibrary"), QStringLiteral("imovielibrary"),
        QStringLiteral("app"),           QStringLiteral("bundle"),
        QStringLiteral("framework"),     QStringLiteral("plugin"),
        QStringLiteral("rtfd"),          QStringLiteral("logicx"),
        QStringLiteral("band"),          QStringLiteral("theater"),
    };
    // The dot must not come first: "Trip.FCPBundle" is a package, while a folder named just ".app"
    // is not. The extensions in the set must stay lower case, since the name's own is lowered
    // before the lookup.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && extensions.contains(name.mid(dot + 1).toLower());
}

bool isRegularFile(const QString& path) {
    // lstat looks at the link itself, so a symbolic link to a file does not count as a regular
    // file. A path that cannot be read gives false.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The application's own trash in the support folder, "<support>/Trash/".
QString supportTrashPrefix() {
    return Paths::applicationSupport() + QStringLiteral("/Moravela/Trash/");
}

// The package tests end in a slash, so they match what lies inside a package and not the package's
// own path. "/.Trash" has no closing slash and so covers names such as ".Trash-1000" too.
bool isExcludedUnder(const QString& path, const QString& supportTrash) {
    return path.contains(QLatin1String(".fcpbundle/")) ||
           path.contains(QLatin1String(".fcpcache/")) || path.contains(QLatin1String("/.Trash")) ||
           path.contains(QLatin1String("/.Moravela Trash/")) || path.startsWith(supportTrash);
}

// Indexes may be a week old and the file search also answers folders and links: only what is
// a regular file now, outside packages and trash folders, is a candidate.
bool isCandidate(const QString& path, const QString& supportTrash) {
    // The text tests come first, so an excluded path costs no system call.
    return !isExcludedUnder(path, supportTrash) && isRegularFile(path);
}

// How far a walk may go: within one disk (device 0: anywhere), named in progress, stopped by
// the token.
struct WalkBounds {
    dev_t device = 0;
    RushProgress* progress = nullptr;
    const CancelToken* token = nullptr;
};

// A folder that cannot be read gives false and is not entered by a walk bound to one disk.
bool onDevice(const QString& path, dev_t device) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_dev == device;
}

// Adds to result the candidates below folder, under their folded names, and calls itself for each
// subfolder it may enter. names must hold folded names, or nothing matches. Cancelling is checked
// once per folder: the entries of the current folder are still matched, but its subfolders return
// at once.
void walkFolder(const QString& folder, const QSet<QString>& names, const QString& supportTrash,
                QHash<QString, QStringList>& result, const WalkBounds& bounds = {}) {
    if (bounds.token && bounds.token->isCancelled()) {
        return;
    }
    if (bounds.progress) {
        bounds.progress->setCurrent(folder);
    }
    // Without QDir::Hidden, names beginning with a dot are left out; unsorted is the order
    // the folder lists them.
    const QFileInfoList items = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& item : items) {
        const QString name = item.fileName();
        const QString path = item.filePath();
        const QString key = NameForm::folded(name);
        if (names.contains(key) && isCandidate(path, supportTrash)) {
            result[key].append(path);
        }
        // isDir follows links, so isSymLink is needed to keep the walk out of linked folders,
        // which could lead it round in a circle.
        if (item.isDir() && !item.isSymLink() && !isPackage(name) &&
            (bounds.device == 0 || onDevice(path, bounds.device))) {
            walkFolder(path, names, supportTrash, result, bounds);
        }
    }
}

// Whether the disk's own index can answer for names it does not list. The start-up disk has
// none.
bool indexAnswers(const MountedVolume& disk, const CancelToken& token) {
    // The start-up disk is ruled out first, so its index is not asked about at all.
    return !disk.isRoot && !VolumeIndexes::shared().changedSinceBuilt(disk.id, token);
}

void appendOnce(QStringList& list, const QString& path) {
    if (!list.contains(path)) {
        list.append(path);
    }
}

}  // namespace

bool isExcluded(const QString& path) {
    return isExcludedUnder(path, supportTrashPrefix());
}

QStringList mdfind(const QStringList& names) {
    const QString supportTrash = supportTrashPrefix();
    QStringList paths;
    for (const QString& path : FileLocator::current().find(names)) {
        if (isCandidate(path, supportTrash)) {
            paths.append(path);
        }
    }
    return paths;
}

QStringList search(const QString& fileName) {
    const QString supportTrash = supportTrashPrefix();
    QStringList result = mdfind({fileName});
    for (const VolumeIndex::Entry& entry : VolumeIndexes::shared().lookup(fileName)) {
        // The cheap list test precedes isCandidate, which asks the file system. Paths of the file
        // search stay ahead of those only an index knows.
        if (!result.contains(entry.path) && isCandidate(entry.path, supportTrash)) {
            result.append(entry.path);
        }
    }
    return result;
}

QHash<QString, QStringList> search(const QStringList& names) {
    // One query per name, whatever the form its accents were recorded in.
    QSet<QString> keys;
    QStringList distinct;
    for (const QString& name : names) {
        // The first spelling of a name is the one searched for: after "IMG_1.MOV", "img_1.mov"
        // folds to the same key and is dropped.
        if (!keys.contains(NameForm::folded(name))) {
            keys.insert(NameForm::folded(name));
            distinct.push_back(name);
        }
    }
    QHash<QString, QStringList> result;
    if (distinct.isEmpty()) {
        return result;
    }

    // With 95 distinct names the groups hold 40, 40 and 15; mid stops at the end of the list.
    for (qsizetype start = 0; start < distinct.size(); start += kGroupSize) {
        for (const QString& path : mdfind(distinct.mid(start, kGroupSize))) {
            // A group's answer does not say which name a path matched, so the key is taken from
            // the path's own last component.
            appendOnce(result[NameForm::folded(lastComponent(path))], path);
        }
    }

    const QString supportTrash = supportTrashPrefix();
    for (const QString& name : distinct) {
        const QString key = NameForm::folded(name);
        for (const VolumeIndex::Entry& entry : VolumeIndexes::shared().lookup(name)) {
            QStringList& list = result[key];
            if (!list.contains(entry.path) && isCandidate(entry.path, supportTrash)) {
                list.append(entry.path);
            }
        }
        // The operator[] above makes an empty list when no index entry passes the test. Removing
        // it keeps the rule that a key means a file was found, which searchDisks uses to tell the
        // missing names.
        if (result.value(key).isEmpty()) {
            result.remove(key);
        }
    }
    return result;
}

DiskSearch searchDisks(const QStringList& names, const QList<MountedVolume>& disks,
                       RushProgress* progress, const CancelToken& token) {
    DiskSearch out;
    // The list of disks stays empty when this search finds every name, as no disk is then looked
    // at.
    out.found = search(names);
    QSet<QString> missing;
    for (const QString& name : names) {
        const QString key = NameForm::folded(name);
        if (!out.found.contains(key)) {
            missing.insert(key);
        }
    }
    if (missing.isEmpty()) {
        return out;
    }
    const QString supportTrash = supportTrashPrefix();
    for (const MountedVolume& disk : disks) {
        if (token.isCancelled()) {
            break;
        }
        DiskSearched looked{disk.id, disk.name, {}, false};
        const bool answers = indexAnswers(disk, token);
        // The index check takes the token too, so its answer is not used once the search is
        // cancelled.
        if (token.isCancelled()) {
            break;
        }
        if (answers) {
            // A disk whose index answers is listed with the time of that index, or a null time
            // when there is none to give, and is not walked.
            looked.searched = VolumeIndexes::shared().built(disk.id).value_or(QDateTime());
            out.disks.append(looked);
            continue;
        }
        const QString start = VolumeScanner::startFolder(disk);
        struct stat st;
        // The start folder's device number is also what keeps the walk on this disk.
        if (::stat(QFile::encodeName(start).constData(), &st) != 0) {
            continue;  // gone meanwhile
        }
        // Taken before the walk, so that a file added while it runs is not older than the recorded
        // time.
        looked.searched = QDateTime::currentDateTimeUtc();
        looked.walked = true;
        QHash<QString, QStringList> found;
        // missing is not reduced after a disk, so a name found on one walked disk is still looked
        // for on the next and gathers the paths of both.
        walkFolder(start, missing, supportTrash, found, WalkBounds{st.st_dev, progress, &token});
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            for (const QString& path : *it) {
                appendOnce(out.found[it.key()], path);
            }
        }
        // A walk stopped half-way has not searched the disk.
        if (token.isCancelled()) {
            // The paths merged above stay in the result, but the disk is left out of the list of
            // disks searched.
            break;
        }
        out.disks.append(looked);
    }
    return out;
}

// The default bounds apply: the walk may cross onto other disks, reports no progress and cannot be
// cancelled.
QHash<QString, QStringList> searchFolder(const QString& folder, const QSet<QString>& names) {
    QHash<QString, QStringList> result;
    walkFolder(folder, names, supportTrashPrefix(), result);
    return result;
}

}  // namespace moravela::MediaFinder
