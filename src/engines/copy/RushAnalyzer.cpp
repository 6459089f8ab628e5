#include "engines/copy/RushAnalyzer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <QCollator>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "engines/copy/ContentHasher.h"
#include "model/Localization.h"
#include "platform/FileDescriptor.h"
#include "platform/Sha256.h"

namespace moravela {

namespace {

constexpr qint64 sampleSize = 1024 * 1024;
// Up to this size the three samples of the quick fingerprint cover every byte of a file, so
// two such files share a quick fingerprint exactly when they share their content.
constexpr qint64 wholeSampleLimit = 2 * sampleSize;
// Two files whose first bytes differ cannot share a quick fingerprint (its first sample
// starts with them), so these few bytes settle most comparisons without reading further.
constexpr qint64 prefixSize = 4096;
// How many files are opened and asked of the disk ahead of the one being read.
constexpr size_t readAhead = 32;
// How many different contents of one set of small files are kept side by side for the
// comparison; a set with more is compared by quick fingerprints.
constexpr qsizetype maxSames = 32;

QString lastComponent(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

// What the first bytes of a candidate told.
struct Prefix {
    bool read = false;
    qint64 size = -1;
    // A hash of the first bytes: files whose hashes differ differ in their first bytes (equal
    // hashes only send files on to the exact comparisons).
    size_t first = 0;
};

// How a candidate is compared with the others of its size.
enum class Route {
    none,     // its first bytes are its own: its quick fingerprint is unique
    content,  // small enough for its quick fingerprint to cover it: by its content hash
    quick,    // by its quick fingerprint, then its content hash
};

// Opens files in the given order, a few ahead of the one being read, and asks the disk for
// their first bytes at once, so that it serves many requests together (a disk with a head
// sorts them) instead of waiting on each in turn.
class AheadOpener {
  public:
    AheadOpener(const QStringList& paths, off_t early) : paths_(paths), early_(early) {}

    // The next file in order (not valid when it could not be opened); false after the last.
    bool next(FileDescriptor* fd) {
        while (next_ < paths_.size() && window_.size() < readAhead) {
            FileDescriptor opened = FileDescriptor::open(paths_[next_++], O_RDONLY);
            if (opened.valid()) {
                ::posix_fadvise(opened.get(), 0, early_, POSIX_FADV_WILLNEED);
            }
            window_.push_back(std::move(opened));
        }
        if (window_.empty()) {
            return false;
        }
        *fd = std::move(window_.front());
        window_.pop_front();
        return true;
    }

  private:
    const QStringList& paths_;
    const off_t early_;
    qsizetype next_ = 0;
    std::deque<FileDescriptor> window_;
};

QString sha256Hex(const char* data, qint64 size) {
    Sha256 digest;
    digest.update(data, static_cast<size_t>(size));
    return digest.hex();
}

// Buffers for whole small files, lent and given back across threads; at most `most` exist.
class Bank {
  public:
    explicit Bank(int most) : most_(most) {}
    char* take() {
        QMutexLocker l(&lock_);
        while (free_.empty() && static_cast<int>(owned_.size()) >= most_) {
            returned_.wait(&lock_);
        }
        if (!free_.empty()) {
            char* p = free_.back();
            free_.pop_back();
            return p;
        }
        owned_.push_back(std::make_unique_for_overwrite<char[]>(wholeSampleLimit + 1));
        return owned_.back().get();
    }
    void giveBack(char* p) {
        QMutexLocker l(&lock_);
        free_.push_back(p);
        returned_.wakeOne();
    }

  private:
    const int most_;
    std::vector<std::unique_ptr<char[]>> owned_;
    std::vector<char*> free_;
    QMutex lock_;
    QWaitCondition returned_;
};

// Number of user-perceived characters, as names are measured for the user.
qsizetype characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

QString withoutExtension(const QString& name) {
    const QString last = lastComponent(name);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? last.left(dot) : last;
}

}  // namespace

// --- RushGroup ---

QStringList RushGroup::sources() const {
    QStringList result;
    QSet<QString> seen;
    for (const RushItem& m : members) {
        if (!seen.contains(m.sourcePath)) {
            seen.insert(m.sourcePath);
            result.append(m.sourcePath);
        }
    }
    std::sort(result.begin(), result.end());
    return result;
}

QStringList RushGroup::names() const {
    QStringList result;
    QSet<QString> seen;
    for (const RushItem& m : members) {
        if (!seen.contains(m.fileName)) {
            seen.insert(m.fileName);
            result.append(m.fileName);
        }
    }
    std::stable_sort(result.begin(), result.end(), RushNames::isSimpler);
    return result;
}

QSet<QString> RushGroup::libraryIDs() const {
    QSet<QString> ids;
    for (const RushItem& m : members) {
        ids.insert(m.libraryID);
    }
    return ids;
}

namespace {
QHash<QString, QSet<QString>> sourcesByLibrary(const QList<RushItem>& members) {
    QHash<QString, QSet<QString>> result;
    for (const RushItem& m : members) {
        result[m.libraryID].insert(m.sourcePath);
    }
    return result;
}
}  // namespace

bool RushGroup::hasDuplicates() const {
    const QHash<QString, QSet<QString>> byLibrary = sourcesByLibrary(members);
    return std::any_of(byLibrary.cbegin(), byLibrary.cend(),
                       [](const QSet<QString>& s) { return s.size() > 1; });
}

qint64 RushGroup::savedBytes() const {
    if (members.isEmpty()) {
        return 0;
    }
    qint64 saved = 0;
    for (const QSet<QString>& s : sourcesByLibrary(members)) {
        saved += std::max<qint64>(0, s.size() - 1) * members.first().size;
    }
    return saved;
}

// --- RushAnalyzer ---

namespace RushAnalyzer {

std::optional<QString> quickFingerprint(const QString& path) {
    const FileDescriptor fd = FileDescriptor::open(path, O_RDONLY);
    if (!fd.valid()) {
        return std::nullopt;
    }
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) {
        return std::nullopt;
    }
    const quint64 size = static_cast<quint64>(end);
    Sha256 digest;
    unsigned char sizeBytes[8];
    for (int i = 0; i < 8; ++i) {
        sizeBytes[i] = static_cast<unsigned char>((size >> (8 * i)) & 0xff);
    }
    digest.update(sizeBytes, sizeof sizeBytes);
    const std::unique_ptr<char[]> buffer = std::make_unique<char[]>(sampleSize);
    const quint64 offsets[3] = {0, size / 2,
                                size < quint64(sampleSize) ? 0 : size - quint64(sampleSize)};
    for (quint64 offset : offsets) {
        // A sample that cannot be read whole gives no fingerprint: a digest of what could be
        // read would stand for other content, and an unreadable file must never pass as the
        // same file as its copy.
        const quint64 expected =
            std::min<quint64>(quint64(sampleSize), size - std::min(size, offset));
        if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
            return std::nullopt;
        }
        const ssize_t n = fd.readFull(buffer.get(), sampleSize);
        if (n < 0 || static_cast<quint64>(n) != expected) {
            return std::nullopt;
        }
        digest.update(buffer.get(), static_cast<size_t>(n));
    }
    return digest.hex();
}

QList<RushGroup> groups(const QList<RushItem>& items, const CancelToken& token,
                        RushProgress* progress) {
    // Sources and their items, in list order.
    QHash<QString, QList<RushItem>> bySource;
    for (const RushItem& item : items) {
        if (item.available) {
            bySource[item.sourcePath].append(item);
        }
    }
    QStringList sources = bySource.keys();
    std::sort(sources.begin(), sources.end());
    const qsizetype count = sources.size();

    // Size classes worth reading: a size above 0 that two sources share. Sizes come from the
    // inventory; nothing is opened for them.
    QMap<qint64, QList<qsizetype>> bySize;
    for (qsizetype i = 0; i < count; ++i) {
        bySize[bySource[sources[i]].first().size].append(i);
    }
    QList<QList<qsizetype>> classes;
    QList<qsizetype> classOf(count, -1);
    qint64 candidates = 0;
    for (auto it = bySize.cbegin(); it != bySize.cend(); ++it) {
        if (it.key() > 0 && it.value().size() >= 2) {
            for (qsizetype i : it.value()) {
                classOf[i] = classes.size();
            }
            classes.append(it.value());
            candidates += it.value().size();
        }
    }
    if (progress != nullptr) {
        progress->reset(std::max<qint64>(1, candidates));
    }
    if (!classes.isEmpty() && token.isCancelled()) {
        return {};
    }

    // The files are read in source order rather than class by class: files of one folder
    // usually lie together on the disk. Every stage below yields the partition the quick
    // fingerprints would, with fewer bytes read; a class where a read behaves oddly (a read
    // error, a size that moved) is compared plainly by its quick fingerprints instead.
    QList<bool> plain(classes.size(), false);

    // First bytes of every candidate.
    QList<Prefix> prefixes(count);
    {
        QList<qsizetype> order;
        QStringList paths;
        for (qsizetype i = 0; i < count; ++i) {
            if (classOf[i] >= 0) {
                order.append(i);
                paths.append(sources[i]);
            }
        }
        AheadOpener opener(paths, prefixSize);
        char buffer[prefixSize];
        FileDescriptor fd;
        for (qsizetype j = 0; opener.next(&fd); ++j) {
            const qsizetype i = order[j];
            if (progress != nullptr) {
                progress->advance(1);
                progress->setCurrent(lastComponent(sources[i]));
            }
            if (!fd.valid()) {
                continue;  // no quick fingerprint either: out of the comparison
            }
            // The size the inventory found; a file whose size moved since is compared plainly.
            const qint64 size = bySource[sources[i]].first().size;
            const ssize_t n = fd.readFull(buffer, prefixSize);
            fd.reset();
            if (n < 0 || n != std::min<qint64>(size, prefixSize)) {
                plain[classOf[i]] = true;
                continue;
            }
            prefixes[i] = Prefix{true, size, qHashBits(buffer, static_cast<size_t>(n))};
        }
    }
    QList<Route> route(count, Route::none);
    for (const QList<qsizetype>& members : std::as_const(classes)) {
        QHash<size_t, QList<qsizetype>> byPrefix;
        for (qsizetype i : members) {
            if (prefixes[i].read) {
                byPrefix[prefixes[i].first].append(i);
            }
        }
        for (const QList<qsizetype>& sharing : std::as_const(byPrefix)) {
            if (sharing.size() >= 2) {
                for (qsizetype i : sharing) {
                    route[i] = prefixes[i].size <= wholeSampleLimit ? Route::content : Route::quick;
                }
            }
        }
    }

    // Small files that share their first bytes with others of their size are compared byte
    // for byte, set by set, and each set of identical files gets its SHA-256 once (on other
    // cores, while the next sets are read). A file with content of its own is left out, as its
    // unique quick fingerprint would leave it.
    QList<std::optional<QString>> keys(count);
    QHash<qsizetype, QString> hashes;
    {
        QList<QList<qsizetype>> sets;
        for (const QList<qsizetype>& members : std::as_const(classes)) {
            QHash<size_t, QList<qsizetype>> byPrefix;
            for (qsizetype i : members) {
                if (route[i] == Route::content) {
                    byPrefix[prefixes[i].first].append(i);
                }
            }
            for (const QList<qsizetype>& set : std::as_const(byPrefix)) {
                sets.append(set);
            }
        }
        std::sort(sets.begin(), sets.end());
        QStringList paths;
        for (const QList<qsizetype>& set : std::as_const(sets)) {
            for (qsizetype i : set) {
                paths.append(sources[i]);
            }
        }

        // Identical files: the bytes they share (in a buffer of the bank), their sources, and
        // the hash once computed.
        struct Same {
            char* bytes = nullptr;
            QList<qsizetype> members;
            std::shared_ptr<QString> hash = std::make_shared<QString>();
        };
        QList<Same> found;
        Bank bank(2 * maxSames);
        QThreadPool hashers;
        hashers.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 8));
        const auto stopHashing = qScopeGuard([&] { hashers.waitForDone(); });

        AheadOpener opener(paths, static_cast<off_t>(wholeSampleLimit));
        char* buffer = bank.take();
        for (const QList<qsizetype>& set : std::as_const(sets)) {
            const qsizetype c = classOf[set.first()];
            const qint64 size = prefixes[set.first()].size;
            QList<Same> sames;
            for (qsizetype i : set) {
                FileDescriptor fd;
                opener.next(&fd);
                if (token.isCancelled()) {
                    return {};
                }
                const bool read = !plain[c] && fd.valid() &&
                                  fd.readFull(buffer, static_cast<size_t>(size + 1)) == size;
                fd.reset();
                if (!read) {
                    plain[c] = true;  // an odd read: the plain comparison decides
                    continue;
                }
                auto same = std::find_if(sames.begin(), sames.end(), [&](const Same& s) {
                    return std::memcmp(s.bytes, buffer, static_cast<size_t>(size)) == 0;
                });
                if (same != sames.end()) {
                    same->members.append(i);
                } else if (sames.size() < maxSames) {
                    sames.append(Same{buffer, {i}});
                    buffer = bank.take();
                } else {
                    plain[c] = true;  // too many different contents to keep side by side
                }
            }
            for (Same& same : sames) {
                if (same.members.size() >= 2 && !plain[c]) {
                    hashers.start([&bank, bytes = same.bytes, size, hash = same.hash] {
                        *hash = sha256Hex(bytes, size);
                        bank.giveBack(bytes);
                    });
                    found.append(same);
                } else {
                    bank.giveBack(same.bytes);
                }
            }
        }
        bank.giveBack(buffer);
        hashers.waitForDone();
        for (const Same& same : std::as_const(found)) {
            if (plain[classOf[same.members.first()]]) {
                continue;
            }
            for (qsizetype i : same.members) {
                keys[i] = QStringLiteral("content:") + *same.hash;
                hashes.insert(i, *same.hash);
            }
        }
    }

    // Quick fingerprints: of the larger files that share their first bytes, and of every
    // member of a class compared plainly.
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype c = classOf[i];
        if (c < 0 || (!plain[c] && route[i] != Route::quick)) {
            continue;
        }
        hashes.remove(i);
        const std::optional<QString> quick = quickFingerprint(sources[i]);
        keys[i] = quick ? std::optional<QString>(QStringLiteral("quick:") + *quick) : std::nullopt;
    }
    // Where the size classes would be walked one by one, a stop is found before the next.
    if (!classes.isEmpty() && token.isCancelled()) {
        return {};
    }

    // Within each class, the sources that share a key with another source: those compared by
    // their content already have their hash; the others are hashed now.
    QList<qsizetype> toHash;
    QSet<qsizetype> shared;
    for (const QList<qsizetype>& members : std::as_const(classes)) {
        QHash<QString, QList<qsizetype>> byKey;
        for (qsizetype i : members) {
            if (keys[i]) {
                byKey[*keys[i]].append(i);
            }
        }
        for (const QList<qsizetype>& sharing : std::as_const(byKey)) {
            if (sharing.size() < 2) {
                continue;
            }
            for (qsizetype i : sharing) {
                shared.insert(i);
                if (!hashes.contains(i)) {
                    toHash.append(i);
                }
            }
        }
    }
    std::sort(toHash.begin(), toHash.end());
    {
        QStringList paths;
        for (qsizetype i : std::as_const(toHash)) {
            paths.append(sources[i]);
        }
        const auto hashed = ContentHasher::hashAll(paths, token);
        if (!hashed) {
            return {};
        }
        for (qsizetype j = 0; j < toHash.size(); ++j) {
            if ((*hashed)[j]) {
                hashes.insert(toHash[j], (*hashed)[j]->hash);
            }
        }
    }

    // Sources by identity, in ascending source order: the content hash of a source that shared
    // its key, else its path.
    QStringList identities;
    QHash<QString, QStringList> byIdentity;
    for (qsizetype i = 0; i < count; ++i) {
        const auto hash = hashes.constFind(i);
        const QString identity = shared.contains(i) && hash != hashes.cend()
                                     ? *hash
                                     : QStringLiteral("path:") + sources[i];
        if (!byIdentity.contains(identity)) {
            identities.append(identity);
        }
        byIdentity[identity].append(sources[i]);
    }

    QList<RushGroup> result;
    for (const QString& identity : std::as_const(identities)) {
        RushGroup group{identity, {}};
        const QStringList& groupSources = byIdentity[identity];
        for (const QString& source : groupSources) {
            group.members.append(bySource[source]);
        }
        if (groupSources.size() >= 2 || group.libraryIDs().size() >= 2) {
            result.append(std::move(group));
        }
    }
    std::stable_sort(result.begin(), result.end(), [](const RushGroup& a, const RushGroup& b) {
        return a.members.first().size > b.members.first().size;
    });
    return result;
}

}  // namespace RushAnalyzer

// --- RushNames ---

namespace RushNames {

const QStringList& noise() {
    static const QStringList patterns = {
        QStringLiteral(R"((?i)\s*copie?(\s*\d+)?$)"),
        QStringLiteral(R"((?i)\s*copy(\s*\d+)?$)"),
        QStringLiteral(R"(\s*\(\d+\)$)"),
        QStringLiteral(R"([-_ ]\d$)"),
        QStringLiteral(R"((?i)\s*-\s*copia$)"),
        QStringLiteral(R"((?i)\s*kopie$)"),
    };
    return patterns;
}

int penalty(const QString& name) {
    // Matching is reentrant per object; each thread keeps its own compiled copies.
    thread_local const QList<QRegularExpression> compiled = [] {
        QList<QRegularExpression> list;
        for (const QString& p : noise()) {
            // Unicode classes, as the system's expressions treat \s and \d.
            list.append(QRegularExpression(p, QRegularExpression::UseUnicodePropertiesOption));
        }
        return list;
    }();
    const QString stem = withoutExtension(name);
    int count = 0;
    for (const QRegularExpression& re : compiled) {
        if (re.match(stem).hasMatch()) {
            ++count;
        }
    }
    return count;
}

int finderCompare(const QString& a, const QString& b) {
    thread_local QCollator folded = [] {
        QCollator c{QLocale::system()};
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    thread_local QCollator exact = [] {
        QCollator c{QLocale::system()};
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseSensitive);
        return c;
    }();
    // Names that differ are always put in some order, as the Finder does.
    if (const int c = folded.compare(a, b); c != 0) {
        return c;
    }
    if (const int c = exact.compare(a, b); c != 0) {
        return c;
    }
    return a.compare(b);
}

bool isSimpler(const QString& a, const QString& b) {
    const int pa = penalty(a);
    const int pb = penalty(b);
    if (pa != pb) {
        return pa < pb;
    }
    const qsizetype la = characterCount(a);
    const qsizetype lb = characterCount(b);
    if (la != lb) {
        return la < lb;
    }
    return finderCompare(a, b) < 0;
}

QString reason(const QString& kept, const QStringList& names, bool chosenByUser) {
    if (chosenByUser) {
        return tr("You chose this name.");
    }
    QStringList others;
    for (const QString& n : names) {
        if (n != kept) {
            others.append(n);
        }
    }
    if (others.isEmpty()) {
        return tr("Same name everywhere.");
    }
    const int keptPenalty = penalty(kept);
    if (std::all_of(others.cbegin(), others.cend(),
                    [&](const QString& n) { return keptPenalty < penalty(n); })) {
        return tr("The other names look like copies (“copy”, “(1)”, “-2”…).");
    }
    const qsizetype keptLength = characterCount(kept);
    if (std::all_of(others.cbegin(), others.cend(),
                    [&](const QString& n) { return keptLength < characterCount(n); })) {
        return tr("It is the shortest name.");
    }
    return tr("First name in alphabetical order.");
}

}  // namespace RushNames

}  // namespace moravela
