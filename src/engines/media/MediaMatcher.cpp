#include "engines/media/MediaMatcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "engines/archive/ArchiveIntake.h"
#include "engines/archive/ArchivePlaces.h"
#include "model/NameForm.h"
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

// The file of that name in folder, whatever form of its accents the disk keeps: the name as
// recorded, else its composed or decomposed form. Empty when no regular file has the name.
QString fileNamedIn(const QString& folder, const QString& fileName) {
    QStringList forms{fileName, NameForm::canonical(fileName),
                      fileName.normalized(QString::NormalizationForm_D)};
    forms.removeDuplicates();
    for (const QString& form : std::as_const(forms)) {
        const QString path = folder + QLatin1Char('/') + form;
        if (MediaMatcher::isRegularFile(path)) {
            return path;
        }
    }
    return {};
}

// What a file is now, for telling that it was not written since: its device, inode, size and
// both change times (the status change time moves with every write and cannot be set back).
// Empty when the path is no regular file.
QByteArray stampOf(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    const qint64 fields[] = {qint64(st.st_dev),          qint64(st.st_ino),
                             qint64(st.st_size),         qint64(st.st_mtim.tv_sec),
                             qint64(st.st_mtim.tv_nsec), qint64(st.st_ctim.tv_sec),
                             qint64(st.st_ctim.tv_nsec)};
    return QByteArray(reinterpret_cast<const char*>(fields), sizeof fields);
}

// Whole-content comparisons already made in this process, by the stamps of both files: the
// search scores the same files again after each folder or Photos search, and a pair of large
// identical copies is read once as long as neither is written.
class ContentMemo {
  public:
    static ContentMemo& shared() {
        static ContentMemo memo;
        return memo;
    }
    bool same(const QString& a, const QString& b) {
        const QByteArray before = key(a, b);
        if (before.isEmpty()) {
            return false;
        }
        {
            const QMutexLocker locked(&lock_);
            if (const auto found = known_.constFind(before); found != known_.cend()) {
                return *found;
            }
        }
        const bool equal = MediaMatcher::sameContent(a, b);
        // A file written while it was read proves nothing either way: not remembered.
        if (key(a, b) == before) {
            const QMutexLocker locked(&lock_);
            if (known_.size() >= kLimit) {
                known_.clear();
            }
            known_.insert(before, equal);
        }
        return equal;
    }

  private:
    static constexpr qsizetype kLimit = 4096;
    static QByteArray key(const QString& a, const QString& b) {
        QByteArray x = stampOf(a);
        QByteArray y = stampOf(b);
        if (x.isEmpty() || y.isEmpty()) {
            return {};
        }
        return x < y ? x + y : y + x;
    }
    QMutex lock_;
    QHash<QByteArray, bool> known_;
};

// The quick fingerprints read during one scoring, so that the two passes of finalize read each
// file once; what was read is what the candidates are seen with.
class Samples {
  public:
    std::optional<QString> fingerprint(const QString& path) {
        auto found = prints_.constFind(path);
        if (found == prints_.cend()) {
            found = prints_.insert(path, MediaMatcher::quickFingerprint(path));
        }
        return *found;
    }
    // The fingerprint when this scoring read it; none otherwise.
    std::optional<QString> known(const QString& path) const { return prints_.value(path); }

  private:
    QHash<QString, std::optional<QString>> prints_;
};

// Whether all the paths are the same file: one size (an unknown size counts as -1), one quick
// fingerprint, then one whole content, since the fingerprint samples only the ends of a file
// and two copies can differ in the middle. A file that cannot be read never equals another.
bool allSame(const QStringList& paths, const QHash<QString, FileFacts>& facts, Samples& samples) {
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
        const QString print =
            samples.fingerprint(path).value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (!first) {
            first = print;
        } else if (*first != print) {
            return false;
        }
    }
    for (qsizetype i = 1; i < paths.size(); ++i) {
        if (!ContentMemo::shared().same(paths.first(), paths.at(i))) {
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
    // Names compare as the user reads them: letter case and the composition of accented
    // letters (a disk written by another system may keep them decomposed) do not matter.
    int inner = NameForm::sameIgnoringCase(lastComponent(candidate), fileName) ? 1 : 0;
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

namespace {

void evaluateWith(MediaMatch& match, const QString& fileName, const QSet<QString>& inferred,
                  const QString& link, Samples& samples) {
    // 1. The facts of every candidate, once.
    QHash<QString, FileFacts> facts;
    for (const QString& path : std::as_const(match.candidates)) {
        facts.insert(path, FileFacts(path));
    }

    // 2. Best first; a score is a pure function of its candidate, so it is computed once.
    // Equal scores go by disk, then by path: the order the disks were searched in changes from
    // one run to the next, and the first of equals is the one proposed.
    struct Scored {
        int score = 0;
        QString disk;
        QString path;
    };
    std::vector<Scored> scored;
    scored.reserve(static_cast<size_t>(match.candidates.size()));
    for (const QString& path : std::as_const(match.candidates)) {
        scored.push_back({score(path, facts.value(path), match.original, fileName, inferred, link),
                          NameForm::folded(ArchivePlaces::volumeName(path)), path});
    }
    std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) {
            return a.score > b.score;
        }
        if (a.disk != b.disk) {
            return a.disk < b.disk;
        }
        return a.path < b.path;
    });
    QStringList sorted;
    sorted.reserve(static_cast<qsizetype>(scored.size()));
    for (const Scored& entry : scored) {
        sorted.push_back(entry.path);
    }
    match.candidates = sorted;

    // 3.
    match.candidatesIdentical = false;
    match.proven.clear();
    match.seen.clear();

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
        // 5. The size is unknown: files alike among themselves, or a lone file (in an inferred
        // folder or not), are proposed, but nothing proves that they are the original.
        if (match.candidates.size() >= 2 && allSame(match.candidates, facts, samples)) {
            match.candidatesIdentical = true;
            pick = match.candidates.first();
        }
    } else {
        // 6. The size is known: the files of that size must all hold one content, and those
        // with the recorded name are proven. A file of another name proves nothing by its size
        // alone, but one of that size and other content still makes the others doubtful.
        QStringList same;
        for (const QString& path : std::as_const(match.candidates)) {
            if (facts.value(path).size == recorded) {
                same.push_back(path);
            }
        }
        if (!same.isEmpty() && allSame(same, facts, samples)) {
            for (const QString& path : std::as_const(same)) {
                if (NameForm::sameIgnoringCase(lastComponent(path), fileName)) {
                    match.proven.push_back(path);
                }
            }
        }
        if (!match.proven.isEmpty()) {
            pick = match.proven.first();
        }
    }

    // 7. and 8. Keep or pick: a chosen path that is still a candidate stays, whatever proves
    // it; else the pick, else a lone candidate, else none.
    if (!keepsChosen) {
        if (pick) {
            match.chosen = pick;
        } else if (match.candidates.size() == 1) {
            match.chosen = match.candidates.first();
        } else {
            match.chosen.reset();
        }
    }
    // Only a proven chosen file verifies the match: a kept file of the wrong size or a doubtful
    // content must not be relinked unreviewed because a proven file turned up meanwhile.
    if (match.chosen) {
        match.status =
            match.proven.contains(*match.chosen) ? MatchStatus::verified : MatchStatus::check;
    } else {
        match.status =
            match.photo && match.photo->exact ? MatchStatus::verified : MatchStatus::check;
    }

    // What the review sees: every candidate's size, and the fingerprints read, the chosen
    // file's always, so that a relink can tell that the file changed since.
    if (match.chosen) {
        (void)samples.fingerprint(*match.chosen);
    }
    for (const QString& path : std::as_const(match.candidates)) {
        match.seen.insert(path, CandidateSeen{facts.value(path).size, samples.known(path)});
    }
}

}  // namespace

void evaluate(MediaMatch& match, const QString& fileName, const QSet<QString>& inferred,
              const QString& link) {
    Samples samples;
    evaluateWith(match, fileName, inferred, link, samples);
}

bool provenAlone(const MediaMatch& match, const QString& path, const QString& fileName) {
    const std::optional<qint64> recorded =
        match.original ? match.original->size : std::optional<qint64>();
    if (!recorded || FileFacts(path).size != recorded ||
        !NameForm::sameIgnoringCase(lastComponent(path), fileName)) {
        return false;
    }
    if (match.proven.contains(path)) {
        return true;
    }
    for (auto it = match.seen.cbegin(); it != match.seen.cend(); ++it) {
        if (it.key() != path && it.value().size == recorded) {
            return false;
        }
    }
    return true;
}

bool sameContent(const QString& a, const QString& b) {
    const FileDescriptor x = FileDescriptor::open(a, O_RDONLY | O_NONBLOCK);
    const FileDescriptor y = FileDescriptor::open(b, O_RDONLY | O_NONBLOCK);
    if (!x.valid() || !y.valid()) {
        return false;
    }
    struct stat sx;
    struct stat sy;
    if (::fstat(x.get(), &sx) != 0 || ::fstat(y.get(), &sy) != 0 || !S_ISREG(sx.st_mode) ||
        !S_ISREG(sy.st_mode) || sx.st_size != sy.st_size) {
        return false;
    }
    const std::unique_ptr<char[]> bx = std::make_unique<char[]>(kSample);
    const std::unique_ptr<char[]> by = std::make_unique<char[]>(kSample);
    for (;;) {
        const ssize_t nx = x.readFull(bx.get(), kSample);
        const ssize_t ny = y.readFull(by.get(), kSample);
        if (nx < 0 || ny < 0 || nx != ny ||
            std::memcmp(bx.get(), by.get(), static_cast<size_t>(nx)) != 0) {
            return false;
        }
        if (nx < kSample) {
            return true;
        }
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
    // Expected folders are compared in their composed form: the editor may record one file's
    // folder decomposed and another's composed.
    const auto expectedFolderOf = [&](const MediaIssue& issue) {
        return NameForm::canonical(folderOf(issue.expectedPath));
    };

    // First pass: by name, size and dates alone.
    Samples samples;
    for (const MediaIssue& issue : issues) {
        evaluateWith(table[issue.linkPath], issue.fileName, {}, issue.linkPath, samples);
    }

    // The folder map, once: expected folder to the folders its files were found in.
    QHash<QString, QSet<QString>> moved;
    for (const MediaIssue& issue : issues) {
        const MediaMatch& match = table[issue.linkPath];
        if (match.chosen &&
            (match.status == MatchStatus::verified || match.candidates.size() == 1)) {
            moved[expectedFolderOf(issue)].insert(folderOf(*match.chosen));
        }
    }

    // Second pass, with the files the moved folders hold under each missing file's name; the
    // folders are tried in plain order, so equal scores come out the same every time.
    for (const MediaIssue& issue : issues) {
        MediaMatch& match = table[issue.linkPath];
        QStringList folders = moved.value(expectedFolderOf(issue)).values();
        std::sort(folders.begin(), folders.end());
        QSet<QString> inferred;
        for (const QString& folder : std::as_const(folders)) {
            const QString path = fileNamedIn(folder, issue.fileName);
            if (path.isEmpty()) {
                continue;
            }
            inferred.insert(path);
            if (!match.candidates.contains(path)) {
                match.candidates.push_back(path);
            }
        }
        evaluateWith(match, issue.fileName, inferred, issue.linkPath, samples);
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
