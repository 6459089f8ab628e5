// Building the per-disk file index of a tree of 1,000,000 files, against find listing the same
// tree with sizes in the same run, and looking 2,000 names up in the built index.
//
//   volume_index_bench [--tree-parent=DIR] [--files=N] [--rounds=N] [benchmark options]
//
// The tree is generated once on a disk of its own, an ext4 loop volume, as the application
// indexes whole disks (this needs root; without it, or with --tree-parent, the tree goes in a
// temporary folder below DIR or the system's temporary folder). Every benchmark uses it and it
// is deleted at the end. Files get sizes (sparse, no data), so find and the index both read
// them. bench/volume_index_bench.sh runs it and prints the ratio of the two walks.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MainThreadStalls.h"
#include "engines/scanning/VolumeIndex.h"
#include "store/CatalogStore.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

constexpr int kFilesPerFolder = 500;
constexpr int kFoldersPerCard = 10;
constexpr int kLookups = 2000;

struct Tree {
    std::unique_ptr<test::LoopVolume> volume;
    std::unique_ptr<QTemporaryDir> folder;
    QString root;
    qint64 files = 0;
    QStringList names;  // a sample of the names, for lookups
};

Tree gTree;
std::unique_ptr<VolumeIndex> gIndex;

// Camera clips keep their names across cards, so one name in ten repeats in one folder of
// every twenty; the others are unique. Sizes are set without writing data.
QByteArray fileName(qint64 n, int inFolder) {
    char name[64];
    if (inFolder % 10 == 0) {
        std::snprintf(name, sizeof name, "C%05d.MP4",
                      int(n / kFilesPerFolder % 20 * kFilesPerFolder + inFolder));
    } else {
        std::snprintf(name, sizeof name, "A%03lldC%06lld_%08llX.MOV", (long long)(n / 7919 % 1000),
                      (long long)n, (unsigned long long)(n * 2654435761ULL % 0xFFFFFFFFULL));
    }
    return name;
}

bool makeRoot(const QString& parent, qint64 files) {
    if (parent.isEmpty()) {
        // ext4 makes one inode per 16 KiB: room for the files, their folders and a margin.
        const int sizeMiB = int((files + files / 10 + 10000) * 16 / 1024 + 64);
        test::LoopVolumeResult made =
            test::LoopVolume::make(test::LoopFs::ext4, sizeMiB, QStringLiteral("Index Bench"));
        if (made.volume) {
            gTree.volume = std::move(made.volume);
            gTree.root = gTree.volume->mountPoint();
            return true;
        }
        std::fprintf(stderr, "no loop volume (%s): the tree goes in the temporary folder\n",
                     qPrintable(made.reason));
    }
    gTree.folder = std::make_unique<QTemporaryDir>((parent.isEmpty() ? QDir::tempPath() : parent) +
                                                   QStringLiteral("/moravela-index-XXXXXX"));
    gTree.root = gTree.folder->path() + QStringLiteral("/Rushes");
    return gTree.folder->isValid();
}

bool generate(const QString& parent, qint64 files) {
    if (!makeRoot(parent, files)) {
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    qint64 n = 0;
    for (int card = 0; n < files; ++card) {
        for (int sub = 0; sub < kFoldersPerCard && n < files; ++sub) {
            const QByteArray dir = QFile::encodeName(
                gTree.root +
                QStringLiteral("/Project %1/Card %2/Clip %3").arg(card / 20).arg(card).arg(sub));
            if (!QDir().mkpath(QFile::decodeName(dir))) {
                return false;
            }
            const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
            for (int i = 0; i < kFilesPerFolder && n < files; ++i, ++n) {
                const QByteArray name = fileName(n, i);
                const int file = ::openat(fd, name.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
                if (file < 0 || ::ftruncate(file, (n * 7919) % 4000000) != 0) {
                    return false;
                }
                ::close(file);
                if (n % (files / kLookups + 1) == 0) {
                    gTree.names << QString::fromUtf8(name).toUpper();
                }
            }
            ::close(fd);
        }
    }
    gTree.files = n;
    std::fprintf(stderr, "generated %lld files in %.1f s under %s\n", (long long)n,
                 timer.elapsed() / 1000.0, qPrintable(gTree.root));
    return true;
}

// find writes its lines to the null device, its fastest way out.
void BM_Find(benchmark::State& state) {
    for (auto _ : state) {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"),
                   {gTree.root, QStringLiteral("-xdev"), QStringLiteral("-type"),
                    QStringLiteral("f"), QStringLiteral("-printf"), QStringLiteral("%s %p\\n")});
        if (!find.waitForFinished(-1) || find.exitCode() != 0) {
            state.SkipWithError("find did not run");
            break;
        }
    }
}

// The application keeps the index it built: freeing one is not part of a build.
void BM_Build(benchmark::State& state) {
    qint64 files = 0;
    for (auto _ : state) {
        CancelToken token;
        RushProgress progress;
        auto index = std::make_unique<VolumeIndex>(
            VolumeIndex::build(QStringLiteral("bench"), gTree.root, &progress, token));
        state.PauseTiming();
        files = index->files;
        if (!gIndex) {
            gIndex = std::move(index);
        }
        index.reset();
        state.ResumeTiming();
    }
    state.counters["files"] = double(files);
    if (files != gTree.files) {
        state.SkipWithError("the index does not list every file");
    }
}

void BM_Lookup2000(benchmark::State& state) {
    if (!gIndex) {
        CancelToken token;
        gIndex = std::make_unique<VolumeIndex>(
            VolumeIndex::build(QStringLiteral("bench"), gTree.root, nullptr, token));
    }
    VolumeIndexes::shared().put(*gIndex, gTree.root);
    QStringList names = gTree.names.mid(0, kLookups - 100);
    for (int i = 0; names.size() < kLookups; ++i) {
        names << QStringLiteral("missing-%1.mov").arg(i);
    }
    qint64 found = 0;
    for (auto _ : state) {
        found = 0;
        for (const QString& name : std::as_const(names)) {
            found += VolumeIndexes::shared().lookup(name).size();
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["names"] = double(names.size());
    state.counters["entries"] = double(found);
    VolumeIndexes::shared().clear();
}

void BM_Save(benchmark::State& state) {
    if (!gIndex) {
        state.SkipWithError("no index built");
        return;
    }
    for (auto _ : state) {
        if (!gIndex->save()) {
            state.SkipWithError("the index could not be saved");
            break;
        }
    }
    state.counters["file_MB"] =
        double(QFileInfo(VolumeIndex::filePath(gIndex->volumeID)).size()) / 1e6;
}

void BM_Load(benchmark::State& state) {
    if (!gIndex || !QFileInfo::exists(VolumeIndex::filePath(gIndex->volumeID))) {
        state.SkipWithError("no index saved");
        return;
    }
    for (auto _ : state) {
        const std::optional<VolumeIndex> read = VolumeIndex::load(gIndex->volumeID);
        if (!read || read->files != gIndex->files) {
            state.SkipWithError("the index did not read back");
            break;
        }
    }
}

// Resident size of this process in bytes.
qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// Reading the saved index into the packed form the registry holds, and what it adds to the
// resident size while it is held.
void BM_LoadPacked(benchmark::State& state) {
    if (!gIndex || !QFileInfo::exists(VolumeIndex::filePath(gIndex->volumeID))) {
        state.SkipWithError("no index saved");
        return;
    }
    qint64 added = 0;
    qint64 held = 0;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        const std::optional<PackedIndex> read = PackedIndex::load(gIndex->volumeID);
        if (!read || read->files != gIndex->files) {
            state.SkipWithError("the index did not read back");
            break;
        }
        added = residentBytes() - before;
        held = read->memory();
    }
    state.counters["resident_added_MB"] = double(added) / 1e6;
    state.counters["held_MB"] = double(held) / 1e6;
}

// Python's decoder on the same file.
void BM_PythonLoad(benchmark::State& state) {
    if (!gIndex || !QFileInfo::exists(VolumeIndex::filePath(gIndex->volumeID))) {
        state.SkipWithError("no index saved");
        return;
    }
    for (auto _ : state) {
        QProcess python;
        python.start(
            QStringLiteral("python3"),
            {QStringLiteral("-c"), QStringLiteral("import json, sys; json.load(open(sys.argv[1]))"),
             VolumeIndex::filePath(gIndex->volumeID)});
        if (!python.waitForFinished(-1) || python.exitCode() != 0) {
            state.SkipWithError("python3 did not run");
            break;
        }
    }
}

// The application starting with three disks whose large indexes are on file: the longest gap
// between the ticks of a 10 ms timer on the main thread until all three are loaded, and, with
// an argument of 1, until the last one, a week old, is built again and handed over.
void BM_StartupStall(benchmark::State& state) {
    const bool rebuild = state.range(0) == 1;
    if (!gIndex) {
        CancelToken token;
        gIndex = std::make_unique<VolumeIndex>(
            VolumeIndex::build(QStringLiteral("bench"), gTree.root, nullptr, token));
    }
    QList<MountedVolume> disks;
    const QString builtID = gIndex->volumeID;
    const QDateTime built = gIndex->built;
    for (int i = 1; i <= 3; ++i) {
        gIndex->volumeID = QStringLiteral("bench-%1").arg(i);
        gIndex->built = rebuild && i == 3 ? built.addDays(-8) : built;
        if (!gIndex->save()) {
            state.SkipWithError("the index could not be saved");
            return;
        }
        MountedVolume disk;
        disk.id = gIndex->volumeID;
        disk.name = QStringLiteral("Disk %1").arg(i);
        disk.url = gTree.root;
        disks.append(disk);
    }
    gIndex->volumeID = builtID;
    gIndex->built = built;
    qint64 longest = 0;
    qint64 waited = 0;
    qint64 construction = 0;  // the store's own start, the same with or without indexes
    for (auto _ : state) {
        VolumeIndexes::shared().clear();
        bench::MainThreadStalls stalls;
        {
            QElapsedTimer made;
            made.start();
            CatalogStore store([disks] { return disks; });
            construction = made.elapsed();
            stalls.start();
            while (VolumeIndexes::shared().volumeIDs().size() < 3 || store.indexingVolumes()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            }
            stalls.stop();
        }
        if (stalls.longestMs() > longest) {
            longest = stalls.longestMs();
            waited = stalls.longestWaitedMs();
        }
        stalls.print(stderr);
    }
    state.counters["longest_stall_ms"] = double(longest);
    state.counters["of_it_waiting_for_cpu_ms"] = double(waited);
    state.counters["store_start_ms"] = double(construction);
    VolumeIndexes::shared().clear();
}

}  // namespace
}  // namespace moravela

int main(int argc, char** argv) {
    moravela::test::isolateUserFolders();
    QCoreApplication app(argc, argv);
    QString parent;
    qint64 files = 1000000;
    int rounds = 5;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tree-parent=", 14) == 0) {
            parent = QString::fromLocal8Bit(argv[i] + 14);
        } else if (std::strncmp(argv[i], "--files=", 8) == 0) {
            files = std::atoll(argv[i] + 8);
        } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (!moravela::generate(parent, files)) {
        std::fprintf(stderr, "the tree could not be generated\n");
        return 1;
    }
    using namespace moravela;
    // Rounds of one find and one build each, find first in odd rounds and the build first in
    // even ones, so that neither gets a colder cache or a quieter machine.
    for (int round = 1; round <= rounds; ++round) {
        const std::string findName = "BM_Find/round:" + std::to_string(round);
        const std::string buildName = "BM_Build/round:" + std::to_string(round);
        for (int k = 0; k < 2; ++k) {
            const bool findNow = (k == 0) == (round % 2 == 1);
            benchmark::RegisterBenchmark(findNow ? findName.c_str() : buildName.c_str(),
                                         findNow ? BM_Find : BM_Build)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
        }
    }
    benchmark::RegisterBenchmark("BM_Lookup2000", BM_Lookup2000)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Save", BM_Save)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_Load", BM_Load)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_LoadPacked", BM_LoadPacked)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(3);
    benchmark::RegisterBenchmark("BM_PythonLoad", BM_PythonLoad)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(3);
    benchmark::RegisterBenchmark("BM_StartupStall", BM_StartupStall)
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    gIndex.reset();
    QElapsedTimer timer;
    timer.start();
    gTree.folder.reset();  // deletes the tree
    gTree.volume.reset();
    std::fprintf(stderr, "deleted the tree in %.1f s\n", timer.elapsed() / 1000.0);
    return 0;
}
