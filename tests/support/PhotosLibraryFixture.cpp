/*
 * Writes a small photo library package, an SQLite database plus optional original files, and takes
 * stamps of folder trees for comparison. writePhotosLibrary() runs its inserts in a single
 * transaction through four prepared statements that are reused for each photo. The flag ok carries
 * the first failure forward: later steps are skipped, but the statements and the database are
 * still released. treeStamp() stands apart and only reads.
 */
#include "support/PhotosLibraryFixture.h"

#include <sqlite3.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace moravela::test {

GeneratedPhoto generatedPhoto(const QString& uuid) {
    GeneratedPhoto photo;
    photo.uuid = uuid;
    return photo;
}

bool writePhotosLibrary(const QString& package, const QList<GeneratedPhoto>& photos) {
    if (!QDir().mkpath(package + QStringLiteral("/database"))) {
        return false;
    }
    const QString path = package + QStringLiteral("/database/Photos.sqlite");
    // CREATE TABLE would fail on a database from an earlier call. Files already under originals/
    // are not removed.
    QFile::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        // SQLite may hand back a handle even when opening fails, and it must be closed; closing
        // null does nothing.
        sqlite3_close(db);
        return false;
    }
    // BEGIN stays open until the COMMIT at the end, so the tables and rows appear together or not
    // at all.
    bool ok = sqlite3_exec(db,
                           "BEGIN;"
                           "CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZUUID VARCHAR, ZKIND "
                           "INTEGER, ZKINDSUBTYPE INTEGER, ZDATECREATED TIMESTAMP, ZHIDDEN "
                           "INTEGER, ZTRASHEDSTATE INTEGER, ZCLOUDBATCHPUBLISHDATE TIMESTAMP, "
                           "ZDIRECTORY VARCHAR, ZFILENAME VARCHAR, ZSAVEDASSETTYPE INTEGER);"
                           "CREATE TABLE ZADDITIONALASSETATTRIBUTES (Z_PK INTEGER PRIMARY KEY, "
                           "ZASSET INTEGER, ZORIGINALFILENAME VARCHAR, ZORIGINALFILESIZE INTEGER);"
                           "CREATE TABLE ZINTERNALRESOURCE (Z_PK INTEGER PRIMARY KEY, ZASSET "
                           "INTEGER, ZRESOURCETYPE INTEGER, ZVERSION INTEGER, ZDATASTORESUBTYPE "
                           "INTEGER, ZRECIPEID INTEGER, ZDATALENGTH INTEGER, ZLOCALAVAILABILITY "
                           "INTEGER, ZCOMPACTUTI INTEGER);",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    // Null at first because a failure above skips the preparing, and finalizing a null statement
    // does nothing.
    sqlite3_stmt* asset = nullptr;
    sqlite3_stmt* attributes = nullptr;
    sqlite3_stmt* resource = nullptr;
    sqlite3_stmt* paired = nullptr;
    // Only the asset key and the length are bound; the other values are fixed and differ from the
    // main resource row below in type, subtype and the last column.
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO ZINTERNALRESOURCE (ZASSET, ZRESOURCETYPE, ZVERSION, "
                                  "ZDATASTORESUBTYPE, ZRECIPEID, ZDATALENGTH, ZLOCALAVAILABILITY, "
                                  "ZCOMPACTUTI) VALUES (?,3,0,18,0,?,1,23)",
                                  -1, &paired, nullptr) == SQLITE_OK;
    // The literal 0 for ZKINDSUBTYPE takes no bind number, so parameter 4 is the fifth column,
    // ZDATECREATED; the nine parameters end with ZFILENAME.
    ok = ok &&
         sqlite3_prepare_v2(db,
                            "INSERT INTO ZASSET (Z_PK, ZUUID, ZKIND, ZKINDSUBTYPE, ZDATECREATED, "
                            "ZHIDDEN, ZTRASHEDSTATE, ZCLOUDBATCHPUBLISHDATE, ZDIRECTORY, "
                            "ZFILENAME, ZSAVEDASSETTYPE) VALUES (?,?,?,0,?,?,?,?,?,?,3)",
                            -1, &asset, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db,
                            "INSERT INTO ZADDITIONALASSETATTRIBUTES (ZASSET, ZORIGINALFILENAME, "
                            "ZORIGINALFILESIZE) VALUES (?,?,?)",
                            -1, &attributes, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db,
                            "INSERT INTO ZINTERNALRESOURCE (ZASSET, ZRESOURCETYPE, ZVERSION, "
                            "ZDATASTORESUBTYPE, ZRECIPEID, ZDATALENGTH, ZLOCALAVAILABILITY, "
                            "ZCOMPACTUTI) VALUES (?,?,0,1,0,?,1,1)",
                            -1, &resource, nullptr) == SQLITE_OK;
    qint64 key = 0;
    for (const GeneratedPhoto& photo : photos) {
        if (!ok) {
            break;
        }
        // Keys follow the list order from 1, and the same key ties the rows of the three tables
        // together.
        ++key;
        // A uuid of "AB12" without a directory or file name gives "A" and "AB12.jpeg". The same
        // two values go into the row and the path on disk, so they agree.
        const QString directory = photo.directory.isEmpty() ? photo.uuid.left(1) : photo.directory;
        const QString fileName =
            photo.fileName.isEmpty() ? photo.uuid + QStringLiteral(".jpeg") : photo.fileName;
        const QByteArray uuid = photo.uuid.toUtf8();
        const QByteArray dir = directory.toUtf8();
        const QByteArray file = fileName.toUtf8();
        const QByteArray original = photo.originalName.toUtf8();
        // A statement that has been stepped takes no new values until it is reset. The reset keeps
        // the old values, so each parameter has to be bound again for every photo.
        sqlite3_reset(asset);
        sqlite3_bind_int64(asset, 1, key);
        sqlite3_bind_text(asset, 2, uuid.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(asset, 3, photo.kind);
        if (photo.created) {
            sqlite3_bind_double(asset, 4, *photo.created);
        } else {
            // Without this the row would inherit the date of the photo before it.
            sqlite3_bind_null(asset, 4);
        }
        sqlite3_bind_int(asset, 5, photo.hidden ? 1 : 0);
        sqlite3_bind_int(asset, 6, photo.trashed ? 1 : 0);
        if (photo.shared) {
            // Shared or not is told by the date being present or null; the value itself is just a
            // filler.
            sqlite3_bind_double(asset, 7, 1.0);
        } else {
            sqlite3_bind_null(asset, 7);
        }
        sqlite3_bind_text(asset, 8, dir.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(asset, 9, file.constData(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(asset) == SQLITE_DONE;
        sqlite3_reset(attributes);
        sqlite3_bind_int64(attributes, 1, key);
        sqlite3_bind_text(attributes, 2, original.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(attributes, 3, photo.size);
        ok = ok && sqlite3_step(attributes) == SQLITE_DONE;
        // Returns true when there is no paired video, so the result can be joined to ok either
        // way.
        const auto pairedVideo = [&] {
            if (!photo.pairedVideoSize) {
                return true;
            }
            sqlite3_reset(paired);
            sqlite3_bind_int64(paired, 1, key);
            sqlite3_bind_int64(paired, 2, *photo.pairedVideoSize);
            return sqlite3_step(paired) == SQLITE_DONE;
        };
        // Exactly one of this line and its twin below reaches pairedVideo(). The choice decides
        // whether the video's row gets a lower Z_PK than the main resource.
        ok = ok && (!photo.pairedVideoFirst || pairedVideo());
        sqlite3_reset(resource);
        sqlite3_bind_int64(resource, 1, key);
        // Kind 1 is stored as resource type 1, any other kind as 0.
        sqlite3_bind_int(resource, 2, photo.kind == 1 ? 1 : 0);
        sqlite3_bind_int64(resource, 3, photo.size);
        ok = ok && sqlite3_step(resource) == SQLITE_DONE;
        ok = ok && (photo.pairedVideoFirst || pairedVideo());
        // A photo without data, or with an absolute directory, gets its rows but no file. The size
        // in the database comes from photo.size and is not compared with the data.
        if (ok && photo.data && !directory.startsWith(QLatin1Char('/'))) {
            const QString folder = package + QStringLiteral("/originals/") + directory;
            QFile out(folder + QLatin1Char('/') + fileName);
            ok = QDir().mkpath(folder) && out.open(QIODevice::WriteOnly) &&
                 out.write(*photo.data) == photo.data->size();
        }
    }
    // sqlite3_close() refuses to close a database that still has unfinalized statements.
    sqlite3_finalize(asset);
    sqlite3_finalize(attributes);
    sqlite3_finalize(resource);
    sqlite3_finalize(paired);
    // After a failure there is no COMMIT, and closing rolls the rows back; original files already
    // written stay.
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

QStringList treeStamp(const QString& root) {
    QStringList stamp;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // One entry reads "/t/a.jpg|5|1700000000000": path, size, and change time in milliseconds.
        // A change that keeps both size and time does not show, and the full path makes stamps
        // comparable only for the same root.
        stamp << it.filePath() + QLatin1Char('|') + QString::number(info.size()) +
                     QLatin1Char('|') + QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    // The iterator promises no order, so without sorting an unchanged tree could give two
    // different lists.
    stamp.sort();
    return stamp;
}

}  // namespace moravela::test
