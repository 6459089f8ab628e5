// Take-out, bring-in and both undos of a library of about 4 GiB, each against its floor in the
// same run, on real loop volumes.
//
//   link_cycle_bench [--rounds=N] [--large=N] [--large-mib=N] [--small=N] [--small-kib=N]
//                    [--no-floors]
//
// Two placements: the archive folder on the library's own disk (one ext4 volume), and on
// another disk (two ext4 volumes). In each, library A holds its rushes inside and their
// identical copies wait in the archive folder, recorded in its manifest (as after a rush export);
// library B holds links to those copies (as after a take-out). Each round, from an empty page
// cache before every step, and ours and the floor alternating:
//   take-out of A        ours: ArchiveLinker::link
//                        floor: cold `sha256sum` of A's rushes and their copies, `mv` of the
//                        rushes' folder into a trash folder, `cp -s` of the copies (one link
//                        each), `sync`;
//                        tight floor: the same bytes the take-out reads (its quick
//                        fingerprints: 1 MiB at the start, middle and end of both files) read
//                        cold in this process, one rename and one symlink per file, `syncfs`
//   undo of the take-out ours: ArchiveLinker::undoLast; floor: `rm -r` of the links, `mv` of the
//                        folder back, `sync`
//   bring-in into B      ours: RushBringIn::run; floor: `cp -rL` of the links' folder (the
//                        files they lead to), `sync`, a cold read of the copies, `mv` of the
//                        links' folder into a trash folder and of the copies into its place
//   undo of the bring-in ours: ArchiveLinker::undoLast; floor: `mv` of the copies' folder into a
//                        trash folder, `cp -s` of the copies in the archive (one link each), `sync`
// Prints min and median per step. Needs root and loop devices.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BenchTools.h"
#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchiveLinker.h"
#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/RushBringIn.h"
#include "engines/copy/RushExporter.h"
#include "engines/scanning/RushInventory.h"
#include "engines/trash/MoraTrash.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using bench::option;
using bench::seconds;

const QString kLibraryA = QStringLiteral("bench|A.fcpbundle");
const QString kLibraryB = QStringLiteral("bench|B.fcpbundle");
const QString kMedia = QStringLiteral("/Day 1/Original Media");

void cold() {
    ::sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

bool shell(const QString& script) {
    return bench::runQuiet(QStringLiteral("/bin/bash"),
                           {QStringLiteral("-c"), QStringLiteral("set -e\n") + script});
}

QString quoted(const QString& path) {
    QString out = path;
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// Writes `count` files of `bytes` each, with the same content, at both places.
bool writePair(const QString& a, const QString& b, qint64 bytes, QRandomGenerator& random) {
    QFile one(a), two(b);
    if (!one.open(QIODevice::WriteOnly) || !two.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    for (qint64 left = bytes; left > 0;) {
        const qint64 n = std::min<qint64>(left, chunk.size());
        random.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        if (one.write(chunk.constData(), n) != n || two.write(chunk.constData(), n) != n) {
            return false;
        }
        left -= n;
    }
    return true;
}

struct Placement {
    QString name;
    QString libraryA, libraryB, archive;
    ArchiveManifest manifest;
    qint64 bytes = 0;
    int files = 0;
};

bool prepare(Placement& p, int large, int largeMiB, int small, int smallKiB) {
    QDir().mkpath(p.libraryA + kMedia);
    QDir().mkpath(p.libraryB + kMedia);
    QDir().mkpath(p.archive);
    p.manifest.libraryID = kLibraryA;
    p.manifest.libraryName = QStringLiteral("A");
    p.manifest.libraryPath = p.libraryA;
    p.manifest.date = QDateTime::currentDateTimeUtc();
    QRandomGenerator random(42);
    for (int i = 0; i < large + small; ++i) {
        const bool big = i < large;
        const QString name = big ? QStringLiteral("LARGE%1.mov").arg(i, 2, 10, QLatin1Char('0'))
                                 : QStringLiteral("C%1.mov").arg(i, 5, 10, QLatin1Char('0'));
        // Small files vary around their mean, as camera clips do.
        const qint64 bytes = big ? qint64(largeMiB) * 1024 * 1024
                                 : qint64(smallKiB) * 1024 / 2 + qint64(i % 64) * smallKiB * 16;
        const QString inside = p.libraryA + kMedia + QLatin1Char('/') + name;
        const QString copy = p.archive + QLatin1Char('/') + name;
        if (!writePair(inside, copy, bytes, random) ||
            !QFile::link(copy, p.libraryB + kMedia + QLatin1Char('/') + name)) {
            return false;
        }
        ManifestEntry e;
        e.linkPath = inside;
        e.sourcePath = inside;
        e.archivePath = copy;
        e.size = bytes;
        e.inside = true;
        p.manifest.entries.append(e);
        p.bytes += bytes;
        p.files += 1;
    }
    p.manifest.write(p.archive);
    return QFile::exists(p.archive + QLatin1Char('/') + ArchiveManifest::fileName);
}

// The floor of the take-out's own reads: what its quick fingerprints read, in this process.
bool readSamples(const ArchiveManifest& manifest) {
    std::vector<char> buffer(1024 * 1024);
    for (const ManifestEntry& e : manifest.entries) {
        for (const QString& path : {e.linkPath, e.archivePath}) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            if (fd < 0) {
                return false;
            }
            const off_t size = e.size;
            const off_t sample = off_t(buffer.size());
            for (const off_t at : {off_t(0), size / 2, std::max<off_t>(0, size - sample)}) {
                if (::pread(fd, buffer.data(), buffer.size(), at) < 0) {
                    ::close(fd);
                    return false;
                }
            }
            ::close(fd);
        }
    }
    return true;
}

// Tight floor of the take-out: the sampled reads, then per file one rename into a trash folder
// and one symlink, then one syncfs of the disk.
bool tightTakeOut(const Placement& p, const QString& trash) {
    if (!readSamples(p.manifest) || !QDir().mkpath(trash)) {
        return false;
    }
    for (const ManifestEntry& e : p.manifest.entries) {
        const QString aside = trash + QLatin1Char('/') + QFileInfo(e.linkPath).fileName();
        if (::rename(QFile::encodeName(e.linkPath).constData(),
                     QFile::encodeName(aside).constData()) != 0 ||
            ::symlink(QFile::encodeName(e.archivePath).constData(),
                      QFile::encodeName(e.linkPath).constData()) != 0) {
            return false;
        }
    }
    const int fd = ::open(QFile::encodeName(trash).constData(), O_RDONLY | O_DIRECTORY);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return synced;
}

bool tightUndo(const Placement& p, const QString& trash) {
    for (const ManifestEntry& e : p.manifest.entries) {
        const QString aside = trash + QLatin1Char('/') + QFileInfo(e.linkPath).fileName();
        if (::unlink(QFile::encodeName(e.linkPath).constData()) != 0 ||
            ::rename(QFile::encodeName(aside).constData(),
                     QFile::encodeName(e.linkPath).constData()) != 0) {
            return false;
        }
    }
    ::sync();
    return true;
}

struct Figures {
    std::map<std::string, std::vector<double>> times;
    std::vector<std::string> order;
    void add(const std::string& step, double s) {
        if (!times.count(step)) {
            order.push_back(step);
        }
        times[step].push_back(s);
    }
};

// Times one step from an empty page cache; a failed step is reported and ends the run.
bool timed(Figures& figures, const std::string& step, const std::function<bool()>& work) {
    cold();
    QElapsedTimer timer;
    timer.start();
    const bool ok = work();
    const double s = seconds(timer);
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", step.c_str());
        return false;
    }
    figures.add(step, s);
    std::printf("    %-44s %8.3f s\n", step.c_str(), s);
    std::fflush(stdout);
    return true;
}

bool runPlacement(Placement& p, int rounds, bool withFloors, Figures& figures) {
    const QString a = p.libraryA + kMedia;
    const QString b = p.libraryB + kMedia;
    const QString floorTrash = QFileInfo(p.libraryA).path() + QStringLiteral("/floor-trash");
    const QList<ArchiveLinkSource> sources{{p.archive, p.manifest}};
    const QHash<QString, QString> paths{{kLibraryA, p.libraryA}, {kLibraryB, p.libraryB}};
    LibraryRushes rushes;
    rushes.libraryID = kLibraryB;
    rushes.libraryPath = p.libraryB;
    rushes.items = RushExporter::collect(p.libraryB, kLibraryB);
    const QSet<RushKind> kinds(allRushKinds().begin(), allRushKinds().end());
    const auto fail = [](const QStringList& errors) {
        if (!errors.isEmpty()) {
            std::fprintf(stderr, "  %s\n", qPrintable(errors.first()));
        }
        return errors.isEmpty();
    };
    for (int round = 0; round < rounds; ++round) {
        std::printf("  round %d\n", round + 1);
        // Ours first in odd rounds, the floors first in even ones.
        const bool oursFirst = round % 2 == 0;
        const auto ours = [&]() -> bool {
            bool ok = timed(figures, "take-out", [&] {
                const ArchiveLinkReport r = ArchiveLinker::link(sources, paths);
                return fail(r.errors) && r.takenOut == p.files;
            });
            ok = ok && timed(figures, "undo of the take-out", [&] {
                     const ArchiveLinker::UndoResult r = ArchiveLinker::undoLast();
                     return fail(r.report.errors) && r.report.linked == p.files;
                 });
            ok = ok && timed(figures, "bring-in", [&] {
                     RushProgress progress;
                     CancelToken token;
                     const BringInReport r = RushBringIn::run({rushes}, kinds, progress, token);
                     return fail(r.errors) && r.broughtIn == p.files;
                 });
            ok = ok && timed(figures, "undo of the bring-in", [&] {
                     const ArchiveLinker::UndoResult r = ArchiveLinker::undoLast();
                     return fail(r.report.errors) && r.report.linked == p.files;
                 });
            // The trash's items go for good, untimed, so the disks keep their room.
            MoraTrash::eraseForever();
            return ok;
        };
        const auto floors = [&]() -> bool {
            const QString t = quoted(floorTrash);
            bool ok = timed(figures, "take-out floor (sha256sum, mv, cp -s, sync)", [&] {
                return shell(QStringLiteral("find %1 %2 -maxdepth 1 -type f -name '*.mov' "
                                            "-print0 | xargs -0 sha256sum >/dev/null\n"
                                            "mkdir -p %3\nmv %1 %3/media\n"
                                            "mkdir %1\ncp -s %2/*.mov %1/\nsync")
                                 .arg(quoted(a), quoted(p.archive), t));
            });
            ok = ok && timed(figures, "undo of the take-out floor (rm, mv, sync)", [&] {
                     return shell(
                         QStringLiteral("rm -r %1\nmv %2/media %1\nsync").arg(quoted(a), t));
                 });
            ok = ok && timed(figures, "take-out tight floor (samples, rename, syncfs)",
                             [&] { return tightTakeOut(p, floorTrash); });
            ok = ok && timed(figures, "undo of the take-out tight floor",
                             [&] { return tightUndo(p, floorTrash); });
            ok = ok && timed(figures, "bring-in floor (cp -rL, sync, cold read, mv)", [&] {
                     return shell(QStringLiteral("cp -rL %1 %1.in\nsync\n"
                                                 "echo 3 >/proc/sys/vm/drop_caches\n"
                                                 "cat %1.in/* >/dev/null\n"
                                                 "mkdir -p %2\nmv %1 %2/links\nmv %1.in %1")
                                      .arg(quoted(b), t));
                 });
            ok = ok && timed(figures, "undo of the bring-in floor (mv, cp -s, sync)", [&] {
                     return shell(
                         QStringLiteral("mv %1 %2/copies\nmkdir %1\ncp -s %3/*.mov %1/\nsync")
                             .arg(quoted(b), t, quoted(p.archive)));
                 });
            // The copies go, untimed.
            shell(QStringLiteral("rm -rf %1").arg(t));
            return ok;
        };
        if (!withFloors) {
            if (!ours()) {
                return false;
            }
            continue;
        }
        if (!(oursFirst ? ours() && floors() : floors() && ours())) {
            return false;
        }
    }
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = option(args, QStringLiteral("rounds"), 3);
    const int large = option(args, QStringLiteral("large"), 4);
    const int largeMiB = option(args, QStringLiteral("large-mib"), 640);
    const int small = option(args, QStringLiteral("small"), 1536);
    const int smallKiB = option(args, QStringLiteral("small-kib"), 1024);
    // --no-floors times ours alone (for profiling).
    const bool withFloors = !args.contains(QStringLiteral("--no-floors"));
    const qint64 dataMiB = qint64(large) * largeMiB + qint64(small) * smallKiB / 1024 + 64;

    test::TempHome home;
    for (const bool sameDisk : {true, false}) {
        const int libMiB = int(dataMiB * (sameDisk ? 330 : 230) / 100 + 512);
        test::LoopVolumeResult lib = test::LoopVolume::make(
            test::LoopFs::ext4, libMiB, test::uniqueLabel(QStringLiteral("benchLib")));
        test::LoopVolumeResult other =
            sameDisk ? test::LoopVolumeResult{}
                     : test::LoopVolume::make(test::LoopFs::ext4, int(dataMiB * 115 / 100 + 256),
                                              test::uniqueLabel(QStringLiteral("benchArc")));
        if (!lib.volume || (!sameDisk && !other.volume)) {
            std::fprintf(stderr, "no loop volumes: %s\n",
                         qPrintable(lib.volume ? other.reason : lib.reason));
            return 1;
        }
        Placement p;
        p.name = sameDisk ? QStringLiteral("archive on the library's disk")
                          : QStringLiteral("archive on another disk");
        p.libraryA = lib.volume->path(QStringLiteral("A.fcpbundle"));
        p.libraryB = lib.volume->path(QStringLiteral("B.fcpbundle"));
        p.archive = (sameDisk ? lib : other).volume->path(QStringLiteral("Moravela Archive/A"));
        std::printf("%s: preparing…\n", qPrintable(p.name));
        std::fflush(stdout);
        if (!prepare(p, large, largeMiB, small, smallKiB)) {
            std::fprintf(stderr, "cannot prepare the files\n");
            return 1;
        }
        std::printf("%s: %d files, %.2f GB, %d rounds\n", qPrintable(p.name), p.files,
                    double(p.bytes) / 1e9, rounds);
        Figures figures;
        if (!runPlacement(p, rounds, withFloors, figures)) {
            return 1;
        }
        std::printf("%s: min / median of %d rounds\n", qPrintable(p.name), rounds);
        for (const std::string& step : figures.order) {
            const std::vector<double>& t = figures.times[step];
            std::printf("  %-46s %8.3f s %8.3f s\n", step.c_str(),
                        *std::min_element(t.begin(), t.end()), median(t));
        }
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace
}  // namespace moravela

int main(int argc, char** argv) {
    return moravela::run(argc, argv);
}
