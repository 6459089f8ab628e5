/*
 * Writes two small library packages and an outside media folder to disk, enters a package in a
 * store's catalog, and reads the files back for comparison. makeScene sets a Scene's root folders
 * and writes the content; the Scene methods derive each path from those roots without looking at
 * the disk. Two snapshots, taken before and after an operation, differ wherever a file or link was
 * added, removed or changed.
 */
#include "support/RushesFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include "platform/Volumes.h"
#include "support/LibraryFixture.h"

namespace moravela::test::rushes {

namespace {
const QString kDay = QStringLiteral("Day 1");

// Repeats the event name kDay as text, so both must change together or the Scene paths no longer
// lead to what makeScene wrote.
QString inside(const QString& package, const QString& name) {
    return package + QStringLiteral("/Day 1/Original Media/") + name;
}
}  // namespace

QString Scene::interview() const {
    return inside(alpha, QStringLiteral("Interview.mov"));
}
QString Scene::interviewCopy() const {
    return inside(alpha, QStringLiteral("Interview copy.mov"));
}
QString Scene::interview2() const {
    return inside(alpha, QStringLiteral("Interview (2).mov"));
}
QString Scene::broll() const {
    return inside(alpha, QStringLiteral("Broll.mov"));
}
QString Scene::still() const {
    return inside(alpha, QStringLiteral("Still.jpg"));
}
QString Scene::alphaShared() const {
    return inside(alpha, QStringLiteral("Shared.mov"));
}
QString Scene::alphaLinked() const {
    return inside(alpha, QStringLiteral("Drone.mov"));
}
QString Scene::betaTake() const {
    return inside(beta, QStringLiteral("Take.mov"));
}
QString Scene::betaShared() const {
    return inside(beta, QStringLiteral("Shared.mov"));
}
QString Scene::sharedSource() const {
    return media + QStringLiteral("/Shared.mov");
}
QString Scene::droneSource() const {
    return media + QStringLiteral("/Drone.mov");
}

Scene makeScene(const QString& disk, qint64 size) {
    using fcp::Fill;
    Scene s;
    s.disk = disk;
    s.size = size;
    s.media = disk + QStringLiteral("/Footage");
    s.alpha = disk + QStringLiteral("/Alpha.fcpbundle");
    s.beta = disk + QStringLiteral("/Beta.fcpbundle");
    // The root folders must be set by now, because sharedSource() and droneSource() build on
    // s.media. The last argument seeds the content: Shared.mov has as many bytes as Interview.mov,
    // 262144 by default, but seed 3 instead of 1, so size alone cannot tell them apart.
    fcp::writeFile(s.sharedSource(), size, Fill::data, 3);
    fcp::writeFile(s.droneSource(), size + 1, Fill::data, 4);

    fcp::LibraryFixture alpha(s.alpha);
    alpha.event(kDay);
    // All three names get the same size and seed 1, as Take.mov in Beta does, which makes four
    // stored copies of one content.
    for (const char* name : {"Interview.mov", "Interview copy.mov", "Interview (2).mov"}) {
        alpha.storedMedia(kDay, QString::fromUtf8(name), size, Fill::data, 1);
    }
    alpha.storedMedia(kDay, QStringLiteral("Broll.mov"), size + 2, Fill::data, 2);
    alpha.storedMedia(kDay, QStringLiteral("Still.jpg"), size / 4, Fill::data, 5);
    alpha.mediaLink(kDay, QStringLiteral("Shared.mov"), s.sharedSource());
    alpha.mediaLink(kDay, QStringLiteral("Drone.mov"), s.droneSource());

    fcp::LibraryFixture beta(s.beta);
    beta.event(kDay);
    beta.storedMedia(kDay, QStringLiteral("Take.mov"), size, Fill::data, 1);
    beta.mediaLink(kDay, QStringLiteral("Shared.mov"), s.sharedSource());
    return s;
}

MountedVolume volumeOf(const QString& mountPoint, const QString& name) {
    MountedVolume disk;
    // The id follows the name, "Rushes" giving "rushes-disk-Rushes", so two disks in one store
    // need different names.
    disk.id = QStringLiteral("rushes-disk-") + name;
    disk.name = name;
    disk.url = mountPoint;
    return disk;
}

LibraryRecord catalogue(CatalogStore& store, const MountedVolume& disk, const QString& package) {
    LibraryRecord record;
    record.volumeID = disk.id;
    record.relativePath = QDir(disk.url).relativeFilePath(package);
    record.name = QFileInfo(package).completeBaseName();
    record.lastKnownPath = package;
    record.lastScanned = QDateTime::currentDateTimeUtc();
    QList<VolumeRecord> volumes = store.volumes();
    // A disk is entered once: cataloguing Beta after Alpha finds the id and adds only the library.
    if (std::none_of(volumes.cbegin(), volumes.cend(),
                     [&](const VolumeRecord& v) { return v.id == disk.id; })) {
        VolumeRecord volume;
        volume.id = disk.id;
        volume.name = disk.name;
        volumes.append(volume);
        store.setVolumes(volumes);
    }
    QList<LibraryRecord> libraries = store.libraries();
    libraries.append(record);
    store.setLibraries(libraries);
    return record;
}

QString contentHash(const QString& path) {
    // Links written for the editor's machine name other disks "/Volumes/<name>/…".
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink()) {
        char buffer[4096];
        const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
        // readlink puts no zero byte after the text, so its length has to come from n.
        const QString written = n > 0 ? QFile::decodeName(QByteArray(buffer, int(n))) : QString();
        target = DiskPaths::toLocal(written).value_or(written);
    }
    QFile file(target);
    // An unreadable file gives an empty string, while a readable file of zero bytes still gives 64
    // hex digits.
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

QMap<QString, QString> snapshot(const Scene& scene) {
    QMap<QString, QString> out;
    for (const QString& root : {scene.alpha, scene.beta, scene.media}) {
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            // This test comes first because isFile() follows links and would record a link to a
            // file as a file. Folders get no entry.
            if (info.isSymLink()) {
                out.insert(path, QStringLiteral("link:") + info.symLinkTarget());
            } else if (info.isFile()) {
                out.insert(path, QStringLiteral("file:") + contentHash(path));
            }
        }
    }
    return out;
}

}  // namespace moravela::test::rushes
