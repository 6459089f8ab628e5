// Speed of moving a library package: to another disk (every item copied, each file verified
// by content hash, links re-created, the copy counted and compared, the original into the
// application's trash), and on its own disk (one rename).
//
// bench/library_move_baseline.sh prepares two volumes and the library, times rsync, openssl
// and mv on the same files, then runs this program with the places in the environment:
//   MORAVELA_BENCH_LIBRARY      the library package
//   MORAVELA_BENCH_TARGET       a folder on the other disk
//   MORAVELA_BENCH_SAME_TARGET  a folder on the library's own disk
//   MORAVELA_BENCH_COLD=1       empty the page cache before each run (needs root)
// `library_move_bench --make-library PACKAGE BIG_COUNT BIG_MIB SMALL_COUNT SMALL_KIB` writes
// the library: a few large media files and many small files in folders of 500.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "BenchTools.h"
#include "engines/archive/LibraryMover.h"
#include "engines/trash/MoraTrash.h"
#include "platform/SafeFs.h"
#include "support/TestEnvironment.h"

using namespace moravela;

namespace {

using bench::emptyPageCache;
using bench::env;

bool writeRandom(const QString& path, qint64 size, quint64 seed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    std::mt19937_64 random(seed);
    QByteArray chunk(std::min<qint64>(size, 8 * 1024 * 1024) + 8, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        auto* words = reinterpret_cast<quint64*>(chunk.data());
        for (qsizetype i = 0; i < chunk.size() / 8; ++i) {
            words[i] = random();
        }
        const qint64 n = std::min<qint64>(left, chunk.size() - 8);
        if (file.write(chunk.constData(), n) != n) {
            return false;
        }
        left -= n;
    }
    return true;
}

int makeLibrary(const QString& package, int bigCount, qint64 bigMiB, int smallCount,
                qint64 smallKiB) {
    const QString media = package + QStringLiteral("/Day 1/Original Media/");
    QDir().mkpath(media);
    writeRandom(package + QStringLiteral("/CurrentVersion.flexolibrary"), 4096, 1);
    for (int i = 0; i < bigCount; ++i) {
        if (!writeRandom(media + QStringLiteral("Clip %1.mov").arg(i), bigMiB * 1024 * 1024 + i,
                         100 + i)) {
            std::fprintf(stderr, "cannot write the media\n");
            return 1;
        }
    }
    for (int i = 0; i < smallCount; ++i) {
        const QString folder =
            package + QStringLiteral("/Day 1/Analysis Files/Group %1/").arg(i / 500);
        if (i % 500 == 0) {
            QDir().mkpath(folder);
        }
        if (!writeRandom(folder + QStringLiteral("a%1.plist").arg(i), smallKiB * 1024 + i % 97,
                         1000 + i)) {
            std::fprintf(stderr, "cannot write the small files\n");
            return 1;
        }
    }
    ::sync();
    return 0;
}

// Puts the library back where it was before a timed move.
void putBack(const QString& package, const QString& moved) {
    if (moved.isEmpty() || SafeFs::lexists(package)) {
        return;
    }
    QSet<QUuid> ids;
    for (const TrashItem& item : MoraTrash::read()) {
        if (item.originalPath == package) {
            ids.insert(item.id);
        }
    }
    if (!ids.isEmpty()) {
        MoraTrash::restore(ids);
        SafeFs::removeTree(moved);
    } else {
        SafeFs::renameNoReplace(moved, package);
    }
}

void run(benchmark::State& state, const char* targetVariable) {
    const QString package = env("MORAVELA_BENCH_LIBRARY");
    const QString target = env(targetVariable);
    if (package.isEmpty() || target.isEmpty()) {
        state.SkipWithError("run through bench/library_move_baseline.sh, which prepares the files");
        return;
    }
    LibraryMover::Report report;
    for (auto _ : state) {
        state.PauseTiming();
        putBack(package, report.newPath);
        emptyPageCache();
        state.ResumeTiming();
        CancelToken token;
        RushProgress progress;
        report = LibraryMover::move(package, target, progress, token);
        if (!report.errors.isEmpty()) {
            state.SkipWithError(report.errors.first().toStdString().c_str());
            break;
        }
    }
    // Outside the timed loop: the next repetition starts from the original place again.
    putBack(package, report.newPath);
    state.SetBytesProcessed(state.iterations() * report.copiedBytes);
}

void BM_LibraryMoveToAnotherDisk(benchmark::State& state) {
    run(state, "MORAVELA_BENCH_TARGET");
}
BENCHMARK(BM_LibraryMoveToAnotherDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_LibraryMoveSameDisk(benchmark::State& state) {
    run(state, "MORAVELA_BENCH_SAME_TARGET");
}
BENCHMARK(BM_LibraryMoveSameDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--make-library") {
        return makeLibrary(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoll(argv[4]),
                           std::atoi(argv[5]), std::atoll(argv[6]));
    }
    // The trash index goes to a throw-away home.
    test::isolateUserFolders();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
