#pragma once

// Writes Final Cut Pro event databases ("CurrentVersion.fcpevent") for tests: the editor's table
// of collection metadata with keyed-archive records in it, as the event-database reader reads
// them.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

#include "formats/PropertyList.h"

struct sqlite3;

namespace moravela::test {

// An event database with the editor's table and the given blobs (an absent blob is stored as
// NULL). Opens or creates the file; a database that exists keeps its table.
class EventDatabase final {
  public:
    static constexpr const char* kSchema =
        "CREATE TABLE ZCOLLECTIONMD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
        "ZCOLLECTION INTEGER, ZIDENTIFIER VARCHAR, ZDICTIONARYDATA BLOB)";

    // schema null: the file's own table is kept (it must exist).
    explicit EventDatabase(const QString& path, bool wal = false, const char* schema = kSchema);
    ~EventDatabase();
    EventDatabase(const EventDatabase&) = delete;
    EventDatabase& operator=(const EventDatabase&) = delete;

    void add(const std::optional<QByteArray>& blob);
    void add(const PropertyList::Value& record);
    void close();

  private:
    sqlite3* db_ = nullptr;
};

// The facts the editor records about one original media file.
struct RecordedOriginal {
    std::optional<qint64> size;
    std::optional<QDateTime> created;
    std::optional<QDateTime> modified;
    std::optional<double> duration;
};

// The record of an original at "Original Media/<relative>" with those facts in its metadata.
PropertyList::Value originalRecord(const QString& relative, const RecordedOriginal& facts);

// Adds that record to the event database at path (which must exist with the editor's table);
// false when it could not be written.
bool recordOriginal(const QString& databasePath, const QString& relative,
                    const RecordedOriginal& facts);

}  // namespace moravela::test
