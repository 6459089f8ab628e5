// Speed of moving an archive folder to another disk: its files copied and verified, the
// library relinked to the copy (which reads the small files again), the old folder into the
// application's trash.
//
// bench/archive_move_baseline.sh prepares two volumes, the library and its archive folder,
// times rsync and openssl on the same files and then runs this program, passing the places in
// the environment:
//   MORAVELA_BENCH_MOVE_LIBRARY  the library package whose links lead into the archive folder
//   MORAVELA_BENCH_MOVE_FOLDER   the archive folder (with its manifest)
//   MORAVELA_BENCH_MOVE_TARGET   the chosen place on the other disk
//   MORAVELA_BENCH_COLD=1        empty the page cache before each run (needs root)
// `archive_move_bench --make-archive PACKAGE FOLDER LARGE_COUNT LARGE_MIB SMALL_COUNT SMALL_KIB`
// writes the archive: a few large files and many small ones, each linked from the package.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "BenchTools.h"
#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchiveRelocation.h"
#include "engines/archive/Relinker.h"
#include "engines/copy/RushExporter.h"
#include "engines/trash/MoraTrash.h"
#include "platform/SafeFs.h"
#include "support/TestEnvironment.h"

using namespace moravela;

namespace {

const QString kID = QStringLiteral("bench|Footage.fcpbundle");

using bench::emptyPageCache;
using bench::env;

bool writeRandom(const QString& path, qint64 size, quint64 seed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    std::mt19937_64 random(seed);
    QByteArray chunk(8 * 1024 * 1024, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        auto* words = reinterpret_cast<quint64*>(chunk.data());
        for (qsizetype i = 0; i < chunk.size() / 8; ++i) {
            words[i] = random();
        }
        const qint64 n = std::min<qint64>(left, chunk.size());
        if (file.write(chunk.constData(), n) != n) {
            return false;
        }
        left -= n;
    }
    return true;
}

int makeArchive(const QString& package, const QString& folder, int largeCount, qint64 largeMiB,
                int smallCount, qint64 smallKiB) {
    const QString media = package + QStringLiteral("/Day 1/Original Media/");
    QDir().mkpath(media);
    QDir().mkpath(folder);
    ArchiveManifest manifest;
    manifest.libraryID = kID;
    manifest.libraryName = QStringLiteral("Footage");
    manifest.libraryPath = package;
    manifest.date =
        QDateTime::currentDateTimeUtc().addMSecs(-QDateTime::currentDateTimeUtc().time().msec());
    const int count = largeCount + smallCount;
    for (int i = 0; i < count; ++i) {
        const bool large = i < largeCount;
        const qint64 size =
            large ? largeMiB * 1024 * 1024 + i * 4099
                  : smallKiB * 1024 / 4 + (i * 7919LL * 1024) % (smallKiB * 1024 * 3 / 2) + i;
        const QString name =
            QStringLiteral("%1%2.mov").arg(large ? 'A' : 'C').arg(i, 5, 10, QLatin1Char('0'));
        const QString copy = folder + QLatin1Char('/') + name;
        if (!writeRandom(copy, size, static_cast<quint64>(i + 1))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(copy));
            return 1;
        }
        CancelToken token;
        const Result<QString> hash = RushExporter::fingerprint(copy, nullptr, token);
        if (!hash || SafeFs::makeSymlink(media + name, QFile::encodeName(copy)) != 0) {
            std::fprintf(stderr, "cannot hash or link %s\n", qPrintable(copy));
            return 1;
        }
        manifest.entries.append({media + name, QStringLiteral("/Footage/") + name, copy, *hash,
                                 size, true, std::nullopt});
    }
    manifest.write(folder);
    ::sync();
    return 0;
}

// Puts the archive back where it was before a timed move: links, folder, index.
void putBack(const QString& folder, const QString& moved) {
    Relinker::undoLast();
    QSet<QUuid> ids;
    for (const TrashItem& item : MoraTrash::read()) {
        if (item.originalPath == folder) {
            ids.insert(item.id);
        }
    }
    if (!ids.isEmpty()) {
        MoraTrash::restore(ids);
    }
    if (!moved.isEmpty() && moved != folder) {
        QDir(moved).removeRecursively();
    }
    ArchiveIndex::set(folder, kID);
}

void BM_ArchiveMoveToAnotherDisk(benchmark::State& state) {
    const QString package = env("MORAVELA_BENCH_MOVE_LIBRARY");
    const QString folder = env("MORAVELA_BENCH_MOVE_FOLDER");
    const QString target = env("MORAVELA_BENCH_MOVE_TARGET");
    if (package.isEmpty() || folder.isEmpty() || target.isEmpty()) {
        state.SkipWithError("run through bench/archive_move_baseline.sh, which prepares the files");
        return;
    }
    ArchiveIndex::set(folder, kID);
    qint64 bytes = ArchiveRelocation::folderSize(folder);
    ArchiveRelocation::Report report;
    for (auto _ : state) {
        state.PauseTiming();
        putBack(folder, report.newFolder);
        emptyPageCache();
        state.ResumeTiming();
        CancelToken token;
        RushProgress progress;
        report = ArchiveRelocation::move(kID, package, folder, target, token, progress);
        if (!report.errors.isEmpty() || report.missing > 0) {
            state.SkipWithError(
                report.errors.value(0, QStringLiteral("files missing")).toStdString().c_str());
            break;
        }
    }
    // Outside the timed loop: the next repetition starts from the original place again.
    putBack(folder, report.newFolder);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["relinked"] = report.relinked;
}
BENCHMARK(BM_ArchiveMoveToAnotherDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::string(argv[1]) == "--make-archive") {
        test::isolateUserFolders();
        return makeArchive(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                           std::atoi(argv[4]), std::atoll(argv[5]), std::atoi(argv[6]),
                           std::atoll(argv[7]));
    }
    // The archives index, the relink log and the trash index go to a throw-away home.
    test::isolateUserFolders();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
