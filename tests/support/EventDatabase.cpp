/*
 * Fills an SQLite event database with keyed-archive blobs for tests. originalRecord() builds a
 * record, add() encodes it through KeyedArchiveWriter and inserts one row, and recordOriginal()
 * does both on an existing file. Errors surface as GoogleTest failures rather than return values,
 * so the class has to be used inside a running test.
 */
#include "support/EventDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/ArchiveFixtures.h"

namespace moravela::test {

namespace {

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

EventDatabase::EventDatabase(const QString& path, bool wal, const char* schema) {
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db_), SQLITE_OK);
    if (wal) {
        // Without automatic checkpoints, new rows stay in the separate log file while this
        // connection is open; closing the last connection normally moves them into the database.
        EXPECT_TRUE(exec(db_, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
    }
    // kSchema creates its table unconditionally, so a file that already has it needs a null
    // schema.
    if (schema) {
        EXPECT_TRUE(exec(db_, schema));
    }
}

EventDatabase::~EventDatabase() {
    close();
}

void EventDatabase::add(const std::optional<QByteArray>& blob) {
    sqlite3_stmt* statement = nullptr;
    // ASSERT_EQ returns from the function on failure, so nothing is bound to a statement that was
    // not prepared.
    ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO ZCOLLECTIONMD (ZDICTIONARYDATA) VALUES (?)", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    if (blob) {
        sqlite3_bind_blob(statement, 1, blob->constData(), static_cast<int>(blob->size()),
                          SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(statement, 1);
    }
    // EXPECT_EQ lets the function go on to finalize; sqlite3_close() refuses to close while a
    // statement is open.
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
}

void EventDatabase::add(const PropertyList::Value& record) {
    add(KeyedArchiveWriter::binary(record));
}

void EventDatabase::close() {
    // Makes a second call harmless, such as the destructor's after an explicit close().
    if (db_) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

PropertyList::Value originalRecord(const QString& relative, const RecordedOriginal& facts) {
    using PropertyList::Value;
    // An unset fact leaves its key out instead of storing null; with no facts, the metadata is an
    // empty dictionary but still present.
    Value metadata = Value::fromDictionary({});
    if (facts.size) {
        metadata.insert(QStringLiteral("kMDItemFSSize"), Value::fromInt(*facts.size));
    }
    if (facts.created) {
        metadata.insert(QStringLiteral("kMDItemFSCreationDate"), Value::fromDate(*facts.created));
    }
    if (facts.modified) {
        metadata.insert(QStringLiteral("kMDItemFSContentChangeDate"),
                        Value::fromDate(*facts.modified));
    }
    if (facts.duration) {
        metadata.insert(QStringLiteral("kMDItemDurationSeconds"), Value::fromReal(*facts.duration));
    }
    Value record = Value::fromDictionary({});
    record.insert(QStringLiteral("projectRelativePath"),
                  Value::fromString(QStringLiteral("Original Media/") + relative));
    record.insert(QStringLiteral("metadata"), metadata);
    return record;
}

bool recordOriginal(const QString& databasePath, const QString& relative,
                    const RecordedOriginal& facts) {
    // Checked first because sqlite3_open() would create a missing file.
    if (!QFileInfo::exists(databasePath)) {
        return false;
    }
    EventDatabase db(databasePath, false, nullptr);
    db.add(originalRecord(relative, facts));
    // Covers the whole running test, so a failure recorded earlier also gives false.
    return !::testing::Test::HasFailure();
}

}  // namespace moravela::test
