// The event database reader on any file: an input that is an SQLite file is read as the
// event database itself; any other input is stored as the record blob of a fresh database,
// so that the decoding of records is reached as well.
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/FCPDatabase.h"

using namespace moravela;

namespace {

struct Place {
    QTemporaryDir root;
    QString library;
    QString database;
    Place() {
        library = root.path() + QStringLiteral("/Fuzz.fcpbundle");
        QDir().mkpath(library + QStringLiteral("/Event"));
        database = library + QStringLiteral("/Event/CurrentVersion.fcpevent");
        // Each read makes and removes its own copy folder below this one.
        qputenv("TMPDIR", root.path().toUtf8());
    }
};

Place& place() {
    static Place p;
    return p;
}

bool writeBlobDatabase(const QString& path, const uint8_t* data, size_t size) {
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    // No journal and no syncing: the file is rewritten for every input.
    bool ok = sqlite3_exec(db,
                           "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
                           "CREATE TABLE ZCOLLECTIONMD (Z_PK INTEGER PRIMARY KEY, "
                           "ZDICTIONARYDATA BLOB)",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* statement = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO ZCOLLECTIONMD (ZDICTIONARYDATA) VALUES (?)", -1,
                                  &statement, nullptr) == SQLITE_OK;
    ok = ok &&
         sqlite3_bind_blob(statement, 1, data, static_cast<int>(size), SQLITE_STATIC) == SQLITE_OK;
    ok = ok && sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Place& p = place();
    QFile::remove(p.database);
    static const char kHeader[] = "SQLite format 3";
    if (size >= sizeof kHeader && std::memcmp(data, kHeader, sizeof kHeader) == 0) {
        QFile file(p.database);
        if (!file.open(QIODevice::WriteOnly)) {
            std::abort();
        }
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
        file.close();
    } else if (!writeBlobDatabase(p.database, data, size)) {
        std::abort();
    }
    const QHash<QString, OriginalInfo> originals = FCPDatabase::originals(p.library);
    for (auto it = originals.begin(); it != originals.end(); ++it) {
        (void)FCPDatabase::looseKey(it.key());
    }
    // Every read removes its temporary copy.
    if (!QDir(p.root.path())
             .entryList({QStringLiteral("moravela-*")}, QDir::Dirs | QDir::Hidden)
             .isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
