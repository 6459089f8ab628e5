// Speed of the copies-elsewhere search and of the whole-content check before extra copies move.
//
// bench/duplicates_baseline.sh prepares one loop volume holding a library "Trip" that keeps its
// rushes inside, folders of same-named, same-sized candidates (some differing only in their
// middle) and a library "Second" that links to some of them; it runs `jdupes -r` over the same
// folders and then this program, passing the places in the environment:
//   MORAVELA_BENCH_DUP_ROOT   the folder that holds "Trip.fcpbundle", "Second.fcpbundle" and
//                             the candidates
//   MORAVELA_BENCH_COLD=1     empty the page cache before each run (needs root)
// Run with HOME (and XDG_DATA_HOME) in a scratch folder: the check moves copies to the
// application's trash and puts them back after each run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <cstdio>
#include <fstream>

#include "engines/cleanup/Duplicates.h"
#include "engines/copy/ContentHasher.h"
#include "engines/scanning/MediaFinder.h"
#include "engines/trash/MoraTrash.h"

using namespace moravela;

namespace {

const QString kTripID = QStringLiteral("bench|Trip.fcpbundle");
const QString kSecondID = QStringLiteral("bench|Second.fcpbundle");

QString root() {
    return QString::fromLocal8Bit(qgetenv("MORAVELA_BENCH_DUP_ROOT"));
}

void emptyPageCache() {
    ::sync();
    if (qgetenv("MORAVELA_BENCH_COLD") == "1") {
        std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
    }
}

// The store's three steps, with a walk of the folder standing in for the name search.
DuplicateReport search(const QString& folder) {
    const QString library = folder + QStringLiteral("/Trip.fcpbundle");
    const DuplicateFinder::KeptRushes kept = DuplicateFinder::keptRushes(library, kTripID);
    QSet<QString> names;
    for (const RushItem& rush : kept.rushes) {
        names.insert(rush.fileName.toLower());
    }
    const QHash<QString, QStringList> found = MediaFinder::searchFolder(folder, names);
    const QList<DuplicateFinder::LibraryTarget> targets = {
        {kTripID, QStringLiteral("Trip"), library, {}},
        {kSecondID, QStringLiteral("Second"), folder + QStringLiteral("/Second.fcpbundle"), {}},
    };
    DuplicateReport report;
    report.groups = DuplicateFinder::groups(kept.rushes, library, kept.archiveFolder, found,
                                            DuplicateFinder::otherTargets(targets, kTripID));
    return report;
}

void BM_Search(benchmark::State& state) {
    const QString folder = root();
    if (folder.isEmpty()) {
        state.SkipWithError("run through bench/duplicates_baseline.sh, which prepares the files");
        return;
    }
    DuplicateReport report;
    for (auto _ : state) {
        state.PauseTiming();
        emptyPageCache();
        state.ResumeTiming();
        report = search(folder);
    }
    int copies = 0;
    for (const DuplicateGroup& group : report.groups) {
        copies += int(group.copies.size());
    }
    state.counters["groups"] = double(report.groups.size());
    state.counters["copies"] = double(copies);
    state.counters["extra"] = double(report.extraCount());
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The extra copies a person would choose (those no other library uses), as the trash hashes
// them: batches of whole groups, each group's kept file first, about 48 files a batch.
QList<QStringList> chosenBatches(const DuplicateReport& report, qint64* count) {
    QList<QStringList> batches{{}};
    for (const DuplicateGroup& group : report.groups) {
        QStringList files{group.kept};
        for (const DuplicateCopy& copy : group.copies) {
            if (copy.usedBy.isEmpty()) {
                files << copy.path;
            }
        }
        if (files.size() > 1) {
            *count += files.size() - 1;
            if (batches.last().size() >= 48) {
                batches.push_back({});
            }
            batches.last() << files;
        }
    }
    return batches;
}

// The check the trash makes before an extra copy moves: the kept file and each chosen copy
// read whole and hashed (the same hasher, in the same batches), without the moves.
void BM_WholeContentCheck(benchmark::State& state) {
    const QString folder = root();
    if (folder.isEmpty()) {
        state.SkipWithError("run through bench/duplicates_baseline.sh, which prepares the files");
        return;
    }
    qint64 checked = 0;
    const QList<QStringList> batches = chosenBatches(search(folder), &checked);
    qint64 identical = 0;
    for (auto _ : state) {
        state.PauseTiming();
        emptyPageCache();
        state.ResumeTiming();
        identical = 0;
        CancelToken never;
        for (const QStringList& files : batches) {
            const auto hashes = ContentHasher::hashAll(files, never);
            // Each copy against the kept file of its group, the last file before it that lies
            // inside the library package.
            std::optional<QString> kept;
            for (qsizetype i = 0; hashes && i < hashes->size(); ++i) {
                const auto& hash = (*hashes)[i];
                if (files[i].contains(QStringLiteral(".fcpbundle/"))) {
                    kept = hash ? std::optional(hash->hash) : std::nullopt;
                } else {
                    identical += hash && kept && hash->hash == *kept;
                }
            }
        }
    }
    state.counters["checked"] = double(checked);
    state.counters["identical"] = double(identical);
}
BENCHMARK(BM_WholeContentCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The whole move of the chosen copies: the check, then each identical copy renamed into the
// trash of its disk and recorded in the trash index. The copies are put back after each run,
// untimed.
void BM_MoveChosen(benchmark::State& state) {
    const QString folder = root();
    if (folder.isEmpty()) {
        state.SkipWithError("run through bench/duplicates_baseline.sh, which prepares the files");
        return;
    }
    const DuplicateReport report = search(folder);
    QSet<QString> chosen;
    for (const DuplicateGroup& group : report.groups) {
        for (const DuplicateCopy& copy : group.copies) {
            if (copy.usedBy.isEmpty()) {
                chosen.insert(copy.path);
            }
        }
    }
    ArchiveMover::Result result;
    for (auto _ : state) {
        state.PauseTiming();
        emptyPageCache();
        state.ResumeTiming();
        result = DuplicateTrasher::trash(chosen, report);
        state.PauseTiming();
        QSet<QUuid> ids;
        for (const TrashItem& item : MoraTrash::read()) {
            ids.insert(item.id);
        }
        const Result<QStringList> back = MoraTrash::restore(ids);
        if (!back || !back->isEmpty()) {
            state.SkipWithError("the moved copies could not all be put back");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["moved"] = double(result.moved);
    state.counters["left"] = double(result.errors.size());
}
BENCHMARK(BM_MoveChosen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
