// The search for a library's missing media, end to end, against the tools a person would use.
//
//   missing_media_bench [--files=N] [--missing=N] [--find-sample=N]
//
// A library on one loop volume misses 500 media files that now lie on a second loop volume
// (btrfs) among 200,000 other files; a tenth of them also lies elsewhere as identical copies, a
// tenth has a namesake of another size. The second disk is indexed (as a disk the system's file
// search does not cover). In the same run it times CatalogStore::findMissing (event databases,
// one name search, two scoring passes with fingerprints), `find MOUNT -xdev -type f -iname NAME`
// per name (on a sample of names, scaled to all), and, when plocate is installed,
// `plocate -d DB -i -b -e NAME` per name over a database of the disk made by
// `updatedb -l 0 -U MOUNT -o DB`. The fair comparison counts the index build (cold) with the
// search, against one cold `find` walk of the disk whose output is looked up for every name, as
// a person would do rather than walking the disk once per name. Needs root and loop devices.
// Prints the ratios and the bytes the quick fingerprints read.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <memory>

#include "BenchTools.h"
#include "ScratchVolume.h"
#include "engines/media/MediaMatcher.h"
#include "engines/scanning/VolumeIndex.h"
#include "platform/FileLocator.h"
#include "store/CatalogStore.h"
#include "support/LibraryFixture.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using bench::option;
using bench::runQuiet;
using bench::seconds;

// Writes out what is dirty and empties the page cache (the bench runs as root).
void dropPageCache() {
    ::sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = option(args, QStringLiteral("files"), 200000);
    const int missing = option(args, QStringLiteral("missing"), 500);
    const int findSample = std::min(missing, option(args, QStringLiteral("find-sample"), 50));

    test::TempHome home;
    NoFileLocator noLocator;  // the disk is not covered by a file search: its index answers
    FileLocator::install(&noLocator);

    test::LoopVolumeResult a =
        test::LoopVolume::make(test::LoopFs::ext4, 64, test::uniqueLabel(QStringLiteral("benchA")));
    test::LoopVolumeResult c = test::LoopVolume::make(test::LoopFs::btrfs, 2048,
                                                      test::uniqueLabel(QStringLiteral("benchC")));
    if (!a.volume || !c.volume) {
        std::fprintf(stderr, "no loop volumes: %s\n", qPrintable(a.volume ? c.reason : a.reason));
        return 1;
    }
    const QString mountC = c.volume->mountPoint();

    std::printf("generating %d files on %s…\n", files, qPrintable(mountC));
    test::fcp::TreePlan plan;
    plan.folders = files / 10;
    plan.files = files;
    plan.libraries = 0;
    plan.caches = 0;
    test::fcp::generateTree(c.volume->path(QStringLiteral("tree")), plan);

    // The library and its media, moved to C in folders of 50.
    test::fcp::LibraryFixture library(a.volume->path(QStringLiteral("Trip.fcpbundle")));
    const QString event = QStringLiteral("Day 1");
    library.event(event);
    test::EventDatabase db(library.path() + QStringLiteral("/Day 1/CurrentVersion.fcpevent"), false,
                           nullptr);
    QList<MediaIssue> issues;
    for (int i = 0; i < missing; ++i) {
        const QString name = QStringLiteral("CLIP%1.MOV").arg(i, 4, 10, QLatin1Char('0'));
        const qint64 size = 256 * 1024 + i;
        const QString folder = QStringLiteral("media/card%1").arg(i / 50);
        test::fcp::writeFile(c.volume->path(folder + QLatin1Char('/') + name), size,
                             test::fcp::Fill::data, quint64(i) + 1);
        if (i % 10 == 1) {  // identical copies elsewhere
            test::fcp::writeFile(
                c.volume->path(QStringLiteral("copies/") + folder + QLatin1Char('/') + name), size,
                test::fcp::Fill::data, quint64(i) + 1);
        }
        if (i % 10 == 2) {  // a namesake of another size
            test::fcp::writeFile(
                c.volume->path(QStringLiteral("other/") + folder + QLatin1Char('/') + name),
                size + 1, test::fcp::Fill::data, quint64(i) + 7);
        }
        db.add(test::originalRecord(name, {size, {}, {}, {}}));
        MediaIssue issue;
        issue.kind = MediaIssue::Kind::missing;
        issue.fileName = name;
        issue.linkPath = library.path() + QStringLiteral("/Day 1/Original Media/") + name;
        issue.expectedPath = QStringLiteral("/media/user/B/") + folder + QLatin1Char('/') + name;
        issue.eventName = event;
        issues.push_back(issue);
    }
    db.close();

    const MountedVolume diskA =
        test::mountedVolume(QStringLiteral("A"), a.volume->label(), a.volume->mountPoint());
    const MountedVolume diskC = test::mountedVolume(QStringLiteral("C"), c.volume->label(), mountC);
    CancelToken token;
    QElapsedTimer timer;
    // The index is part of the cost: a disk met for the first time is walked once to build it,
    // from an empty page cache as the walk of `find` below.
    dropPageCache();
    timer.start();
    VolumeIndexes::shared().put(VolumeIndex::build(diskC.id, mountC, nullptr, token), mountC);
    const double built = seconds(timer);
    std::printf("index of C built in %.3f s (cold)\n", built);

    CatalogStore::Hooks hooks;
    hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
    hooks.detectMovedArchives = [](CatalogStore&) {};
    auto store = std::make_unique<CatalogStore>(
        [&] {
            return QList<MountedVolume>{diskA, diskC};
        },
        hooks);
    LibraryRecord record;
    record.volumeID = diskA.id;
    record.relativePath = QStringLiteral("Trip.fcpbundle");
    record.name = QStringLiteral("Trip");
    record.media.issues = issues;
    record.media.missingCount = missing;
    store->setLibraries({record});

    ::sync();
    const qint64 before = MediaMatcher::fingerprintBytesRead();
    timer.restart();
    bool done = false;
    store->findMissing(record.id(), false, [&] { done = true; });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const double ours = seconds(timer);
    const std::optional<MatchSummary> summary = store->summary(record.id());
    int verified = 0;
    for (const MediaMatch& m : store->matches().value(record.id())) {
        verified += m.status == MatchStatus::verified ? 1 : 0;
    }
    std::printf(
        "findMissing: %.3f s, %d found, %d verified, %d not found; fingerprints read "
        "%lld bytes\n",
        ours, summary ? summary->found : 0, verified, summary ? summary->notFound : 0,
        static_cast<long long>(MediaMatcher::fingerprintBytesRead() - before));
    store->shutdown(CatalogStore::kQuitWait);
    store.reset();

    // What a person would run for the same facts (each file's name and size, which the search
    // scores by): one walk of the disk, then each name looked up in what it printed (case
    // folded, as -iname does). Both sides from an empty cache.
    dropPageCache();
    timer.restart();
    const QStringList listed = bench::printedPaths(
        {"find", mountC.toStdString(), "-xdev", "-type", "f", "-printf", "%s %p\\n"});
    QHash<QString, int> byName;
    for (const QString& line : listed) {
        byName[line.mid(line.lastIndexOf(QLatin1Char('/')) + 1).toCaseFolded()] += 1;
    }
    int named = 0;
    for (const MediaIssue& issue : std::as_const(issues)) {
        named += byName.contains(issue.fileName.toCaseFolded()) ? 1 : 0;
    }
    const double walked = seconds(timer);
    std::printf(
        "one find walk + lookups: %.3f s (%lld files, %d names found); index build + "
        "findMissing %.3f s = %.3f × it (findMissing alone %.3f ×)\n",
        walked, static_cast<long long>(listed.size()), named, built + ours, (built + ours) / walked,
        ours / walked);

    timer.restart();
    for (int i = 0; i < findSample; ++i) {
        runQuiet(QStringLiteral("find"),
                 {mountC, QStringLiteral("-xdev"), QStringLiteral("-type"), QStringLiteral("f"),
                  QStringLiteral("-iname"), issues[i].fileName});
    }
    const double findAll = seconds(timer) * missing / std::max(1, findSample);
    std::printf("find per name: %.3f s for %d names, %.3f s scaled to %d; ours = %.4f × find\n",
                seconds(timer), findSample, findAll, missing, ours / findAll);

    const QString plocate = QStandardPaths::findExecutable(QStringLiteral("plocate"));
    const QString updatedb = QStandardPaths::findExecutable(QStringLiteral("updatedb"));
    if (plocate.isEmpty() || updatedb.isEmpty()) {
        std::printf("plocate: not installed, not compared\n");
    } else {
        QTemporaryDir dbDir;
        const QString dbPath = dbDir.filePath(QStringLiteral("bench.db"));
        runQuiet(updatedb, {QStringLiteral("-l"), QStringLiteral("0"), QStringLiteral("-U"), mountC,
                            QStringLiteral("-o"), dbPath});
        timer.restart();
        for (const MediaIssue& issue : std::as_const(issues)) {
            runQuiet(plocate, {QStringLiteral("-d"), dbPath, QStringLiteral("-i"),
                               QStringLiteral("-b"), QStringLiteral("-e"), issue.fileName});
        }
        const double located = seconds(timer);
        std::printf("plocate per name: %.3f s for %d names; ours = %.3f × plocate\n", located,
                    missing, ours / located);
    }
    FileLocator::install(nullptr);
    VolumeIndexes::shared().clear();
    return 0;
}

}  // namespace
}  // namespace moravela

int main(int argc, char** argv) {
    return moravela::run(argc, argv);
}
