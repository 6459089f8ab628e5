// Speed of moving many items into the application's trash at once (the copies-elsewhere tool
// moving thousands of extra copies): MoraTrash::moveAll against what the move itself costs at
// the least, one `mv` of the same files into a folder of the same disk plus one write of an
// index of as many records. The batch is meant to stay within 1.5 times that baseline, its
// cost growing with the number of items; one MoraTrash::move per item (an index rewrite each
// time) is timed on fewer items for comparison.
//
// `trash_batch_bench [--items=5000] [--rounds=3] [--single=500]` works on a scratch ext4 volume
// when it can make one (root), else under /tmp. Each figure is the best of the rounds.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <limits>

#include "BenchTools.h"
#include "ScratchVolume.h"
#include "engines/trash/MoraTrash.h"
#include "model/RecordFile.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "support/Files.h"

using namespace moravela;

namespace {

QStringList makeFiles(const QString& folder, int count) {
    QDir().mkpath(folder);
    QStringList paths;
    paths.reserve(count);
    for (int i = 0; i < count; ++i) {
        paths << folder + QStringLiteral("/Extra copy %1 of A001_C0%2.mov").arg(i).arg(i % 97);
        test::writeFile(paths.last(), QByteArray::number(i));
    }
    return paths;
}

// One `mv` of every file into a folder beside them, then one index of as many records.
double baseline(const QString& root, int items) {
    const QString from =
        root + QStringLiteral("/baseline-") + QUuid::createUuid().toString(QUuid::Id128);
    const QStringList paths = makeFiles(from, items);
    const QString into =
        root + QStringLiteral("/baseline-trash-") + QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(into);
    ::sync();
    QElapsedTimer timer;
    timer.start();
    if (!bench::runQuiet(QStringLiteral("mv"), QStringList{QStringLiteral("-t"), into} + paths)) {
        std::fprintf(stderr, "mv failed\n");
    }
    QJsonArray records;
    for (const QString& path : paths) {
        TrashItem item;
        item.id = QUuid::createUuid();
        item.originalPath = path;
        item.trashedPath = into + path.mid(path.lastIndexOf(QLatin1Char('/')));
        item.size = 4;
        item.date = QDateTime::currentDateTimeUtc();
        item.reason = QStringLiteral("Extra copy of A");
        records.append(toJson(item));
    }
    RecordFile::writeJson(root + QStringLiteral("/baseline-index.json"), QJsonDocument(records),
                          RecordFile::Layout::Pretty);
    const double elapsed = bench::seconds(timer);
    SafeFs::removeTree(from);
    SafeFs::removeTree(into);
    return elapsed;
}

double batch(const QString& root, int items) {
    const QStringList paths = makeFiles(
        root + QStringLiteral("/batch-") + QUuid::createUuid().toString(QUuid::Id128), items);
    QList<MoraTrash::TrashRequest> requests;
    for (const QString& path : paths) {
        requests.append({path, QStringLiteral("Extra copy of A"), QString()});
    }
    ::sync();
    QElapsedTimer timer;
    timer.start();
    const Result<QList<Result<TrashItem>>> moved = MoraTrash::moveAll(requests);
    const double elapsed = bench::seconds(timer);
    if (!moved || MoraTrash::read().size() != items) {
        std::fprintf(stderr, "the batch did not record every item\n");
    }
    MoraTrash::eraseForever();
    return elapsed;
}

double oneByOne(const QString& root, int items) {
    const QStringList paths = makeFiles(
        root + QStringLiteral("/single-") + QUuid::createUuid().toString(QUuid::Id128), items);
    ::sync();
    QElapsedTimer timer;
    timer.start();
    for (const QString& path : paths) {
        MoraTrash::move(path, QStringLiteral("Extra copy of A"));
    }
    const double elapsed = bench::seconds(timer);
    MoraTrash::eraseForever();
    return elapsed;
}

template <typename F>
double best(int rounds, F run) {
    double fastest = std::numeric_limits<double>::max();
    for (int i = 0; i < rounds; ++i) {
        fastest = std::min(fastest, run());
    }
    return fastest;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int items = bench::option(args, QStringLiteral("items"), 5000);
    const int rounds = bench::option(args, QStringLiteral("rounds"), 3);
    const int single = bench::option(args, QStringLiteral("single"), 500);

    bench::ScratchVolume scratch;
    const bool onScratch = scratch.make(QStringLiteral("moravela-trash-bench"),
                                        QStringLiteral("TrashBench"), qint64(1) << 30, 200000);
    // The home (and so the support folder with its trash and index) lies on the volume, as
    // the start-up disk does for a user.
    const QString root = onScratch ? scratch.folder()
                                   : QStringLiteral("/tmp/moravela-trash-bench-%1").arg(::getpid());
    QDir().mkpath(root);
    qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/home/.local/share")));
    QDir().mkpath(root + QStringLiteral("/home/.local/share"));

    const double base = best(rounds, [&] { return baseline(root, items); });
    const double moved = best(rounds, [&] { return batch(root, items); });
    const double each = best(1, [&] { return oneByOne(root, single); });
    std::printf("items %d on %s\n", items, onScratch ? "a scratch ext4 volume" : "/tmp");
    std::printf("mv + one index write   %8.3f s\n", base);
    std::printf("MoraTrash::moveAll     %8.3f s   (%.2f x the baseline, target at most 1.50)\n",
                moved, moved / base);
    std::printf("MoraTrash::move x %-5d %8.3f s   (one index rewrite per item)\n", single, each);
    if (!onScratch) {
        SafeFs::removeTree(root);
    }
    return moved <= 1.5 * base ? 0 : 1;
}
