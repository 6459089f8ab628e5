/*
 * Collects what the editor's event databases record about original media files, as a map from file
 * path to facts. originals visits the folders directly inside a library; for each database found,
 * read copies it to a temporary folder, query opens the copy read-only, and rowOf turns each
 * stored record into a path and its facts. Each file is entered under its exact path and under the
 * key from looseKey. Errors are not reported: whatever cannot be read simply adds no entries.
 */
#include "formats/FCPDatabase.h"

#include <sqlite3.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "formats/Bookmark.h"
#include "formats/KeyedArchive.h"
#include "formats/PropertyList.h"

namespace moravela {

namespace FCPDatabase {

namespace {

using PropertyList::Value;
using Row = std::pair<QString, OriginalInfo>;

const QString kDatabaseName = QStringLiteral("CurrentVersion.fcpevent");
const QString kOriginalMedia = QStringLiteral("Original Media/");
// Blobs beyond this are refused by SQLite itself; the records we read are a few kilobytes.
constexpr int kMaxBlobBytes = 64 << 20;

// A number read as a signed 64-bit integer; absent when it is no number or out of range.
std::optional<qint64> integerOf(const Value* value) {
    if (!value) {
        return std::nullopt;
    }
    if (const std::optional<qint64> i = value->toInt64()) {
        return i;
    }
    if (value->kind() == PropertyList::Kind::real) {
        const double d = *value->toDouble();
        // Converting a double outside the 64-bit range is undefined, so the limits sit just inside
        // it, near 9.22e18, and NaN and infinities are ruled out first. The cast drops the
        // fraction: 12.9 becomes 12.
        if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18) {
            return static_cast<qint64>(d);
        }
    }
    return std::nullopt;
}

// Checks the kind first, so only stored integers and reals count as numbers.
std::optional<double> doubleOf(const Value* value) {
    if (!value || (value->kind() != PropertyList::Kind::integer &&
                   value->kind() != PropertyList::Kind::real)) {
        return std::nullopt;
    }
    return value->toDouble();
}

std::optional<QDateTime> dateOf(const Value* value) {
    return value ? value->toDateTime() : std::nullopt;
}

// Returns the value itself, not its dictionary, so that callers can look up keys on it; null
// stands for both "missing" and "of another kind".
const Value* dictionaryOf(const Value* value) {
    return value && value->dictionary() ? value : nullptr;
}

// The facts of one record, or nullopt when the record is not an original media file.
std::optional<Row> rowOf(const QByteArray& blob) {
    const std::optional<Value> record = KeyedArchive::decode(blob);
    if (!record || !record->dictionary()) {
        return std::nullopt;
    }
    for (const PropertyList::Entry& entry : *record->dictionary()) {
        if (!entry.key.string()) {
            return std::nullopt;  // not a dictionary from text to values
        }
    }
    const Value* relative = record->value(u"projectRelativePath");
    // The trailing slash in the prefix matters: "Original Media/a.mov" is taken, "Original Media
    // Old/a.mov" is not.
    if (!relative || !relative->string() || !relative->string()->startsWith(kOriginalMedia)) {
        return std::nullopt;
    }
    OriginalInfo info;
    const Value* meta = dictionaryOf(record->value(u"metadata"));
    info.size = meta ? integerOf(meta->value(u"kMDItemFSSize")) : std::nullopt;
    // The record's own fileSize is the fallback, used when there is no metadata and also when its
    // size is not a usable number.
    if (!info.size) {
        info.size = integerOf(record->value(u"fileSize"));
    }
    if (meta) {
        info.created = dateOf(meta->value(u"kMDItemFSCreationDate"));
        info.modified = dateOf(meta->value(u"kMDItemFSContentChangeDate"));
        info.duration = doubleOf(meta->value(u"kMDItemDurationSeconds"));
        const Value* rep = dictionaryOf(meta->value(u"FFMediaRep"));
        const Value* bookmark = rep ? rep->value(u"bookmark") : nullptr;
        if (bookmark && bookmark->data()) {
            // A bookmark that cannot be decoded costs only its own facts; the record is still
            // returned.
            if (const std::optional<Bookmark::Info> facts = Bookmark::decode(*bookmark->data())) {
                info.bookmarkPath = facts->path;
                // The bookmark's date only fills a gap: a creation date from the metadata takes
                // precedence.
                if (!info.created) {
                    info.created = facts->created;
                }
            }
        }
    }
    return Row{*relative->string(), info};
}

// Applies the settings SQLite recommends for files of unknown origin; false when one of
// them cannot be set.
bool harden(sqlite3* db) {
    const std::pair<int, int> configs[] = {
        {SQLITE_DBCONFIG_DEFENSIVE, 1},
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
        {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
        {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
    };
    for (const auto& [option, value] : configs) {
        // An option unknown to the SQLite library in use also returns an error here, and then the
        // database is not read at all.
        if (sqlite3_db_config(db, option, value, nullptr) != SQLITE_OK) {
            return false;
        }
    }
    // sqlite3_limit returns the previous limit, not a status, so there is no result to test. A
    // limit of 0 attached databases makes ATTACH fail.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxBlobBytes);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    // These settings belong to the connection, so they must be made before the query is prepared.
    // With mmap_size at 0 the file is read by ordinary reads instead of being mapped into memory.
    return sqlite3_exec(db,
                        "PRAGMA query_only=ON; PRAGMA trusted_schema=OFF; "
                        "PRAGMA cell_size_check=ON; PRAGMA mmap_size=0;",
                        nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::vector<Row> query(const QString& path) {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    // Read-only even though the copy is ours: nothing of the editor's database is ever
    // written back, not even a checkpoint of its log.
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle that has to be closed; closing a null one
        // does nothing.
        sqlite3_close(db);
        return rows;
    }
    if (!harden(db)) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    // Preparing fails when the table or column does not exist, so a database with another schema
    // gives no rows.
    if (sqlite3_prepare_v2(
            db, "SELECT ZDICTIONARYDATA FROM ZCOLLECTIONMD WHERE ZDICTIONARYDATA IS NOT NULL", -1,
            &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    }
    // Any result other than a row ends the loop, an error as well as the normal end, and the rows
    // gathered until then are returned.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // The blob first, then its length: asking for the length first could convert it.
        const void* blob = sqlite3_column_blob(statement, 0);
        const int length = sqlite3_column_bytes(statement, 0);
        if (length <= 0 || !blob) {
            continue;
        }
        // Copies the bytes, because SQLite's pointer is valid only until the next step or the
        // finalize.
        const QByteArray bytes(static_cast<const char*>(blob), length);
        if (std::optional<Row> row = rowOf(bytes)) {
            rows.push_back(std::move(*row));
        }
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Removes the temporary folder however the read ends.
struct TemporaryFolder {
    QString path;
    ~TemporaryFolder() {
        // An empty path means no folder was made. The test is essential, since QDir treats an
        // empty path as the current directory, which would then be deleted.
        if (!path.isEmpty()) {
            QDir(path).removeRecursively();
        }
    }
};

// Copies a file into the temporary folder. The copy is thrown away after one query, so it
// is written without being synced to disk (QFile::copy syncs, which costs seconds on large
// databases), and only its owner may read or write it.
bool copyPrivately(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        return false;
    }
    QFile target(to);
    // NewOnly makes the open fail if the file already exists, so nothing is overwritten.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    // Set while the file is still empty, so no content is ever written under wider permissions.
    target.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The buffer follows the file size between 4 KiB and 1 MiB: a 100-byte file gets 4096 bytes, a
    // 10 MB file gets 1 MiB and is copied in several rounds.
    QByteArray buffer(std::clamp<qint64>(source.size(), 4096, 1 << 20), Qt::Uninitialized);
    for (;;) {
        const qint64 got = source.read(buffer.data(), buffer.size());
        if (got < 0) {
            target.remove();
            return false;
        }
        if (got == 0) {
            break;
        }
        if (target.write(buffer.constData(), got) != got) {
            target.remove();
            return false;
        }
    }
    // Closing flushes what is still buffered, so a full disk may show up only now; the error is
    // therefore tested after the close.
    target.close();
    if (target.error() != QFileDevice::NoError) {
        target.remove();
        return false;
    }
    return true;
}

std::vector<Row> read(const QString& database) {
    // Declared before the copy is made, so its destructor runs after query has closed the database
    // and covers the early returns too.
    TemporaryFolder folder;
    // The random name keeps reads running at the same time from sharing a folder.
    const QString path = QDir::tempPath() + QStringLiteral("/moravela-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(path)) {
        return {};
    }
    folder.path = path;
    const QString copy = path + QStringLiteral("/event.db");
    if (!copyPrivately(database, copy)) {
        return {};
    }
    // Recent changes may still be only in the write-ahead log. SQLite looks for it beside the
    // database under the same name plus the suffix, so the copies become event.db-wal and
    // event.db-shm.
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(database + suffix)) {
            copyPrivately(database + suffix, copy + suffix);  // else read without it
        }
    }
    return query(copy);
}

}  // namespace

QHash<QString, OriginalInfo> originals(const QString& library) {
    QHash<QString, OriginalInfo> result;
    const QFileInfo libraryInfo(library);
    if (!libraryInfo.isDir()) {
        return result;
    }
    QString base = library;
    // Trailing slashes would end up doubled in the keys: "/a/Lib//" is cut to "/a/Lib". A lone "/"
    // is kept.
    while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    // Does not descend into subfolders: a database is looked for only one level below the library.
    QDirIterator children(library,
                          QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (children.hasNext()) {
        children.next();
        const QString child = base + QLatin1Char('/') + children.fileName();
        const QString database = child + QLatin1Char('/') + kDatabaseName;
        // This also passes over plain files, since no path below them exists.
        if (!QFileInfo::exists(database)) {
            continue;
        }
        for (auto& [relative, info] : read(database)) {
            const QString key = child + QLatin1Char('/') + relative;
            // For the same exact path the later record wins, but for a loose key the first one
            // stays. Without that test, "Clip (fcp1).mov" could replace the facts already stored
            // for "Clip.mov" under the key they share.
            result.insert(key, info);
            const QString loose = looseKey(key);
            if (!result.contains(loose)) {
                result.insert(loose, info);
            }
        }
    }
    return result;
}

QString looseKey(const QString& path) {
    // Built once and reused by later calls. The pattern is anchored to the end, so only the last
    // suffix is removed: "a (fcp1) (fcp2)" becomes "a (fcp1)".
    static const QRegularExpression duplicateSuffix(QStringLiteral(" \\(fcp\\d+\\)$"),
                                                    QRegularExpression::UseUnicodePropertiesOption);
    // The folder is split off first, so that a dot in a folder name is not taken for the start of
    // an extension.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash >= 0 ? path.left(slash) : QString();
    const QString name = slash >= 0 ? path.mid(slash + 1) : path;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? name.mid(dot + 1) : QString();
    QString stem = dot >= 0 ? name.left(dot) : name;
    const QRegularExpressionMatch match = duplicateSuffix.match(stem);
    if (match.hasMatch()) {
        stem.truncate(match.capturedStart());
    }
    // "/L/Original Media/Clip (fcp2).MOV" gives "loose:/l/original media/clip.mov". The prefix
    // keeps these keys apart from absolute paths in the same map. The dot is added even without an
    // extension, so "README" ends as "readme."; lookups must build their key here too.
    return QStringLiteral("loose:") +
           (folder + QLatin1Char('/') + stem + QLatin1Char('.') + ext).toLower();
}

}  // namespace FCPDatabase
}  // namespace moravela
