#pragma once

// Generated libraries with many duplicate rushes, catalogued in a store on a real folder or
// loop volume: what the rushes sheet loads. One content lies inside "Alpha" under three names,
// an outside file is linked from both libraries, and each library holds stored and linked
// rushes of its own.

#include <QList>
#include <QMap>
#include <QString>
#include <memory>

#include "model/Models.h"
#include "platform/Volumes.h"
#include "store/CatalogStore.h"

namespace moravela::test::rushes {

struct Scene {
    QString disk;   // the mount folder of the disk that holds the libraries and outside media
    QString media;  // the outside media folder
    QString alpha;  // "Alpha.fcpbundle"
    QString beta;   // "Beta.fcpbundle"
    qint64 size = 0;

    // Alpha's rushes, inside "Day 1/Original Media".
    QString interview() const;      // "Interview.mov"
    QString interviewCopy() const;  // "Interview copy.mov", same content
    QString interview2() const;     // "Interview (2).mov", same content
    QString broll() const;          // "Broll.mov", its own content
    QString still() const;          // "Still.jpg", a photo
    QString alphaShared() const;    // "Shared.mov", a link to media/Shared.mov
    QString alphaLinked() const;    // "Drone.mov", a link to media/Drone.mov
    // Beta's rushes.
    QString betaTake() const;    // "Take.mov", stored, the interview's content again
    QString betaShared() const;  // "Shared.mov", a link to the same outside file
    QString sharedSource() const;
    QString droneSource() const;
};

// Writes the scene under disk: every rush has `size` bytes of seeded content.
Scene makeScene(const QString& disk, qint64 size = 256 * 1024);

// The disk as the store sees it (id "rushes-disk", the given name).
MountedVolume volumeOf(const QString& mountPoint, const QString& name = QStringLiteral("Rushes"));

// Catalogues a package of that disk (relative to the mount folder); returns its record.
LibraryRecord catalogue(CatalogStore& store, const MountedVolume& disk, const QString& package);

// Every item under the packages: link path to "link:" and its text, or "file:" and the SHA-256
// of its content. The outside media too.
QMap<QString, QString> snapshot(const Scene& scene);
// The SHA-256 of what a path leads to (a link followed as the application follows it); empty
// when it cannot be read.
QString contentHash(const QString& path);

}  // namespace moravela::test::rushes
