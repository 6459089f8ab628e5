// Searching a disk for library packages, against find(1) over the same tree in the same run,
// and analysing generated libraries.
//
//   scan_bench [--root=DIR] [--folders=N] [--files=N] [--libraries=N] [--keep]
//              [benchmark options]
//
// The tree (200,000 folders and 2,000,000 files by default) and 1,000 libraries are written
// once, searched with a warm cache and deleted at the end. Without --root, and when the machine
// allows it (root, loop devices), they go on a scratch ext4 volume of their own: deleting them
// is then unmounting it. Otherwise, or with --root, they go below DIR (default
// /tmp/moravela-scan-bench-<pid>), removed at the end unless --keep is given. The comparison with
//   find TREE -xdev ( -iname '*.fcpbundle' -o -iname '*.fcpcache' ) -prune -print
// is made in alternating rounds and printed after the benchmark table.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ScratchVolume.h"
#include "engines/scanning/LibraryAnalyzer.h"
#include "engines/scanning/VolumeScanner.h"
#include "model/Models.h"
#include "support/LibraryFixture.h"

namespace moravela {
namespace {

struct Options {
    QString root;
    qint64 folders = 200000;
    qint64 files = 2000000;
    int libraries = 1000;
    bool keep = false;
};
Options gOptions;
QString gTree;
QStringList gLibraries;

// Runs find over the tree; returns the paths it printed.
QStringList runFind(const QString& tree) {
    return bench::printedPaths({"find", QFile::encodeName(tree).toStdString(), "-xdev", "(",
                                "-iname", "*.fcpbundle", "-o", "-iname", "*.fcpcache", ")",
                                "-prune", "-print"});
}

VolumeScanner::FoundBundles search(const QString& tree) {
    CancelToken token;
    return VolumeScanner::findBundlesIn(
        tree, false, token, [](const QString& path) { benchmark::DoNotOptimize(path.size()); });
}

void BM_FindCommand(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(runFind(gTree).size());
    }
}

void BM_SearchDisk(benchmark::State& state) {
    for (auto _ : state) {
        const auto found = search(gTree);
        benchmark::DoNotOptimize(found.libraries.size());
    }
    state.counters["folders"] = double(gOptions.folders);
    state.counters["files"] = double(gOptions.files);
}

void BM_AnalyzeLibraries(benchmark::State& state) {
    MountedVolume startup;
    startup.id = QStringLiteral("bench");
    startup.url = QStringLiteral("/");
    startup.isRoot = true;
    for (auto _ : state) {
        qint64 total = 0;
        for (const QString& library : gLibraries) {
            total += LibraryAnalyzer::analyze(library, startup, std::nullopt).value().totalSize;
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["libraries"] = double(gLibraries.size());
    state.counters["per_library_us"] = benchmark::Counter(
        double(gLibraries.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

bool takeOption(const char* argument, const char* name, QString* value) {
    const size_t n = std::strlen(name);
    if (std::strncmp(argument, name, n) == 0 && argument[n] == '=') {
        *value = QString::fromLocal8Bit(argument + n + 1);
        return true;
    }
    return false;
}

}  // namespace
}  // namespace moravela

int main(int argc, char** argv) {
    using namespace moravela;
    QCoreApplication app(argc, argv);
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        QString value;
        if (takeOption(argv[i], "--root", &value)) {
            gOptions.root = value;
        } else if (takeOption(argv[i], "--folders", &value)) {
            gOptions.folders = value.toLongLong();
        } else if (takeOption(argv[i], "--files", &value)) {
            gOptions.files = value.toLongLong();
        } else if (takeOption(argv[i], "--libraries", &value)) {
            gOptions.libraries = value.toInt();
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            gOptions.keep = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    bench::ScratchVolume scratch;
    bool onScratch = false;
    if (gOptions.root.isEmpty()) {
        onScratch = scratch.make(QStringLiteral("moravela-scan-bench"), QStringLiteral("ScanBench"),
                                 qint64(8) << 30, 3000000);
        gOptions.root = onScratch ? scratch.folder()
                                  : QStringLiteral("/tmp/moravela-scan-bench-%1").arg(::getpid());
    }
    std::printf("writing below %s%s\n", qPrintable(gOptions.root),
                onScratch ? " (a scratch ext4 volume)" : "");
    gTree = gOptions.root + QStringLiteral("/tree");
    const QString librariesFolder = gOptions.root + QStringLiteral("/libraries");

    QElapsedTimer timer;
    timer.start();
    test::fcp::TreePlan plan;
    plan.folders = gOptions.folders;
    plan.files = gOptions.files;
    const test::fcp::TreeStats stats = test::fcp::generateTree(gTree, plan);
    std::printf("tree: %lld folders, %lld files, %lld libraries, %lld caches written in %.1f s\n",
                static_cast<long long>(stats.folders), static_cast<long long>(stats.files),
                static_cast<long long>(stats.libraries.size()),
                static_cast<long long>(stats.caches.size()), timer.elapsed() / 1000.0);
    timer.restart();
    test::fcp::LibraryShape shape;
    for (int i = 0; i < gOptions.libraries; ++i) {
        gLibraries << test::fcp::generateLibrary(
            librariesFolder + QStringLiteral("/Client %1/Project %2.fcpbundle").arg(i % 50).arg(i),
            shape, librariesFolder + QStringLiteral("/Footage/%1").arg(i % 50));
    }
    std::printf("libraries: %lld written in %.1f s\n", static_cast<long long>(gLibraries.size()),
                timer.elapsed() / 1000.0);

    // Warm the cache and check that both walks find the same packages.
    const QStringList byFind = runFind(gTree);
    const auto bySearch = search(gTree);
    const QSet<QString> expected(byFind.begin(), byFind.end());
    QSet<QString> found(bySearch.libraries.begin(), bySearch.libraries.end());
    found.unite(QSet<QString>(bySearch.caches.begin(), bySearch.caches.end()));
    std::printf("packages: find %lld, search %lld, %s\n", static_cast<long long>(expected.size()),
                static_cast<long long>(found.size()),
                expected == found && bySearch.complete() ? "same" : "DIFFERENT");

    benchmark::RegisterBenchmark("FindCommand", BM_FindCommand)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("SearchDisk", BM_SearchDisk)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("AnalyzeLibraries", BM_AnalyzeLibraries)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    int benchArgc = static_cast<int>(rest.size());
    benchmark::Initialize(&benchArgc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Alternating rounds, so that both walks meet the same cache state.
    std::vector<double> findMs, searchMs;
    for (int round = 0; round < 7; ++round) {
        timer.restart();
        benchmark::DoNotOptimize(runFind(gTree).size());
        findMs.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        benchmark::DoNotOptimize(search(gTree).libraries.size());
        searchMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(findMs.begin(), findMs.end());
    std::sort(searchMs.begin(), searchMs.end());
    std::printf(
        "alternating rounds (median of 7): find %.0f ms, search %.0f ms, ratio %.2f "
        "(best: %.0f / %.0f ms)\n",
        findMs[3], searchMs[3], searchMs[3] / findMs[3], findMs[0], searchMs[0]);

    if (!gOptions.keep && !onScratch) {
        timer.restart();
        const bool removed = test::fcp::removeTree(gOptions.root);
        std::printf("tree %s in %.1f s\n", removed ? "removed" : "NOT fully removed",
                    timer.elapsed() / 1000.0);
    }
    return 0;
}
