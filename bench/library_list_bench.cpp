// How long a reload of the library list blocks the main thread, over a catalog of 10,000
// libraries on 40 mounted disks whose packages all exist. A reload happens at every change of
// the catalog or of the mounted disks, so this is the pause the user feels each time.
//
//   library_list_bench [benchmark options]
//
// BM_ReloadLibraryList runs with the file-system caches warm. BM_ReloadLibraryListColdCache
// drops the kernel's caches before each reload (root only; skipped otherwise), as after a
// disk was plugged in or the machine was busy with other files.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <memory>

#include "BenchTools.h"
#include "store/CatalogStore.h"
#include "support/TestEnvironment.h"
#include "views/LibraryListModel.h"

namespace moravela {
namespace {

constexpr int kLibraries = 10000;
constexpr int kDisks = 40;

// The disks are folders of one temporary folder, each reported as a mounted disk.
bench::CatalogShape shape() {
    bench::CatalogShape shape;
    shape.libraries = kLibraries;
    shape.libraryDisks = kDisks;
    shape.capacity = Q_INT64_C(4000787030016);
    shape.available = Q_INT64_C(1234567890123);
    return shape;
}

struct Fixture {
    test::TempHome home;
    bench::BenchCatalog catalog{shape()};
    std::unique_ptr<CatalogStore> store;
    std::unique_ptr<LibraryListModel> model;

    Fixture() {
        const QList<MountedVolume> list = catalog.mounted;
        store = std::make_unique<CatalogStore>([list] { return list; });
        store->setVolumes(catalog.volumes);
        store->setLibraries(catalog.records);
        model = std::make_unique<LibraryListModel>(*store);
        settle();
    }

    // Lets whatever the store started in the background finish and report back.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            store->pool(CatalogStore::Priority::userInitiated).waitForDone();
            store->pool(CatalogStore::Priority::utility).waitForDone();
            QCoreApplication::processEvents();
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

bool dropCaches() {
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    return control.open(QIODevice::WriteOnly) && control.write("2\n") == 2;
}

// The reload runs on the main thread inside the change signal; the time measured is the time
// from the signal to the end of the model's reset, which is the time the main thread is
// blocked.
void reload(Fixture& f) {
    Q_EMIT f.store->librariesChanged();
    benchmark::DoNotOptimize(f.model->rowCount());
}

void BM_ReloadLibraryList(benchmark::State& state) {
    Fixture& f = fixture();
    if (f.model->rowCount() != kLibraries) {
        state.SkipWithError("the list does not hold the catalog");
        return;
    }
    for (auto _ : state) {
        reload(f);
    }
    state.counters["rows"] = f.model->rowCount();
}
BENCHMARK(BM_ReloadLibraryList)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReloadLibraryListColdCache(benchmark::State& state) {
    Fixture& f = fixture();
    if (!dropCaches()) {
        state.SkipWithError("the kernel's caches cannot be dropped here (root only)");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        dropCaches();
        state.ResumeTiming();
        reload(f);
    }
}
BENCHMARK(BM_ReloadLibraryListColdCache)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace moravela

int main(int argc, char** argv) {
    moravela::test::isolateUserFolders();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    moravela::fixture().settle();
    return 0;
}
