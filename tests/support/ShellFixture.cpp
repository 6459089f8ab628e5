/*
 * Supplies window tests with a mounted disk "Studio", real packages on it and records to match.
 * The disk list is shared: the constructor fills it, and the provider given to each store returns
 * its current content, so a test mounts or unmounts a disk by editing the list. library() and
 * offlineLibrary() only return records; catalog() is the step that puts them into a store.
 */
#include "support/ShellFixture.h"

#include <QDir>

#include "support/LibraryFixture.h"

namespace moravela::test {

namespace {
const QString kStudioID = QStringLiteral("5A1F0000-0000-4000-8000-00000000ABCD");
const QString kOldDiskID = QStringLiteral("name:Old Disk");
}  // namespace

ShellFixture::ShellFixture() {
    *disks = {studioVolume()};
}

MountedVolume ShellFixture::studioVolume() const {
    // Values go to fields by position, so they must follow the field order of MountedVolume. The
    // last two are fixed numbers, not measured on the temporary folder.
    return MountedVolume{kStudioID,
                         QStringLiteral("Studio"),
                         studio.path(),
                         false,
                         false,
                         qint64(4'000'000'000'000),
                         qint64(1'500'000'000'000)};
}

CatalogStore::MountedVolumesProvider ShellFixture::provider() const {
    // The lambda holds the shared list rather than the fixture, so it stays valid even after the
    // fixture is gone.
    auto list = disks;
    return [list] { return *list; };
}

std::unique_ptr<CatalogStore> ShellFixture::makeStore(CatalogStore::Hooks hooks) const {
    return std::make_unique<CatalogStore>(provider(), std::move(hooks));
}

LibraryRecord ShellFixture::library(const QString& name, qint64 totalSize, qint64 render,
                                    qint64 cache) const {
    const QString relative = name + QStringLiteral(".fcpbundle");
    const QString package = studio.path() + QLatin1Char('/') + relative;
    // A second call with the same name keeps the package on disk and only builds a new record with
    // the sizes given.
    if (!QDir(package).exists()) {
        fcp::LibraryShape shape;
        shape.events = 1;
        shape.storedMedia = 1;
        shape.links = 0;
        shape.missingLinks = 1;
        shape.offlineLinks = 1;
        shape.renderFiles = 1;
        shape.analysisFiles = 1;
        shape.transcodedFiles = 0;
        shape.mediaSize = 4096;
        fcp::generateLibrary(package, shape, studio.path() + QStringLiteral("/Footage"));
    }
    LibraryRecord record;
    record.volumeID = kStudioID;
    record.relativePath = relative;
    record.name = name;
    record.lastKnownPath = package;
    // The sizes are the caller's and need not match the files, which are far smaller. The counts
    // below do repeat the shape's one event and one stored media file, so change them together.
    record.totalSize = totalSize;
    record.generated.render = render;
    record.generated.cache = cache;
    record.eventCount = 1;
    record.media.internalCount = 1;
    record.lastScanned = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC);
    return record;
}

LibraryRecord ShellFixture::offlineLibrary(const QString& name, qint64 totalSize) {
    LibraryRecord record;
    record.volumeID = kOldDiskID;
    record.relativePath = QStringLiteral("Projects/") + name + QStringLiteral(".fcpbundle");
    record.name = name;
    record.lastKnownPath = QStringLiteral("/media/editor/Old Disk/") + record.relativePath;
    record.totalSize = totalSize;
    record.lastScanned = QDateTime(QDate(2025, 11, 2), QTime(18, 0), Qt::UTC);
    return record;
}

void ShellFixture::catalog(CatalogStore& store, const QList<LibraryRecord>& records) {
    QList<VolumeRecord> volumes = store.volumes();
    for (const LibraryRecord& record : records) {
        // The search covers disks added earlier in this loop, so two records on the same new disk
        // add it once.
        const bool known = std::any_of(volumes.begin(), volumes.end(), [&](const VolumeRecord& v) {
            return v.id == record.volumeID;
        });
        if (!known) {
            VolumeRecord volume;
            volume.id = record.volumeID;
            volume.name = record.volumeID == kOldDiskID ? QStringLiteral("Old Disk")
                                                        : QStringLiteral("Studio");
            volume.lastMountPath = record.lastKnownPath.section(QLatin1Char('/'), 0, -2);
            volumes.push_back(volume);
        }
    }
    store.setVolumes(volumes);
    QList<LibraryRecord> libraries = store.libraries();
    libraries.append(records);
    store.setLibraries(libraries);
}

}  // namespace moravela::test
