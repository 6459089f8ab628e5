/*
 * Keeps the marks in one in-memory map guarded by a mutex and mirrors that map to a JSON file.
 * Loading goes from the file through decode and markFromJson into marks_; a change goes the other
 * way, from mark or unmark through save and encode to the disk. The lock covers only work on the
 * map, so reading, decoding, encoding and writing run without it. The count for a record joins a
 * copy of its library's marks with the record's issue list.
 */
#include "engines/media/VerifiedMissing.h"

#include <QHashFunctions>
#include <QJsonDocument>
#include <QRegularExpression>

#include "model/RecordFile.h"
#include "platform/Paths.h"

namespace moravela {

namespace {

// The issue list of a record holds at most this many issues; marks of issues beyond them are
// not counted.
constexpr qsizetype kListedIssues = 2000;

// Whole seconds in UTC or with an offset; a date written any other way is refused.
bool isWholeSecondDate(const QString& text) {
    // Tests only the shape: 2024-05-01T10:00:00+02:00 passes and 2024-05-01T10:00:00.5Z does not.
    // A month of 13 also passes here and is left to the parser that dateMember calls next.
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    return form.match(text).hasMatch();
}

// Absent and null count as the same thing, an error only when the date is required. The flag ok is
// only ever lowered, so one flag can run through several calls and still remember an earlier
// failure.
std::optional<QDateTime> dateMember(const QJsonObject& object, const char* key, bool required,
                                    bool& ok) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        ok = ok && !required;
        return std::nullopt;
    }
    // A value that is present but malformed fails the mark even for an optional date.
    if (!value.isString() || !isWholeSecondDate(value.toString())) {
        ok = false;
        return std::nullopt;
    }
    std::optional<QDateTime> date = RecordFile::parseIsoDate(value.toString());
    ok = ok && date.has_value();
    return date;
}

std::optional<VerifiedMissingMark> markFromJson(const QJsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    RecordFile::ObjectReader reader(object);
    VerifiedMissingMark mark;
    mark.linkPath = reader.text("linkPath");
    mark.fileName = reader.text("fileName");
    mark.expectedPath = reader.text("expectedPath");
    mark.size = reader.optInt64("size");
    // Taken after the four reads above, so the reader's verdict on them is in the flag before the
    // two dates can lower it.
    bool ok = reader.ok();
    mark.created = dateMember(object, "created", false, ok);
    const std::optional<QDateTime> markedAt = dateMember(object, "markedAt", true, ok);
    if (!ok || !markedAt) {
        return std::nullopt;
    }
    mark.markedAt = *markedAt;
    return mark;
}

QJsonObject toJson(const VerifiedMissingMark& mark) {
    QJsonObject object{
        {QStringLiteral("linkPath"), mark.linkPath},
        {QStringLiteral("fileName"), mark.fileName},
        {QStringLiteral("expectedPath"), mark.expectedPath},
        {QStringLiteral("markedAt"), RecordFile::isoDate(mark.markedAt)},
    };
    // Absent values are left out rather than written as null; markFromJson gets an absent created
    // back from the missing member.
    if (mark.size) {
        object.insert(QStringLiteral("size"), QJsonValue(*mark.size));
    }
    if (mark.created) {
        object.insert(QStringLiteral("created"), RecordFile::isoDate(*mark.created));
    }
    return object;
}

int countOf(const LibraryRecord& record) {
    return VerifiedMissing::shared().count(record);
}

}  // namespace

// Hashing has_value beside value_or keeps an absent size distinct from a recorded size of 0.
size_t qHash(const VerifiedMissingMark& m, size_t seed) {
    return qHashMulti(seed, m.linkPath, m.fileName, m.expectedPath, m.size.has_value(),
                      m.size.value_or(0), m.created.has_value(), m.created.value_or(QDateTime()),
                      m.markedAt);
}

VerifiedMissing::VerifiedMissing() {
    reload();
}

VerifiedMissing& VerifiedMissing::shared() {
    // A function-local static: created once, thread-safely, at the first use.
    static VerifiedMissing instance;
    return instance;
}

void VerifiedMissing::install() {
    // Only the function's address is handed over; the marks are looked up through shared() at each
    // call.
    setVerifiedMissingProvider(&countOf);
}

QString VerifiedMissing::filePath() {
    return Paths::supportFolder() + QStringLiteral("/verified-missing.json");
}

void VerifiedMissing::reload() {
    // Read and decoded outside the lock; an unreadable or undecodable file is set aside.
    const std::optional<VerifiedMissingMarks> read =
        RecordFile::readRecords<VerifiedMissingMarks>(filePath(), &VerifiedMissing::decode);
    QMutexLocker locker(&lock_);
    // Replaces the whole map, so a failed read empties the marks held until now.
    marks_ = read.value_or(VerifiedMissingMarks{});
}

std::optional<VerifiedMissingMarks> VerifiedMissing::decode(const QJsonDocument& document) {
    if (!document.isObject()) {
        return std::nullopt;
    }
    VerifiedMissingMarks marks;
    const QJsonObject libraries = document.object();
    for (auto library = libraries.begin(); library != libraries.end(); ++library) {
        if (!library->isObject()) {
            return std::nullopt;
        }
        // The subscript creates the entry even when the library's object is empty, so an emptied
        // library survives a save and a reload.
        QHash<QString, VerifiedMissingMark>& inner = marks[library.key()];
        const QJsonObject links = library->toObject();
        for (auto link = links.begin(); link != links.end(); ++link) {
            std::optional<VerifiedMissingMark> mark = markFromJson(link.value());
            if (!mark) {
                // One bad mark discards the marks of every library, including those already
                // decoded.
                return std::nullopt;
            }
            inner.insert(link.key(), *mark);
        }
    }
    return marks;
}

// QJsonObject keeps its keys sorted, so the text does not depend on the hash's iteration order.
QByteArray VerifiedMissing::encode(const VerifiedMissingMarks& marks) {
    QJsonObject libraries;
    for (auto library = marks.begin(); library != marks.end(); ++library) {
        QJsonObject links;
        for (auto link = library->begin(); link != library->end(); ++link) {
            links.insert(link.key(), toJson(link.value()));
        }
        libraries.insert(library.key(), links);
    }
    return RecordFile::encode(QJsonDocument(libraries), RecordFile::Layout::Pretty);
}

QHash<QString, VerifiedMissingMark> VerifiedMissing::marks(const QString& libraryID) const {
    QMutexLocker locker(&lock_);
    return marks_.value(libraryID);
}

bool VerifiedMissing::mark(const QList<VerifiedMissingMark>& marks, const QString& libraryID) {
    {
        // The inner block releases the lock before save() takes it again; QMutex is not recursive,
        // so holding it across that call would deadlock.
        QMutexLocker locker(&lock_);
        QHash<QString, VerifiedMissingMark>& inner = marks_[libraryID];
        for (const VerifiedMissingMark& mark : marks) {
            inner.insert(mark.linkPath, mark);
        }
    }
    return save();
}

bool VerifiedMissing::unmark(const QSet<QString>& linkPaths, const QString& libraryID) {
    {
        QMutexLocker locker(&lock_);
        // Uses find instead of the subscript so that unmarking in an unknown library adds no
        // entry.
        auto inner = marks_.find(libraryID);
        if (inner != marks_.end()) {
            for (const QString& link : linkPaths) {
                inner->remove(link);
            }
        }
    }
    return save();
}

bool VerifiedMissing::save() {
    VerifiedMissingMarks copy;
    {
        QMutexLocker locker(&lock_);
        // The copy shares its data with marks_ until one of them changes, so the lock is held only
        // briefly and readers do not wait for the disk.
        copy = marks_;
    }
    return RecordFile::writeAtomically(filePath(), encode(copy)).ok();
}

int VerifiedMissing::count(const LibraryRecord& record) const {
    const QHash<QString, VerifiedMissingMark> marked = marks(record.id());
    if (marked.isEmpty()) {
        return 0;
    }
    int n = 0;
    const QList<MediaIssue>& issues = record.media.issues;
    // With 2500 issues only indexes 0 to 1999 are looked at.
    for (qsizetype i = 0; i < std::min(issues.size(), kListedIssues); ++i) {
        // A mark stays stored when its issue is gone or has another kind; it just stops counting.
        if (issues[i].kind == MediaIssue::Kind::missing && marked.contains(issues[i].linkPath)) {
            ++n;
        }
    }
    return n;
}

}  // namespace moravela
