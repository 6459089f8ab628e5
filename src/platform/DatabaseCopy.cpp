/*
 * Copies a database into a fresh temporary folder and opens only that copy. DatabaseCopy::make
 * creates the folder, then sends the main file and its side files through copyPrivately; open
 * gives out a read-only connection that hardenDatabase has restricted. The object owns the folder
 * and deletes it at the end, while each connection belongs to the caller.
 */
#include "platform/DatabaseCopy.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <utility>

namespace moravela {

bool hardenDatabase(sqlite3* db, int maxBlobBytes) {
    const std::pair<int, int> configs[] = {
        {SQLITE_DBCONFIG_DEFENSIVE, 1},
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
        {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
        {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
    };
    // One refused option fails the whole setup, and open then closes the connection instead of
    // returning it half restricted.
    for (const auto& [option, value] : configs) {
        if (sqlite3_db_config(db, option, value, nullptr) != SQLITE_OK) {
            return false;
        }
    }
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, maxBlobBytes);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    return sqlite3_exec(db,
                        "PRAGMA query_only=ON; PRAGMA trusted_schema=OFF; "
                        "PRAGMA cell_size_check=ON; PRAGMA mmap_size=0;",
                        nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool copyPrivately(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        return false;
    }
    QFile target(to);
    // NewOnly refuses an existing target, so the removals below can only hit a file this call
    // created.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    // Narrowed before the first byte is written, so the contents are never there under wider
    // permissions.
    target.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The size only picks the block: 100 bytes give a 4096 byte buffer, 10 MB give 1 MiB. The loop
    // runs until a read returns 0, so a source that grows meanwhile is still read to its end.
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
    // Closing flushes what QFile still buffers, so a full disk may show up only here; the error is
    // therefore checked after the close.
    target.close();
    if (target.error() != QFileDevice::NoError) {
        target.remove();
        return false;
    }
    return true;
}

std::unique_ptr<DatabaseCopy> DatabaseCopy::make(const QString& database) {
    std::unique_ptr<DatabaseCopy> copy(new DatabaseCopy);
    const QString folder = QDir::tempPath() + QStringLiteral("/moravela-") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(folder)) {
        return nullptr;
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    copy->folder_ = folder;  // removed by the destructor from here on
    // The file name is kept because SQLite finds the log by appending "-wal" to the database's own
    // path.
    copy->path_ = folder + QLatin1Char('/') + QFileInfo(database).fileName();
    if (!copyPrivately(database, copy->path_)) {
        return nullptr;
    }
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(database + suffix)) {
            copyPrivately(database + suffix, copy->path_ + suffix);  // else read without it
        }
    }
    return copy;
}

DatabaseCopy::~DatabaseCopy() {
    // An empty path means the current directory to QDir, so without this test a failed mkpath in
    // make would end in deleting the working directory.
    if (!folder_.isEmpty()) {
        QDir(folder_).removeRecursively();
    }
}

sqlite3* DatabaseCopy::open(int maxBlobBytes) const {
    sqlite3* db = nullptr;
    // Read-only even though the copy is ours: nothing of the owner's database is ever written
    // back, not even a checkpoint of its log.
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    if (sqlite3_open_v2(QFile::encodeName(path_).constData(), &db, flags, nullptr) != SQLITE_OK ||
        !hardenDatabase(db, maxBlobBytes)) {
        // SQLite usually hands back a handle even when opening fails, so it is closed on both
        // failures; closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

}  // namespace moravela
