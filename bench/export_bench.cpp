// Speed of the rush export: a library's rushes copied, verified and recorded into an archive
// folder on another disk, and the same export run again once everything is in place.
//
// bench/export_baseline.sh prepares the volumes and the library, times its floor and the
// commands a user would run on the same files, and runs this program between them, passing the
// places in the environment:
//   MORAVELA_BENCH_EXPORT_LIBRARY  a library package whose rushes are stored inside it
//   MORAVELA_BENCH_EXPORT_FOLDER   the archive folder to export into (on another disk)
//   MORAVELA_BENCH_COLD=1          empty the page cache before each run (needs root)
// `export_bench --make-library PACKAGE LARGE_COUNT LARGE_MIB SMALL_COUNT SMALL_KIB` writes the
// library: a few large rushes and many small ones of distinct sizes and contents. With ffmpeg
// installed each rush is a real movie (H.264 picture and AAC sound, 1080p for the large ones)
// followed by a "free" box of its own bytes up to its size, so the FCPXML's probe reads what a
// camera file gives it; without ffmpeg the rushes are bytes alone and the FCPXML stays empty.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/RushExportRun.h"
#include "engines/copy/RushAnalyzer.h"
#include "engines/copy/RushPlan.h"
#include "engines/scanning/RushInventory.h"
#include "formats/FCPXMLWriter.h"
#include "support/LibraryFixture.h"
#include "support/MediaFiles.h"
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
    int assets = 0;  // files the FCPXML names
};

// How many assets the library's FCPXML in folder names (0 without one).
int fcpxmlAssets(const QString& folder, const QString& libraryName) {
    QFile file(folder + QLatin1Char('/') + FCPXMLWriter::fileName(libraryName));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return static_cast<int>(file.readAll().count("<asset id="));
}

// What the rushes sheet does from its inventory to the end of the export; the sheet ticks
// "Export an FCPXML" by default.
Run exportLibrary(const QString& package, const QString& folder, bool fcpxml) {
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
        RushExporter::exportRushes(libraries, plan, folders, {}, {}, fcpxml, progress, token);
    run.bytes = RushExporter::bytes(plan);
    run.keys = RushExporter::toCopy(plan, {}).count;
    run.assets = fcpxml ? fcpxmlAssets(folder, libraries[0].libraryName) : 0;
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
    state.counters["fcpxmlAssets"] = run.assets;
}

// Into an empty archive folder: every rush is copied and verified, with or without the FCPXML.
void exportFirstRun(benchmark::State& state, bool fcpxml) {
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
        run = exportLibrary(package, folder, fcpxml);
        if (!run.result.errors.isEmpty() || run.result.copied != run.keys) {
            state.SkipWithError(
                run.result.errors.value(0, QStringLiteral("not all copied")).toStdString().c_str());
            break;
        }
    }
    report(state, run);
}

void BM_ExportFirstRun(benchmark::State& state) {
    exportFirstRun(state, true);
}
BENCHMARK(BM_ExportFirstRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ExportFirstRunWithoutFcpxml(benchmark::State& state) {
    exportFirstRun(state, false);
}
BENCHMARK(BM_ExportFirstRunWithoutFcpxml)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The same export again: every copy is found in place by comparing contents.
void BM_ExportSecondRun(benchmark::State& state) {
    QString package;
    QString folder;
    if (!prepared(state, &package, &folder)) {
        return;
    }
    if (!QFileInfo::exists(folder)) {
        exportLibrary(package, folder, true);
    }
    Run run;
    for (auto _ : state) {
        state.PauseTiming();
        emptyPageCache();
        state.ResumeTiming();
        run = exportLibrary(package, folder, true);
        if (!run.result.errors.isEmpty() || run.result.alreadyArchived != run.keys) {
            state.SkipWithError("the copies were not all found in place");
            break;
        }
    }
    report(state, run);
}
BENCHMARK(BM_ExportSecondRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The FCPXML of the folder's manifest written again from a cold cache, its files examined
// one at a time (argument 1) or as the export does.
void BM_FcpxmlAlone(benchmark::State& state) {
    QString package;
    QString folder;
    if (!prepared(state, &package, &folder)) {
        return;
    }
    if (!QFileInfo::exists(folder)) {
        exportLibrary(package, folder, false);
    }
    const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
    if (!manifest) {
        state.SkipWithError("no manifest in the folder");
        return;
    }
    QList<FCPXMLWriter::Media> media;
    for (const ManifestEntry& entry : manifest->entries) {
        media.push_back({entry.archivePath, std::nullopt});
    }
    for (auto _ : state) {
        state.PauseTiming();
        emptyPageCache();
        state.ResumeTiming();
        FCPXMLWriter::write(manifest->libraryName, media, folder, static_cast<int>(state.range(0)));
    }
    state.counters["fcpxmlAssets"] = fcpxmlAssets(folder, manifest->libraryName);
}
BENCHMARK(BM_FcpxmlAlone)
    ->Arg(1)
    ->Arg(FCPXMLWriter::kProbeThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Short real movies made by ffmpeg, the heads of the rushes: large ones first, then smaller
// ones; empty when ffmpeg is missing or fails.
QList<QByteArray> movieHeads(const QString& folder) {
    const std::optional<QString> ffmpeg = test::ffmpegProgram();
    if (!ffmpeg) {
        return {};
    }
    struct Head {
        const char* size;
        int seconds;
        int quality;
    };
    const Head heads[] = {{"1920x1080", 6, 30}, {"1920x1080", 5, 30}, {"1920x1080", 4, 30},
                          {"1920x1080", 3, 30}, {"640x360", 3, 38},   {"640x360", 2, 38},
                          {"640x360", 1, 38},   {"640x360", 1, 45}};
    QList<QByteArray> made;
    for (const Head& head : heads) {
        const QString path = folder + QStringLiteral("/head%1.mov").arg(made.size());
        const QString seconds = QString::number(head.seconds);
        QProcess process;
        process.start(*ffmpeg,
                      {"-hide_banner",
                       "-loglevel",
                       "error",
                       "-nostdin",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       QStringLiteral("testsrc2=size=%1:rate=25:duration=%2")
                           .arg(QLatin1String(head.size), seconds),
                       "-f",
                       "lavfi",
                       "-i",
                       QStringLiteral("sine=frequency=440:sample_rate=48000:duration=") + seconds,
                       "-c:v",
                       "libx264",
                       "-preset",
                       "ultrafast",
                       "-crf",
                       QString::number(head.quality),
                       "-pix_fmt",
                       "yuv420p",
                       "-c:a",
                       "aac",
                       "-shortest",
                       path});
        QFile file(path);
        if (!process.waitForFinished(120000) || process.exitCode() != 0 ||
            !file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", process.readAllStandardError().constData());
            return {};
        }
        made.push_back(file.readAll());
    }
    return made;
}

// Puts the first head that fits at the start of the rush at path (already size bytes of its
// own content) and turns the rest into a "free" box, so the file is a valid movie of its size.
bool makeMovie(const QString& path, const QList<QByteArray>& heads, int first) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        return false;
    }
    const qint64 size = file.size();
    constexpr qint64 kBoxHeader = 16;  // size 1, "free", then the 64-bit size
    for (qsizetype i = first; i < heads.size(); ++i) {
        const QByteArray& head = heads[i];
        if (head.size() + kBoxHeader > size) {
            continue;
        }
        QByteArray box(kBoxHeader, '\0');
        qToBigEndian<quint32>(1, box.data());
        std::memcpy(box.data() + 4, "free", 4);
        qToBigEndian<quint64>(static_cast<quint64>(size - head.size()), box.data() + 8);
        return file.write(head) == head.size() && file.write(box) == box.size();
    }
    return true;  // too small for any head: left as bytes
}

// A few large rushes and many small ones, every one with its own size and content.
int makeLibrary(const QString& package, int largeCount, qint64 largeMiB, int smallCount,
                qint64 smallKiB) {
    using test::fcp::Fill;
    QTemporaryDir scratch;
    const QList<QByteArray> heads = movieHeads(scratch.path());
    std::fprintf(stderr, heads.isEmpty() ? "rushes without media (no ffmpeg)\n"
                                         : "rushes are real movies\n");
    const auto movie = [&heads](const QString& path, int first) {
        return path.isEmpty() || heads.isEmpty() || makeMovie(path, heads, first);
    };
    test::fcp::LibraryFixture library(package);
    library.event(QStringLiteral("Day 1"));
    quint64 seed = 1;
    for (int i = 0; i < largeCount; ++i) {
        const qint64 size = largeMiB * 1024 * 1024 + i * 4099;
        const QString path = library.storedMedia(
            QStringLiteral("Day 1"), QStringLiteral("A%1.mov").arg(i, 3, 10, QLatin1Char('0')),
            size, Fill::data, seed++);
        if (path.isEmpty() || !movie(path, i % 4)) {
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
        const QString path =
            library.storedMedia(QStringLiteral("Day 1"), name, size, Fill::data, seed++);
        if (path.isEmpty() || !movie(path, 4 + i % 4)) {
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
