#include "engines/checks/ArchiveVerifier.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/RushExportRun.h"
#include "engines/copy/RushExporter.h"
#include "engines/scanning/TreeWalk.h"
#include "engines/scanning/VolumeScanner.h"
#include "model/Localization.h"
#include "platform/FileDescriptor.h"
#include "platform/Volumes.h"

// The check, in order:
//   1. the walk: every inventory below the root, in the order found;
//   2. the reading: each inventory's rows become entries (folder, name, size, fingerprint),
//      with where the folder's manifest says a file was moved from;
//   3. the total: the sum of the listed sizes, saturated;
//   4. the check: each entry missing, moved back, damaged or ok, several small files at once,
//      results in the order listed.

namespace moravela::ArchiveVerifier {

namespace {

struct Entry {
    QString folder;
    QString name;
    QString fingerprint;
    qint64 size = 0;
    // Where the file was moved into the folder from, as a local path, and whether that place
    // is inside its library; none for a copy.
    std::optional<QString> movedFrom;
    bool inside = false;
};

struct MovedFrom {
    QString path;
    bool inside = false;
};

// The files of a folder its manifest records as moved there rather than copied, by file name.
QHash<QString, MovedFrom> movedInto(const QString& folder) {
    QHash<QString, MovedFrom> moved;
    const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
    if (!manifest) {
        return moved;
    }
    for (const ManifestEntry& entry : manifest->entries) {
        if (!entry.moveFrom) {
            continue;
        }
        const QString name = QFileInfo(entry.archivePath).fileName();
        const std::optional<QString> from = DiskPaths::toLocal(*entry.moveFrom);
        if (from && !moved.contains(name)) {
            moved.insert(name, {*from, entry.inside});
        }
    }
    return moved;
}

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
    const QHash<QString, MovedFrom> moved = movedInto(folder);
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList& row = rows[i];
        if (row.size() < 4) {
            continue;
        }
        bool number = false;
        const qint64 size = row[2].toLongLong(&number);
        Entry entry{folder, row[0], row[3], number ? size : 0, std::nullopt, false};
        if (const auto from = moved.constFind(entry.name); from != moved.cend()) {
            entry.movedFrom = from->path;
            entry.inside = from->inside;
        }
        entries.push_back(std::move(entry));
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

bool isSymbolicLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isRegularFile(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The outcome of one entry; none when a stop cut its reading short.
std::optional<VerifyResult> check(const Entry& entry, const CancelToken& token,
                                  RushProgress& progress) {
    VerifyResult result{entry.name, QFileInfo(entry.folder).fileName(), VerifyResult::State::ok};
    const QString path = entry.folder + QLatin1Char('/') + entry.name;
    if (!isPlainName(entry.name)) {
        result.state = VerifyResult::State::damaged;  // never opened: it leads elsewhere
    } else if (isSymbolicLink(path)) {
        result.state = VerifyResult::State::link;  // never followed: a link is no copy
    } else if (!exists(path)) {
        result.state = VerifyResult::State::missing;
        // Back where the take-out moved it from, with its content: the undo's doing.
        if (entry.movedFrom && !entry.fingerprint.isEmpty() && isRegularFile(*entry.movedFrom)) {
            const Result<QString> hash =
                RushExporter::fingerprint(*entry.movedFrom, &progress, token);
            if (!hash && token.isCancelled()) {
                return std::nullopt;
            }
            if (hash && *hash == entry.fingerprint) {
                result.state = VerifyResult::State::movedBack;
                result.inLibrary = entry.inside;
            }
        }
    } else {
        const Result<QString> hash = RushExporter::fingerprint(path, &progress, token);
        if (!hash && token.isCancelled()) {
            return std::nullopt;
        }
        result.state = hash && *hash == entry.fingerprint ? VerifyResult::State::ok
                                                          : VerifyResult::State::damaged;
    }
    return result;
}

// The check of every entry, several files at once: small files on a few threads, which keeps
// the disk and the processors busy where one file at a time waits on each in turn; at most one
// large file in flight, since reading two large files at once makes a spinning disk seek
// between them. Entries are taken in the order listed and the results kept in that order:
// after a stop, the results end before the first entry not checked to its end, so a file the
// stop cut short is never listed, nor anything after it. The bar names the first entry not
// yet checked, the one the results wait for.
class Checks {
  public:
    static constexpr int kFilesAtOnce = 3;
    static constexpr qint64 kLargeFile = 64 * 1024 * 1024;

    Checks(const QList<Entry>& entries, const CancelToken& token, RushProgress& progress)
        : entries_(entries), token_(token), progress_(progress), outcomes_(entries.size()) {}

    QList<VerifyResult> run() {
        if (!entries_.isEmpty()) {
            progress_.setCurrent(entries_.first().name);
        }
        std::vector<std::thread> threads;
        for (int i = 1; i < kFilesAtOnce && i < entries_.size(); ++i) {
            try {
                threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads: the check goes on with those it has
            }
        }
        work();
        for (std::thread& thread : threads) {
            thread.join();
        }
        QList<VerifyResult> results;
        for (std::optional<VerifyResult>& outcome : outcomes_) {
            if (!outcome) {
                break;
            }
            results.push_back(std::move(*outcome));
        }
        return results;
    }

  private:
    bool isLarge(const Entry& entry) const { return entry.size > kLargeFile; }

    // Takes entries in order until none is left or the stop comes.
    void work() {
        for (;;) {
            qsizetype index = 0;
            {
                std::unique_lock lock(mutex_);
                if (next_ >= entries_.size() || token_.isCancelled()) {
                    return;
                }
                index = next_++;
                if (isLarge(entries_[index])) {
                    // Waits for the large file in flight; the stop is seen within a piece of it.
                    largeDone_.wait(lock, [this] { return !largeInFlight_; });
                    largeInFlight_ = true;
                }
            }
            std::optional<VerifyResult> outcome = check(entries_[index], token_, progress_);
            std::lock_guard lock(mutex_);
            if (isLarge(entries_[index])) {
                largeInFlight_ = false;
                largeDone_.notify_all();
            }
            if (!outcome) {
                return;  // cut short by the stop: this entry and the later ones stay unlisted
            }
            outcomes_[size_t(index)] = std::move(outcome);
            const qsizetype before = firstOpen_;
            while (firstOpen_ < entries_.size() && outcomes_[size_t(firstOpen_)]) {
                ++firstOpen_;
            }
            if (firstOpen_ != before && firstOpen_ < entries_.size()) {
                progress_.setCurrent(entries_[firstOpen_].name);
            }
        }
    }

    const QList<Entry>& entries_;
    const CancelToken& token_;
    RushProgress& progress_;
    std::mutex mutex_;
    std::condition_variable largeDone_;
    bool largeInFlight_ = false;
    qsizetype next_ = 0;
    qsizetype firstOpen_ = 0;
    std::vector<std::optional<VerifyResult>> outcomes_;
};

}  // namespace

QString stateText(const VerifyResult& result) {
    switch (result.state) {
        case VerifyResult::State::ok:
            return tr("Intact");
        case VerifyResult::State::damaged:
            return tr("Damaged");
        case VerifyResult::State::missing:
            return tr("Missing");
        case VerifyResult::State::movedBack:
            return result.inLibrary ? tr("Moved back into the library")
                                    : tr("Moved back to its former place");
        case VerifyResult::State::link:
            return tr("A link, not a copy: the archive does not hold this file");
    }
    return QString();
}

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

    Checks checks(entries, token, progress);
    return checks.run();
}

}  // namespace moravela::ArchiveVerifier
