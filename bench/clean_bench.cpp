// Cleaning generated files at scale, driven by bench/clean_baseline.sh:
//   clean_bench generate ROOT COUNT   COUNT libraries of about 250 generated items each
//   clean_bench targets ROOT          every item a clean of all four kinds moves, one a line
//   clean_bench clean ROOT            moves them to the disk's Trash as the store's clean does
//                                     (targets then moveToTrash, library by library); prints
//                                     the seconds taken and the number of failed items

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>
#include <cstdio>

#include "engines/cleanup/Cleaner.h"
#include "support/LibraryFixture.h"

using namespace moravela;

namespace {

const QSet<GeneratedKind> kAllKinds{GeneratedKind::render, GeneratedKind::cache,
                                    GeneratedKind::optimized, GeneratedKind::proxy};

QStringList libraries(const QString& root) {
    QStringList out;
    for (const QString& name :
         QDir(root).entryList({QStringLiteral("*.fcpbundle")}, QDir::Dirs, QDir::Name)) {
        out << root + QLatin1Char('/') + name;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: clean_bench generate|targets|clean ROOT [COUNT]\n");
        return 2;
    }
    const QString mode = args[1];
    const QString root = args[2];
    QTextStream out(stdout);
    if (mode == QLatin1String("generate")) {
        test::fcp::LibraryShape shape;
        shape.events = 5;
        shape.storedMedia = 1;
        shape.links = 0;
        shape.missingLinks = 0;
        shape.offlineLinks = 0;
        shape.renderFiles = 20;
        shape.analysisFiles = 5;
        shape.transcodedFiles = 2;
        shape.mediaSize = 4096;
        const int count = args.value(3, QStringLiteral("200")).toInt();
        for (int i = 0; i < count; ++i) {
            if (test::fcp::generateLibrary(
                    root + QStringLiteral("/Library %1.fcpbundle").arg(i, 3, 10, QLatin1Char('0')),
                    shape, root + QStringLiteral("/Media"))
                    .isEmpty()) {
                return 1;
            }
        }
        return 0;
    }
    if (mode == QLatin1String("targets")) {
        for (const QString& library : libraries(root)) {
            for (const CleanTarget& target : Cleaner::targets(library, kAllKinds)) {
                out << target.url << '\n';
            }
        }
        return 0;
    }
    if (mode == QLatin1String("clean")) {
        QElapsedTimer timer;
        timer.start();
        qsizetype failed = 0;
        for (const QString& library : libraries(root)) {
            failed += Cleaner::moveToTrash(Cleaner::targets(library, kAllKinds)).size();
        }
        out << QString::number(timer.nsecsElapsed() / 1e9, 'f', 3) << ' ' << failed << '\n';
        return failed == 0 ? 0 : 1;
    }
    return 2;
}
