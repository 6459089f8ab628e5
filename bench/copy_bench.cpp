// Speed of the verified copy, the verified clone and the rush grouping on real volumes.
//
// bench/copy_baseline.sh prepares the volumes and files, runs the usual tools on them and then
// this program on the same files, passing the places in the environment:
//   MORAVELA_BENCH_COPY_SOURCE   a large file; MORAVELA_BENCH_COPY_FOLDER a folder on another disk
//   MORAVELA_BENCH_CLONE_SOURCE  a large file on a volume that clones (the copy goes beside it)
//   MORAVELA_BENCH_GROUP_FOLDER  a folder of many files to group
//   MORAVELA_BENCH_COLD=1        empty the page cache before each run (needs root)
// `copy_bench --make-files FOLDER COUNT` writes the files to group.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engines/copy/RushAnalyzer.h"
#include "engines/copy/RushExporter.h"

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

void copyRun(benchmark::State& state, const char* sourceVar, const char* folderVar,
             bool expectClone) {
    const QString source = env(sourceVar);
    QString folder = folderVar != nullptr ? env(folderVar) : QString();
    if (folderVar == nullptr && !source.isEmpty()) {
        folder = source.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/copies");
        QDir().mkpath(folder);
    }
    if (source.isEmpty() || folder.isEmpty()) {
        state.SkipWithError("run through bench/copy_baseline.sh, which prepares the files");
        return;
    }
    const QString destination = folder + QStringLiteral("/copy.mov");
    const qint64 size = QFileInfo(source).size();
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(destination);
        emptyPageCache();
        state.ResumeTiming();
        RushProgress progress;
        CancelToken token;
        const Result<RushExporter::CopyOutcome> result =
            RushExporter::copyOrClone(source, destination, &progress, token,
                                      expectClone ? std::nullopt : std::optional<bool>(false));
        if (!result) {
            state.SkipWithError(result.failure().message().toStdString().c_str());
            break;
        }
        if (result->cloned != expectClone) {
            state.SkipWithError("the clone was not made as expected");
            break;
        }
    }
    QFile::remove(destination);
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_VerifiedCopy(benchmark::State& state) {
    copyRun(state, "MORAVELA_BENCH_COPY_SOURCE", "MORAVELA_BENCH_COPY_FOLDER", false);
}
BENCHMARK(BM_VerifiedCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_VerifiedClone(benchmark::State& state) {
    copyRun(state, "MORAVELA_BENCH_CLONE_SOURCE", nullptr, true);
}
BENCHMARK(BM_VerifiedClone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The inventory's part (names and sizes) and the grouping, as jdupes and rdfind walk and group.
void BM_Grouping(benchmark::State& state) {
    const QString folder = env("MORAVELA_BENCH_GROUP_FOLDER");
    if (folder.isEmpty()) {
        state.SkipWithError("run through bench/copy_baseline.sh, which prepares the files");
        return;
    }
    qint64 groups = 0;
    qint64 files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        emptyPageCache();
        state.ResumeTiming();
        QList<RushItem> items;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 folder.toStdString(),
                 std::filesystem::directory_options::skip_permission_denied)) {
            if (entry.is_regular_file()) {
                const QString path = QString::fromStdString(entry.path().string());
                const QString name = path.section(QLatin1Char('/'), -1);
                items.append(RushItem{QStringLiteral("L"), path, name, path,
                                      static_cast<qint64>(entry.file_size()), RushKind::video, true,
                                      true});
            }
        }
        CancelToken token;
        const QList<RushGroup> found = RushAnalyzer::groups(items, token);
        groups = found.size();
        files = items.size();
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_Grouping)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Files with many equal sizes: a quarter are exact copies of an earlier file, some share size
// and first bytes with an earlier file but differ further on, a few are large.
int makeFiles(const QString& folder, int count) {
    QRandomGenerator gen(20240517);
    QList<QByteArray> made;
    const auto randomData = [&](qint64 size) {
        QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
        gen.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
        return data;
    };
    for (int i = 0; i < count; ++i) {
        QByteArray data;
        const quint32 roll = gen.bounded(1000);
        if (!made.isEmpty() && roll < 250) {
            data = made[gen.bounded(static_cast<int>(made.size()))];
        } else if (!made.isEmpty() && roll < 300) {
            data = made[gen.bounded(static_cast<int>(made.size()))];
            data[data.size() - 1 - gen.bounded(static_cast<int>(data.size() / 2))] ^= 0x5a;
        } else if (roll < 303) {
            data = randomData((8 + gen.bounded(25)) * 1024 * 1024);
        } else {
            // 400 sizes between 16 KiB and 512 KiB, so many files share a size.
            data = randomData(16 * 1024 + gen.bounded(400) * 1272);
        }
        // Copies come from a window of recent files, which keeps the memory small.
        if (data.size() <= 1024 * 1024) {
            made.append(data);
            if (made.size() > 1000) {
                made.removeFirst();
            }
        }
        const QString sub =
            folder + QStringLiteral("/folder %1").arg(i / 100, 3, 10, QLatin1Char('0'));
        QDir().mkpath(sub);
        QFile f(sub + QStringLiteral("/clip %1.mov").arg(i, 5, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--make-files") {
        return makeFiles(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
