#include "engines/checks/ArchiveVerifier.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <limits>
#include <string>

#include "engines/fileops/RushExportRun.h"
#include "engines/fileops/RushExporter.h"
#include "engines/scanning/TreeWalk.h"
#include "engines/scanning/VolumeScanner.h"
#include "platform/FileDescriptor.h"

// The check, in order:
//   1. the walk: every inventory below the root, in the order found;
//   2. the reading: each inventory's rows become entries (folder, name, size, fingerprint);
//   3. the total: the sum of the listed sizes, saturated;
//   4. the check: each entry missing, damaged or ok, one file at a time.

namespace moravela::ArchiveVerifier {

namespace {

struct Entry {
    QString folder;
    QString name;
    QString fingerprint;
    qint64 size = 0;
};

struct InventoryFinder {
    const CancelToken& token;
    QStringList found;

    walk::Step entry(const walk::Entry& e) {
        if (token.isCancelled()) {
            return walk::Step::stop;
        }
        const unsigned char type = e.resolvedType();
        if (type == DT_DIR) {
            return VolumeScanner::isPackageName(e.name) ? walk::Step::skip : walk::Step::descend;
        }
        // Only a regular file is read as an inventory: a link is not followed, and a FIFO of
        // that name must not hang the check.
        if (type == DT_REG) {
            const QString name = QString::fromUtf8(e.name.data(), qsizetype(e.name.size()));
            if (RushExporter::inventoryNames().contains(name)) {
                found << QString::fromStdString(e.path());
            }
        }
        return walk::Step::skip;
    }
    bool enter(int, const walk::Entry&, const std::string&) { return true; }
    void leave() {}
};

// The whole file as UTF-8 text; none when it cannot be read or is not valid UTF-8.
std::optional<QString> readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

QList<Entry> entriesOf(const QString& inventory) {
    QList<Entry> entries;
    const std::optional<QString> text = readText(inventory);
    if (!text) {
        return entries;
    }
    const QList<QStringList> rows = RushExporter::parseCSV(*text);
    if (rows.size() < 2) {
        return entries;
    }
    const QString folder = QFileInfo(inventory).path();
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList& row = rows[i];
        if (row.size() < 4) {
            continue;
        }
        bool number = false;
        const qint64 size = row[2].toLongLong(&number);
        entries.push_back({folder, row[0], row[3], number ? size : 0});
    }
    return entries;
}

// A name that stays one entry of the inventory's own folder.
bool isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

qint64 saturatedSum(const QList<Entry>& entries) {
    qint64 total = 0;
    for (const Entry& entry : entries) {
        if (entry.size > 0 && total > std::numeric_limits<qint64>::max() - entry.size) {
            total = std::numeric_limits<qint64>::max();
        } else if (entry.size < 0 && total < std::numeric_limits<qint64>::min() - entry.size) {
            total = std::numeric_limits<qint64>::min();
        } else {
            total += entry.size;
        }
    }
    return total;
}

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

QList<VerifyResult> verify(const QString& root, const CancelToken& token, RushProgress& progress) {
    InventoryFinder finder{token, {}};
    walk::Walker<InventoryFinder> walker(finder);
    walker.run(QFile::encodeName(root).toStdString());

    QList<Entry> entries;
    for (const QString& inventory : std::as_const(finder.found)) {
        entries += entriesOf(inventory);
    }
    const qint64 total = saturatedSum(entries);
    progress.setDone(0);
    progress.setTotal(total < 2 ? 1 : total);

    QList<VerifyResult> results;
    for (const Entry& entry : std::as_const(entries)) {
        if (token.isCancelled()) {
            break;
        }
        progress.setCurrent(entry.name);
        VerifyResult result{entry.name, QFileInfo(entry.folder).fileName(),
                            VerifyResult::State::ok};
        const QString path = entry.folder + QLatin1Char('/') + entry.name;
        if (!isPlainName(entry.name)) {
            result.state = VerifyResult::State::damaged;  // never opened: it leads elsewhere
        } else if (!exists(path)) {
            result.state = VerifyResult::State::missing;
        } else {
            const Result<QString> hash = RushExporter::fingerprint(path, &progress, token);
            if (!hash && token.isCancelled()) {
                // The stop cut this file short: it was not checked, so it is not listed, and
                // nothing after it is.
                break;
            }
            result.state = hash && *hash == entry.fingerprint ? VerifyResult::State::ok
                                                              : VerifyResult::State::damaged;
        }
        results.push_back(result);
    }
    return results;
}

}  // namespace moravela::ArchiveVerifier
