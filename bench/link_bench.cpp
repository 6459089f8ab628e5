// Speed of the bring-in and of the take-out on real volumes.
//
// bench/link_baseline.sh prepares the volumes, runs the usual tools and then this program on
// the same files, passing the places in the environment:
//   MORAVELA_BENCH_BRINGIN_LIBRARY  a library package whose rushes are links to another volume
//   MORAVELA_BENCH_TAKEOUT_LIBRARY  a library package whose archive folder's manifest records
//                                   every rush as to be moved (one volume), with the archive
//                                   folder in MORAVELA_BENCH_TAKEOUT_ARCHIVE
//   MORAVELA_BENCH_COLD=1           empty the page cache before each run (needs root)
// The support folder (the link log, the trash index) is the one of $HOME.
// `link_bench --make-takeout LIBRARY ARCHIVE COUNT BATCHES` writes the take-out's library,
// manifest and a log already holding BATCHES batches.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>

#include "BenchTools.h"
#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchiveLinker.h"
#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/RushBringIn.h"
#include "engines/scanning/RushInventory.h"
#include "engines/trash/MoraTrash.h"

using namespace moravela;

namespace {

const QString kLibraryID = QStringLiteral("bench|Bench.fcpbundle");

using bench::emptyPageCache;
using bench::env;

void BM_BringIn(benchmark::State& state) {
    const QString library = env("MORAVELA_BENCH_BRINGIN_LIBRARY");
    if (library.isEmpty()) {
        state.SkipWithError("run through bench/link_baseline.sh, which prepares the files");
        return;
    }
    LibraryRushes rushes;
    rushes.libraryID = kLibraryID;
    rushes.libraryPath = library;
    rushes.items = RushExporter::collect(library, kLibraryID);
    const QSet<RushKind> kinds(allRushKinds().begin(), allRushKinds().end());
    qint64 bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        emptyPageCache();
        state.ResumeTiming();
        RushProgress progress;
        CancelToken token;
        const BringInReport report = RushBringIn::run({rushes}, kinds, progress, token);
        state.PauseTiming();
        if (!report.errors.isEmpty()) {
            state.SkipWithError(report.errors.first().toStdString().c_str());
            break;
        }
        bytes = report.bytes;
        state.counters["files"] = report.broughtIn;
        // Back to links, and the copies erased, for the next run.
        ArchiveLinker::undoLast();
        MoraTrash::eraseForever();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_BringIn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TakeOut(benchmark::State& state) {
    const QString library = env("MORAVELA_BENCH_TAKEOUT_LIBRARY");
    const QString archive = env("MORAVELA_BENCH_TAKEOUT_ARCHIVE");
    const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(archive);
    if (library.isEmpty() || !manifest) {
        state.SkipWithError("run through bench/link_baseline.sh, which prepares the files");
        return;
    }
    const QList<ArchiveLinkBatch> earlier = ArchiveLinkLog::load();
    for (auto _ : state) {
        state.PauseTiming();
        emptyPageCache();
        state.ResumeTiming();
        const ArchiveLinkReport report =
            ArchiveLinker::link({{archive, *manifest}}, {{kLibraryID, library}});
        state.PauseTiming();
        if (!report.errors.isEmpty()) {
            state.SkipWithError(report.errors.first().toStdString().c_str());
            break;
        }
        state.counters["moved"] = report.moved;
        // The files go back, and the log is as it was, for the next run.
        ArchiveLinker::undoLast();
        ArchiveLinkLog::save(earlier);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TakeOut)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int makeTakeOut(const QString& library, const QString& archive, int count, int batches) {
    const QString media = library + QStringLiteral("/Event/Original Media");
    QDir().mkpath(media);
    QDir().mkpath(archive);
    ArchiveManifest manifest;
    manifest.libraryID = kLibraryID;
    manifest.libraryName = QStringLiteral("Bench");
    manifest.libraryPath = library;
    manifest.date = QDateTime::currentDateTimeUtc();
    const QByteArray content(64 * 1024, 'r');
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("R%1.mov").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(media + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
        ManifestEntry e;
        e.linkPath = file.fileName();
        e.sourcePath = file.fileName();
        e.archivePath = archive + QLatin1Char('/') + name;
        e.size = content.size();
        e.inside = true;
        e.moveFrom = file.fileName();
        manifest.entries.append(e);
    }
    manifest.write(archive);
    QList<ArchiveLinkBatch> log;
    for (int b = 0; b < batches; ++b) {
        ArchiveLinkBatch batch;
        batch.date = QDateTime::fromSecsSinceEpoch(1'700'000'000 + b, Qt::UTC);
        batch.undone = true;
        batch.id = QUuid::createUuid();
        for (int i = 0; i < 20; ++i) {
            ArchiveLinkEntry entry;
            entry.library = QStringLiteral("other|Old.fcpbundle");
            entry.linkPath =
                QStringLiteral("/Volumes/Old/Old.fcpbundle/Event/Original Media/%1.mov").arg(i);
            entry.newTarget = QStringLiteral("/Volumes/Old/Moravela Archive/Old/%1.mov").arg(i);
            entry.trashID = QUuid::createUuid();
            batch.entries.append(entry);
        }
        log.append(batch);
    }
    return ArchiveLinkLog::save(log).ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--make-takeout")) {
        return makeTakeOut(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                           std::atoi(argv[4]), std::atoi(argv[5]));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
