// Which of 2,000 rushes are also in a Photos library of 100,000 items, against the tools a
// person would use to read the same rows.
//
//   photos_match_bench [--assets=N] [--rushes=N] [--runs=N]
//
// A generated Photos library (database only; its originals are not needed to match) holds
// 100,000 items. Of the 2,000 rushes, half carry a Photos UUID in their name, two fifths
// have an item's original name and size, and a tenth are real small files found nowhere in
// Photos (so their dates are read from the files). Each run times PhotosMatcher::match with a
// fresh reader (its private copy of the database made anew), then, as the baseline, `cp` of
// the database files into a temporary folder plus the `sqlite3` tool printing the rows the
// reader reads (items with their attributes, then resources). Prints the best of the runs.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>

#include "BenchTools.h"
#include "engines/photos/PhotosMatcher.h"
#include "model/Models.h"
#include "model/RushProgress.h"
#include "platform/PhotosLibrary.h"
#include "support/PhotosLibraryFixture.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using bench::option;
using bench::seconds;
const char kItemRows[] =
    "SELECT a.Z_PK, a.ZUUID, a.ZKIND, a.ZDATECREATED, a.ZHIDDEN, a.ZDIRECTORY, a.ZFILENAME, "
    "aa.ZORIGINALFILENAME FROM ZASSET a LEFT JOIN ZADDITIONALASSETATTRIBUTES aa ON aa.ZASSET = "
    "a.Z_PK WHERE COALESCE(a.ZTRASHEDSTATE, 0) = 0 AND a.ZCLOUDBATCHPUBLISHDATE IS NULL ORDER BY "
    "a.Z_PK;"
    "SELECT ZASSET, ZRESOURCETYPE, ZVERSION, ZDATASTORESUBTYPE, ZRECIPEID, ZDATALENGTH, "
    "ZLOCALAVAILABILITY, ZCOMPACTUTI FROM ZINTERNALRESOURCE ORDER BY ZASSET, Z_PK;";

// cp of the database files, then sqlite3 printing the rows; false when a tool failed.
bool baseline(const QString& package) {
    QTemporaryDir copy;
    const QString database = package + QStringLiteral("/database");
    QStringList files;
    for (const QString& name : QDir(database).entryList({QStringLiteral("Photos.sqlite*")})) {
        files << database + QLatin1Char('/') + name;
    }
    QProcess cp;
    cp.start(QStringLiteral("cp"), files + QStringList{copy.path()});
    if (!cp.waitForFinished(-1) || cp.exitCode() != 0) {
        return false;
    }
    QProcess sqlite;
    sqlite.setStandardOutputFile(QProcess::nullDevice());
    sqlite.start(QStringLiteral("sqlite3"),
                 {QStringLiteral("-readonly"), copy.path() + QStringLiteral("/Photos.sqlite"),
                  QString::fromLatin1(kItemRows)});
    return sqlite.waitForFinished(-1) && sqlite.exitCode() == 0;
}

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int assets = option(args, QStringLiteral("assets"), 100000);
    const int rushCount = option(args, QStringLiteral("rushes"), 2000);
    const int runs = std::max(1, option(args, QStringLiteral("runs"), 3));
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) {
        std::fprintf(stderr, "the sqlite3 tool is needed for the baseline\n");
        return 1;
    }

    test::TempHome home;
    QTemporaryDir work;
    const QString package = work.path() + QStringLiteral("/Photos Library.photoslibrary");
    QList<test::GeneratedPhoto> photos;
    photos.reserve(assets);
    for (int i = 0; i < assets; ++i) {
        test::GeneratedPhoto photo =
            test::generatedPhoto(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        photo.kind = i % 5 == 0 ? 1 : 0;
        photo.originalName = photo.kind == 1
                                 ? QStringLiteral("IMG_%1.MOV").arg(i, 6, 10, QLatin1Char('0'))
                                 : QStringLiteral("IMG_%1.JPG").arg(i, 6, 10, QLatin1Char('0'));
        photo.size = 1000000 + i;
        photo.created = 600000000.0 + i * 60.0;
        photo.hidden = i % 50 == 0;
        photos << photo;
    }
    std::printf("writing a Photos library of %d items…\n", assets);
    if (!test::writePhotosLibrary(package, photos)) {
        std::fprintf(stderr, "the Photos library could not be written\n");
        return 1;
    }

    // The rushes: by UUID, by name and size, and real files found nowhere.
    QList<RushItem> rushes;
    const QString media = work.path() + QStringLiteral("/media");
    QDir().mkpath(media);
    const int byId = rushCount / 2;
    const int byName = rushCount * 2 / 5;
    for (int i = 0; i < rushCount; ++i) {
        RushItem rush;
        rush.libraryID = QStringLiteral("disk|Trip.fcpbundle");
        rush.available = true;
        const test::GeneratedPhoto& photo = photos[(i * 37) % assets];
        if (i < byId) {
            rush.fileName =
                photo.uuid + (photo.kind == 1 ? QStringLiteral(".mov") : QStringLiteral(".jpeg"));
            rush.size = photo.size;
        } else if (i < byId + byName) {
            rush.fileName = photo.originalName;
            rush.size = photo.size;
        } else {
            rush.fileName = QStringLiteral("CLIP%1.MOV").arg(i, 5, 10, QLatin1Char('0'));
            rush.size = 4096;
        }
        rush.kind = rushKindOf(rush.fileName);
        rush.sourcePath = media + QLatin1Char('/') + rush.fileName;
        rush.linkPath = QStringLiteral("/disk/Trip.fcpbundle/Day/Original Media/") + rush.fileName;
        if (i >= byId + byName) {
            QFile file(rush.sourcePath);
            if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(4096, 'x')) != 4096) {
                return 1;
            }
        }
        rushes << rush;
    }

    double bestMatch = 1e9;
    double bestBaseline = 1e9;
    qsizetype found = 0;
    for (int r = 0; r < runs; ++r) {
        {
            LinuxPhotosLibrary library(package);  // a fresh reader: its copy is made anew
            PhotosLibrary::install(&library);
            RushProgress progress;
            CancelToken token;
            QElapsedTimer timer;
            timer.start();
            const PhotosMatches matches =
                PhotosMatcher::match(rushes, &progress, token, QStringLiteral("bench"));
            bestMatch = std::min(bestMatch, seconds(timer));
            found = matches.size();
            PhotosLibrary::install(nullptr);
        }
        QElapsedTimer timer;
        timer.start();
        if (!baseline(package)) {
            std::fprintf(stderr, "the baseline failed\n");
            return 1;
        }
        bestBaseline = std::min(bestBaseline, seconds(timer));
    }
    std::printf("%d rushes against %d Photos items, best of %d runs\n", rushCount, assets, runs);
    std::printf("  PhotosMatcher::match      %.3f s (%lld rushes found)\n", bestMatch,
                static_cast<long long>(found));
    std::printf("  cp + sqlite3 of the rows  %.3f s\n", bestBaseline);
    std::printf("  ratio                     %.2f x (target 2 x)\n", bestMatch / bestBaseline);
    return 0;
}

}  // namespace
}  // namespace moravela

int main(int argc, char** argv) {
    return moravela::run(argc, argv);
}
