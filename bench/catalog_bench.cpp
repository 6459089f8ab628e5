// Loading and saving a large catalog through the store: 10,000 libraries, 100 of them with
// 2,000 media issues each, as an editor with many disks and a few broken libraries has; and
// the application's start with that catalog and three connected disks whose file indexes
// list 1,000,000 files each: the longest stall of the main thread until all is loaded, with
// the store alone and with the main window (offscreen).
//
//   catalog_bench [--write-catalog=PATH] [benchmark options]
//
// --write-catalog copies the catalog file the benchmark reads and writes to PATH, for the
// baseline of bench/json_baseline.sh.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "MainThreadStalls.h"
#include "engines/scanning/VolumeIndex.h"
#include "model/CatalogFile.h"
#include "model/RecordFile.h"
#include "store/CatalogStore.h"
#include "support/TestEnvironment.h"
#include "views/shell/MainWindow.h"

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

// Reading and decoding the file into the records, without the store: the direct reader, and
// the general one it stands in for (QJsonDocument and the records' decoders).
void BM_DecodeCatalog(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const Result<Catalog> read = CatalogFile::read(CatalogStore::catalogPath());
        if (!read || read->libraries.size() != kLibraries) {
            state.SkipWithError("the catalog did not decode");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * f.fileSize);
}
BENCHMARK(BM_DecodeCatalog)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

void BM_DecodeCatalogGeneral(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const std::optional<Catalog> read = RecordFile::readRecords<Catalog>(
            CatalogStore::catalogPath(),
            [](const QJsonDocument& document) { return catalogFromJson(document.object()); });
        if (!read || read->libraries.size() != kLibraries) {
            state.SkipWithError("the catalog did not decode");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * f.fileSize);
}
BENCHMARK(BM_DecodeCatalogGeneral)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

// ---- The application's start -------------------------------------------------------------

constexpr int kIndexedDisks = 3;
constexpr qint64 kIndexedFiles = 1000000;

// Three catalogued disks, connected, each with an index file of a million files built today
// (so none is built again), as volume_index_bench makes them from a real walk.
QList<MountedVolume> indexedDisks() {
    static QList<MountedVolume> disks = [] {
        Fixture& f = fixture();
        VolumeIndex index;
        index.volumePath = f.home.path();
        index.built = QDateTime::currentDateTimeUtc();
        index.files = kIndexedFiles;
        for (qint64 n = 0; n < kIndexedFiles; ++n) {
            char name[64];
            std::snprintf(name, sizeof name, "A%03lldC%06lld_%08llX.MOV",
                          (long long)(n / 7919 % 1000), (long long)n,
                          (unsigned long long)(n * 2654435761ULL % 0xFFFFFFFFULL));
            const QString file = QString::fromLatin1(name);
            index.byName[file.toLower()].append({index.volumePath +
                                                     QStringLiteral("/Project %1/Card %2/Clip %3/")
                                                         .arg(n / 100000)
                                                         .arg(n / 5000)
                                                         .arg(n / 500 % 10) +
                                                     file,
                                                 (n * 7919) % 4000000});
        }
        QList<MountedVolume> out;
        const QList<VolumeRecord> volumes = f.store->volumes();
        for (int i = 0; i < kIndexedDisks; ++i) {
            index.volumeID = volumes[i].id;
            if (!index.save()) {
                qFatal("an index file could not be written");
            }
            MountedVolume disk;
            disk.id = volumes[i].id;
            disk.name = volumes[i].name;
            disk.url = f.home.path();
            out.append(disk);
        }
        return out;
    }();
    return disks;
}

// From the store's construction (and the window's, with an argument of 1) until the catalog
// and the three indexes are loaded and the window has had a second more to settle: the
// longest gap between the ticks of a 10 ms timer on the main thread.
void BM_StartupStall(benchmark::State& state) {
    const bool window = state.range(0) == 1;
    Fixture& f = fixture();
    const QList<MountedVolume> disks = indexedDisks();
    if (!f.store->save()) {
        state.SkipWithError("the catalog could not be written");
        return;
    }
    qint64 longest = 0;
    qint64 waited = 0;
    qint64 start = 0;
    qint64 loaded = 0;
    for (auto _ : state) {
        VolumeIndexes::shared().clear();
        bench::MainThreadStalls stalls;
        stalls.start();
        QElapsedTimer since;
        since.start();
        {
            CatalogStore store([disks] { return disks; }, {}, CatalogStore::Start::inBackground);
            std::unique_ptr<MainWindow> shown;
            if (window) {
                shown = std::make_unique<MainWindow>(store);
                shown->show();
            }
            start = since.elapsed();
            while (store.isLoading() || VolumeIndexes::shared().volumeIDs().size() < 3 ||
                   store.indexingVolumes()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            }
            loaded = since.elapsed();
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 1000) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            }
            stalls.stop();
            if (store.libraries().size() != kLibraries) {
                state.SkipWithError("the catalog did not load");
            }
            shown.reset();
            store.shutdown(CatalogStore::kQuitWait);
        }
        if (stalls.longestMs() > longest) {
            longest = stalls.longestMs();
            waited = stalls.longestWaitedMs();
        }
        stalls.print(stderr);
    }
    state.counters["longest_stall_ms"] = double(longest);
    state.counters["of_it_waiting_for_cpu_ms"] = double(waited);
    state.counters["constructed_ms"] = double(start);
    state.counters["all_loaded_ms"] = double(loaded);
    VolumeIndexes::shared().clear();
}
BENCHMARK(BM_StartupStall)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace
}  // namespace moravela

int main(int argc, char** argv) {
    moravela::test::isolateUserFolders();
    // The start-up benchmark shows the main window, offscreen unless told otherwise.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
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
