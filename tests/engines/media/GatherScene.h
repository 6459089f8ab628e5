#pragma once

// A library on one disk whose links lead to missing files, the files found for them, and its
// archive folder on a disk of the test's choice: what the gathering tests share.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include "engines/media/ArchiveGathering.h"
#include "engines/scanning/RushInventory.h"
#include "platform/SafeFs.h"
#include "support/Files.h"

namespace moravela::test::gather {

struct Scene {
    QString libraryID;
    QString library;  // the package
    QString folder;   // the archive folder
    ArchiveGathering::Request request;
    QMap<QString, QByteArray> linkTexts;  // link path to its text before the run
    QMap<QString, QString> originalSha;   // found file to its hash before the run

    QString link(const QString& name) const {
        return library + QStringLiteral("/Event/Original Media/") + name;
    }
    // Adds one missing link named name and the file found for it at found.
    void addFound(const QString& name, const QString& found, const QByteArray& data) {
        if (!QFileInfo::exists(found)) {
            EXPECT_TRUE(writeFile(found, data));
        }
        originalSha.insert(found, sha256sum(found));
        const QString linkPath = link(name);
        EXPECT_TRUE(symlinkTo(QStringLiteral("/Volumes/Gone Card/") + name, linkPath));
        linkTexts.insert(linkPath, SafeFs::readLink(linkPath).value_or(QByteArray()));
        request.fixes.append({libraryID, linkPath, found});
    }
};

// libraryRoot holds the package "Film.fcpbundle"; the archive folder is
// archiveRoot/Moravela Archive/Film.
inline Scene makeScene(const QString& libraryRoot, const QString& archiveRoot) {
    Scene s;
    s.libraryID = QStringLiteral("LIB|Film.fcpbundle");
    s.library = libraryRoot + QStringLiteral("/Film.fcpbundle");
    s.folder = archiveRoot + QStringLiteral("/Moravela Archive/Film");
    EXPECT_TRUE(QDir().mkpath(s.library + QStringLiteral("/Event/Original Media")));
    s.request.targets.insert(
        s.libraryID, ArchiveTarget{s.libraryID, QStringLiteral("Film"), s.library, s.folder});
    s.request.libraries.append({s.libraryID, s.library, {}});
    return s;
}

// Another catalogued library, online at package, whose only rush is a link to used.
inline LibraryReference otherLibraryUsing(const QString& package, const QString& used) {
    EXPECT_TRUE(symlinkTo(
        used, package + QStringLiteral("/Event/Original Media/") + QFileInfo(used).fileName()));
    return {QStringLiteral("OTHER|Other.fcpbundle"), package, {}};
}

}  // namespace moravela::test::gather
