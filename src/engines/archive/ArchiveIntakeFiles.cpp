#include "engines/archive/ArchiveIntakeFiles.h"

#include <sys/stat.h>
#include <QFile>
#include <cerrno>

#include "engines/archive/ArchivePlaces.h"
#include "engines/copy/RushExporter.h"
#include "model/Localization.h"
#include "model/RushProgress.h"
#include "platform/SafeFs.h"

namespace moravela::ArchiveIntake {

namespace {

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The n-th name tried for name: the name itself, then "stem (2).ext", "stem (3).ext"…
QString numberedName(const QString& name, int n) {
    if (n < 2) {
        return name;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString number = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0) {
        return name + number;
    }
    return name.left(dot) + number + name.mid(dot);
}

// The size an item at path records for itself (not followed when it is a link).
std::optional<qint64> itemSize(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<qint64>(st.st_size);
}

// Makes the pinned folder where it is missing; the folder must still be on its volume.
Result<Done> prepared(const PinnedPath& folder) {
    return VolumePin::makeFolders(folder);
}

}  // namespace

Result<CopiedIn> copyIn(const QString& source, const QString& name, qint64 size,
                        const QString& folder, const CancelToken& token) {
    const Result<PinnedPath> pinned = ArchivePlaces::pinFolder(folder);
    if (!pinned) {
        return pinned.failure();
    }
    return copyIn(source, name, size, *pinned, token);
}

Result<CopiedIn> copyIn(const QString& source, const QString& name, qint64 size,
                        const PinnedPath& pinned, const CancelToken& token) {
    if (const Result<Done> made = prepared(pinned); !made) {
        return made.failure();
    }
    const QString& folder = pinned.path;
    if (parentOf(source) == folder) {
        const Result<QString> hash = RushExporter::fingerprint(source, nullptr, token);
        if (!hash) {
            return hash.failure();
        }
        return CopiedIn{source, *hash, false};
    }
    // Nobody reads this progress: the caller counts each file once, whatever way it went in.
    RushProgress unread;
    for (int n = 1;; ++n) {
        const QString candidate = folder + QLatin1Char('/') + numberedName(name, n);
        if (!SafeFs::lexists(candidate)) {
            // The copy is the first write into the folder for this file: its disk must still
            // be the one planned.
            if (const Result<Done> checked = VolumePin::check(pinned); !checked) {
                return checked.failure();
            }
            const Result<RushExporter::CopyOutcome> copied =
                RushExporter::copyOrClone(source, candidate, &unread, token);
            if (!copied) {
                return copied.failure();
            }
            return CopiedIn{candidate, copied->hash, !copied->cloned};
        }
        if (itemSize(candidate) != size) {
            continue;
        }
        const Result<QString> original = RushExporter::fingerprint(source, nullptr, token);
        if (!original) {
            return original.failure();
        }
        const Result<QString> present = RushExporter::fingerprint(candidate, nullptr, token);
        if (!present) {
            // A file that may hold this very content but cannot be read is not passed by for
            // a numbered name: the person has to look at it first.
            if (present.failure() == RushExportError::cancelled) {
                return present.failure();
            }
            // Which file failed and why: the one in the archive, not the file brought in.
            const int error = present.failure().systemError();
            return Failure::text(
                trf("The file “%@” already in the archive could not be read (%@).", candidate,
                    error != 0 ? systemErrorText(error) : present.failure().message()));
        }
        if (*present == *original) {
            return CopiedIn{candidate, *original, false};
        }
    }
}

Result<std::optional<QString>> moveIn(const QString& source, const QString& name,
                                      const QString& folder) {
    const Result<PinnedPath> pinned = ArchivePlaces::pinFolder(folder);
    if (!pinned) {
        return pinned.failure();
    }
    return moveIn(source, name, *pinned);
}

Result<std::optional<QString>> moveIn(
    const QString& source, const QString& name, const PinnedPath& pinned,
    const std::function<Result<Done>(const QString& destination)>& beforeRename) {
    if (const Result<Done> made = prepared(pinned); !made) {
        return made.failure();
    }
    const QString destination = pinned.path + QLatin1Char('/') + name;
    if (SafeFs::lexists(destination)) {
        return std::optional<QString>();
    }
    if (beforeRename) {
        if (const Result<Done> ready = beforeRename(destination); !ready) {
            return ready.failure();
        }
    }
    // A rename never crosses disks, but a folder left on the start-up disk by a disk pulled
    // meanwhile could share it with the source: checked once more right before.
    if (const Result<Done> checked = VolumePin::check(pinned); !checked) {
        return checked.failure();
    }
    if (const int rc = SafeFs::renameNoReplace(source, destination); rc != 0) {
        // Taken between the look and the rename: the same answer as a name taken before.
        if (rc == EEXIST) {
            return std::optional<QString>();
        }
        return Failure::system(rc);
    }
    return std::optional<QString>(destination);
}

namespace {

// The manifest, then the index entry, each only while the folder is on its pinned volume.
Result<Done> writeRecord(const ArchiveTarget& target, const PinnedPath& folder,
                         const QList<ManifestEntry>& entries) {
    std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder.path);
    if (!manifest) {
        manifest = ArchiveManifest{};
        manifest->libraryID = target.libraryID;
        manifest->libraryName = target.libraryName;
        manifest->libraryPath = target.libraryPath;
    }
    manifest->addEntries(entries, QDateTime::currentDateTimeUtc());
    if (const Result<Done> checked = VolumePin::check(folder); !checked) {
        return checked;
    }
    manifest->write(folder.path);
    if (const Result<Done> checked = VolumePin::check(folder); !checked) {
        return checked;
    }
    ArchiveIndex::set(folder.path, target.libraryID);
    return Done{};
}

}  // namespace

void record(const ArchiveTarget& target, const QList<ManifestEntry>& entries) {
    if (entries.isEmpty()) {
        return;
    }
    const Result<PinnedPath> pinned = ArchivePlaces::pinFolder(target.folder);
    if (pinned) {
        (void)record(target, *pinned, entries);
    }
}

Result<Done> record(const ArchiveTarget& target, const PinnedPath& folder,
                    const QList<ManifestEntry>& entries) {
    if (entries.isEmpty()) {
        return Done{};
    }
    // The folder holds the files recorded, so it is there already; this only covers a folder
    // removed meanwhile, for which the record would otherwise be lost without a word.
    if (const Result<Done> made = VolumePin::makeFolders(folder); !made) {
        return made.failure();
    }
    return writeRecord(target, folder, entries);
}

}  // namespace moravela::ArchiveIntake
