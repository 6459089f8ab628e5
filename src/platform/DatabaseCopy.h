#pragma once

#include <QString>
#include <memory>

struct sqlite3;

namespace moravela {

// A private, read-only copy of an SQLite database that another application owns (an editor's
// event database, a Photos library's database). The owner's files are never opened by SQLite:
// the database is copied with its "-wal" and "-shm" files into a temporary folder of its own
// that only this user may read, and the folder is removed with the object.
class DatabaseCopy final {
  public:
    // Copies database (and its "-wal" and "-shm" files when they exist; a log that cannot be
    // copied is left out and the database read without it). Null when the database itself
    // cannot be copied.
    static std::unique_ptr<DatabaseCopy> make(const QString& database);
    ~DatabaseCopy();
    DatabaseCopy(const DatabaseCopy&) = delete;
    DatabaseCopy& operator=(const DatabaseCopy&) = delete;

    QString path() const { return path_; }

    // Opens the copy read-only with the settings SQLite recommends for files of unknown
    // origin (see harden); null when that fails. The caller closes it with sqlite3_close.
    sqlite3* open(int maxBlobBytes) const;

  private:
    DatabaseCopy() = default;
    QString folder_;
    QString path_;
};

// Applies the settings SQLite recommends for files of unknown origin (defensive mode, no
// trusted schema, triggers, views or extensions, no attached databases, blobs of at most
// maxBlobBytes, checked cells, no memory map, queries only); false when one cannot be set.
bool hardenDatabase(sqlite3* db, int maxBlobBytes);

// Copies a file for reading once: written without being synced to disk (a sync costs seconds
// on large databases) and readable by its owner only. Nothing is left at to on failure.
bool copyPrivately(const QString& from, const QString& to);

}  // namespace moravela
