// Speed of the catalog export: 5,000 libraries with 50 media issues each written as the
// catalog CSV, the media-issues CSV and the catalog JSON, against Python's csv module and
// json.dumps (indent 2, sorted keys) on the same rows, in the same run.
//
// Usage: catalog_export_bench [libraries] [issues per library] [runs]
// Needs python3. Each figure is the best of the runs.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

#include "formats/CatalogExport.h"

using namespace moravela;

namespace {

// The row index alone decides the values, so a given pair of counts yields the same rows on each
// run. The modulo tests below make optional fields come and go on different cycles, so the exports
// meet both filled and empty cells. Row 20, for instance, has neither a total size nor a modified
// time.
QList<ExportRow> makeRows(int libraries, int issues) {
    QList<ExportRow> rows;
    rows.reserve(libraries);
    for (int i = 0; i < libraries; ++i) {
        ExportRow row;
        // The comma and the quotes are there to exercise CSV quoting: row 8 is named Project 8,
        // cut "1", so the cell has to be quoted and its inner quotes doubled.
        row.name = QStringLiteral("Project %1, cut \"%2\"").arg(i).arg(i % 7);
        row.disk = QStringLiteral("Rushes %1").arg(i % 12);
        // Rows 0, 3, 6 and so on count as disconnected, and the status text follows from this flag
        // so the two agree.
        row.diskConnected = i % 3 != 0;
        row.status = row.diskConnected ? QStringLiteral("online") : QStringLiteral("disk offline");
        row.path = QStringLiteral("/media/editor/Rushes %1/Clients/Project %2.fcpbundle")
                       .arg(i % 12)
                       .arg(i);
        row.sizeBytes = 1'000'000'000LL + i;
        if (i % 5) {
            row.totalSizeBytes = 3'000'000'000LL + i;
        }
        // The LL suffix makes the product 64-bit. In a 32-bit int it would overflow from row
        // 21,475 on, which a larger library count on the command line can reach.
        row.renderBytes = 100'000LL * i;
        row.cacheBytes = 2'000LL * i;
        row.events = i % 9;
        row.internalMedia = i % 40;
        row.externalMedia = i % 30;
        // The halves always add up to the issue count, because the second is what remains after
        // the first: 50 gives 25 and 25.
        row.offlineMedia = issues / 2;
        row.missingMedia = issues - issues / 2;
        row.externalMediaDisks = {QStringLiteral("Rushes A"), QStringLiteral("Rushes B")};
        if (i % 4) {
            // A fixed epoch in UTC keeps the exported text independent of the clock and time zone
            // of the machine.
            row.modified = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, Qt::UTC);
        }
        row.lastScanned = QDateTime::fromSecsSinceEpoch(1'710'000'000 + i, Qt::UTC);
        QList<MediaIssue> list;
        list.reserve(issues);
        for (int k = 0; k < issues; ++k) {
            // Kinds alternate, starting with offline. The first arg call fills both %1 places in
            // the link path. Library 7, issue 8 is offline, named A7_C8.mov, linked from Day 3 (8
            // % 5) and expected on Card 2 (8 % 3).
            list.push_back(
                {k % 2 ? MediaIssue::Kind::missing : MediaIssue::Kind::offline,
                 QStringLiteral("A%1_C%2.mov").arg(i).arg(k),
                 QStringLiteral("/Project %1.fcpbundle/Day %2/Original Media/A%1_C%3.mov")
                     .arg(i)
                     .arg(k % 5)
                     .arg(k),
                 QStringLiteral("/Volumes/Card %1/DCIM/A%2_C%3.mov").arg(k % 3).arg(i).arg(k),
                 QStringLiteral("Day %1").arg(k % 5)});
        }
        // Set even when the list is empty; rowsForPython dereferences this field without testing
        // it.
        row.issues = list;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The rows as plain JSON for the Python side, which rebuilds the same cells.
QByteArray rowsForPython(const QList<ExportRow>& rows) {
    QJsonArray out;
    for (const ExportRow& row : rows) {
        QJsonObject o;
        o[QStringLiteral("name")] = row.name;
        o[QStringLiteral("disk")] = row.disk;
        // The script's CSV functions don't read this key. It is sent because the JSON baseline
        // dumps whole rows.
        o[QStringLiteral("diskConnected")] = row.diskConnected;
        o[QStringLiteral("status")] = row.status;
        o[QStringLiteral("path")] = row.path;
        o[QStringLiteral("sizeBytes")] = row.sizeBytes;
        // An unset size leaves the key out instead of writing a zero, and the script's r.get then
        // yields an empty cell, as for row 5.
        if (row.totalSizeBytes) {
            o[QStringLiteral("totalSizeBytes")] = *row.totalSizeBytes;
        }
        o[QStringLiteral("renderBytes")] = row.renderBytes;
        o[QStringLiteral("cacheBytes")] = row.cacheBytes;
        o[QStringLiteral("optimizedBytes")] = row.optimizedBytes;
        o[QStringLiteral("proxyBytes")] = row.proxyBytes;
        o[QStringLiteral("originalMediaInLibraryBytes")] = row.originalMediaInLibraryBytes;
        o[QStringLiteral("events")] = row.events;
        o[QStringLiteral("internalMedia")] = row.internalMedia;
        o[QStringLiteral("externalMedia")] = row.externalMedia;
        o[QStringLiteral("offlineMedia")] = row.offlineMedia;
        o[QStringLiteral("missingMedia")] = row.missingMedia;
        o[QStringLiteral("externalMediaDisks")] =
            QJsonArray::fromStringList(row.externalMediaDisks);
        if (row.modified) {
            o[QStringLiteral("modified")] = row.modified->toString(Qt::ISODate);
        }
        o[QStringLiteral("lastScanned")] = row.lastScanned.toString(Qt::ISODate);
        QJsonArray issues;
        for (const MediaIssue& issue : *row.issues) {
            // The kind travels as a short word. The script's issues function turns "offline" into
            // "disk offline" and the other into "missing or moved".
            issues.append(
                QJsonObject{{QStringLiteral("kind"), issue.kind == MediaIssue::Kind::offline
                                                         ? QStringLiteral("offline")
                                                         : QStringLiteral("missing")},
                            {QStringLiteral("fileName"), issue.fileName},
                            {QStringLiteral("linkPath"), issue.linkPath},
                            {QStringLiteral("expectedPath"), issue.expectedPath},
                            {QStringLiteral("eventName"), issue.eventName}});
        }
        o[QStringLiteral("issues")] = issues;
        out.append(o);
    }
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

// The script loads the rows before any timing, so parsing is not counted. Each function encodes
// its text to bytes inside the timed call. The single output line holds three seconds values in
// the order catalog, issues, JSON, which main relies on. The raw string keeps \n as a Python
// escape instead of a line break in the source.
const char* kPython = R"py(
import csv, io, json, sys, time
rows = json.load(open(sys.argv[1]))
runs = int(sys.argv[2])
def best(f):
    b = None
    for _ in range(runs):
        t = time.perf_counter(); f(); d = time.perf_counter() - t
        b = d if b is None or d < b else b
    return b
def catalog():
    out = io.StringIO(); w = csv.writer(out, lineterminator="\n")
    w.writerow(["Library","Disk","Status","Path","Library size (bytes)","Total size (bytes)","Render (bytes)","Cache (bytes)","Optimized (bytes)","Proxy (bytes)","Events","Internal media","External media","Offline media","Missing media","Media disks","Modified","Last scanned"])
    for r in rows:
        w.writerow([r["name"],r["disk"],r["status"],r["path"],r["sizeBytes"],r.get("totalSizeBytes",""),r["renderBytes"],r["cacheBytes"],r["optimizedBytes"],r["proxyBytes"],r["events"],r["internalMedia"],r["externalMedia"],r["offlineMedia"],r["missingMedia"]," | ".join(r["externalMediaDisks"]),r.get("modified",""),r["lastScanned"]])
    return out.getvalue().encode()
def issues():
    out = io.StringIO(); w = csv.writer(out, lineterminator="\n")
    w.writerow(["Library","Disk","Event","File","Problem","Expected location"])
    for r in rows:
        for i in r["issues"]:
            w.writerow([r["name"],r["disk"],i["eventName"],i["fileName"],"disk offline" if i["kind"]=="offline" else "missing or moved",i["expectedPath"]])
    return out.getvalue().encode()
def js():
    return json.dumps(rows, indent=2, sort_keys=True).encode()
print("%f %f %f" % (best(catalog), best(issues), best(js)))
)py";

// Returns the shortest run in seconds and leaves the last run's byte count in size. The result is
// built and freed inside work, so both are timed. With runs at zero or below, nothing is called:
// the return value stays 1e100 and size is untouched.
double best(int runs, const std::function<qsizetype()>& work, qsizetype* size) {
    double fastest = 1e100;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        *size = work();
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e9);
    }
    return fastest;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi turns text without a leading number into 0, so a mistyped argument does not fall back
    // to the default.
    const int libraries = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int issues = argc > 2 ? std::atoi(argv[2]) : 50;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    // Built once, outside the timers, and shared by the three exports and the Python side.
    const QList<ExportRow> rows = makeRows(libraries, issues);

    qsizetype csvSize = 0, issuesSize = 0, jsonSize = 0;
    const double csv = best(
        runs, [&] { return Exporter::catalogCsv(rows).size(); }, &csvSize);
    const double issuesCsv = best(
        runs, [&] { return Exporter::issuesCsv(rows).size(); }, &issuesSize);
    const double json = best(
        runs, [&] { return Exporter::catalogJson(rows).size(); }, &jsonSize);

    // Deletes the folder and both files when main returns, early returns included, so it has to
    // outlive the Python process.
    QTemporaryDir folder;
    QFile rowsFile(folder.filePath(QStringLiteral("rows.json")));
    QFile script(folder.filePath(QStringLiteral("baseline.py")));
    if (!rowsFile.open(QIODevice::WriteOnly) || !script.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write the baseline's files\n");
        return 1;
    }
    rowsFile.write(rowsForPython(rows));
    // Closing flushes the buffered data. Python opens both files by name, and could read a cut-off
    // file if they were still open here.
    rowsFile.close();
    script.write(kPython);
    script.close();
    QProcess python;
    // Arguments go as a list with no shell, so spaces in the temporary path need no quoting. They
    // arrive as sys.argv[1] and sys.argv[2].
    python.start(QStringLiteral("python3"),
                 {script.fileName(), rowsFile.fileName(), QString::number(runs)});
    // -1 lifts the default 30-second limit, which large row counts or many runs could exceed.
    python.waitForFinished(-1);
    const QList<QByteArray> baseline = python.readAllStandardOutput().trimmed().split(' ');
    // Covers a python3 that did not start as well as a script that stopped early: empty output
    // splits into one empty part, not three.
    if (baseline.size() != 3) {
        std::fprintf(stderr, "python3 baseline failed: %s\n",
                     python.readAllStandardError().constData());
        return 1;
    }
    const double base[3] = {baseline[0].toDouble(), baseline[1].toDouble(), baseline[2].toDouble()};
    std::printf("%d libraries x %d issues, best of %d\n", libraries, issues, runs);
    std::printf("%-16s %10s %10s %8s %12s\n", "export", "moravela", "python", "ratio", "bytes");
    const struct {
        const char* name;
        double ours;
        double theirs;
        qsizetype size;
    } lines[] = {{"catalog CSV", csv, base[0], csvSize},
                 {"media-issues CSV", issuesCsv, base[1], issuesSize},
                 {"catalog JSON", json, base[2], jsonSize}};
    for (const auto& line : lines) {
        // A ratio below 1 means the exporter was faster: 0.250s against 1.000s prints 0.25x. The
        // widths are one less than in the heading because the s or x suffix takes the last column.
        // The cast matches %lld whatever type qsizetype is on the platform.
        std::printf("%-16s %9.3fs %9.3fs %7.2fx %12lld\n", line.name, line.ours, line.theirs,
                    line.ours / line.theirs, static_cast<long long>(line.size));
    }
    return 0;
}
