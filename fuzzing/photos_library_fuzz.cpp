// The reader of a Photos library copied from a Mac, on any database. An input that is an
// SQLite file is read as the library's "database/Photos.sqlite" itself; any other input is cut
// into lines that fill the rows of a database with the tables the reader expects, so that the
// reading of items, resources, names, folders and dates is reached as well.
#include <sqlite3.h>

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/PhotosLibrary.h"

using namespace moravela;

namespace {

struct Place {
    QTemporaryDir root;
    QString package;
    QString database;
    Place() {
        package = root.path() + QStringLiteral("/Fuzz.photoslibrary");
        QDir().mkpath(package + QStringLiteral("/database"));
        QDir().mkpath(package + QStringLiteral("/originals/A"));
        database = package + QStringLiteral("/database/Photos.sqlite");
        // One original file, so that resources found local are streamed too.
        QFile original(package + QStringLiteral("/originals/A/photo.jpeg"));
        if (original.open(QIODevice::WriteOnly)) {
            original.write("not really a photo");
        }
        // Each read makes and removes its own copy folder below this one.
        qputenv("TMPDIR", root.path().toUtf8());
    }
};

Place& place() {
    static Place p;
    return p;
}

// Rows of the three tables from the input's lines, a field per ";" in each line.
bool writeRowsDatabase(const QString& path, const uint8_t* data, size_t size) {
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = sqlite3_exec(db,
                           "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
                           "CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZUUID, ZKIND, "
                           "ZKINDSUBTYPE, ZDATECREATED, ZHIDDEN, ZTRASHEDSTATE, "
                           "ZCLOUDBATCHPUBLISHDATE, ZDIRECTORY, ZFILENAME, ZSAVEDASSETTYPE);"
                           "CREATE TABLE ZADDITIONALASSETATTRIBUTES (Z_PK INTEGER PRIMARY KEY, "
                           "ZASSET, ZORIGINALFILENAME, ZORIGINALFILESIZE);"
                           "CREATE TABLE ZINTERNALRESOURCE (Z_PK INTEGER PRIMARY KEY, ZASSET, "
                           "ZRESOURCETYPE, ZVERSION, ZDATASTORESUBTYPE, ZRECIPEID, ZDATALENGTH, "
                           "ZLOCALAVAILABILITY, ZCOMPACTUTI);",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* asset = nullptr;
    sqlite3_stmt* attributes = nullptr;
    sqlite3_stmt* resource = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db,
                            "INSERT INTO ZASSET (ZUUID, ZKIND, ZDATECREATED, ZHIDDEN, "
                            "ZTRASHEDSTATE, ZDIRECTORY, ZFILENAME, ZSAVEDASSETTYPE) "
                            "VALUES (?,?,?,?,?,?,?,?)",
                            -1, &asset, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db,
                            "INSERT INTO ZADDITIONALASSETATTRIBUTES (ZASSET, ZORIGINALFILENAME, "
                            "ZORIGINALFILESIZE) VALUES (?,?,?)",
                            -1, &attributes, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db,
                            "INSERT INTO ZINTERNALRESOURCE (ZASSET, ZRESOURCETYPE, ZVERSION, "
                            "ZDATASTORESUBTYPE, ZRECIPEID, ZDATALENGTH, ZLOCALAVAILABILITY, "
                            "ZCOMPACTUTI) VALUES (?,?,?,?,?,?,?,?)",
                            -1, &resource, nullptr) == SQLITE_OK;
    const QList<QByteArray> lines =
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\n');
    for (const QByteArray& line : lines) {
        if (!ok) {
            break;
        }
        const QList<QByteArray> fields = line.split(';');
        auto text = [&](int i) { return i < fields.size() ? fields[i] : QByteArray(); };
        auto number = [&](int i) { return text(i).toDouble(); };
        auto bindValue = [&](sqlite3_stmt* s, int column, int field) {
            // A field that reads as a number is bound as one, so both kinds of column value
            // reach the reader.
            bool isNumber = false;
            const double value = text(field).toDouble(&isNumber);
            if (field >= fields.size()) {
                sqlite3_bind_null(s, column);
            } else if (isNumber) {
                sqlite3_bind_double(s, column, value);
            } else {
                const QByteArray t = text(field);
                sqlite3_bind_text(s, column, t.constData(), static_cast<int>(t.size()),
                                  SQLITE_TRANSIENT);
            }
        };
        if (text(0) == "R") {  // a resource: R;asset;type;version;subtype;recipe;size;local;uti
            sqlite3_reset(resource);
            for (int column = 1; column <= 8; ++column) {
                bindValue(resource, column, column);
            }
            ok = sqlite3_step(resource) == SQLITE_DONE;
            continue;
        }
        // an item: uuid;kind;date;hidden;trashed;directory;file;saved;original;size
        sqlite3_reset(asset);
        for (int column = 1; column <= 8; ++column) {
            bindValue(asset, column, column - 1);
        }
        ok = sqlite3_step(asset) == SQLITE_DONE;
        sqlite3_reset(attributes);
        sqlite3_bind_int64(attributes, 1, sqlite3_last_insert_rowid(db));
        bindValue(attributes, 2, 8);
        sqlite3_bind_double(attributes, 3, number(9));
        ok = ok && sqlite3_step(attributes) == SQLITE_DONE;
    }
    sqlite3_finalize(asset);
    sqlite3_finalize(attributes);
    sqlite3_finalize(resource);
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Place& p = place();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        QFile::remove(p.database + QLatin1String(suffix));
    }
    static const char kHeader[] = "SQLite format 3";
    if (size >= sizeof kHeader && std::memcmp(data, kHeader, sizeof kHeader) == 0) {
        QFile file(p.database);
        if (!file.open(QIODevice::WriteOnly)) {
            std::abort();
        }
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
        file.close();
    } else if (!writeRowsDatabase(p.database, data, size)) {
        return 0;  // rows SQLite itself refused
    }
    // A fresh reader per input: the reader keeps its copy while the files keep size and date,
    // and two inputs may be written within one second.
    LinuxPhotosLibrary library(p.package);
    if (grantsAccess(library.authorizationStatus())) {
        QStringList identifiers;
        const auto fetch = library.fetchAll(true);
        fetch->enumerate([&](const PhotosAsset& asset) {
            identifiers << asset.localIdentifier;
            const QList<PhotosResource> resources = fetch->resources(asset);
            for (int i = 0; i < resources.size(); ++i) {
                const std::optional<QString> file = library.localFile(asset.localIdentifier, i);
                if (file && (file->contains(QStringLiteral("/../")) ||
                             file->endsWith(QStringLiteral("/..")))) {
                    __builtin_trap();  // a path that climbs out of its folder
                }
                qint64 streamed = 0;
                (void)library.streamResource(
                    asset.localIdentifier, i,
                    [&](QByteArrayView piece) { streamed += piece.size(); }, false);
            }
            return identifiers.size() < 64;
        });
        (void)library.fetch(identifiers, false);
        (void)library.fetch({QStringLiteral("../../etc/passwd"), QString()}, true);
        (void)library.fetchAll(false)->count();
    }
    // Every read removes its temporary copy.
    if (!QDir(p.root.path())
             .entryList({QStringLiteral("moravela-*")}, QDir::Dirs | QDir::Hidden)
             .isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
