#include "engines/scanning/VolumeScanner.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "engines/scanning/TreeWalk.h"
#include "platform/Volumes.h"

namespace moravela::VolumeScanner {

namespace {

constexpr int kProgressEvery = 400;

// Directory packages of the editor's machine other than Final Cut Pro's own: never entered,
// as the platform's enumerator never enters a package.
constexpr const char* kOtherPackageExtensions[] = {
    "app",           "bundle",    "framework", "plugin",  "kext",      "photoslibrary",
    "imovielibrary", "aplibrary", "logicx",    "theater", "tvlibrary", "musiclibrary"};

bool endsWithExtension(std::string_view name, std::string_view extension) {
    // "." and the extension, in any ASCII letter case, after at least one other character.
    if (name.size() <= extension.size() + 1) {
        return false;
    }
    const size_t dot = name.size() - extension.size() - 1;
    if (name[dot] != '.') {
        return false;
    }
    return ::strncasecmp(name.data() + dot + 1, extension.data(), extension.size()) == 0;
}

bool inList(std::string_view name, const std::vector<std::string>& list) {
    for (const std::string& s : list) {
        if (name == s) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> toBytes(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& s : list) {
        out.push_back(QFile::encodeName(s).toStdString());
    }
    return out;
}

// Whether an open folder is the root of a mount; none on kernels that cannot tell (before 5.8).
std::optional<bool> isMountRoot(int fd) {
    struct statx stx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &stx) != 0 ||
        !(stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) {
        return std::nullopt;
    }
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// The mount points strictly below a start folder, as paths through the start folder as given:
// the walk leaves them out without asking the file system about every folder it enters.
std::unordered_set<std::string> mountPointsBelow(const std::string& start) {
    std::unordered_set<std::string> below;
    char resolved[PATH_MAX];
    if (!::realpath(start.c_str(), resolved)) {
        return below;
    }
    std::string real(resolved);
    if (real != "/") {
        real.push_back('/');
    }
    const std::string through = start.back() == '/' ? start : start + '/';
    for (const MountEntry& mount : MountTable::read()) {
        const std::string point = QFile::encodeName(mount.mountPoint).toStdString();
        if (point.size() > real.size() && point.compare(0, real.size(), real) == 0) {
            below.insert(through + point.substr(real.size()));
        }
    }
    return below;
}

class Search final {
  public:
    Search(const std::string& start, bool startupDisk, const CancelToken& token,
           const std::function<void(const QString&)>& progress)
        : startupDisk_(startupDisk),
          users_(QFile::encodeName(usersFolder()).toStdString()),
          token_(token),
          progress_(progress),
          always_(toBytes(alwaysSkippedFolders())),
          root_(toBytes(rootSkippedFolders())),
          mountsBelow_(mountPointsBelow(start)) {}

    walk::Step entry(const walk::Entry& e) {
        if (token_.isCancelled()) {
            found_.cancelled = true;
            return walk::Step::stop;
        }
        if (e.name[0] == '.') {
            return walk::Step::skip;  // hidden entries are never listed
        }
        const unsigned char type = e.resolvedType();
        if (type != DT_DIR) {
            // A package is a real folder: a link, pipe, socket or device named like one is
            // none, and a link is never followed (it may lead to "/" or to another disk).
            return walk::Step::skip;
        }
        const bool library = endsWithExtension(e.name, "fcpbundle");
        if (library || endsWithExtension(e.name, "fcpcache")) {
            package(e.path(), library ? found_.libraries : found_.caches);
            return walk::Step::skip;
        }
        if (inList(e.name, always_)) {
            return walk::Step::skip;
        }
        if (e.depth == 1 && inList(e.name, root_)) {
            return walk::Step::skip;
        }
        if (startupDisk_ && e.name == "Library" && isUsersOwnFolder(e.folder)) {
            return walk::Step::skip;
        }
        if (isPackageName(e.name)) {
            return walk::Step::skip;
        }
        return walk::Step::descend;
    }

    bool enter(int, const walk::Entry&, const std::string& path) {
        // Another volume mounted inside this one is searched as a disk of its own.
        if (!mountsBelow_.empty() && mountsBelow_.count(path)) {
            return false;
        }
        if (++entered_ % kProgressEvery == 0 && progress_) {
            progress_(QFile::decodeName(path.c_str()));
        }
        return true;
    }

    void leave() {}

    FoundBundles& found() { return found_; }

  private:
    // A package whose path is not valid text would be catalogued under a name that leads
    // nowhere: it is left out and named, as best it can be shown, for the person to rename it.
    void package(const std::string& path, QStringList& list) {
        const QByteArray bytes = QByteArray::fromStdString(path);
        const QString name = QFile::decodeName(bytes);
        if (QFile::encodeName(name) != bytes) {
            found_.unreadableNames.push_back(name);
            return;
        }
        list.push_back(name);
    }

    // Whether a folder is a user's home folder: its parent is the users folder.
    bool isUsersOwnFolder(const std::string& folder) const {
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos) {
            return false;
        }
        const std::string parent = slash == 0 ? std::string("/") : folder.substr(0, slash);
        return parent == users_;
    }

    const bool startupDisk_;
    const std::string users_;
    const CancelToken& token_;
    const std::function<void(const QString&)>& progress_;
    const std::vector<std::string> always_;
    const std::vector<std::string> root_;
    const std::unordered_set<std::string> mountsBelow_;
    FoundBundles found_;
    long long entered_ = 0;
};

FoundBundles search(const QString& start, bool startupDisk, bool mustBeMountRoot,
                    const CancelToken& token, const std::function<void(const QString&)>& progress) {
    std::string root = QFile::encodeName(QDir::cleanPath(start)).toStdString();
    if (mustBeMountRoot) {
        // A disk unplugged since it was listed leaves its empty mount folder behind: that is
        // not a disk without libraries.
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            FoundBundles none;
            none.unreadable = true;
            return none;
        }
        const std::optional<bool> mountRoot = isMountRoot(fd);
        const bool gone = mountRoot && !*mountRoot && root != "/";
        ::close(fd);
        if (gone) {
            FoundBundles none;
            none.unreadable = true;
            return none;
        }
    }
    Search visitor(root, startupDisk, token, progress);
    walk::Walker<Search> walker(visitor);
    const walk::Outcome outcome = walker.run(root);
    FoundBundles found = std::move(visitor.found());
    if (outcome.rootError != 0 || outcome.seriousErrors > 0) {
        found.unreadable = true;
    }
    return found;
}

QString baseName(const QString& path) {
    const QString last = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? last : last.left(dot);
}

QString parentPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return QString();
    }
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace

bool isPackageName(std::string_view name) {
    if (endsWithExtension(name, "fcpbundle") || endsWithExtension(name, "fcpcache")) {
        return true;
    }
    for (const char* extension : kOtherPackageExtensions) {
        if (endsWithExtension(name, extension)) {
            return true;
        }
    }
    return false;
}

const QStringList& alwaysSkippedFolders() {
    static const QStringList list = {"node_modules",    ".Trashes",   ".Trash",
                                     ".Spotlight-V100", ".fseventsd", ".DocumentRevisions-V100",
                                     ".TemporaryItems"};
    return list;
}

const QStringList& rootSkippedFolders() {
    static const QStringList list = {"System", "Applications", "Library", "private", "usr", "bin",
                                     "sbin", "cores", "opt", "Volumes", "Backups.backupdb",
                                     // A Linux disk's own system folders.
                                     "proc", "sys", "dev", "run", "boot", "etc", "var", "tmp",
                                     "lib", "lib32", "lib64", "snap", "srv", "lost+found"};
    return list;
}

QString usersFolder() {
    const QString home = QDir::cleanPath(QDir::homePath());
    if (home.startsWith(QLatin1String("/home/"))) {
        return QStringLiteral("/home");
    }
    return home;
}

QString startFolder(const MountedVolume& volume) {
    return volume.isRoot ? usersFolder() : volume.url;
}

FoundBundles findBundles(const MountedVolume& volume, const CancelToken& token,
                         const std::function<void(const QString&)>& progress) {
    return search(startFolder(volume), volume.isRoot, !volume.isRoot, token, progress);
}

FoundBundles findBundlesIn(const QString& start, bool startupDisk, const CancelToken& token,
                           const std::function<void(const QString&)>& progress) {
    return search(start, startupDisk, false, token, progress);
}

std::optional<QString> matchCache(const QString& library, const QStringList& caches) {
    const QString base = baseName(library);
    const QString folder = parentPath(library);
    QStringList candidates;
    for (const QString& cache : caches) {
        if (baseName(cache) == base) {
            if (parentPath(cache) == folder) {
                return cache;
            }
            candidates.push_back(cache);
        }
    }
    if (candidates.size() == 1) {
        return candidates.front();
    }
    return std::nullopt;
}

}  // namespace moravela::VolumeScanner
