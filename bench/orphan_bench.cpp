// The orphan search against find(1) over the same tree, in the same run, with a warm cache.
//
//   orphan_bench [--root=DIR] [--folders=N] [--files=N]
//
// The tree (100,000 folders and 1,000,000 files by default, a third of them named like films,
// a few hundred of those large and sparse) is written once on a scratch ext4 volume of its own
// when the machine allows it (root, loop devices), else below DIR (default
// /tmp/moravela-orphan-bench-<pid>); it is deleted at the end. Both walks run in alternating
// rounds; find is given the same prunes, the same size limit and the same extensions:
//   find TREE -xdev ( -name '.*' -o -name node_modules -o -name 'Moravela Archive' -o
//                     -iname '*.fcpbundle' … ) -prune -o -type f ( -iname '*.mov' … )
//        -size +999999c -print

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ScratchVolume.h"
#include "engines/checks/OrphanFinder.h"
#include "support/LibraryFixture.h"

namespace moravela {
namespace {

// The extensions the tree's films and sounds carry, for find; the finder tells kinds itself.
const char* kMediaExtensions[] = {"*.mov", "*.mp4", "*.mxf", "*.wav"};

QStringList runFind(const QString& tree) {
    std::vector<std::string> args = {"find", QFile::encodeName(tree).toStdString(), "-xdev", "("};
    args.insert(args.end(), {"-name",        ".*",         "-o",          "-name",
                             "node_modules", "-o",         "-name",       "Moravela Archive",
                             "-o",           "-iname",     "*.fcpbundle", "-o",
                             "-iname",       "*.fcpcache", ")",           "-prune",
                             "-o",           "-type",      "f",           "("});
    for (size_t i = 0; i < std::size(kMediaExtensions); ++i) {
        if (i > 0) {
            args.push_back("-o");
        }
        args.insert(args.end(), {"-iname", kMediaExtensions[i]});
    }
    args.insert(args.end(), {")", "-size", "+999999c", "-print"});
    return bench::printedPaths(std::move(args));
}

QList<OrphanFile> search(const QString& tree) {
    CancelToken token;
    RushProgress progress;
    MountedVolume volume;
    volume.id = QStringLiteral("bench");
    volume.url = tree;
    return OrphanFinder::scan({volume}, {}, token, progress);
}

QString option(int argc, char** argv, const char* name) {
    const size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') {
            return QString::fromLocal8Bit(argv[i] + n + 1);
        }
    }
    return {};
}

}  // namespace
}  // namespace moravela

int main(int argc, char** argv) {
    using namespace moravela;
    QCoreApplication app(argc, argv);
    QString root = option(argc, argv, "--root");
    test::fcp::TreePlan plan;
    plan.folders = 100000;
    plan.files = 1000000;
    plan.libraries = 50;
    plan.caches = 20;
    if (const QString v = option(argc, argv, "--folders"); !v.isEmpty()) {
        plan.folders = v.toLongLong();
    }
    if (const QString v = option(argc, argv, "--files"); !v.isEmpty()) {
        plan.files = v.toLongLong();
    }
    bench::ScratchVolume scratch;
    const bool onScratch =
        root.isEmpty() && scratch.make(QStringLiteral("moravela-orphan-bench"),
                                       QStringLiteral("OrphanBench"), qint64(6) << 30, 1500000);
    if (root.isEmpty()) {
        root = onScratch ? scratch.folder()
                         : QStringLiteral("/tmp/moravela-orphan-bench-%1").arg(::getpid());
    }
    const QString tree = root + QStringLiteral("/tree");
    QElapsedTimer timer;
    timer.start();
    const test::fcp::TreeStats stats = test::fcp::generateTree(tree, plan);
    // Some large films and sounds (sparse), one in every 500 folders, and a few in places
    // both walks pass over.
    int large = 0;
    for (qint64 i = 1; i <= plan.folders; i += 500) {
        QFile film(QStringLiteral("%1/Rush %2.%3").arg(tree).arg(i).arg(i % 2 ? "MOV" : "wav"));
        if (film.open(QIODevice::WriteOnly) && film.resize(1'000'000 + i)) {
            ++large;
        }
    }
    for (const char* skipped : {"node_modules", "Moravela Archive", ".hidden"}) {
        QDir().mkpath(tree + QLatin1Char('/') + QLatin1String(skipped));
        QFile film(tree + QLatin1Char('/') + QLatin1String(skipped) + QStringLiteral("/x.mov"));
        if (film.open(QIODevice::WriteOnly)) {
            film.resize(5'000'000);
        }
    }
    std::printf("tree%s: %lld folders, %lld files, %d large ones, written in %.1f s\n",
                onScratch ? " (scratch ext4 volume)" : "", static_cast<long long>(stats.folders),
                static_cast<long long>(stats.files), large, timer.elapsed() / 1000.0);

    // Warm the cache, and check both walks find the same files.
    const QStringList byFind = runFind(tree);
    QSet<QString> bySearch;
    for (const OrphanFile& f : search(tree)) {
        bySearch.insert(f.path);
    }
    std::printf("large media: find %lld, orphan search %lld, %s\n",
                static_cast<long long>(byFind.size()), static_cast<long long>(bySearch.size()),
                QSet<QString>(byFind.begin(), byFind.end()) == bySearch ? "same" : "DIFFERENT");

    std::vector<double> findMs, searchMs;
    for (int round = 0; round < 7; ++round) {
        timer.restart();
        (void)runFind(tree).size();
        findMs.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        (void)search(tree).size();
        searchMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(findMs.begin(), findMs.end());
    std::sort(searchMs.begin(), searchMs.end());
    std::printf(
        "alternating rounds (median of 7): find %.0f ms, orphan search %.0f ms, "
        "ratio %.2f (best: %.0f / %.0f ms)\n",
        findMs[3], searchMs[3], searchMs[3] / findMs[3], findMs[0], searchMs[0]);
    if (!onScratch) {
        test::fcp::removeTree(root);
    }
    return 0;
}
