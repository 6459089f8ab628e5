// Loading and saving a large catalog through the store: 10,000 libraries, 100 of them with
// 2,000 media issues each, as an editor with many disks and a few broken libraries has.
//
//   catalog_bench [--write-catalog=PATH] [benchmark options]
//
// --write-catalog copies the catalog file the benchmark reads and writes to PATH, for the
// baseline of bench/json_baseline.sh.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <memory>

#include "model/CatalogFile.h"
#include "store/CatalogStore.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

constexpr int kLibraries = 10000;
constexpr int kLibrariesWithIssues = 100;
constexpr int kIssuesEach = 2000;
constexpr int kDisks = 40;

QList<MountedVolume> noDisks() {
    return {};
}

Catalog largeCatalog() {
    Catalog catalog;
    const QDateTime when(QDate(2025, 6, 1), QTime(9, 30), Qt::UTC);
    for (int d = 0; d < kDisks; ++d) {
        VolumeRecord v;
        v.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        v.name = QStringLiteral("Rushes %1").arg(d + 1);
        v.lastMountPath = QStringLiteral("/media/editor/") + v.name;
        v.capacity = Q_INT64_C(4000787030016);
        v.available = Q_INT64_C(1234567890123) + d;
        v.lastSeen = when;
        v.lastScanned = when;
        catalog.volumes.push_back(v);
    }
    for (int i = 0; i < kLibraries; ++i) {
        const VolumeRecord& v = catalog.volumes[i % kDisks];
        LibraryRecord r;
        r.volumeID = v.id;
        r.name = QStringLiteral("Client %1 Project %2").arg(i % 97).arg(i);
        r.relativePath = QStringLiteral("Clients/Client %1/%2.fcpbundle").arg(i % 97).arg(r.name);
        r.lastKnownPath = v.lastMountPath + QLatin1Char('/') + r.relativePath;
        r.totalSize = Q_INT64_C(52428800) * (i % 300 + 1);
        r.linkedMediaSize = Q_INT64_C(1073741824) * (i % 50);
        r.archivedLinkCount = i % 40;
        r.archiveCopyCount = i % 40;
        r.archiveMediaCount = 40;
        r.originalMediaSize = Q_INT64_C(10737418240) + i;
        r.generated = {Q_INT64_C(734003200), 2048, 0, Q_INT64_C(5000000000)};
        r.media.internalCount = 20;
        r.media.externalCount = 20;
        r.media.externalDisks = {QStringLiteral("Rushes 2"), QStringLiteral("Rushes 7")};
        r.eventCount = 1 + i % 12;
        r.cachePath =
            v.lastMountPath + QStringLiteral("/Clients/") + r.name + QStringLiteral(".fcpcache");
        r.modified = when.addSecs(-i);
        r.lastScanned = when;
        if (i % (kLibraries / kLibrariesWithIssues) == 0) {
            r.media.missingCount = kIssuesEach;
            r.media.issues.reserve(kIssuesEach);
            for (int k = 0; k < kIssuesEach; ++k) {
                MediaIssue issue;
                issue.kind = MediaIssue::Kind::missing;
                issue.fileName = QStringLiteral("A%1C%2.mov")
                                     .arg(k % 100, 3, 10, QLatin1Char('0'))
                                     .arg(k, 4, 10, QLatin1Char('0'));
                issue.linkPath = r.lastKnownPath +
                                 QStringLiteral("/Day %1/Original Media/").arg(k % 9) +
                                 issue.fileName;
                issue.expectedPath =
                    QStringLiteral("/Volumes/Rushes 7/Card %1/").arg(k % 60) + issue.fileName;
                issue.eventName = QStringLiteral("Day %1").arg(k % 9);
                r.media.issues.push_back(issue);
            }
        }
        catalog.libraries.push_back(r);
    }
    return catalog;
}

// One catalog file for the whole run, written through the store.
struct Fixture {
    test::TempHome home;
    std::unique_ptr<CatalogStore> store;
    qint64 fileSize = 0;

    Fixture() {
        const Catalog catalog = largeCatalog();
        store = std::make_unique<CatalogStore>(noDisks);
        store->setVolumes(catalog.volumes);
        store->setLibraries(catalog.libraries);
        if (!store->save()) {
            qFatal("the benchmark catalog could not be written");
        }
        fileSize = QFileInfo(CatalogStore::catalogPath()).size();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_LoadCatalog(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        CatalogStore store(noDisks);
        if (store.libraries().size() != kLibraries) {
            state.SkipWithError("the catalog did not load");
            break;
        }
        benchmark::DoNotOptimize(store.libraries().data());
    }
    state.SetBytesProcessed(state.iterations() * f.fileSize);
    state.counters["file_MB"] = static_cast<double>(f.fileSize) / 1e6;
}
BENCHMARK(BM_LoadCatalog)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SaveCatalog(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!f.store->save()) {
            state.SkipWithError("the catalog could not be saved");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * f.fileSize);
    state.counters["file_MB"] = static_cast<double>(f.fileSize) / 1e6;
}
BENCHMARK(BM_SaveCatalog)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The encoding alone, without the write.
void BM_EncodeCatalog(benchmark::State& state) {
    Fixture& f = fixture();
    Catalog catalog;
    catalog.volumes = f.store->volumes();
    catalog.libraries = f.store->libraries();
    qint64 bytes = 0;
    for (auto _ : state) {
        bytes = CatalogFile::encode(catalog).size();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_EncodeCatalog)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What a save costs the main thread: taking the state; the encoding and the write happen on
// the saver's thread, waited for outside the timing.
void BM_SaveInBackgroundMainThread(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.store->saveInBackground();
        state.PauseTiming();
        CatalogStore::waitForSaves();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveInBackgroundMainThread)->Unit(benchmark::kMicrosecond)->Iterations(5);

}  // namespace
}  // namespace moravela

int main(int argc, char** argv) {
    moravela::test::isolateUserFolders();
    QCoreApplication app(argc, argv);
    QString copyTo;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        constexpr const char* option = "--write-catalog=";
        if (std::strncmp(argv[i], option, std::strlen(option)) == 0) {
            copyTo = QString::fromLocal8Bit(argv[i] + std::strlen(option));
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (!copyTo.isEmpty()) {
        moravela::fixture();
        QFile::remove(copyTo);
        if (!QFile::copy(moravela::CatalogStore::catalogPath(), copyTo)) {
            qFatal("could not copy the catalog to %s", qPrintable(copyTo));
        }
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The fixture's temporary home goes with the process; its store's pools are idle.
    return 0;
}
