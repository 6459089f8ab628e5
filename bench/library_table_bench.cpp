// How long the advanced window's table takes to rebuild, filter and sort a catalog of 5,000
// libraries, against the same cells in a QStandardItemModel sorted by a QSortFilterProxyModel
// on one column, measured in the same run. The table's rows carry every value of their ten
// columns and sort by a list of keys; the baseline holds display texts and one sort role.
//
// With --stalls, the main thread's gaps instead (a 10 ms timer; p95 and worst) while the
// catalog changes every 100 ms (one library's record replaced, as a rescan applies it), for
// 2,000 and 20,000 libraries (or --libraries=N), half of them with an archive folder on one of
// three other disks, the table shown in a QTableView (offscreen), sorted and filtered by the
// proxy. The archive disks are resolved by the store on its worker; the first figures are
// taken once those answers are in, then the same with a disk unplugged and plugged in again.
//
//   library_table_bench [benchmark options]
//   library_table_bench --stalls [--libraries=N] [--seconds=S]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "BenchTools.h"
#include "MainThreadStalls.h"

#include "model/Formatting.h"
#include "model/Settings.h"
#include "store/CatalogStore.h"
#include "support/TestEnvironment.h"
#include "views/advanced/LibraryTableModel.h"

namespace moravela {
namespace {

constexpr int kLibraries = 5000;
constexpr int kDisks = 20;

// The catalog's values the table shows, on every library.
void tableValues(LibraryRecord& r, int i) {
    r.generated.render = Q_INT64_C(1000000) * (i % 500);
    r.archiveCopyCount = i % 7;
    r.archiveMediaCount = 6;
    r.media.missingCount = i % 11 == 0 ? 2 : 0;
}

bench::CatalogShape tableShape() {
    bench::CatalogShape shape;
    shape.libraries = kLibraries;
    shape.libraryDisks = kDisks;
    shape.makeFolders = false;
    shape.adjust = tableValues;
    return shape;
}

struct Fixture {
    test::TempHome home;
    bench::BenchCatalog catalog{tableShape()};
    std::unique_ptr<CatalogStore> store;
    std::unique_ptr<LibraryTableModel> model;
    std::unique_ptr<LibraryFilterProxy> proxy;
    QStandardItemModel baseline;
    QSortFilterProxyModel baselineProxy;

    Fixture() {
        const QList<MountedVolume> mounted = catalog.mounted;
        store = std::make_unique<CatalogStore>([mounted] { return mounted; });
        store->setVolumes(catalog.volumes);
        store->setLibraries(catalog.records);
        model = std::make_unique<LibraryTableModel>(*store);
        proxy = std::make_unique<LibraryFilterProxy>();
        proxy->setSourceModel(model.get());
        baseline.setColumnCount(LibraryTableModel::columnCount_);
        baselineProxy.setSourceModel(&baseline);
        baselineProxy.setSortRole(Qt::UserRole);
        baselineProxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        baselineProxy.setFilterKeyColumn(LibraryTableModel::libraryColumn);
        QCoreApplication::processEvents();
    }

    // The same cells the table shows, as items: display text per column and the size as the
    // one sort value.
    void fillBaseline() {
        baseline.removeRows(0, baseline.rowCount());
        for (const LibraryRecord& r : store->libraries()) {
            QList<QStandardItem*> items;
            items << new QStandardItem() << new QStandardItem(r.displayName())
                  << new QStandardItem(store->diskName(r.volumeID))
                  << new QStandardItem(QStringLiteral("\u2014"));
            auto* size = new QStandardItem(byteCountText(r.totalSize));
            size->setData(r.totalSize, Qt::UserRole);
            items << size << new QStandardItem(QStringLiteral("\u2014"))
                  << new QStandardItem(byteCountText(r.generated.render))
                  << new QStandardItem(QString::number(r.archiveCopyCount.value_or(0)))
                  << new QStandardItem(QString::number(r.media.missingCount))
                  << new QStandardItem(formatDate(*r.modified, false));
            baseline.appendRow(items);
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_TableRebuildFilterSort(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.model->rebuild();
        f.proxy->setSearch(QStringLiteral("client 1"));
        f.proxy->setSortOrder({{SortKey::size, Qt::DescendingOrder}});
        f.proxy->setSortOrder({{SortKey::name, Qt::AscendingOrder}});
        f.proxy->setSearch(QString());
        benchmark::DoNotOptimize(f.proxy->rowCount());
    }
    state.counters["rows"] = f.model->rowCount();
}
BENCHMARK(BM_TableRebuildFilterSort)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The catalog arriving at start-up: the table, sorted by name, goes from no row to every one.
void BM_TableFromEmpty(benchmark::State& state) {
    Fixture& f = fixture();
    const QList<LibraryRecord> all = f.store->libraries();
    f.proxy->setSortOrder({{SortKey::name, Qt::AscendingOrder}});
    for (auto _ : state) {
        state.PauseTiming();
        f.store->setLibraries({});
        f.model->rebuild();
        f.store->setLibraries(all);
        state.ResumeTiming();
        f.model->rebuild();
        benchmark::DoNotOptimize(f.proxy->rowCount());
    }
    state.counters["rows"] = f.proxy->rowCount();
}
BENCHMARK(BM_TableFromEmpty)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StandardItemsRebuildFilterSort(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.fillBaseline();
        f.baselineProxy.setFilterFixedString(QStringLiteral("client 1"));
        f.baselineProxy.sort(LibraryTableModel::librarySizeColumn, Qt::DescendingOrder);
        f.baselineProxy.setSortRole(Qt::DisplayRole);
        f.baselineProxy.sort(LibraryTableModel::libraryColumn, Qt::AscendingOrder);
        f.baselineProxy.setSortRole(Qt::UserRole);
        f.baselineProxy.setFilterFixedString(QString());
        benchmark::DoNotOptimize(f.baselineProxy.rowCount());
    }
    state.counters["rows"] = f.baseline.rowCount();
}
BENCHMARK(BM_StandardItemsRebuildFilterSort)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- Main-thread gaps while the catalog changes ----------------------------------------------

// Every gap between the ticks of a 10 ms timer on the main thread.
class Gaps {
  public:
    Gaps() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            gaps_.push_back(double(now - last_) / 1e6);
            last_ = now;
        });
    }
    void start() {
        gaps_.clear();
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double percentile(double p) const {
        if (gaps_.empty()) {
            return 0;
        }
        std::vector<double> sorted = gaps_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
    }
    double worst() const {
        return gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end());
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    std::vector<double> gaps_;
};

void spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// The disks the store lists, as the system's list would give them; the benchmark plugs and
// unplugs one on the main thread while the store may list them on a worker.
struct Disks {
    std::mutex lock;
    QList<MountedVolume> list;
    QList<MountedVolume> get() {
        std::lock_guard<std::mutex> hold(lock);
        return list;
    }
    void set(QList<MountedVolume> now) {
        std::lock_guard<std::mutex> hold(lock);
        list = std::move(now);
    }
};

int runStalls(int libraries, int seconds) {
    test::TempHome home;
    constexpr int kLibraryDisks = 10;
    constexpr int kArchiveDisks = 3;
    bench::CatalogShape shape;
    shape.libraries = libraries;
    shape.libraryDisks = kLibraryDisks;
    shape.archiveDisks = kArchiveDisks;
    // Half archived, on one of the three vaults, a tenth of those unplugged ("/Volumes/").
    shape.unpluggedArchiveEvery = 20;
    shape.makeFolders = true;
    shape.adjust = tableValues;
    bench::BenchCatalog catalog(shape);
    const QDateTime when = shape.when;
    const QList<LibraryRecord>& records = catalog.records;
    if (!catalog.writeArchivesIndex(CatalogStore::supportFolder() +
                                    QStringLiteral("/archives.json"))) {
        std::fprintf(stderr, "cannot write the archives index\n");
        return 1;
    }
    auto mounted = std::make_shared<Disks>();
    mounted->set(catalog.mounted);
    CatalogStore store([mounted] { return mounted->get(); });
    store.setVolumes(catalog.volumes);
    store.setLibraries(records);
    store.refreshMounted();
    // A disk plugged in is scanned as its own work; measured here are the listing of the
    // disks and the table's rows.
    Settings::setValue(QStringLiteral("autoScanOnMount"), false);

    QElapsedTimer built;
    built.start();
    LibraryTableModel model(store);
    LibraryFilterProxy proxy;
    proxy.setSourceModel(&model);
    proxy.setSortOrder({{SortKey::name, Qt::AscendingOrder}});
    QTableView view;
    view.setModel(&proxy);
    view.resize(1400, 900);
    view.show();
    QCoreApplication::processEvents();
    const double buildMs = double(built.nsecsElapsed()) / 1e6;
    // The store's answers for the archive disks.
    QElapsedTimer resolved;
    resolved.start();
    int archived = 0;
    while (resolved.elapsed() < 120'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        archived = 0;
        for (int i = 0; i < model.rowCount(); i += 2) {
            archived += model.rowAt(i).archiveDisk != QStringLiteral("\u2014") ? 1 : 0;
        }
        if (archived >= libraries / 2) {
            break;
        }
    }
    std::printf(
        "%d libraries (%d archived): table built and shown in %.0f ms; archive disks "
        "resolved on the worker after %.2f s\n",
        libraries, archived, buildMs, double(resolved.elapsed()) / 1000.0);

    const auto measure = [&](const char* what, const std::function<void(int)>& change) {
        Gaps gaps;
        bench::MainThreadStalls stalls;
        QTimer changes;
        int n = 0;
        changes.setInterval(100);
        QObject::connect(&changes, &QTimer::timeout, [&] { change(n++); });
        gaps.start();
        stalls.start();
        changes.start();
        spin(seconds * 1000);
        changes.stop();
        stalls.stop();
        gaps.stop();
        std::printf(
            "  %s: %d changes, main-thread gap p95 %.1f ms, worst %.1f ms (%lld ms of it "
            "waiting for a processor)\n",
            what, n, gaps.percentile(0.95), gaps.worst(), (long long)stalls.longestWaitedMs());
        if (gaps.worst() > 100) {
            stalls.print(stdout, 1);
        }
    };
    QList<LibraryRecord> live = records;
    measure("a catalog change every 100 ms", [&](int n) {
        LibraryRecord& r = live[(n * 7919) % live.size()];
        r.totalSize += 4096;
        r.lastScanned = when.addSecs(n);
        store.setLibraries(live);
    });
    const MountedVolume vault = catalog.mounted[kLibraryDisks];
    // As the mount watcher tells the store: the disks are then listed on the store's worker.
    measure("the same while a vault is unplugged and plugged in every second", [&](int n) {
        LibraryRecord& r = live[(n * 7919) % live.size()];
        r.totalSize += 4096;
        store.setLibraries(live);
        if (n % 10 == 5) {
            QList<MountedVolume> now = mounted->get();
            now.removeIf([&](const MountedVolume& v) { return v.id == vault.id; });
            mounted->set(now);
            store.volumeUnmounted(vault.url);
        } else if (n % 10 == 0 && n > 0) {
            QList<MountedVolume> now = mounted->get();
            now.push_back(vault);
            mounted->set(now);
            store.volumeMounted(vault);
        }
    });
    store.shutdown(CatalogStore::kQuitWait);
    return 0;
}

}  // namespace
}  // namespace moravela

int main(int argc, char** argv) {
    bool stalls = false;
    for (int i = 1; i < argc; ++i) {
        stalls = stalls || QByteArray(argv[i]) == "--stalls";
    }
    if (stalls) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        QApplication app(argc, argv);
        const QStringList args = app.arguments();
        const int seconds = moravela::bench::option(args, QStringLiteral("seconds"), 10);
        const int only = moravela::bench::option(args, QStringLiteral("libraries"), 0);
        for (const int n : only > 0 ? QList<int>{only} : QList<int>{2'000, 20'000}) {
            if (const int failed = moravela::runStalls(n, seconds)) {
                return failed;
            }
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
