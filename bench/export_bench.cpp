// Speed of the rush export: a library's rushes copied, verified and recorded into an archive
// folder on another disk, and the same export run again once everything is in place.
//
// bench/export_baseline.sh prepares the volumes and the library, times rsync and sha256sum on
// the same files and then runs this program, passing the places in the environment:
//   MORAVELA_BENCH_EXPORT_LIBRARY  a library package whose rushes are stored inside it
//   MORAVELA_BENCH_EXPORT_FOLDER   the archive folder to export into (on another disk)
//   MORAVELA_BENCH_COLD=1          empty the page cache before each run (needs root)
// `export_bench --make-library PACKAGE LARGE_COUNT LARGE_MIB SMALL_COUNT SMALL_KIB` writes the
// library: a few large rushes and many small ones of distinct sizes and contents.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engines/fileops/RushAnalyzer.h"
#include "engines/fileops/RushExportRun.h"
#include "engines/fileops/RushPlan.h"
#include "engines/scanning/RushInventory.h"
#include "support/LibraryFixture.h"
#include "support/TestEnvironment.h"

using namespace moravela;

namespace {

QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

void emptyPageCache() {
    ::sync();
    if (qgetenv("MORAVELA_BENCH_COLD") == "1") {
        std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
    }
}

struct Run {
    RushExportResult result;
    qint64 bytes = 0;
    int keys = 0;
};

// What the rushes sheet does from its inventory to the end of the export.
Run exportLibrary(const QString& package, const QString& folder) {
    const QString id = QStringLiteral("bench");
    const QList<LibraryRushes> libraries = {LibraryRushes{
        id, QFileInfo(package).completeBaseName(), package, RushExporter::collect(package, id)}};
    CancelToken token;
    const QList<RushGroup> groups = RushAnalyzer::groups(libraries[0].items, token);
    const QSet<RushKind> kinds = {RushKind::video, RushKind::photo, RushKind::audio,
                                  RushKind::other};
    const QHash<QString, QString> folders = {{id, folder}};
    const RushExporter::Plan plan = RushExporter::plan(libraries, kinds, groups, {}, folders, {});
    RushProgress progress;
    Run run;
    run.result =
        RushExporter::exportRushes(libraries, plan, folders, {}, {}, false, progress, token);
    run.bytes = RushExporter::bytes(plan);
    run.keys = RushExporter::toCopy(plan, {}).count;
    return run;
}

bool prepared(benchmark::State& state, QString* package, QString* folder) {
    *package = env("MORAVELA_BENCH_EXPORT_LIBRARY");
    *folder = env("MORAVELA_BENCH_EXPORT_FOLDER");
    if (package->isEmpty() || folder->isEmpty()) {
        state.SkipWithError("run through bench/export_baseline.sh, which prepares the files");
        return false;
    }
    return true;
}

void report(benchmark::State& state, const Run& run) {
    state.SetBytesProcessed(state.iterations() * run.bytes);
    state.counters["files"] = run.keys;
    state.counters["copied"] = run.result.copied;
    state.counters["alreadyArchived"] = run.result.alreadyArchived;
}

// Into an empty archive folder: every rush is copied and verified.
void BM_ExportFirstRun(benchmark::State& state) {
    QString package;
    QString folder;
    if (!prepared(state, &package, &folder)) {
        return;
    }
    Run run;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(folder).removeRecursively();
        emptyPageCache();
        state.ResumeTiming();
        run = exportLibrary(package, folder);
        if (!run.result.errors.isEmpty() || run.result.copied != run.keys) {
            state.SkipWithError(
                run.result.errors.value(0, QStringLiteral("not all copied")).toStdString().c_str());
            break;
        }
    }
    report(state, run);
}
BENCHMARK(BM_ExportFirstRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same export again: every copy is found in place by comparing contents.
void BM_ExportSecondRun(benchmark::State& state) {
    QString package;
    QString folder;
    if (!prepared(state, &package, &folder)) {
        return;
    }
    if (!QFileInfo::exists(folder)) {
        exportLibrary(package, folder);
    }
    Run run;
    for (auto _ : state) {
        state.PauseTiming();
        emptyPageCache();
        state.ResumeTiming();
        run = exportLibrary(package, folder);
        if (!run.result.errors.isEmpty() || run.result.alreadyArchived != run.keys) {
            state.SkipWithError("the copies were not all found in place");
            break;
        }
    }
    report(state, run);
}
BENCHMARK(BM_ExportSecondRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A few large rushes and many small ones, every one with its own size and content.
int makeLibrary(const QString& package, int largeCount, qint64 largeMiB, int smallCount,
                qint64 smallKiB) {
    using test::fcp::Fill;
    test::fcp::LibraryFixture library(package);
    library.event(QStringLiteral("Day 1"));
    quint64 seed = 1;
    for (int i = 0; i < largeCount; ++i) {
        const qint64 size = largeMiB * 1024 * 1024 + i * 4099;
        if (library
                .storedMedia(QStringLiteral("Day 1"),
                             QStringLiteral("A%1.mov").arg(i, 3, 10, QLatin1Char('0')), size,
                             Fill::data, seed++)
                .isEmpty()) {
            std::fprintf(stderr, "cannot write the large rushes\n");
            return 1;
        }
    }
    for (int i = 0; i < smallCount; ++i) {
        // Sizes spread between a quarter and one and three quarters of the average.
        const qint64 size =
            smallKiB * 1024 / 4 + (i * 7919LL * 1024) % (smallKiB * 1024 * 3 / 2) + i;
        const QString name = QStringLiteral("Card %1/IMG_%2.MOV")
                                 .arg(i / 200, 2, 10, QLatin1Char('0'))
                                 .arg(i, 5, 10, QLatin1Char('0'));
        if (library.storedMedia(QStringLiteral("Day 1"), name, size, Fill::data, seed++)
                .isEmpty()) {
            std::fprintf(stderr, "cannot write the small rushes\n");
            return 1;
        }
    }
    ::sync();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--make-library") {
        return makeLibrary(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoll(argv[4]),
                           std::atoi(argv[5]), std::atoll(argv[6]));
    }
    // The archives index and the settings go to a throw-away home, never the user's.
    test::isolateUserFolders();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
