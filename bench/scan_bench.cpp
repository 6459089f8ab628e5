// Searching a disk for library packages, against find(1) over the same tree in the same run,
// and analysing generated libraries.
//
//   scan_bench [--root=DIR] [--folders=N] [--files=N] [--libraries=N] [--keep]
//              [benchmark options]
//
// The tree (200,000 folders and 2,000,000 files by default) and 1,000 libraries are written
// once, searched with a warm cache and deleted at the end. Without --root, and when the machine
// allows it (root, loop devices), they go on a scratch ext4 volume of their own: deleting them
// is then unmounting it. Otherwise, or with --root, they go below DIR (default
// /tmp/moravela-scan-bench-<pid>), removed at the end unless --keep is given. The comparison with
//   find TREE -xdev ( -iname '*.fcpbundle' -o -iname '*.fcpcache' ) -prune -print
// is made in alternating rounds and printed after the benchmark table.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engines/scanning/LibraryAnalyzer.h"
#include "engines/scanning/VolumeScanner.h"
#include "model/Models.h"
#include "support/LibraryFixture.h"

namespace moravela {
namespace {

struct Options {
    QString root;
    qint64 folders = 200000;
    qint64 files = 2000000;
    int libraries = 1000;
    bool keep = false;
};
Options gOptions;
QString gTree;
QStringList gLibraries;

// Runs find over the tree; returns the paths it printed.
QStringList runFind(const QString& tree) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return {};
    }
    const QByteArray root = QFile::encodeName(tree);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execlp("find", "find", root.constData(), "-xdev", "(", "-iname", "*.fcpbundle", "-o",
                 "-iname", "*.fcpcache", ")", "-prune", "-print", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    QByteArray output;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, n);
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    QStringList paths;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.isEmpty()) {
            paths << QFile::decodeName(line);
        }
    }
    return paths;
}

VolumeScanner::FoundBundles search(const QString& tree) {
    CancelToken token;
    return VolumeScanner::findBundlesIn(
        tree, false, token, [](const QString& path) { benchmark::DoNotOptimize(path.size()); });
}

void BM_FindCommand(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(runFind(gTree).size());
    }
}

void BM_SearchDisk(benchmark::State& state) {
    for (auto _ : state) {
        const auto found = search(gTree);
        benchmark::DoNotOptimize(found.libraries.size());
    }
    state.counters["folders"] = double(gOptions.folders);
    state.counters["files"] = double(gOptions.files);
}

void BM_AnalyzeLibraries(benchmark::State& state) {
    MountedVolume startup;
    startup.id = QStringLiteral("bench");
    startup.url = QStringLiteral("/");
    startup.isRoot = true;
    for (auto _ : state) {
        qint64 total = 0;
        for (const QString& library : gLibraries) {
            total += LibraryAnalyzer::analyze(library, startup, std::nullopt).value().totalSize;
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["libraries"] = double(gLibraries.size());
    state.counters["per_library_us"] = benchmark::Counter(
        double(gLibraries.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A scratch ext4 volume with room for millions of files, on a sparse image in /tmp; unmounted,
// detached and deleted by the destructor.
class ScratchVolume final {
  public:
    bool make() {
        if (::geteuid() != 0 || QStandardPaths::findExecutable("mkfs.ext4").isEmpty() ||
            QStandardPaths::findExecutable("losetup").isEmpty()) {
            return false;
        }
        folder_ = QStringLiteral("/tmp/moravela-scan-bench-%1").arg(::getpid());
        image_ = folder_ + QStringLiteral(".img");
        QDir().mkpath(folder_);
        QFile image(image_);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(8) << 30)) {
            return false;
        }
        image.close();
        QString out;
        if (!run("mkfs.ext4", {"-q", "-F", "-N", "3000000", "-O", "^has_journal", "-E",
                               "lazy_itable_init=1,nodiscard", "-L", "ScanBench", image_}) ||
            !run("losetup", {"--find", "--show", image_}, &out)) {
            return false;
        }
        device_ = out.trimmed();
        mounted_ = run("mount", {"-o", "noinit_itable", device_, folder_});
        return mounted_;
    }
    ~ScratchVolume() {
        if (mounted_) {
            run("umount", {folder_});
        }
        if (!device_.isEmpty()) {
            run("losetup", {"-d", device_});
        }
        if (!image_.isEmpty()) {
            QFile::remove(image_);
            QDir().rmdir(folder_);
        }
    }
    const QString& folder() const { return folder_; }

  private:
    static bool run(const char* program, const QStringList& arguments, QString* out = nullptr) {
        QProcess p;
        p.start(QString::fromLatin1(program), arguments);
        if (!p.waitForFinished(300000)) {
            return false;
        }
        if (out) {
            *out = QString::fromUtf8(p.readAllStandardOutput());
        }
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString folder_, image_, device_;
    bool mounted_ = false;
};

bool takeOption(const char* argument, const char* name, QString* value) {
    const size_t n = std::strlen(name);
    if (std::strncmp(argument, name, n) == 0 && argument[n] == '=') {
        *value = QString::fromLocal8Bit(argument + n + 1);
        return true;
    }
    return false;
}

}  // namespace
}  // namespace moravela

int main(int argc, char** argv) {
    using namespace moravela;
    QCoreApplication app(argc, argv);
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        QString value;
        if (takeOption(argv[i], "--root", &value)) {
            gOptions.root = value;
        } else if (takeOption(argv[i], "--folders", &value)) {
            gOptions.folders = value.toLongLong();
        } else if (takeOption(argv[i], "--files", &value)) {
            gOptions.files = value.toLongLong();
        } else if (takeOption(argv[i], "--libraries", &value)) {
            gOptions.libraries = value.toInt();
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            gOptions.keep = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    ScratchVolume scratch;
    bool onScratch = false;
    if (gOptions.root.isEmpty()) {
        onScratch = scratch.make();
        gOptions.root = onScratch ? scratch.folder()
                                  : QStringLiteral("/tmp/moravela-scan-bench-%1").arg(::getpid());
    }
    std::printf("writing below %s%s\n", qPrintable(gOptions.root),
                onScratch ? " (a scratch ext4 volume)" : "");
    gTree = gOptions.root + QStringLiteral("/tree");
    const QString librariesFolder = gOptions.root + QStringLiteral("/libraries");

    QElapsedTimer timer;
    timer.start();
    test::fcp::TreePlan plan;
    plan.folders = gOptions.folders;
    plan.files = gOptions.files;
    const test::fcp::TreeStats stats = test::fcp::generateTree(gTree, plan);
    std::printf("tree: %lld folders, %lld files, %lld libraries, %lld caches written in %.1f s\n",
                static_cast<long long>(stats.folders), static_cast<long long>(stats.files),
                static_cast<long long>(stats.libraries.size()),
                static_cast<long long>(stats.caches.size()), timer.elapsed() / 1000.0);
    timer.restart();
    test::fcp::LibraryShape shape;
    for (int i = 0; i < gOptions.libraries; ++i) {
        gLibraries << test::fcp::generateLibrary(
            librariesFolder + QStringLiteral("/Client %1/Project %2.fcpbundle").arg(i % 50).arg(i),
            shape, librariesFolder + QStringLiteral("/Footage/%1").arg(i % 50));
    }
    std::printf("libraries: %lld written in %.1f s\n", static_cast<long long>(gLibraries.size()),
                timer.elapsed() / 1000.0);

    // Warm the cache and check that both walks find the same packages.
    const QStringList byFind = runFind(gTree);
    const auto bySearch = search(gTree);
    const QSet<QString> expected(byFind.begin(), byFind.end());
    QSet<QString> found(bySearch.libraries.begin(), bySearch.libraries.end());
    found.unite(QSet<QString>(bySearch.caches.begin(), bySearch.caches.end()));
    std::printf("packages: find %lld, search %lld, %s\n", static_cast<long long>(expected.size()),
                static_cast<long long>(found.size()),
                expected == found && bySearch.complete() ? "same" : "DIFFERENT");

    benchmark::RegisterBenchmark("FindCommand", BM_FindCommand)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("SearchDisk", BM_SearchDisk)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("AnalyzeLibraries", BM_AnalyzeLibraries)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    int benchArgc = static_cast<int>(rest.size());
    benchmark::Initialize(&benchArgc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Alternating rounds, so that both walks meet the same cache state.
    std::vector<double> findMs, searchMs;
    for (int round = 0; round < 7; ++round) {
        timer.restart();
        benchmark::DoNotOptimize(runFind(gTree).size());
        findMs.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        benchmark::DoNotOptimize(search(gTree).libraries.size());
        searchMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(findMs.begin(), findMs.end());
    std::sort(searchMs.begin(), searchMs.end());
    std::printf(
        "alternating rounds (median of 7): find %.0f ms, search %.0f ms, ratio %.2f "
        "(best: %.0f / %.0f ms)\n",
        findMs[3], searchMs[3], searchMs[3] / findMs[3], findMs[0], searchMs[0]);

    if (!gOptions.keep && !onScratch) {
        timer.restart();
        const bool removed = test::fcp::removeTree(gOptions.root);
        std::printf("tree %s in %.1f s\n", removed ? "removed" : "NOT fully removed",
                    timer.elapsed() / 1000.0);
    }
    return 0;
}
