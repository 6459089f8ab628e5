// Speed of opening the rushes sheet on many libraries: from the request to the setup screen
// with its first room check (every library's rushes listed, identical content grouped across
// all of them, archived links noted, the plan assessed).
//
// bench/rushes_baseline.sh makes a volume, writes the libraries with `--make`, then times, each
// from an empty page cache, this program's `--load` against jdupes and rdfind on the same
// "Original Media" folders.
//   rushes_bench --make ROOT [LIBRARIES RUSHES_PER_LIBRARY MEAN_KIB]
//       40 libraries of 250 rushes of 400 KiB on average (10,000 rushes, 4 GB); a third of
//       the rushes repeat a content, within their library or from another one, and one rush
//       in ten is a link to a file in ROOT/Footage. Prints the "Original Media" folders.
//   rushes_bench --load ROOT
//       catalogues every library under ROOT, opens the sheet on all of them and prints the
//       time to its setup screen and the groups found.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>

#include "store/CatalogStore.h"
#include "store/rushes/RushesSheet.h"
#include "support/FakePlatform.h"
#include "support/LibraryFixture.h"
#include "support/RushesFixture.h"
#include "support/TestEnvironment.h"

using namespace moravela;

namespace {

int make(const QString& root, int libraries, int perLibrary, qint64 meanKiB) {
    using test::fcp::Fill;
    const QString footage = root + QStringLiteral("/Footage");
    qint64 total = 0;
    int rushes = 0;
    quint64 nextSeed = 1;
    // The seed and size of each library's rushes, so that later rushes can repeat them.
    QList<QList<QPair<quint64, qint64>>> contents;
    for (int l = 0; l < libraries; ++l) {
        const QString package =
            root + QStringLiteral("/Library %1.fcpbundle").arg(l + 1, 2, 10, QLatin1Char('0'));
        test::fcp::LibraryFixture library(package);
        const QString event = QStringLiteral("Day 1");
        library.event(event);
        QList<QPair<quint64, qint64>> own;
        for (int i = 0; i < perLibrary; ++i) {
            quint64 seed;
            qint64 size;
            QString name = QStringLiteral("CLIP%1.MOV").arg(i, 4, 10, QLatin1Char('0'));
            if (i % 3 == 2 && !own.isEmpty()) {
                // A repeated content: every other one from the previous library.
                const bool across = (i / 3) % 2 == 1 && l > 0;
                const auto& from = across ? contents[l - 1] : own;
                const auto& picked = from[(i * 7) % from.size()];
                seed = picked.first;
                size = picked.second;
                if (!across) {
                    name = QStringLiteral("CLIP%1 copy.MOV").arg(i, 4, 10, QLatin1Char('0'));
                }
            } else {
                seed = nextSeed++;
                // Sizes spread evenly around the mean, distinct for distinct contents.
                size = meanKiB * 1024 / 2 + static_cast<qint64>((seed * 7919) % (meanKiB * 1024));
            }
            own.append({seed, size});
            if (i % 10 == 0) {
                const QString outside = footage + QStringLiteral("/L%1-%2").arg(l).arg(name);
                test::fcp::writeFile(outside, size, Fill::data, seed);
                library.mediaLink(event, name, outside);
            } else {
                library.storedMedia(event, name, size, Fill::data, seed);
            }
            total += size;
            rushes += 1;
        }
        contents.append(own);
        std::printf("%s/Day 1/Original Media\n", qPrintable(package));
    }
    std::fprintf(stderr, "%d rushes, %.2f GB\n", rushes, static_cast<double>(total) / 1e9);
    return 0;
}

int load(const QString& root) {
    test::TempHome home;
    test::FakeRunningApplications running;
    test::Installed<RunningApplications> installed(&running);
    const MountedVolume disk = test::rushes::volumeOf(root, QStringLiteral("Bench"));
    CatalogStore::Hooks hooks;
    hooks.refreshVolumeIndexes = [](CatalogStore&, const QSet<QString>&) {};
    hooks.detectMovedArchives = [](CatalogStore&) {};
    hooks.refreshRushPlaces = [](CatalogStore&, const LibraryRecord&, bool) {};
    hooks.refreshDuplicates = [](CatalogStore&, const LibraryRecord&, bool) {};
    auto store =
        std::make_unique<CatalogStore>([disk] { return QList<MountedVolume>{disk}; }, hooks);
    store->refreshMounted();
    QSet<QString> ids;
    const QStringList packages =
        QDir(root).entryList({QStringLiteral("*.fcpbundle")}, QDir::Dirs, QDir::Name);
    for (const QString& name : packages) {
        ids.insert(test::rushes::catalogue(*store, disk, root + QLatin1Char('/') + name).id());
    }
    RushesRequest request;
    request.libraryIDs = ids;
    RushesSheet sheet(*store, request);
    QElapsedTimer timer;
    timer.start();
    sheet.load();
    // When each stage ended: the listing, then grouping and archived links, then the room check.
    double listed = 0;
    double grouped = 0;
    while (sheet.state().phase != RushesSheet::Phase::setup || sheet.isAssessing()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double now = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (listed == 0 && !sheet.state().loadingText.isEmpty()) {
            listed = now;
        }
        if (grouped == 0 && sheet.state().phase == RushesSheet::Phase::setup) {
            grouped = now;
        }
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    std::fprintf(stderr, "listed %.3f s, grouped %.3f s, assessed %.3f s\n", listed, grouped,
                 seconds);
    int rushes = 0;
    for (const LibraryRushes& library : sheet.state().libraries) {
        rushes += static_cast<int>(library.items.size());
    }
    std::printf(
        "%.3f s to the setup screen: %d libraries, %d rushes, %lld groups, %lld with "
        "duplicates, %lld shared\n",
        seconds, static_cast<int>(sheet.state().libraries.size()), rushes,
        static_cast<long long>(sheet.state().groups.size()),
        static_cast<long long>(sheet.duplicateGroups().size()),
        static_cast<long long>(sheet.sharedGroups().size()));
    store->shutdown(CatalogStore::kQuitWait);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    test::isolateUserFolders();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("--make")) {
        return make(args[2], args.value(3, QStringLiteral("40")).toInt(),
                    args.value(4, QStringLiteral("250")).toInt(),
                    args.value(5, QStringLiteral("400")).toLongLong());
    }
    if (args.size() >= 3 && args[1] == QLatin1String("--load")) {
        return load(args[2]);
    }
    std::fprintf(stderr,
                 "usage: rushes_bench --make ROOT [LIBRARIES RUSHES MEAN_KIB] | --load ROOT\n");
    return 2;
}
