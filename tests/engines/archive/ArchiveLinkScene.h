#pragma once

// One library with an archive folder, as the take-out, its undo and the bring-in meet it:
//   A.mov  stored inside, with a verified copy in the archive    -> replaced by a link
//   B.mov  link to Footage/B.mov (absolute), copy in the archive  -> re-pointed
//   E.wav  small file stored inside, copy in the archive          -> replaced by a link
// and, when the archive lies on the library's disk:
//   C.mov  stored inside, recorded as to be moved                 -> moved in, linked
//   D.mov  link to ../../../Footage/D.mov (relative), to be moved  -> moved in, re-pointed

#include <QDir>
#include <QMap>
#include <QString>
#include <QStringList>

#include "engines/archive/ArchiveLinker.h"
#include "engines/archive/ArchiveManifest.h"
#include "engines/scanning/RushInventory.h"
#include "engines/trash/MoraTrash.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "support/FileOpsFixtures.h"
#include "support/Files.h"

namespace moravela::test::links {

struct Scene {
    QString libraryID;
    QString root;     // the folder holding the package and its footage
    QString library;  // the package
    QString media;    // its "Original Media" folder
    QString archive;  // the archive folder
    bool withMoves = false;
    QStringList linkPaths;
    QStringList outside;                 // the footage files the links lead to
    QMap<QString, QString> originalSha;  // link path or footage path -> SHA-256 at the start
    QMap<QString, qint64> sizes;         // link path -> manifest size

    QString item(const QString& name) const { return media + QLatin1Char('/') + name; }
    QString copy(const QString& name) const { return archive + QLatin1Char('/') + name; }
    QString footage(const QString& name) const { return root + QStringLiteral("/Footage/") + name; }

    ArchiveLinkSource source() const {
        return {archive, ArchiveManifest::read(archive).value_or(ArchiveManifest{})};
    }
    QHash<QString, QString> paths() const { return {{libraryID, library}}; }
    QList<LibraryRushes> rushes() const {
        LibraryRushes r;
        r.libraryID = libraryID;
        r.libraryPath = library;
        r.items = RushExporter::collect(library, libraryID);
        return {r};
    }
};

inline bool put(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    return test::writeFile(path, data);
}

// Builds the scene: the package under libraryRoot/<name>, the archive folder under
// archiveRoot, its manifest written and registered in the archives index. `more` adds that
// many small inside files, every other one to be moved (with moves) or replaced, so that a
// run logs its changes in groups.
inline Scene makeScene(const QString& libraryRoot, const QString& archiveRoot, bool withMoves,
                       const QString& name = QStringLiteral("Film"), quint32 seed = 1,
                       int more = 0) {
    Scene s;
    s.root = libraryRoot;
    s.withMoves = withMoves;
    s.libraryID = QStringLiteral("vol|") + name + QStringLiteral(".fcpbundle");
    s.library = libraryRoot + QLatin1Char('/') + name + QStringLiteral(".fcpbundle");
    s.media = s.library + QStringLiteral("/Day 1/Original Media");
    s.archive = archiveRoot + QStringLiteral("/Moravela Archive/") + name;
    QDir().mkpath(s.archive);

    ArchiveManifest manifest;
    manifest.libraryID = s.libraryID;
    manifest.libraryName = name;
    manifest.libraryPath = s.library;
    manifest.date = QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC);
    const auto add = [&](const QString& file, const QByteArray& data, bool inside,
                         const QString& linkText, bool move) {
        const QString linkPath = s.item(file);
        const QString source = inside ? linkPath : s.footage(file);
        put(source, data);
        if (!inside) {
            test::symlinkTo(linkText, linkPath);
            s.outside.append(source);
            s.originalSha.insert(source, test::sha256Of(data));
        } else {
            s.originalSha.insert(linkPath, test::sha256Of(data));
        }
        if (!move) {
            put(s.copy(file), data);
        }
        ManifestEntry e;
        e.linkPath = linkPath;
        e.sourcePath = source;
        e.archivePath = s.copy(file);
        e.hash = move ? QString() : test::sha256Of(data);
        e.size = data.size();
        e.inside = inside;
        if (move) {
            e.moveFrom = source;
        }
        manifest.entries.append(e);
        s.linkPaths.append(linkPath);
        s.sizes.insert(linkPath, data.size());
    };
    add(QStringLiteral("A.mov"), randomBytes(3 * 1024 * 1024 + 17, seed), true, {}, false);
    add(QStringLiteral("B.mov"), randomBytes(200 * 1024, seed + 1), false,
        DiskPaths::toStored(s.footage(QStringLiteral("B.mov"))).value(), false);
    add(QStringLiteral("E.wav"), randomBytes(100, seed + 2), true, {}, false);
    if (withMoves) {
        add(QStringLiteral("C.mov"), randomBytes(300 * 1024, seed + 3), true, {}, true);
        add(QStringLiteral("D.mov"), randomBytes(250 * 1024, seed + 4), false,
            QStringLiteral("../../../Footage/D.mov"), true);
    }
    for (int i = 0; i < more; ++i) {
        add(QStringLiteral("M%1.mov").arg(i, 3, 10, QLatin1Char('0')),
            randomBytes(4096 + i, seed + 10 + i), true, {}, withMoves && i % 2 == 0);
    }
    manifest.write(s.archive);
    ArchiveIndex::set(s.archive, s.libraryID);
    return s;
}

// A library of `count` links to outside footage files under libraryRoot, each with its verified
// copy in the archive folder under archiveRoot: a take-out re-points them all, a bring-in copies
// them all in. Names are "<prefix><n>.mov" unless names gives them.
inline Scene makeLinkedScene(const QString& libraryRoot, const QString& archiveRoot, int count,
                             const QStringList& names = {}) {
    Scene s;
    s.root = libraryRoot;
    s.libraryID = QStringLiteral("vol|Linked.fcpbundle");
    s.library = libraryRoot + QStringLiteral("/Linked.fcpbundle");
    s.media = s.library + QStringLiteral("/Day 1/Original Media");
    s.archive = archiveRoot + QStringLiteral("/Moravela Archive/Linked");
    QDir().mkpath(s.archive);
    QDir().mkpath(s.media);
    ArchiveManifest manifest;
    manifest.libraryID = s.libraryID;
    manifest.libraryName = QStringLiteral("Linked");
    manifest.libraryPath = s.library;
    manifest.date = QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC);
    const int total = names.isEmpty() ? count : static_cast<int>(names.size());
    for (int i = 0; i < total; ++i) {
        const QString file = names.isEmpty()
                                 ? QStringLiteral("L%1.mov").arg(i, 3, 10, QLatin1Char('0'))
                                 : names.at(i);
        const QByteArray data = randomBytes(2048 + i, 100 + i);
        const QString footage = s.footage(file);
        const QString linkPath = s.item(file);
        put(footage, data);
        put(s.copy(file), data);
        test::symlinkTo(footage, linkPath);
        ManifestEntry e;
        e.linkPath = linkPath;
        e.sourcePath = footage;
        e.archivePath = s.copy(file);
        e.hash = test::sha256Of(data);
        e.size = data.size();
        e.inside = false;
        manifest.entries.append(e);
        s.linkPaths.append(linkPath);
        s.outside.append(footage);
        s.originalSha.insert(footage, test::sha256Of(data));
        s.sizes.insert(linkPath, data.size());
    }
    manifest.write(s.archive);
    ArchiveIndex::set(s.archive, s.libraryID);
    return s;
}

// Every watched path's state: "sha:<hash>" for a file, "link:<text>" for a link, "none".
inline QMap<QString, QString> snapshot(const Scene& s) {
    QMap<QString, QString> out;
    QStringList watched = s.linkPaths + s.outside;
    for (const QString& path : watched) {
        if (SafeFs::isSymlink(path)) {
            out.insert(path, QStringLiteral("link:") +
                                 QFile::decodeName(SafeFs::readLink(path).value_or("?")));
        } else if (SafeFs::lexists(path)) {
            out.insert(path, QStringLiteral("sha:") + sha256sum(path));
        } else {
            out.insert(path, QStringLiteral("none"));
        }
    }
    return out;
}

// Hidden files a run may leave in a folder: staged copies, partial copies, temporary links.
inline QStringList leftovers(const QString& folder) {
    QStringList out;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot)) {
        if (name.startsWith(QStringLiteral(".moravela-"))) {
            out.append(name);
        }
    }
    return out;
}

// Where each original content of the scene is now: in place, in the trash with its record,
// or in the archive. Empty when every one is found byte for byte.
inline QStringList lostOriginals(const Scene& s) {
    QStringList lost;
    const QList<TrashItem> trash = MoraTrash::read();
    for (auto it = s.originalSha.cbegin(); it != s.originalSha.cend(); ++it) {
        QStringList places = {it.key(), s.copy(QFileInfo(it.key()).fileName())};
        for (const TrashItem& item : trash) {
            if (item.originalPath == it.key()) {
                places.append(item.trashedPath);
            }
        }
        bool found = false;
        for (const QString& place : places) {
            if (!SafeFs::isSymlink(place) && SafeFs::lexists(place) &&
                sha256sum(place) == it.value()) {
                found = true;
            }
        }
        if (!found) {
            lost.append(it.key());
        }
    }
    return lost;
}

}  // namespace moravela::test::links
