#pragma once

// Small pieces the benchmarks share: their options, their clocks and the programs they compare
// themselves with.

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include "model/Models.h"
#include "platform/Volumes.h"

namespace moravela::bench {

// The number given as "--name=N" among the arguments, else fallback.
inline int option(const QStringList& args, const QString& name, int fallback) {
    for (const QString& arg : args) {
        if (arg.startsWith(QStringLiteral("--") + name + QLatin1Char('='))) {
            return arg.section(QLatin1Char('='), 1).toInt();
        }
    }
    return fallback;
}

inline double seconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Runs a program to its end with its output thrown away, in workingFolder when one is given;
// true when it exited with 0.
inline bool runQuiet(const QString& program, const QStringList& arguments,
                     const QString& workingFolder = {}) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!workingFolder.isEmpty()) {
        process.setWorkingDirectory(workingFolder);
    }
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The value of an environment variable, as the baseline scripts hand over their prepared files.
inline QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// Writes out what is dirty and, with MORAVELA_BENCH_COLD=1 (as root), empties the page cache,
// so the next round reads from the disk.
inline void emptyPageCache() {
    ::sync();
    if (qgetenv("MORAVELA_BENCH_COLD") == "1") {
        std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
    }
}

// ---- Large catalogs ---------------------------------------------------------------------

// What a benchmark's catalog looks like: libraries spread over library disks (folders of one
// temporary folder, each reported as a mounted disk) and, when archive disks are asked for,
// every second library with an archive folder on one of them.
struct CatalogShape {
    int libraries = 0;
    int libraryDisks = 1;
    int archiveDisks = 0;
    QString libraryDiskName = QStringLiteral("Rushes %1");
    QString archiveDiskName = QStringLiteral("Vault %1");
    // The packages and archive folders made as folders, so that every look finds them.
    bool makeFolders = true;
    // Every n-th library (n > 0, among the archived ones) has its archive folder on a disk
    // that is not connected.
    int unpluggedArchiveEvery = 0;
    QDateTime when = QDateTime(QDate(2025, 6, 1), QTime(9, 30), Qt::UTC);
    std::optional<qint64> capacity;
    std::optional<qint64> available;
    // Sets the values a benchmark needs beyond the common ones (the record's index given).
    std::function<void(LibraryRecord&, int)> adjust;
};

// The catalog of a shape: its disks as mounted and as catalogued, its records in catalog order
// and its archives index (library id to folder).
struct BenchCatalog {
    QTemporaryDir root;
    QList<MountedVolume> mounted;  // the library disks, then the archive disks
    QList<VolumeRecord> volumes;
    QList<LibraryRecord> records;
    QJsonObject archives;

    explicit BenchCatalog(const CatalogShape& shape) {
        const int disks = shape.libraryDisks + shape.archiveDisks;
        for (int d = 0; d < disks; ++d) {
            MountedVolume volume;
            volume.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            volume.name = d < shape.libraryDisks
                              ? shape.libraryDiskName.arg(d + 1)
                              : shape.archiveDiskName.arg(d - shape.libraryDisks + 1);
            volume.url = root.path() + QLatin1Char('/') + volume.name;
            volume.capacity = shape.capacity;
            volume.available = shape.available;
            if (shape.makeFolders && !QDir().mkpath(volume.url)) {
                qFatal("the benchmark's disks could not be made");
            }
            mounted.push_back(volume);
            VolumeRecord record;
            record.id = volume.id;
            record.name = volume.name;
            record.lastMountPath = volume.url;
            record.lastSeen = shape.when;
            record.lastScanned = shape.when;
            volumes.push_back(record);
        }
        records.reserve(shape.libraries);
        for (int i = 0; i < shape.libraries; ++i) {
            const MountedVolume& disk = mounted[i % shape.libraryDisks];
            LibraryRecord r;
            r.volumeID = disk.id;
            r.name = QStringLiteral("Client %1 Project %2").arg(i % 97).arg(i);
            r.relativePath =
                QStringLiteral("Clients/Client %1/%2.fcpbundle").arg(i % 97).arg(r.name);
            r.lastKnownPath = disk.url + QLatin1Char('/') + r.relativePath;
            r.totalSize = Q_INT64_C(52428800) * (i % 300 + 1);
            r.modified = shape.when.addSecs(-i);
            r.lastScanned = shape.when;
            if (shape.makeFolders && !QDir().mkpath(r.lastKnownPath)) {
                qFatal("the benchmark's packages could not be made");
            }
            if (shape.archiveDisks > 0 && i % 2 == 0) {
                const MountedVolume& archive =
                    mounted[shape.libraryDisks + (i / 2) % shape.archiveDisks];
                const bool unplugged =
                    shape.unpluggedArchiveEvery > 0 && i % shape.unpluggedArchiveEvery == 0;
                const QString folder =
                    unplugged ? QStringLiteral("/Volumes/Gone/Moravela Archive/") + r.name
                              : archive.url + QStringLiteral("/Moravela Archive/") + r.name;
                if (shape.makeFolders && !unplugged) {
                    QDir().mkpath(folder);
                }
                archives.insert(r.id(), folder);
            }
            if (shape.adjust) {
                shape.adjust(r, i);
            }
            records.push_back(r);
        }
    }

    // Writes the archives index to path (the store reads "archives.json" of its support
    // folder); false when it could not be written.
    bool writeArchivesIndex(const QString& path) const {
        QDir().mkpath(QFileInfo(path).path());
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly) &&
               file.write(QJsonDocument(archives).toJson(QJsonDocument::Compact)) >= 0 &&
               file.commit();
    }
};

}  // namespace moravela::bench
