/*
 * Points symbolic links inside library packages at other files and keeps a JSON log so that the
 * latest batch can be taken back. apply() first sorts out the fixes it cannot carry out, then logs
 * the rest with old and new link text, and only then replaces links, finally trimming the logged
 * batch to those that changed. undoLast() reads the same log, restores a link only while it still
 * holds the logged new text, and marks the batch undone. Both hold one mutex from reading the log
 * to saving it, so two runs in this process cannot overwrite each other's batches.
 */
#include "engines/archive/Relinker.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <cerrno>

#include "engines/trash/MoraTrash.h"
#include "model/Localization.h"
#include "model/RecordFile.h"
#include "model/Result.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"

namespace moravela {

namespace {

// The closing slash makes the text match only paths that go on below a package: "/V/A.fcpbundle/x"
// matches, "/V/A.fcpbundle" does not.
const QLatin1String kPackageInfix(".fcpbundle/");

// Held by apply() and undoLast() over their whole read, change and write of the log. QMutex is not
// recursive by default, so readLog() and saveLog(), which run under it, must not lock it
// themselves.
QMutex& logLock() {
    static QMutex lock;
    return lock;
}

// Shortens the path to its last component: "/a/b/clip.mov" gives "clip.mov: " and the description.
// Without a slash lastIndexOf returns -1, so mid(0) keeps the whole text.
QString errorLine(const QString& linkPath, const QString& description) {
    return linkPath.mid(linkPath.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral(": ") +
           description;
}

QJsonObject toJson(const RelinkEntry& entry) {
    QJsonObject o;
    o.insert(QStringLiteral("library"), entry.library);
    o.insert(QStringLiteral("linkPath"), entry.linkPath);
    o.insert(QStringLiteral("newTarget"), entry.newTarget);
    o.insert(QStringLiteral("oldTarget"), entry.oldTarget);
    return o;
}

// The reader is asked once, after all four reads, whether they succeeded; a single failed field
// drops the entry.
std::optional<RelinkEntry> relinkEntryFromJson(const QJsonValue& value) {
    RecordFile::ObjectReader r(value);
    RelinkEntry entry;
    entry.library = r.text("library");
    entry.linkPath = r.text("linkPath");
    entry.newTarget = r.text("newTarget");
    entry.oldTarget = r.text("oldTarget");
    if (!r.ok()) {
        return std::nullopt;
    }
    return entry;
}

// A link inside a library package: the path names a package and still does once its
// folders' links are resolved.
bool insidePackage(const QString& linkPath) {
    // Each test catches another case. "/V/A.fcpbundle/../x" contains the infix as written but
    // cleans to "/V/x", and a folder link within the path may lead out of the package, which shows
    // only after resolving.
    return linkPath.contains(kPackageInfix) && QDir::cleanPath(linkPath).contains(kPackageInfix) &&
           SafeFs::resolveFolders(linkPath).contains(kPackageInfix);
}

}  // namespace

// Mixes in the three fields that say which link of which library gets which file, so fixes alike
// in these hash alike for the same seed.
size_t qHash(const MediaFix& fix, size_t seed) {
    return qHashMulti(seed, fix.library, fix.linkPath, fix.newPath);
}

QString message(RelinkError error) {
    switch (error) {
        case RelinkError::notALink:
            return tr("This item in the library is not a link and was left untouched.");
        case RelinkError::targetMissing:
            return tr("The chosen file no longer exists.");
        case RelinkError::changedSince:
            return tr("The link was changed since, so it was left untouched.");
    }
    // Reached only by a value outside the three enumerators. Without a default case, compilers
    // that check enum switches can warn when a new one is left out.
    return QString();
}

QJsonObject toJson(const RelinkBatch& batch) {
    QJsonArray entries;
    for (const RelinkEntry& entry : batch.entries) {
        entries.append(toJson(entry));
    }
    QJsonObject o;
    o.insert(QStringLiteral("date"), RecordFile::isoDate(batch.date));
    o.insert(QStringLiteral("entries"), entries);
    o.insert(QStringLiteral("undone"), batch.undone);
    return o;
}

std::optional<RelinkBatch> relinkBatchFromJson(const QJsonValue& value) {
    RecordFile::ObjectReader r(value);
    const QString dateText = r.text("date");
    const QJsonArray entries = r.array("entries");
    RelinkBatch batch;
    batch.undone = r.boolean("undone");
    if (!r.ok()) {
        return std::nullopt;
    }
    // The reader has only vouched for the field so far; whether its text is a date is decided
    // here, and a batch with a bad date is refused like one with a bad entry list.
    const std::optional<QDateTime> date = MoraTrash::detail::strictDate(dateText);
    std::optional<QList<RelinkEntry>> list =
        RecordFile::decodeList<RelinkEntry>(entries, &relinkEntryFromJson);
    if (!date || !list) {
        return std::nullopt;
    }
    batch.date = *date;
    batch.entries = std::move(*list);
    return batch;
}

namespace Relinker {

QString logURL() {
    return Paths::supportFolder() + QStringLiteral("/relink-log.json");
}

// Batches come oldest first, because apply() appends. The result is an empty list whenever no
// records could be obtained, so callers cannot tell that from a log without batches.
QList<RelinkBatch> readLog() {
    const std::function<std::optional<QList<RelinkBatch>>(const QJsonDocument&)> decode =
        [](const QJsonDocument& document) -> std::optional<QList<RelinkBatch>> {
        if (!document.isArray()) {
            return std::nullopt;
        }
        return RecordFile::decodeList<RelinkBatch>(document.array(), &relinkBatchFromJson);
    };
    return RecordFile::readRecords<QList<RelinkBatch>>(logURL(), decode)
        .value_or(QList<RelinkBatch>());
}

namespace {
// Writes the complete list each time, so callers must pass every batch that is to stay in the log,
// not just the new one.
Result<Done> writeLog(const QList<RelinkBatch>& batches) {
    QJsonArray array;
    for (const RelinkBatch& batch : batches) {
        array.append(toJson(batch));
    }
    return RecordFile::writeJson(logURL(), QJsonDocument(array), RecordFile::Layout::Pretty);
}
}  // namespace

Result<Done> saveLog(const QList<RelinkBatch>& batches) {
    return writeLog(batches);
}

bool isLink(const QString& path) {
    return SafeFs::isSymlink(path);
}

// Looks at the newest batch alone. With batches A and B where B is already undone, the answer is
// nothing, even though A was never undone; undoLast() applies the same test.
std::optional<RelinkBatch> lastUndoableBatch() {
    const QList<RelinkBatch> log = readLog();
    if (log.isEmpty() || log.last().undone) {
        return std::nullopt;
    }
    return log.last();
}

// Works in two passes: every fix is checked before any link is touched, and a refused fix adds an
// error line without stopping the others.
RelinkReport apply(const QList<MediaFix>& fixes) {
    RelinkReport report;
    QList<RelinkEntry> accepted;
    for (const MediaFix& fix : fixes) {
        if (!insidePackage(fix.linkPath) || !isLink(fix.linkPath)) {
            report.errors.append(errorLine(fix.linkPath, message(RelinkError::notALink)));
            continue;
        }
        const std::optional<QString> local = DiskPaths::toLocal(fix.newPath);
        // The new path must name an existing item that is not a folder, tested in its local form;
        // the form written into the link is derived further down.
        if (!local || !SafeFs::exists(*local) || SafeFs::isDirectory(*local)) {
            report.errors.append(errorLine(fix.linkPath, message(RelinkError::targetMissing)));
            continue;
        }
        RelinkEntry entry;
        entry.library = fix.library;
        entry.linkPath = fix.linkPath;
        if (const std::optional<QByteArray> old = SafeFs::readLink(fix.linkPath)) {
            entry.oldTarget = QFile::decodeName(*old);
            // The log must be able to give the old text back byte for byte.
            if (QFile::encodeName(entry.oldTarget) != *old) {
                report.errors.append(errorLine(fix.linkPath, systemErrorText(EILSEQ)));
                continue;
            }
        }
        // A link Final Cut Pro could not follow is not written: the link stays as it was.
        const Result<QString> stored = DiskPaths::toStored(*local);
        if (!stored) {
            report.errors.append(errorLine(fix.linkPath, stored.failure().message()));
            continue;
        }
        // Keeps the stored form, not the local path, since this is the exact text written into the
        // link and later compared by undoLast().
        entry.newTarget = *stored;
        accepted.append(entry);
    }
    if (accepted.isEmpty()) {
        return report;
    }

    // Taken only now, as the checks above do not use the log. It stays held until return, so the
    // batch appended here is still the last one when it is trimmed below.
    QMutexLocker locker(&logLock());
    QList<RelinkBatch> log = readLog();
    RelinkBatch batch;
    batch.date = QDateTime::currentDateTimeUtc();
    batch.entries = accepted;
    log.append(batch);
    if (const Result<Done> logged = writeLog(log); !logged) {
        // Without its undo record no link is changed.
        for (const RelinkEntry& entry : std::as_const(accepted)) {
            report.errors.append(errorLine(entry.linkPath, logged.failure().message()));
        }
        return report;
    }
    CrashPoint::reach("relink.logged");

    QList<RelinkEntry> done;
    for (const RelinkEntry& entry : std::as_const(accepted)) {
        // Returns 0 or a system error number. A failure skips this link only; those already
        // replaced stay replaced and remain in the batch.
        const int error =
            SafeFs::replaceSymlink(entry.linkPath, QFile::encodeName(entry.newTarget));
        if (error != 0) {
            report.errors.append(errorLine(entry.linkPath, systemErrorText(error)));
            continue;
        }
        CrashPoint::reach("relink.replaced");
        report.relinked += 1;
        done.append(entry);
    }
    // A batch without changes is taken out again, so the one before it is once more the last and
    // can be undone. Otherwise only the changed links stay: with three accepted and one failed,
    // the batch keeps two entries.
    if (done.isEmpty()) {
        log.removeLast();
    } else {
        log.last().entries = done;
    }
    // The record written before the changes still covers every link that changed (an undo
    // reports the ones that did not as changed since), so nothing is lost; the caller hears of
    // it all the same.
    if (const Result<Done> saved = saveLog(log); !saved) {
        report.errors.append(errorLine(logURL(), saved.failure().message()));
    }
    return report;
}

// Returns an empty result, with no error line, when the log is empty or its last batch is already
// undone.
UndoResult undoLast() {
    UndoResult result;
    QMutexLocker locker(&logLock());
    QList<RelinkBatch> log = readLog();
    if (log.isEmpty() || log.last().undone) {
        return result;
    }
    // A reference into log, so setting undone below changes the list that is saved.
    RelinkBatch& batch = log.last();
    for (const RelinkEntry& entry : std::as_const(batch.entries)) {
        // Inserted before the link is examined, so the set also names libraries whose links were
        // left untouched.
        result.libraries.insert(entry.library);
        const std::optional<QByteArray> current =
            isLink(entry.linkPath) ? SafeFs::readLink(entry.linkPath) : std::nullopt;
        // Compares the raw bytes with those apply() wrote. A link since pointed elsewhere,
        // replaced by a regular file or removed fails this test, and its present state is kept.
        if (!current || *current != QFile::encodeName(entry.newTarget)) {
            result.report.errors.append(
                errorLine(entry.linkPath, message(RelinkError::changedSince)));
            continue;
        }
        // The old text is put back without checking that its file exists, so a link that was
        // broken before the batch is broken again afterwards.
        const int error =
            SafeFs::replaceSymlink(entry.linkPath, QFile::encodeName(entry.oldTarget));
        if (error != 0) {
            result.report.errors.append(errorLine(entry.linkPath, systemErrorText(error)));
            continue;
        }
        // Counts restored links here, whereas in apply() the same field counts links given a new
        // target.
        result.report.relinked += 1;
    }
    // Set even when some links could not be restored, so a later call does not try those again.
    batch.undone = true;
    // The links are back; a batch not marked undone only makes a second undo report them as
    // changed since. The caller is told.
    if (const Result<Done> saved = saveLog(log); !saved) {
        result.report.errors.append(errorLine(logURL(), saved.failure().message()));
    }
    return result;
}

}  // namespace Relinker
}  // namespace moravela
