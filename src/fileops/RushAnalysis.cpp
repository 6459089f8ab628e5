#include "fileops/RushAnalysis.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCollator>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

#include "core/Localization.h"

namespace moravela {

namespace {

constexpr qint64 sampleSize = 1024 * 1024;
constexpr qint64 pieceSize = 8 * 1024 * 1024;
// Up to this size the three samples of the quick fingerprint cover every byte of a file, so
// two such files share a quick fingerprint exactly when they share their content.
constexpr qint64 wholeSampleLimit = 2 * sampleSize;
// Two files whose first bytes differ cannot share a quick fingerprint (its first sample
// starts with them), so these few bytes settle most comparisons without reading further.
constexpr qint64 prefixSize = 4096;

class Fd {
  public:
    explicit Fd(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }
    QString hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_, digest, &length);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
    }

  private:
    EVP_MD_CTX* ctx_;
};

// Reads until `size` bytes or the end of the file: the count, or -1 on a read error.
ssize_t readUpTo(int fd, char* buffer, qint64 size) {
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, static_cast<size_t>(size - got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return static_cast<ssize_t>(got);
}

QString lastComponent(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

// The content hash as the grouping computes it: none when the file cannot be opened, a read
// fails or the stop flag is found set (before the first piece or after any piece).
std::optional<QString> contentHash(const QString& path, const CancelToken& token) {
    Fd fd(path);
    if (!fd.valid()) {
        return std::nullopt;
    }
    Sha256 digest;
    if (token.isCancelled()) {
        return std::nullopt;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::unique_ptr<char[]> buffer = std::make_unique<char[]>(pieceSize);
    for (;;) {
        const ssize_t n = readUpTo(fd.get(), buffer.get(), pieceSize);
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return digest.hex();
        }
        digest.update(buffer.get(), static_cast<size_t>(n));
        if (token.isCancelled()) {
            return std::nullopt;
        }
    }
}

// What the comparison of one size class found: for each source, the key it is compared by
// (none: left out), and the content hashes already known on the way.
struct ClassKeys {
    QList<std::optional<QString>> keys;
    QHash<QString, QString> hashes;
};

// Told of each source of a class as its comparison starts (for the progress).
using Visit = std::function<void(qsizetype index)>;

// The comparison exactly as defined: the quick fingerprint of every source.
ClassKeys quickKeys(const QStringList& sources, const Visit& visit) {
    ClassKeys result;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        visit(i);
        result.keys.append(RushAnalyzer::quickFingerprint(sources[i]));
    }
    return result;
}

// The same partition of the class, reached with fewer bytes read: sources whose first bytes
// no other source shares are left out (their quick fingerprint is unique), small files are
// compared by their content hash (their quick fingerprint covers all of them), the others by
// their quick fingerprint. None when a read behaved oddly (a read error, a size that moved),
// so that the caller falls back to the plain comparison.
std::optional<ClassKeys> fastKeys(const QStringList& sources, const Visit& visit) {
    ClassKeys result;
    result.keys.resize(sources.size());
    QHash<QByteArray, QList<qsizetype>> byPrefix;
    QList<qint64> sizes(sources.size(), -1);
    char prefix[prefixSize];
    for (qsizetype i = 0; i < sources.size(); ++i) {
        visit(i);
        Fd fd(sources[i]);
        if (!fd.valid()) {
            continue;  // the quick fingerprint would be absent too
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            return std::nullopt;
        }
        const ssize_t n = readUpTo(fd.get(), prefix, prefixSize);
        if (n < 0 || n != std::min<qint64>(st.st_size, prefixSize)) {
            return std::nullopt;
        }
        sizes[i] = st.st_size;
        byPrefix[QByteArray(prefix, static_cast<int>(n))].append(i);
    }
    std::unique_ptr<char[]> buffer;
    for (const QList<qsizetype>& sharing : std::as_const(byPrefix)) {
        if (sharing.size() < 2) {
            continue;
        }
        for (qsizetype i : sharing) {
            const QString& source = sources[i];
            if (sizes[i] <= wholeSampleLimit) {
                Fd fd(source);
                if (!fd.valid()) {
                    return std::nullopt;
                }
                Sha256 digest;
                if (!buffer) {
                    buffer = std::make_unique<char[]>(static_cast<size_t>(wholeSampleLimit) + 1);
                }
                const ssize_t n = readUpTo(fd.get(), buffer.get(), wholeSampleLimit + 1);
                if (n != sizes[i]) {
                    return std::nullopt;
                }
                digest.update(buffer.get(), static_cast<size_t>(n));
                const QString hash = digest.hex();
                result.hashes.insert(source, hash);
                result.keys[i] = QStringLiteral("content:") + hash;
            } else {
                const std::optional<QString> quick = RushAnalyzer::quickFingerprint(source);
                if (!quick) {
                    return std::nullopt;
                }
                result.keys[i] = QStringLiteral("quick:") + *quick;
            }
        }
    }
    return result;
}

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
    Fd fd(path);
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
        // A failed seek leaves the read at the current position; a failed read adds nothing.
        ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET);
        const ssize_t n = readUpTo(fd.get(), buffer.get(), sampleSize);
        if (n > 0) {
            digest.update(buffer.get(), static_cast<size_t>(n));
        }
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

    // Size classes worth reading: a size above 0 that two sources share. Sizes come from the
    // inventory; nothing is opened for them.
    QMap<qint64, QStringList> bySize;
    for (const QString& source : std::as_const(sources)) {
        bySize[bySource[source].first().size].append(source);
    }
    QList<QStringList> classes;
    qint64 candidates = 0;
    for (auto it = bySize.cbegin(); it != bySize.cend(); ++it) {
        if (it.key() > 0 && it.value().size() >= 2) {
            classes.append(it.value());
            candidates += it.value().size();
        }
    }
    if (progress != nullptr) {
        progress->reset(std::max<qint64>(1, candidates));
    }

    QHash<QString, QString> hashes;
    for (const QStringList& members : std::as_const(classes)) {
        if (token.isCancelled()) {
            return {};
        }
        // Each source counts once, also when the plain comparison has to take over.
        qsizetype counted = 0;
        const Visit visit = [&](qsizetype index) {
            if (progress != nullptr && index >= counted) {
                counted = index + 1;
                progress->advance(1);
                progress->setCurrent(lastComponent(members[index]));
            }
        };
        const std::optional<ClassKeys> fast = fastKeys(members, visit);
        const ClassKeys keys = fast ? *fast : quickKeys(members, visit);

        QMap<QString, QStringList> byKey;
        for (qsizetype i = 0; i < members.size(); ++i) {
            if (keys.keys[i]) {
                byKey[*keys.keys[i]].append(members[i]);
            }
        }
        for (const QStringList& sharing : std::as_const(byKey)) {
            if (sharing.size() < 2) {
                continue;
            }
            for (const QString& source : sharing) {
                if (token.isCancelled()) {
                    return {};
                }
                const auto known = keys.hashes.constFind(source);
                const std::optional<QString> hash = known != keys.hashes.cend()
                                                        ? std::optional<QString>(*known)
                                                        : contentHash(source, token);
                if (hash) {
                    hashes.insert(source, *hash);
                }
            }
        }
    }

    // Sources by identity, in ascending source order.
    QStringList identities;
    QHash<QString, QStringList> byIdentity;
    for (const QString& source : std::as_const(sources)) {
        const auto hash = hashes.constFind(source);
        const QString identity = hash != hashes.cend() ? *hash : QStringLiteral("path:") + source;
        if (!byIdentity.contains(identity)) {
            identities.append(identity);
        }
        byIdentity[identity].append(source);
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
