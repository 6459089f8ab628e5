/*
 * Keeps the undo log of the runs that change archive links, one JSON file of batches, and beside
 * it a journal file per run that announces changes before they are made. A Writer saves its batch
 * at begin, announces changes with intend, adds entries with record (saved at once) or with hold
 * and saveHeld (saved in groups), and ends with finish, which removes the journal once the log
 * holds everything. Each save rewrites the whole log under one lock, so several writers can share
 * the file. The count of live writers keeps an undo from starting while a run is on.
 */
#include "engines/archive/ArchiveLinkLog.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>

#include "model/Localization.h"
#include "model/RecordFile.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"

namespace moravela {

namespace {

// Held from each read of the log to the save that follows it, and by the undo for its whole
// length.
QMutex gLogLock;
// The number of live Writers. It changes only under gLogLock, so it cannot rise while withUndoLock
// works; it is atomic because canUndo and runningWriters read it without the lock.
std::atomic<int> gWriters{0};

QString uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The length check admits only the form without braces that uuidText writes, 36 characters; QUuid
// itself would also take the one with braces.
std::optional<QUuid> uuidFrom(const QString& text) {
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() || text.size() != 36) {
        return std::nullopt;
    }
    return id;
}

// The log is read in the one form it is written in: whole seconds, UTC, "Z".
std::optional<QDateTime> strictDate(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    if (!form.match(text).hasMatch()) {
        return std::nullopt;
    }
    return RecordFile::parseIsoDate(text);
}

QJsonObject entryToJson(const ArchiveLinkEntry& entry) {
    QJsonObject o;
    if (entry.broughtIn) {
        o.insert(QStringLiteral("broughtIn"), *entry.broughtIn);
    }
    o.insert(QStringLiteral("library"), entry.library);
    o.insert(QStringLiteral("linkPath"), entry.linkPath);
    // An absent value is left out, not written as empty, so that reading gives absent back: kindOf
    // decides by presence.
    if (entry.movedFrom) {
        o.insert(QStringLiteral("movedFrom"), *entry.movedFrom);
    }
    o.insert(QStringLiteral("newTarget"), entry.newTarget);
    if (entry.previousTarget) {
        o.insert(QStringLiteral("previousTarget"), *entry.previousTarget);
    }
    if (entry.trashID) {
        o.insert(QStringLiteral("trashID"), uuidText(*entry.trashID));
    }
    return o;
}

std::optional<ArchiveLinkEntry> entryFromJson(const QJsonValue& value) {
    RecordFile::ObjectReader r(value);
    ArchiveLinkEntry entry;
    entry.library = r.text("library");
    entry.linkPath = r.text("linkPath");
    entry.newTarget = r.text("newTarget");
    entry.previousTarget = r.optText("previousTarget");
    entry.broughtIn = r.optBoolean("broughtIn");
    entry.movedFrom = r.optText("movedFrom");
    const std::optional<QString> trash = r.optText("trashID");
    // One check after all the reads covers every field above; the values mean nothing before it.
    if (!r.ok()) {
        return std::nullopt;
    }
    if (trash) {
        entry.trashID = uuidFrom(*trash);
        // A malformed trashID refuses the entry. Merely dropped, it would make kindOf take a
        // replaced file for a plain repoint.
        if (!entry.trashID) {
            return std::nullopt;
        }
    }
    return entry;
}

std::optional<QList<ArchiveLinkBatch>> decodeLog(const QJsonDocument& document) {
    if (!document.isArray()) {
        return std::nullopt;
    }
    return RecordFile::decodeList<ArchiveLinkBatch>(document.array(),
                                                    &ArchiveLinkLog::batchFromJson);
}

// Shared by journalPath and the search in journals, so that what one writes the other finds.
QString journalPrefix() {
    return QStringLiteral("archive-link-journal-");
}

QString journalPath(const QUuid& batch) {
    return Paths::supportFolder() + QLatin1Char('/') + journalPrefix() + uuidText(batch) +
           QStringLiteral(".json");
}

QJsonObject intentToJson(const ArchiveLinkIntent& intent) {
    QJsonObject o;
    o.insert(QStringLiteral("archivePath"), intent.archivePath);
    o.insert(QStringLiteral("aside"), intent.aside);
    if (intent.before) {
        o.insert(QStringLiteral("before"), *intent.before);
    }
    o.insert(QStringLiteral("library"), intent.library);
    o.insert(QStringLiteral("linkPath"), intent.linkPath);
    if (intent.movedFrom) {
        o.insert(QStringLiteral("movedFrom"), *intent.movedFrom);
    }
    o.insert(QStringLiteral("newTarget"), intent.newTarget);
    return o;
}

std::optional<ArchiveLinkIntent> intentFromJson(const QJsonValue& value) {
    RecordFile::ObjectReader r(value);
    ArchiveLinkIntent intent;
    intent.archivePath = r.text("archivePath");
    intent.aside = r.text("aside");
    intent.before = r.optText("before");
    intent.library = r.text("library");
    intent.linkPath = r.text("linkPath");
    intent.movedFrom = r.optText("movedFrom");
    intent.newTarget = r.text("newTarget");
    if (!r.ok()) {
        return std::nullopt;
    }
    return intent;
}

std::optional<ArchiveLinkJournal> journalFrom(const QString& file) {
    const RecordFile::ReadResult read = RecordFile::readJson(file);
    if (read.status != RecordFile::ReadStatus::Ok) {
        return std::nullopt;
    }
    RecordFile::ObjectReader r(read.document.object());
    const std::optional<QUuid> batch = uuidFrom(r.text("batch"));
    const QString run = r.text("run");
    const QJsonArray intents = r.array("intents");
    if (!r.ok() || !batch) {
        return std::nullopt;
    }
    std::optional<QList<ArchiveLinkIntent>> list =
        RecordFile::decodeList<ArchiveLinkIntent>(intents, &intentFromJson);
    if (!list) {
        return std::nullopt;
    }
    ArchiveLinkJournal journal;
    journal.batch = *batch;
    // Any text other than "bringIn" reads as takeOut.
    journal.run =
        run == QLatin1String("bringIn") ? ArchiveLinkRun::bringIn : ArchiveLinkRun::takeOut;
    journal.intents = std::move(*list);
    // Remembered so that writeJournal puts a changed journal back into the same file.
    journal.path = file;
    return journal;
}

// The log keeps whole seconds, so the fraction is dropped at once and the batch in memory has the
// same date as the one read back.
QDateTime nowToTheSecond() {
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
}

}  // namespace

QString message(ArchiveLinkLogError error) {
    switch (error) {
        case ArchiveLinkLogError::busy:
            return busyLibraryText();
        case ArchiveLinkLogError::unwritable:
            return tr("The undo record could not be written, so nothing more was changed.");
    }
    return QString();
}

namespace ArchiveLinkLog {

// The order of the tests decides when several fields are set: an entry brought in by a move is
// bringIn, not move, and a move that also has a trashID is move. A broughtIn of false counts like
// an absent one.
Kind kindOf(const ArchiveLinkEntry& entry) {
    if (entry.broughtIn.value_or(false)) {
        return Kind::bringIn;
    }
    if (entry.movedFrom) {
        return Kind::move;
    }
    if (entry.trashID) {
        return Kind::replace;
    }
    return Kind::repoint;
}

QJsonValue toJson(const ArchiveLinkBatch& batch) {
    QJsonArray entries;
    for (const ArchiveLinkEntry& entry : batch.entries) {
        entries.append(entryToJson(entry));
    }
    QJsonObject o;
    o.insert(QStringLiteral("date"), RecordFile::isoDate(batch.date));
    o.insert(QStringLiteral("entries"), entries);
    if (batch.id) {
        o.insert(QStringLiteral("id"), uuidText(*batch.id));
    }
    o.insert(QStringLiteral("undone"), batch.undone);
    return o;
}

std::optional<ArchiveLinkBatch> batchFromJson(const QJsonValue& value) {
    RecordFile::ObjectReader r(value);
    const QString dateText = r.text("date");
    const QJsonArray entries = r.array("entries");
    ArchiveLinkBatch batch;
    batch.undone = r.boolean("undone");
    const std::optional<QString> id = r.optText("id");
    if (!r.ok()) {
        return std::nullopt;
    }
    const std::optional<QDateTime> date = strictDate(dateText);
    std::optional<QList<ArchiveLinkEntry>> list =
        RecordFile::decodeList<ArchiveLinkEntry>(entries, &entryFromJson);
    if (!date || !list) {
        return std::nullopt;
    }
    batch.date = *date;
    batch.entries = std::move(*list);
    // An id in another form only means the batch cannot be told apart by it.
    batch.id = id ? uuidFrom(*id) : std::nullopt;
    return batch;
}

QString path() {
    return Paths::supportFolder() + QStringLiteral("/archive-link-log.json");
}

// A log that cannot be read gives the same empty list as one without batches. It takes no lock
// itself: store and withUndoLock call it with gLogLock held.
QList<ArchiveLinkBatch> load() {
    const std::function<std::optional<QList<ArchiveLinkBatch>>(const QJsonDocument&)> decode =
        &decodeLog;
    return RecordFile::readRecords<QList<ArchiveLinkBatch>>(path(), decode)
        .value_or(QList<ArchiveLinkBatch>());
}

// Replaces the whole log and takes no lock: withUndoLock calls it while holding gLogLock, which a
// second locking would block forever.
Result<Done> save(const QList<ArchiveLinkBatch>& batches) {
    QJsonArray array;
    for (const ArchiveLinkBatch& batch : batches) {
        array.append(toJson(batch));
    }
    return RecordFile::writeJson(path(), QJsonDocument(array), RecordFile::Layout::Pretty);
}

bool canUndo() {
    if (gWriters.load() > 0) {
        return false;
    }
    // Asked on the main thread: read only, so that a log being replaced by a run is never set
    // aside from here.
    const RecordFile::ReadResult read = RecordFile::readJson(path());
    if (read.status != RecordFile::ReadStatus::Ok) {
        return false;
    }
    const std::optional<QList<ArchiveLinkBatch>> log = decodeLog(read.document);
    // Only the last batch counts: once it is undone the answer is false, even if earlier ones are
    // not.
    return log && !log->isEmpty() && !log->last().undone;
}

QString failureLine(const Failure& failure) {
    return QStringLiteral("archive-link-log.json: ") + message(ArchiveLinkLogError::unwritable) +
           QStringLiteral(" (") + failure.message() + QLatin1Char(')');
}

int runningWriters() {
    return gWriters.load();
}

// Saves an empty batch before handing out the writer, so an unwritable log shows up before there
// is any change to record.
Result<std::shared_ptr<Writer>> Writer::begin() {
    std::shared_ptr<Writer> writer(new Writer);
    writer->batch_.date = nowToTheSecond();
    writer->batch_.id = QUuid::createUuid();
    {
        // Waits for a running undo to end, then counts this run in. The block must close before
        // store, which takes the same lock: QMutex is not recursive.
        QMutexLocker locker(&gLogLock);
        gWriters.fetch_add(1);
    }
    // The destructor gives the count back, also when the first save fails.
    const Result<Done> saved = writer->store(false);
    if (!saved) {
        writer->finished_ = true;
        return saved.failure();
    }
    return writer;
}

// Only gives the count back. Held entries are not saved and the journal stays, so a run has to
// call finish itself.
Writer::~Writer() {
    QMutexLocker locker(&gLogLock);
    gWriters.fetch_sub(1);
}

// Saves the whole batch at once, entries still held included.
Result<Done> Writer::record(const ArchiveLinkEntry& entry) {
    CrashPoint::reach("linklog.beforeRecord");
    batch_.entries.append(entry);
    Result<Done> saved = store(false);
    if (!saved) {
        // The file does not hold it, so neither does the run.
        batch_.entries.removeLast();
    }
    return saved;
}

// Forgets the entries not yet saved, which are the last held_ of the batch: with 10 entries and 3
// held, the first 7 stay. From here on finish keeps both the batch and the journal.
void Writer::dropHeld() {
    batch_.entries.resize(batch_.entries.size() - held_);
    held_ = 0;
    keepIntents_ = true;
}

// To be called before the changes are made. The file is named by the batch, so each call replaces
// the intents of the one before.
Result<Done> Writer::intend(ArchiveLinkRun run, const QList<ArchiveLinkIntent>& intents) {
    ArchiveLinkJournal journal;
    journal.batch = *batch_.id;
    journal.run = run;
    journal.intents = intents;
    return writeJournal(journal);
}

// Adds the entry in memory only. Until the next successful save the log knows nothing of it, and
// only intents written beforehand tell of the change.
void Writer::hold(const ArchiveLinkEntry& entry) {
    batch_.entries.append(entry);
    held_ += 1;
}

bool Writer::saveDue() const {
    if (held_ == 0) {
        return false;
    }
    // A save rewrites the whole file, so groups grow with the run: an eighth of the batch, held
    // entries included, from 1 to 64. With 7 entries the group is 1, with 40 it is 5, with 1000 it
    // is 64 instead of 125. A smaller group is due as well once over a second has passed since the
    // last save.
    const int group = std::clamp(static_cast<int>(batch_.entries.size() / 8), 1, 64);
    return held_ >= group || !sinceSave_.isValid() || sinceSave_.hasExpired(1000);
}

// After a failure the entries stay held, so the caller can try again or give them up with
// dropHeld.
Result<Done> Writer::saveHeld() {
    if (held_ == 0) {
        return Done{};
    }
    CrashPoint::reach("linklog.beforeRecord");
    if (held_ > 1) {
        CrashPoint::reach("linklog.beforeGroup");
    }
    return store(false);
}

Result<Done> Writer::finish() {
    if (finished_) {
        return Done{};
    }
    // Set before the save, so a second call does nothing, also when the first one failed.
    finished_ = true;
    // A run whose last changes were not confirmed keeps its batch, empty or not: the intents
    // name it, so that what reached the disk is recorded in it once the disk is back.
    Result<Done> saved = store(!keepIntents_);
    // The journal goes only after the log is saved; the other way round, a crash in between would
    // leave neither record of the last changes.
    if (saved && !keepIntents_ && held_ == 0) {
        removeJournal(journalPath(*batch_.id));
    }
    return saved;
}

// Puts this run's batch into the log as it is on the disk now and writes it back, all under one
// lock, so batches other writers saved meanwhile are kept. With dropWhenEmpty a batch without
// entries is taken out instead.
Result<Done> Writer::store(bool dropWhenEmpty) {
    QMutexLocker locker(&gLogLock);
    const std::optional<QByteArray> stamp = RecordFile::stamp(path());
    // An unchanged stamp means nobody has written since this writer's last save, so its own copy
    // stands in for reading and decoding the file again.
    const bool unchanged = stamp && writtenStamp_ && *stamp == *writtenStamp_;
    QList<ArchiveLinkBatch> log = unchanged ? written_ : load();
    // The texts of the other runs' batches are those last written while the file is unchanged;
    // an empty text is encoded below.
    QList<QByteArray> texts = unchanged ? writtenTexts_ : QList<QByteArray>(log.size());
    const auto own = std::find_if(log.begin(), log.end(), [&](const ArchiveLinkBatch& batch) {
        // batch_ has its id from begin, so a batch read without a usable id never matches.
        return batch.id == batch_.id;
    });
    const qsizetype at = own - log.begin();
    const bool drop = dropWhenEmpty && batch_.entries.isEmpty();
    if (own != log.end()) {
        if (drop) {
            log.removeAt(at);
            // texts runs parallel to log, index by index, so each removal or addition is made in
            // both.
            texts.removeAt(at);
        } else {
            *own = batch_;
            // The emptied text makes the loop below encode this batch anew; the others keep
            // theirs, so after the first save a run normally encodes just its own batch.
            texts[at].clear();
        }
    } else if (!drop) {
        // Missing from the file (it was unreadable and set aside): the run's batch goes last.
        log.append(batch_);
        texts.append(QByteArray());
    }
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (texts.at(i).isEmpty()) {
            texts[i] = RecordFile::prettyElement(toJson(log.at(i)).toObject());
        }
    }
    Result<Done> saved = RecordFile::writeAtomically(path(), RecordFile::prettyArray(texts));
    if (saved) {
        written_ = std::move(log);
        writtenTexts_ = std::move(texts);
        // Taken while the lock is still held, so no other writer of this process can come between
        // the write and its stamp.
        writtenStamp_ = RecordFile::stamp(path());
        // The file now holds the whole batch, so nothing is held any more, whichever method asked
        // for the save.
        held_ = 0;
        sinceSave_.start();
    } else {
        // Without a stamp the next save reads the file again instead of relying on the kept copy.
        writtenStamp_.reset();
    }
    return saved;
}

// In the order of the file names, which is that of the batch ids and not of time. A journal that
// cannot be decoded is left out.
QList<ArchiveLinkJournal> journals() {
    QList<ArchiveLinkJournal> out;
    const QDir folder(Paths::supportFolder());
    const QStringList names =
        folder.entryList({journalPrefix() + QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        if (std::optional<ArchiveLinkJournal> journal = journalFrom(folder.filePath(name))) {
            out.append(std::move(*journal));
        }
    }
    return out;
}

Result<Done> writeJournal(const ArchiveLinkJournal& journal) {
    QJsonArray intents;
    for (const ArchiveLinkIntent& intent : journal.intents) {
        intents.append(intentToJson(intent));
    }
    QJsonObject o;
    o.insert(QStringLiteral("batch"), uuidText(journal.batch));
    o.insert(QStringLiteral("intents"), intents);
    o.insert(QStringLiteral("run"), journal.run == ArchiveLinkRun::bringIn
                                        ? QStringLiteral("bringIn")
                                        : QStringLiteral("takeOut"));
    QDir().mkpath(Paths::supportFolder());
    // A journal read from the disk goes back to its own file; a new one has no path yet and is
    // named by its batch.
    const QString file = journal.path.isEmpty() ? journalPath(journal.batch) : journal.path;
    Result<Done> written =
        RecordFile::writeJson(file, QJsonDocument(o), RecordFile::Layout::Compact);
    if (!written) {
        return written;
    }
    // The journal's name must be on the disk before the changes it announces are made.
    if (const int error = SafeFs::syncFolder(Paths::supportFolder()); error != 0) {
        return Failure::system(error);
    }
    return Done{};
}

// A run that never called intend has no such file, and the removal then does nothing.
void removeJournal(const QString& path) {
    QFile::remove(path);
}

// Hands the log to work and saves what it returns; nothing returned means nothing to save, and
// still counts as done. work runs with gLogLock held, so it must not begin, save or destroy a
// Writer, each of which would wait for that lock forever.
Result<Done> withUndoLock(
    const std::function<std::optional<QList<ArchiveLinkBatch>>(QList<ArchiveLinkBatch>)>& work) {
    QMutexLocker locker(&gLogLock);
    // Asked under the lock, so the answer holds until the end: a new run has to take the lock
    // before it can count itself in.
    if (gWriters.load() > 0) {
        return ArchiveLinkLogError::busy;
    }
    const std::optional<QList<ArchiveLinkBatch>> changed = work(load());
    if (!changed) {
        return Done{};
    }
    return save(*changed);
}

}  // namespace ArchiveLinkLog
}  // namespace moravela
