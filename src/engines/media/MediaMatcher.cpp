#include "engines/media/MediaMatcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QHash>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "engines/archive/ArchiveIntake.h"
#include "engines/archive/ArchivePlaces.h"
#include "platform/FileDescriptor.h"
#include "platform/Sha256.h"

namespace moravela {

namespace {

constexpr qint64 kSample = 1 << 20;  // one MiB at each end

std::atomic<qint64> gFingerprintBytes{0};

std::optional<QDateTime> dateOf(const struct statx_timestamp& t) {
    return QDateTime::fromMSecsSinceEpoch(t.tv_sec * 1000 + t.tv_nsec / 1000000, Qt::UTC);
}

bool closeEnough(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) {
    return a && b && std::llabs(a->msecsTo(*b)) < MediaMatcher::kDateToleranceMs;
}

QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Names compare as the user reads them: letter case and the composition of accented letters
// (a disk written by another system may keep them decomposed) do not matter.
QString nameKey(const QString& name) {
    return name.normalized(QString::NormalizationForm_C).toLower();
}

// Whether all the paths are the same file: one size (an unknown size counts as -1) and one
// quick fingerprint; a file that cannot be read never equals another.
bool allSame(const QStringList& paths, const QHash<QString, FileFacts>& facts) {
    if (paths.size() < 2) {
        return true;
    }
    const qint64 size = facts.value(paths.first()).size.value_or(-1);
    for (const QString& path : paths) {
        if (facts.value(path).size.value_or(-1) != size) {
            return false;
        }
    }
    std::optional<QString> first;
    for (const QString& path : paths) {
        const QString print = MediaMatcher::quickFingerprint(path).value_or(
            QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (!first) {
            first = print;
        } else if (*first != print) {
            return false;
        }
    }
    return true;
}

}  // namespace

FileFacts::FileFacts(const QString& path) {
    struct statx stx;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME, &stx) != 0) {
        return;
    }
    if (!(stx.stx_mask & STATX_TYPE) || !S_ISREG(stx.stx_mode)) {
        return;
    }
    if (stx.stx_mask & STATX_SIZE) {
        size = static_cast<qint64>(stx.stx_size);
    }
    if (stx.stx_mask & STATX_BTIME) {
        created = dateOf(stx.stx_btime);
    }
    if (stx.stx_mask & STATX_MTIME) {
        modified = dateOf(stx.stx_mtime);
    }
}

namespace MediaMatcher {

int preference(const QString& candidate, const QString& link) {
    static const QString bundle = QStringLiteral(".fcpbundle/");
    const qsizetype at = link.indexOf(bundle);
    if (at < 0) {
        return 0;
    }
    const QString package = link.left(at) + QStringLiteral(".fcpbundle");
    QString name = lastComponent(package);
    name.chop(qsizetype(sizeof(".fcpbundle") - 1));

    const QString archive =
        QLatin1Char('/') + QLatin1String(ArchivePlaces::archiveRootName) + QLatin1Char('/');
    int base = 0;
    if (candidate.contains(archive + ArchiveIntake::folderName(name) + QLatin1Char('/'))) {
        base = 4;
    } else if (candidate.contains(archive)) {
        base = 1;
    }
    return ArchivePlaces::sameVolume(candidate, package) ? (base | 2) : base;
}

int score(const QString& candidate, const FileFacts& facts,
          const std::optional<OriginalInfo>& original, const QString& fileName,
          const QSet<QString>& inferred, const QString& link) {
    int inner = nameKey(lastComponent(candidate)) == nameKey(fileName) ? 1 : 0;
    if (original) {
        if (original->size && facts.size && *original->size == *facts.size) {
            inner += kSizeWeight / 10;
        }
        if (closeEnough(original->created, facts.created)) {
            inner += kCreatedWeight / 10;
        }
        if (closeEnough(original->modified, facts.modified)) {
            inner += kModifiedWeight / 10;
        }
    }
    return 10 * inner + (inferred.contains(candidate) ? kInferredWeight : 0) +
           preference(candidate, link);
}

void evaluate(MediaMatch& match, const QString& fileName, const QSet<QString>& inferred,
              const QString& link) {
    // 1. The facts of every candidate, once.
    QHash<QString, FileFacts> facts;
    for (const QString& path : std::as_const(match.candidates)) {
        facts.insert(path, FileFacts(path));
    }

    // 2. Best first; a score is a pure function of its candidate, so it is computed once.
    std::vector<std::pair<int, QString>> scored;
    scored.reserve(static_cast<size_t>(match.candidates.size()));
    for (const QString& path : std::as_const(match.candidates)) {
        scored.emplace_back(
            score(path, facts.value(path), match.original, fileName, inferred, link), path);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList sorted;
    sorted.reserve(static_cast<qsizetype>(scored.size()));
    for (const auto& entry : scored) {
        sorted.push_back(entry.second);
    }
    match.candidates = sorted;

    // 3.
    match.candidatesIdentical = false;

    // 4. Nothing on the disks: the Photos item alone decides.
    if (match.candidates.isEmpty()) {
        match.chosen.reset();
        match.status = !match.photo         ? MatchStatus::notFound
                       : match.photo->exact ? MatchStatus::verified
                                            : MatchStatus::check;
        return;
    }

    // Bound to the record's own value, not copied: GCC's optimiser loses track of whether a
    // copied empty optional holds a value and warns of a read that never happens.
    static const std::optional<qint64> unknownSize;
    const std::optional<qint64>& recorded = match.original ? match.original->size : unknownSize;
    const bool keepsChosen = match.chosen && match.candidates.contains(*match.chosen);

    std::optional<QString> pick;
    if (!recorded) {
        // 5. The size is unknown.
        if (match.candidates.size() >= 2 && allSame(match.candidates, facts)) {
            match.candidatesIdentical = true;
            match.status = MatchStatus::check;
            pick = match.candidates.first();
        } else if (match.candidates.size() == 1 && inferred.contains(match.candidates.first())) {
            match.status = MatchStatus::verified;
            pick = match.candidates.first();
        } else {
            match.status = MatchStatus::check;
        }
    } else {
        // 6. The size is known: only files of that size can be proven.
        QStringList same;
        for (const QString& path : std::as_const(match.candidates)) {
            if (facts.value(path).size == recorded) {
                same.push_back(path);
            }
        }
        if (!same.isEmpty() && (same.size() == 1 || allSame(same, facts))) {
            match.status = MatchStatus::verified;
            pick = same.first();
        } else {
            match.status = MatchStatus::check;
        }
    }

    if (pick) {
        // 7. Keep or pick. A kept path proves nothing unless it has the recorded size: a
        // wrong-size file chosen earlier must not be relinked unreviewed because a file of the
        // right size turned up meanwhile.
        if (keepsChosen) {
            if (recorded && facts.value(*match.chosen).size != recorded) {
                match.status = MatchStatus::check;
            }
        } else {
            match.chosen = pick;
        }
        return;
    }

    // 8. Ambiguous.
    if (keepsChosen) {
        return;
    }
    if (match.candidates.size() == 1) {
        match.chosen = match.candidates.first();
        return;
    }
    match.chosen.reset();
    if (match.photo && match.photo->exact) {
        match.status = MatchStatus::verified;
    }
}

bool isRegularFile(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QHash<QString, MediaMatch> finalize(QHash<QString, MediaMatch> table,
                                    const QList<MediaIssue>& issues) {
    const auto folderOf = [](const QString& path) {
        return path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/'))));
    };

    // First pass: by name, size and dates alone.
    for (const MediaIssue& issue : issues) {
        evaluate(table[issue.linkPath], issue.fileName, {}, issue.linkPath);
    }

    // The folder map, once: expected folder to the folders its files were found in.
    QHash<QString, QSet<QString>> moved;
    for (const MediaIssue& issue : issues) {
        const MediaMatch& match = table[issue.linkPath];
        if (match.chosen &&
            (match.status == MatchStatus::verified || match.candidates.size() == 1)) {
            moved[folderOf(issue.expectedPath)].insert(folderOf(*match.chosen));
        }
    }

    // Second pass, with the files the moved folders hold under each missing file's name; the
    // folders are tried in plain order, so equal scores come out the same every time.
    for (const MediaIssue& issue : issues) {
        MediaMatch& match = table[issue.linkPath];
        QStringList folders = moved.value(folderOf(issue.expectedPath)).values();
        std::sort(folders.begin(), folders.end());
        QSet<QString> inferred;
        for (const QString& folder : std::as_const(folders)) {
            const QString path = folder + QLatin1Char('/') + issue.fileName;
            if (!isRegularFile(path)) {
                continue;
            }
            inferred.insert(path);
            if (!match.candidates.contains(path)) {
                match.candidates.push_back(path);
            }
        }
        evaluate(match, issue.fileName, inferred, issue.linkPath);
    }
    return table;
}

std::optional<QString> quickFingerprint(const QString& path) {
    // Non-blocking, so that opening a FIFO named like a clip returns at once; then only a
    // regular file is read.
    const FileDescriptor fd = FileDescriptor::open(path, O_RDONLY | O_NONBLOCK);
    if (!fd.valid()) {
        return std::nullopt;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    const quint64 size = end < 0 ? 0 : static_cast<quint64>(end);

    Sha256 digest;
    unsigned char sizeBytes[8];
    for (int i = 0; i < 8; ++i) {
        sizeBytes[i] = static_cast<unsigned char>((size >> (8 * i)) & 0xff);
    }
    digest.update(sizeBytes, sizeof sizeBytes);

    const std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kSample);
    // A failed seek or read feeds nothing.
    const auto feed = [&](quint64 offset) {
        if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
            return;
        }
        const ssize_t n = fd.readFull(buffer.get(), kSample);
        if (n > 0) {
            digest.update(buffer.get(), static_cast<size_t>(n));
            gFingerprintBytes.fetch_add(n, std::memory_order_relaxed);
        }
    };
    feed(0);
    if (size > quint64(2 * kSample)) {
        feed(size - quint64(kSample));
    }
    return digest.hex();
}

qint64 fingerprintBytesRead() {
    return gFingerprintBytes.load(std::memory_order_relaxed);
}

}  // namespace MediaMatcher

}  // namespace moravela
