#include <benchmark/benchmark.h>

#include <QDir>

#include "platform/MountedVolumes.h"
#include "platform/Volumes.h"

using namespace moravela;

// The list the store refreshes on every mount event, read from the system.
static void BM_MountedVolumes(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(VolumeScanner::mountedVolumes());
    }
}
BENCHMARK(BM_MountedVolumes);

// What following one link costs: a stored path turned into a local one and back.
static void BM_DiskPathsRoundTrip(benchmark::State& state) {
    const QString path = QDir::homePath() + QStringLiteral("/Movies/Trip/clip.mov");
    for (auto _ : state) {
        benchmark::DoNotOptimize(DiskPaths::toLocal(DiskPaths::toStored(path).value()));
    }
}
BENCHMARK(BM_DiskPathsRoundTrip);

static void BM_VolumeURL(benchmark::State& state) {
    const QString path = QDir::homePath() + QStringLiteral("/Movies/Trip/clip.mov");
    for (auto _ : state) {
        benchmark::DoNotOptimize(VolumeOps::volumeURL(path));
    }
}
BENCHMARK(BM_VolumeURL);

BENCHMARK_MAIN();
