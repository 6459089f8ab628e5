/*
 * Looks through each volume for large media files whose paths are missing from the referenced set.
 * scan first turns the referenced paths into two sets of file-system bytes, as given and with
 * links resolved, then has a walk::Walker drive a new Walk over every volume in turn. Walk::entry
 * filters by name and type and hands likely files to candidate, which checks the file itself and
 * both sets before appending to the list shared by all the walks. Paths stay bytes for comparison
 * and become QString for the results, the progress text and the hook.
 */
#include "engines/checks/OrphanFinder.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engines/scanning/TreeWalk.h"
#include "engines/scanning/VolumeScanner.h"
#include "model/RushModel.h"

namespace moravela::OrphanFinder {

namespace {

using Paths = std::unordered_set<std::string>;

// One hook per thread: it must be set on the thread that calls scan, since a hook set elsewhere is
// not seen there.
thread_local std::function<void(const QString&)> foundHook;

std::string bytesOf(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

std::vector<std::string> bytesOf(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const QString& s : list) {
        out.push_back(bytesOf(s));
    }
    return out;
}

bool inList(std::string_view name, const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The path with its links resolved, or none when realpath fails, for instance because the file is
// gone. Each caller chooses its own fallback.
std::optional<std::string> resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) {
        return std::nullopt;
    }
    return std::string(buffer);
}

// One disk's walk. The kind of a name is decided once per extension: telling it from the MIME
// database for every file of a large disk would cost more than the walk itself.
class Walk final {
  public:
    // Keeps references to the sets, the list, the token and the progress, so all of them must
    // outlive the walk.
    Walk(bool startupDisk, const std::string& users, const Paths& referenced,
         const Paths& resolvedReferenced, const CancelToken& token, RushProgress& progress,
         QList<OrphanFile>& found)
        : startupDisk_(startupDisk),
          users_(users),
          referenced_(referenced),
          resolvedReferenced_(resolvedReferenced),
          token_(token),
          progress_(progress),
          found_(found) {}

    bool stopped() const { return stopped_; }

    // The token comes first, so a stop takes effect before the entry is examined. A file's result
    // is recorded by candidate; the skip returned afterwards only means there is nothing to
    // descend into.
    walk::Step entry(const walk::Entry& e) {
        if (token_.isCancelled()) {
            stopped_ = true;
            return walk::Step::stop;
        }
        if (e.name[0] == '.') {
            return walk::Step::skip;
        }
        const unsigned char type = e.resolvedType();
        if (type == DT_DIR) {
            return entersFolder(e) ? walk::Step::descend : walk::Step::skip;
        }
        if (type == DT_REG && isMediaName(e.name)) {
            candidate(e);
        }
        return walk::Step::skip;
    }

    // Folders were already accepted or refused in entry, and nothing is tracked per folder.
    bool enter(int, const walk::Entry&, const std::string&) { return true; }
    void leave() {}

  private:
    bool entersFolder(const walk::Entry& e) const {
        // Converted to bytes once, on first use, because this runs for every visible folder.
        static const std::vector<std::string> never = bytesOf(neverEntered());
        static const std::vector<std::string> atRoot = bytesOf(VolumeScanner::rootSkippedFolders());
        if (inList(e.name, never) || (e.depth == 1 && inList(e.name, atRoot))) {
            return false;
        }
        // With "/Users" as the users' folder, "/Users/a/Library" is passed over but
        // "/Users/a/Films/Library" is entered.
        if (startupDisk_ && e.name == "Library" && isHomeFolder(e.folder)) {
            return false;
        }
        return !VolumeScanner::isPackageName(e.name);
    }

    // Whether a folder lies directly in the users' folder (a user's home folder).
    bool isHomeFolder(const std::string& folder) const {
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos) {
            return false;
        }
        // The parent of "/x" is "/", which cutting at the slash would turn into an empty string.
        return (slash == 0 ? std::string("/") : folder.substr(0, slash)) == users_;
    }

    // "clip.MOV" is looked up as "mov"; "README" and "clip." have no extension and are refused.
    // Only ASCII letters are lowered, so that spellings differing in case share one cached answer.
    bool isMediaName(std::string_view name) {
        const size_t dot = name.find_last_of('.');
        if (dot == std::string_view::npos || dot + 1 == name.size()) {
            return false;
        }
        std::string extension(name.substr(dot + 1));
        for (char& c : extension) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        auto known = media_.find(extension);
        if (known == media_.end()) {
            // rushKindOf takes a file name, so the extension is put behind a dummy one, as in
            // "x.mov".
            const RushKind kind =
                rushKindOf(QStringLiteral("x.") + QFile::decodeName(extension.c_str()));
            known =
                media_.emplace(extension, kind == RushKind::video || kind == RushKind::audio).first;
        }
        return known->second;
    }

    void candidate(const walk::Entry& e) {
        // The listing's type may be stale: only what is a regular file now counts, and it is
        // looked at, never opened (a pipe named like a film would block an open).
        struct stat st;
        // Looked up relative to the open folder and without following links, so a symbolic link
        // fails the regular file test. The name goes to a C call and must end in a null byte. A
        // file of exactly kSmallestSize bytes is kept.
        if (::fstatat(e.folderFd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_size < kSmallestSize) {
            return;
        }
        const std::string path = e.path();
        const QString text = QFile::decodeName(QByteArray::fromStdString(path));
        progress_.setCurrent(text);
        // The plain look-up comes first because it is cheap; links are resolved only for files it
        // does not settle.
        if (referenced_.count(path)) {
            return;
        }
        if (!resolvedReferenced_.empty()) {
            const std::optional<std::string> real = resolved(path);
            // When the path cannot be resolved, the file counts as unreferenced and is listed.
            if (real && resolvedReferenced_.count(*real)) {
                return;
            }
        }
        OrphanFile file;
        file.path = text;
        file.size = st.st_size;
        // Seconds and nanoseconds become milliseconds: 5 s and 250,000,000 ns give 5250. Widening
        // before the multiplication avoids overflow where the seconds are a narrower type.
        file.modified = QDateTime::fromMSecsSinceEpoch(
            qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000, QTimeZone::utc());
        found_.push_back(std::move(file));
        // Called after the append, so a stop requested by the hook still leaves this file in the
        // result.
        if (foundHook) {
            foundHook(text);
        }
    }

    const bool startupDisk_;
    const std::string& users_;
    const Paths& referenced_;
    const Paths& resolvedReferenced_;
    const CancelToken& token_;
    RushProgress& progress_;
    QList<OrphanFile>& found_;
    // Lower-cased extension without its dot, to whether it means video or audio.
    std::unordered_map<std::string, bool> media_;
    // Set only on cancellation, which lets scan tell a stopped walk from a finished one.
    bool stopped_ = false;
};

}  // namespace

namespace detail {
void setFoundHook(std::function<void(const QString&)> hook) {
    foundHook = std::move(hook);
}
}  // namespace detail

// Names are compared whole and with their case.
const QStringList& neverEntered() {
    static const QStringList list = {
        QStringLiteral("Moravela Archive"), QStringLiteral(".Moravela Trash"),
        QStringLiteral("node_modules"),     QStringLiteral(".Trashes"),
        QStringLiteral(".Trash"),           QStringLiteral(".Spotlight-V100"),
        QStringLiteral(".fseventsd")};
    return list;
}

QList<OrphanFile> scan(const QList<MountedVolume>& volumes, const QSet<QString>& referenced,
                       const CancelToken& token, RushProgress& progress,
                       const QString& usersFolder) {
    Paths plain;
    Paths real;
    for (const QString& path : referenced) {
        std::string bytes = bytesOf(path);
        // A referenced path that does not resolve keeps its plain bytes here. This must run before
        // the next line, which moves the bytes away.
        real.insert(resolved(bytes).value_or(bytes));
        plain.insert(std::move(bytes));
    }
    // Cleaning drops a trailing slash; with one left, the comparison in isHomeFolder would never
    // match.
    const std::string users = bytesOf(
        QDir::cleanPath(usersFolder.isEmpty() ? VolumeScanner::usersFolder() : usersFolder));

    QList<OrphanFile> found;
    for (const MountedVolume& volume : volumes) {
        const std::string root = volume.isRoot ? users : bytesOf(QDir::cleanPath(volume.url));
        Walk visitor(volume.isRoot, users, plain, real, token, progress, found);
        walk::Limits limits;
        // Another disk mounted inside this one is walked as a disk of its own, once.
        limits.stayOnRootMount = true;
        walk::Walker<Walk> walker(visitor, limits);
        walker.run(root);
        // Leaves before the sort and before the remaining volumes.
        if (visitor.stopped()) {
            return found;
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const OrphanFile& a, const OrphanFile& b) { return a.size > b.size; });
    return found;
}

}  // namespace moravela::OrphanFinder
