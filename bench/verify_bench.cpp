// The two catalog-wide checks against the tools a person would use, in one run, on loop volumes.
//
//   verify_bench [--libraries=N] [--big-mib=N] [--big=N] [--small=N]
//
// 1. Verify every library: N (500) generated libraries of six stored rushes each on an ext4
//    loop volume, its file index loaded, Photos not readable. Times CatalogStore::
//    verifyAllLibraries to its "Done" summary, while a 10 ms timer on the main thread measures
//    the longest gap between its ticks (the stall a person would feel), against `find LIB -type
//    f` plus `du -sb LIB` run for every library.
// 2. Verify an archive: an archive folder of a few large files and many small ones with its
//    inventory on a second loop volume. Times ArchiveVerifier::verify against `sha256sum -c`,
//    `openssl dgst -sha256` of the same files and the floor, a `cat` of them; the page cache of
//    the files is emptied before each.
// Needs root and loop devices.

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>

#include "BenchTools.h"
#include "MainThreadStalls.h"
#include "engines/checks/ArchiveVerifier.h"
#include "engines/scanning/VolumeIndex.h"
#include "platform/PhotosLibrary.h"
#include "store/CatalogStore.h"
#include "store/HeavyTaskEstimate.h"
#include "support/FakePhotosLibrary.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using bench::option;
using bench::runQuiet;
using bench::seconds;

// Empties the page cache of the files (written out first).
void cold(const QStringList& files) {
    ::sync();
    for (const QString& file : files) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
        if (fd >= 0) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
}

void verifyAll(const test::LoopVolume& volume, int libraries) {
    QStringList packages;
    std::printf("generating %d libraries…\n", libraries);
    for (int i = 0; i < libraries; ++i) {
        test::fcp::LibraryFixture lib(
            volume.path(QStringLiteral("Projects/Job %1.fcpbundle").arg(i, 3, 10, QChar('0'))));
        lib.event(QStringLiteral("Day"));
        for (int r = 0; r < 6; ++r) {
            lib.storedMedia(QStringLiteral("Day"), QStringLiteral("C%1_%2.mov").arg(i).arg(r),
                            4096 + r, test::fcp::Fill::data, quint64(i * 10 + r));
        }
        lib.renderFile(QStringLiteral("Day"), QStringLiteral("r.mov"), 8192);
        packages << lib.path();
    }
    const MountedVolume disk = test::listedVolume(volume);
    CancelToken token;
    VolumeIndexes::shared().put(VolumeIndex::build(disk.id, disk.url, nullptr, token), disk.url);

    CatalogStore::Hooks hooks;
    hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
    hooks.detectMovedArchives = [](CatalogStore&) {};
    auto store =
        std::make_unique<CatalogStore>([disk] { return QList<MountedVolume>{disk}; }, hooks);
    QList<LibraryRecord> records;
    for (const QString& package : std::as_const(packages)) {
        LibraryRecord r;
        r.volumeID = disk.id;
        r.relativePath = QDir(disk.url).relativeFilePath(package);
        r.name = QFileInfo(package).completeBaseName();
        r.lastKnownPath = package;
        records << r;
    }
    store->setLibraries(records);

    ::sync();
    QElapsedTimer timer;
    bench::MainThreadStalls stalls;
    timer.start();
    stalls.start();
    store->verifyAllLibraries(false);
    while (store->isVerifyingAll()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    stalls.stop();
    const double ours = seconds(timer);
    const VerifySummary summary = store->lastVerifySummary().value_or(VerifySummary{});
    store->shutdown(CatalogStore::kQuitWait);
    store.reset();
    VolumeIndexes::shared().clear();

    timer.restart();
    for (const QString& package : std::as_const(packages)) {
        runQuiet(QStringLiteral("find"), {package, QStringLiteral("-type"), QStringLiteral("f")});
        runQuiet(QStringLiteral("du"), {QStringLiteral("-sb"), package});
    }
    const double baseline = seconds(timer);
    std::printf(
        "verify all: %d libraries (%d verified) in %.2f s; longest main-thread gap %lld ms "
        "(10 ms timer; %lld ms of it waiting for a processor), ending %.2f s into the run\n",
        libraries, summary.verified, ours, static_cast<long long>(stalls.longestMs()),
        static_cast<long long>(stalls.longestWaitedMs()), stalls.longestEndedAt());
    stalls.print(stdout);
    std::printf("  find -type f + du -sb per library: %.2f s; ours = %.2f x (target 2 x)\n",
                baseline, ours / baseline);
}

void verifyArchive(const test::LoopVolume& volume, int bigMiB, int big, int small) {
    const QString folder = volume.path(QStringLiteral("Moravela Archive/Job"));
    QDir().mkpath(folder);
    QByteArray csv = "File,Original,Size,SHA-256,Kind\n";
    QStringList names;
    QStringList files;
    std::printf("writing %d files of %d MiB and %d of 256 KiB…\n", big, bigMiB, small);
    for (int i = 0; i < big + small; ++i) {
        const bool large = i < big;
        const QString name = large ? QStringLiteral("A%1.mov").arg(i)
                                   : QStringLiteral("s%1.jpg").arg(i, 5, 10, QChar('0'));
        const qint64 size = large ? qint64(bigMiB) * 1024 * 1024 : 256 * 1024;
        const QString path = test::fcp::writeFile(folder + QLatin1Char('/') + name, size,
                                                  test::fcp::Fill::data, quint64(i) + 1);
        names << name;
        files << path;
        csv += name.toUtf8() + ",/src/" + name.toUtf8() + "," + QByteArray::number(size) + "," +
               test::sha256sum(path).toUtf8() + ",video\n";
    }
    test::writeFile(folder + QStringLiteral("/Inventory.csv"), csv);
    // The same fingerprints as sha256sum reads them.
    QByteArray sums;
    for (int i = 0; i < files.size(); ++i) {
        sums += test::sha256sum(files[i]).toUtf8() + "  " + names[i].toUtf8() + "\n";
    }
    const QString sumsFile = folder + QStringLiteral("/../sums.txt");
    test::writeFile(sumsFile, sums);

    cold(files);
    QElapsedTimer timer;
    timer.start();
    CancelToken token;
    RushProgress progress;
    const QList<VerifyResult> results = ArchiveVerifier::verify(folder, token, progress);
    const double ours = seconds(timer);
    const auto intact = std::count_if(results.begin(), results.end(), [](const VerifyResult& r) {
        return r.state == VerifyResult::State::ok;
    });

    cold(files);
    timer.restart();
    runQuiet(QStringLiteral("sha256sum"),
             {QStringLiteral("--quiet"), QStringLiteral("-c"), sumsFile}, folder);
    const double sha256sum = seconds(timer);
    cold(files);
    timer.restart();
    runQuiet(QStringLiteral("openssl"),
             QStringList{QStringLiteral("dgst"), QStringLiteral("-sha256")} + names, folder);
    const double openssl = seconds(timer);
    cold(files);
    timer.restart();
    QProcess cat;
    cat.setWorkingDirectory(folder);
    cat.setStandardOutputFile(QProcess::nullDevice());
    cat.start(QStringLiteral("cat"), names);
    cat.waitForFinished(-1);
    const double floor = seconds(timer);
    std::printf("verify an archive: %lld files, %lld intact, %.2f s\n",
                static_cast<long long>(results.size()), static_cast<long long>(intact), ours);
    std::printf("  sha256sum -c %.2f s, openssl dgst -sha256 %.2f s, floor (cold cat) %.2f s\n",
                sha256sum, openssl, floor);
    std::printf("  ours = %.2f x the floor (target 1.3 x), %.2f x openssl, %.2f x sha256sum\n",
                ours / floor, ours / openssl, ours / sha256sum);
}

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    test::TempHome home;
    setHeavyTaskSilenced(HeavyTaskKind::verifyAll, true);
    test::FakePhotosLibrary photos;  // no Photos library on this machine
    photos.setStatus(static_cast<int>(PhotosAuthorization::denied));
    PhotosLibrary::install(&photos);

    const int bigMiB = option(args, QStringLiteral("big-mib"), 512);
    const int big = option(args, QStringLiteral("big"), 4);
    const int small = option(args, QStringLiteral("small"), 2000);
    test::LoopVolumeResult a = test::LoopVolume::make(test::LoopFs::ext4, 512,
                                                      test::uniqueLabel(QStringLiteral("benchV")));
    test::LoopVolumeResult c =
        test::LoopVolume::make(test::LoopFs::ext4, bigMiB * big + small / 4 + 256,
                               test::uniqueLabel(QStringLiteral("benchW")));
    if (!a.volume || !c.volume) {
        std::fprintf(stderr, "no loop volumes: %s\n", qPrintable(a.volume ? c.reason : a.reason));
        return 1;
    }
    verifyAll(*a.volume, option(args, QStringLiteral("libraries"), 500));
    verifyArchive(*c.volume, bigMiB, big, small);
    PhotosLibrary::install(nullptr);
    return 0;
}

}  // namespace
}  // namespace moravela

int main(int argc, char** argv) {
    return moravela::run(argc, argv);
}
