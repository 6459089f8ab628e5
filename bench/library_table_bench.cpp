// How long the advanced window's table takes to rebuild, filter and sort a catalog of 5,000
// libraries, against the same cells in a QStandardItemModel sorted by a QSortFilterProxyModel
// on one column, measured in the same run. The table's rows carry every value of their ten
// columns and sort by a list of keys; the baseline holds display texts and one sort role.
//
//   library_table_bench [benchmark options]

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QUuid>
#include <memory>

#include "model/Formatting.h"
#include "store/CatalogStore.h"
#include "support/TestEnvironment.h"
#include "views/LibraryTableModel.h"

namespace moravela {
namespace {

constexpr int kLibraries = 5000;
constexpr int kDisks = 20;

struct Fixture {
    test::TempHome home;
    QTemporaryDir disks;
    std::unique_ptr<CatalogStore> store;
    std::unique_ptr<LibraryTableModel> model;
    std::unique_ptr<LibraryFilterProxy> proxy;
    QStandardItemModel baseline;
    QSortFilterProxyModel baselineProxy;

    Fixture() {
        const QDateTime when(QDate(2025, 6, 1), QTime(9, 30), Qt::UTC);
        QList<MountedVolume> mounted;
        QList<VolumeRecord> volumes;
        for (int d = 0; d < kDisks; ++d) {
            MountedVolume volume;
            volume.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            volume.name = QStringLiteral("Rushes %1").arg(d + 1);
            volume.url = disks.path() + QLatin1Char('/') + volume.name;
            mounted.push_back(volume);
            VolumeRecord record;
            record.id = volume.id;
            record.name = volume.name;
            record.lastMountPath = volume.url;
            volumes.push_back(record);
        }
        QList<LibraryRecord> libraries;
        for (int i = 0; i < kLibraries; ++i) {
            LibraryRecord r;
            r.volumeID = mounted[i % kDisks].id;
            r.name = QStringLiteral("Client %1 Project %2").arg(i % 97).arg(i);
            r.relativePath =
                QStringLiteral("Clients/Client %1/%2.fcpbundle").arg(i % 97).arg(r.name);
            r.lastKnownPath = mounted[i % kDisks].url + QLatin1Char('/') + r.relativePath;
            r.totalSize = Q_INT64_C(52428800) * (i % 300 + 1);
            r.generated.render = Q_INT64_C(1000000) * (i % 500);
            r.archiveCopyCount = i % 7;
            r.archiveMediaCount = 6;
            r.media.missingCount = i % 11 == 0 ? 2 : 0;
            r.modified = when.addSecs(-i);
            r.lastScanned = when;
            libraries.push_back(r);
        }
        store = std::make_unique<CatalogStore>([mounted] { return mounted; });
        store->setVolumes(volumes);
        store->setLibraries(libraries);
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

}  // namespace
}  // namespace moravela

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
