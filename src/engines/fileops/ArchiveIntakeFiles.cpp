#include "engines/fileops/ArchiveIntakeFiles.h"

#include <sys/stat.h>
#include <QFile>
#include <cerrno>

#include "engines/fileops/RushExporter.h"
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

}  // namespace

Result<CopiedIn> copyIn(const QString& source, const QString& name, qint64 size,
                        const QString& folder, const CancelToken& token) {
    if (const int rc = SafeFs::makePath(folder); rc != 0) {
        return Failure::system(rc);
    }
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
            return RushExportError::unreadable;
        }
        if (*present == *original) {
            return CopiedIn{candidate, *original, false};
        }
    }
}

Result<std::optional<QString>> moveIn(const QString& source, const QString& name,
                                      const QString& folder) {
    if (const int rc = SafeFs::makePath(folder); rc != 0) {
        return Failure::system(rc);
    }
    const QString destination = folder + QLatin1Char('/') + name;
    if (SafeFs::lexists(destination)) {
        return std::optional<QString>();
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

void record(const ArchiveTarget& target, const QList<ManifestEntry>& entries) {
    if (entries.isEmpty()) {
        return;
    }
    std::optional<ArchiveManifest> manifest = ArchiveManifest::read(target.folder);
    if (!manifest) {
        manifest = ArchiveManifest{};
        manifest->libraryID = target.libraryID;
        manifest->libraryName = target.libraryName;
        manifest->libraryPath = target.libraryPath;
    }
    manifest->addEntries(entries, QDateTime::currentDateTimeUtc());
    // The folder holds the files recorded, so it is there already; this only covers a folder
    // removed meanwhile, for which the record would otherwise be lost without a word.
    (void)SafeFs::makePath(target.folder);
    manifest->write(target.folder);
    ArchiveIndex::set(target.folder, target.libraryID);
}

}  // namespace moravela::ArchiveIntake
