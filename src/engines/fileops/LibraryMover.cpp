// Moving a library package. The steps of a move to another disk:
//   1. refused when a package of that name is already in the destination folder;
//   2. the room on the destination checked against the package's size;
//   3. the package listed whole, then copied item by item into a hidden temporary folder
//      beside its final place (any item that cannot be read stops the move); across disks
//      the files are copied in groups, each flushed once and read back from the disk on a
//      worker while the next group is written;
//   4. the copy counted again against the package (files, links, folders, bytes) and its
//      links compared with the package's;
//   5. Final Cut Pro asked about once more, then the copy given the package's name;
//   6. the package moved into the application's trash of its own disk.
// Until step 6 the package is untouched; a failure in 3-5 removes the hidden copy (links that
// differ keep the complete copy under its name, for the user to look at).

#include "engines/fileops/LibraryMover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <memory>

#include "engines/archive/ArchivePlaces.h"
#include "engines/fileops/GroupedCopies.h"
#include "engines/fileops/MoraTrash.h"
#include "engines/fileops/RushExporter.h"
#include "model/Localization.h"
#include "model/RushModel.h"
#include "platform/SafeFs.h"

namespace moravela::LibraryMover {

namespace {

enum class Kind { file, link, folder, other };

struct Item {
    QString relative;  // from the package, beginning with "/"
    Kind kind = Kind::other;
    qint64 size = 0;
};

Kind kindOf(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return Kind::file;
        case S_IFLNK:
            return Kind::link;
        case S_IFDIR:
            return Kind::folder;
        default:
            return Kind::other;
    }
}

Failure unreadable(const QString& relative, int error) {
    const QString name = relative.isEmpty() ? QStringLiteral("/") : relative.mid(1);
    return Failure::text(name + QStringLiteral(": ") + systemErrorText(error));
}

// Everything below root, each folder before what it holds. Links are never followed. The
// first folder or item that cannot be read fails the listing: a move must not go on behind
// a copy that misses part of the library.
Result<QList<Item>> list(const QString& root) {
    QList<Item> items;
    QStringList folders{QString()};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        DIR* dir = ::opendir(QFile::encodeName(root + folder).constData());
        if (dir == nullptr) {
            return unreadable(folder, errno);
        }
        QStringList below;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) {
                    const int error = errno;
                    ::closedir(dir);
                    return unreadable(folder, error);
                }
                break;
            }
            const char* name = entry->d_name;
            if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0) {
                continue;
            }
            const QString relative = folder + QLatin1Char('/') + QFile::decodeName(name);
            struct stat st {};
            if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                const int error = errno;
                ::closedir(dir);
                return unreadable(relative, error);
            }
            const Kind kind = kindOf(st.st_mode);
            items.append(Item{relative, kind, kind == Kind::file ? qint64(st.st_size) : 0});
            if (kind == Kind::folder) {
                below.append(relative);
            }
        }
        ::closedir(dir);
        // Walked in name order, so a listing reads the same twice.
        std::sort(below.begin(), below.end(), std::greater<>());
        folders.append(below);
    }
    return items;
}

QString fileName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString clean(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

using RushExporter::kGroupBytes;

Failure fileFailure(const QString& relative, const Failure& failure) {
    if (failure == RushExportError::cancelled) {
        return failure;
    }
    return Failure::text(relative.mid(1) + QStringLiteral(": ") + failure.message());
}

}  // namespace

Result<TreeCount> count(const QString& package) {
    const Result<QList<Item>> items = list(package);
    if (!items) {
        return items.failure();
    }
    TreeCount out;
    for (const Item& item : *items) {
        switch (item.kind) {
            case Kind::file:
                out.files += 1;
                out.bytes += item.size;
                break;
            case Kind::link:
                out.links += 1;
                break;
            case Kind::folder:
                out.folders += 1;
                break;
            case Kind::other:
                break;
        }
    }
    return out;
}

Result<qint64> copyBundle(const QString& source, const QString& destination, RushProgress& progress,
                          const CancelToken& token) {
    if (const int error = SafeFs::makePath(destination); error != 0) {
        return Failure::system(error);
    }
    const Result<QList<Item>> items = list(source);
    if (!items) {
        return items.failure();
    }
    // Across disks nothing can be cloned: plain verified copies in groups, whose new names are
    // made durable once per folder at the end rather than once per file.
    const bool mayClone = ArchivePlaces::sameVolume(source, destination);
    SafeFs::FolderSyncs syncs;
    RushExporter::GroupedCopies groups(progress, token, syncs,
                                       [] { CrashPoint::reach("libraryMove.fileCopied"); });
    qint64 alone = 0;  // bytes of the files copied or cloned one by one
    // Positions of the files in the listing, for asking the disk for the next small ones.
    QList<qsizetype> files;
    for (qsizetype i = 0; i < items->size(); ++i) {
        if (items->at(i).kind == Kind::file) {
            files.append(i);
        }
    }
    qsizetype fileIndex = 0;
    qsizetype asked = 0;
    for (const Item& item : *items) {
        if (token.isCancelled()) {
            return RushExportError::cancelled;
        }
        const QString from = source + item.relative;
        const QString to = destination + item.relative;
        switch (item.kind) {
            case Kind::folder:
                if (const int error = SafeFs::makePath(to); error != 0) {
                    return unreadable(item.relative, error);
                }
                break;
            case Kind::link: {
                const std::optional<QByteArray> text = SafeFs::readLink(from);
                if (!text) {
                    return unreadable(item.relative, errno != 0 ? errno : EIO);
                }
                if (const int error = SafeFs::makeSymlink(to, *text, &syncs); error != 0) {
                    return unreadable(item.relative, error);
                }
                break;
            }
            case Kind::file: {
                progress.setCurrent(fileName(item.relative));
                if (mayClone) {
                    const Result<RushExporter::CopyOutcome> done =
                        RushExporter::copyOrClone(from, to, &progress, token);
                    if (!done) {
                        return fileFailure(item.relative, done.failure());
                    }
                    alone += item.size;
                    CrashPoint::reach("libraryMove.fileCopied");
                    break;
                }
                if (item.size >= kGroupBytes) {
                    // A large file is read back part by part while it is written, beside the
                    // group being checked.
                    const Result<QString> done =
                        RushExporter::copyVerified(from, to, &progress, token, &syncs);
                    if (!done) {
                        return fileFailure(item.relative, done.failure());
                    }
                    alone += item.size;
                    ++fileIndex;
                    CrashPoint::reach("libraryMove.fileCopied");
                    break;
                }
                // Small files cost a wait for the disk each: their reads are asked for a few
                // files ahead, so they overlap.
                for (asked = std::max(asked, fileIndex);
                     asked < files.size() && asked < fileIndex + RushExporter::kPrefetchFiles;
                     ++asked) {
                    const Item& next = items->at(files.at(asked));
                    if (next.size < RushExporter::chunkSize) {
                        RushExporter::prefetch(source + next.relative);
                    }
                }
                ++fileIndex;
                if (const auto failed = groups.add(item.relative, from, to, item.size)) {
                    return fileFailure(failed->name, failed->failure);
                }
                break;
            }
            case Kind::other:
                break;  // sockets, pipes and devices mean nothing outside the running system
        }
    }
    if (const auto failed = groups.finish()) {
        return fileFailure(failed->name, failed->failure);
    }
    if (const int error = syncs.syncAll(); error != 0) {
        return Failure::system(error);
    }
    return alone + groups.copied();
}

LinkCheck checkLinks(const QString& original, const QString& copy) {
    LinkCheck out;
    const Result<QList<Item>> items = list(original);
    if (!items) {
        return out;
    }
    for (const Item& item : *items) {
        if (item.kind != Kind::link) {
            continue;
        }
        out.checked += 1;
        if (SafeFs::readLink(original + item.relative) != SafeFs::readLink(copy + item.relative)) {
            out.problems.append(item.relative.mid(1));
        }
    }
    return out;
}

Report move(const QString& sourcePath, const QString& intoPath, RushProgress& progress,
            const CancelToken& token, const Refusal& refusal) {
    const QString source = clean(sourcePath);
    const QString into = clean(intoPath);
    Report report;
    report.newPath =
        (into == QLatin1String("/") ? QString() : into) + QLatin1Char('/') + fileName(source);
    const auto failed = [&report](const QString& line) {
        report.errors = QStringList{line};
        return report;
    };
    const auto refused = [&refusal]() -> std::optional<QString> {
        return refusal ? refusal() : std::nullopt;
    };

    if (SafeFs::lexists(report.newPath)) {
        return failed(tr("A library with this name is already there."));
    }
    if (const int error = SafeFs::makePath(into); error != 0) {
        return failed(systemErrorText(error));
    }
    if (ArchivePlaces::sameVolume(source, into)) {
        if (const std::optional<QString> no = refused()) {
            return failed(*no);
        }
        const int error = SafeFs::renameNoReplace(source, report.newPath);
        if (error == 0) {
            report.moved = true;
            return report;
        }
        if (error != EXDEV) {
            return failed(systemErrorText(error));
        }
        // Bind mounts and sub-volumes share a disk but refuse the rename: the package is
        // copied as to another disk.
    }

    const qint64 size = MoraTrash::diskSize(source);
    if (const std::optional<QString> problem = ArchivePlaces::spaceProblem(size, into)) {
        return failed(*problem);
    }
    progress.reset(std::max<qint64>(2 * size, 1));

    // Hidden and without the package extension: a scan never lists a half copy as a library.
    const QString partial = into + QLatin1Char('/') + RushExporter::temporaryPrefix() +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const auto failedWithCopy = [&](const QString& line) {
        SafeFs::removeTree(partial);
        return failed(line);
    };
    const Result<qint64> copied = copyBundle(source, partial, progress, token);
    if (!copied) {
        return failedWithCopy(copied.failure().message());
    }
    const Result<TreeCount> before = count(source);
    const Result<TreeCount> after = count(partial);
    if (!before) {
        return failedWithCopy(before.failure().message());
    }
    if (!after || *after != *before) {
        // Something changed or went missing on the way: the copy is not the library.
        return failedWithCopy(message(RushExportError::mismatch));
    }
    const LinkCheck links = checkLinks(source, partial);
    if (!links.problems.isEmpty()) {
        // The complete copy stays for the user to compare; the library is untouched.
        if (SafeFs::renameNoReplace(partial, report.newPath) != 0) {
            SafeFs::removeTree(partial);
        }
        report.copiedBytes = *copied;
        report.linksChecked = links.checked;
        return failed(
            trf("%d links differ in the copy: the original was kept.", int(links.problems.size())));
    }
    if (const std::optional<QString> no = refused()) {
        return failedWithCopy(*no);
    }
    if (const int error = SafeFs::renameNoReplace(partial, report.newPath); error != 0) {
        return failedWithCopy(systemErrorText(error));
    }
    report.copiedBytes = *copied;
    report.linksChecked = links.checked;
    CrashPoint::reach("libraryMove.copyNamed");
    const Result<TrashItem> trashed =
        MoraTrash::move(source, trf("Library moved to %@", report.newPath));
    if (!trashed) {
        // The library stays where it was, so its copy goes: one library, at its old place.
        SafeFs::removeTree(report.newPath);
        return failed(trashed.failure().message());
    }
    return report;
}

}  // namespace moravela::LibraryMover
