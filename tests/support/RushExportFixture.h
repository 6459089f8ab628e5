#pragma once

// Libraries on real files, exported with the whole pipeline the rushes sheet runs: inventory,
// grouping, plan, export. Helpers for the export-run tests on folders and on loop volumes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/RushExportRun.h"
#include "engines/copy/RushAnalyzer.h"
#include "engines/copy/RushPlan.h"
#include "engines/scanning/RushInventory.h"
#include "model/Models.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"

namespace moravela::test::exportrun {

inline const QSet<RushKind>& allKinds() {
    static const QSet<RushKind> kinds = {RushKind::video, RushKind::photo, RushKind::audio,
                                         RushKind::other};
    return kinds;
}

// A library package's rushes as the callers assemble them.
inline LibraryRushes rushesOf(const QString& id, const QString& packagePath) {
    return LibraryRushes{id, QFileInfo(packagePath).completeBaseName(), packagePath,
                         RushExporter::collect(packagePath, id)};
}

struct Request {
    QList<LibraryRushes> libraries;
    QHash<QString, QString> folders;  // library id to archive folder
    QSet<RushKind> kinds = allKinds();
    QHash<QString, QString> keep;
    QSet<QString> exclude;
    QSet<QString> inPhotos;
    QSet<QString> movable;
    bool writeFCPXML = false;
    RushExporter::FcpxmlWrite fcpxml;
};

inline Request req(const QList<LibraryRushes>& libraries, const QHash<QString, QString>& folders) {
    Request r;
    r.libraries = libraries;
    r.folders = folders;
    return r;
}

struct Outcome {
    RushExporter::Plan plan;
    RushExportResult result;
};

inline RushExporter::Plan planOf(const Request& r) {
    QList<RushItem> all;
    for (const LibraryRushes& l : r.libraries) {
        all.append(l.items);
    }
    CancelToken grouping;
    const QList<RushGroup> groups = RushAnalyzer::groups(all, grouping);
    return RushExporter::plan(r.libraries, r.kinds, groups, r.keep, r.folders, r.exclude);
}

inline RushExportResult exportPlan(const Request& r, const RushExporter::Plan& plan,
                                   RushProgress& progress, const CancelToken& token) {
    return RushExporter::exportRushes(r.libraries, plan, r.folders, r.inPhotos, r.movable,
                                      r.writeFCPXML, progress, token, r.fcpxml);
}

inline Outcome exportAll(const Request& r, RushProgress& progress, const CancelToken& token) {
    Outcome o;
    o.plan = planOf(r);
    o.result = exportPlan(r, o.plan, progress, token);
    return o;
}

inline Outcome exportAll(const Request& r) {
    RushProgress progress;
    CancelToken token;
    return exportAll(r, progress, token);
}

// The folder's inventory read back, title line first; empty when there is none.
inline QList<QStringList> inventoryOf(const QString& folder) {
    for (const QString& name : RushExporter::inventoryNames()) {
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(path)) {
            return RushExporter::parseCSV(QString::fromUtf8(readFile(path)));
        }
    }
    return {};
}

// Data rows of the inventory by file name.
inline QHash<QString, QStringList> inventoryRows(const QString& folder) {
    QHash<QString, QStringList> rows;
    const QList<QStringList> all = inventoryOf(folder);
    for (qsizetype i = 1; i < all.size(); ++i) {
        rows.insert(all[i].value(0), all[i]);
    }
    return rows;
}

// The copies in an archive folder: every entry but the manifest, inventories and FCPXML files.
inline QStringList copiesIn(const QString& folder) {
    QStringList out;
    const QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (name == ArchiveManifest::fileName || RushExporter::inventoryNames().contains(name) ||
            name.endsWith(QLatin1String(".fcpxml"))) {
            continue;
        }
        out.append(name);
    }
    return out;
}

// The temporary files of copies under way or left behind.
inline QStringList partialsIn(const QString& folder) {
    return QDir(folder).entryList({RushExporter::temporaryPrefix() + QLatin1Char('*')},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace moravela::test::exportrun
