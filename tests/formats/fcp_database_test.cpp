/*
 * Checks what FCPDatabase::originals collects from the CurrentVersion.fcpevent databases in the
 * folders directly below a library. Each original is expected under its exact path and also under
 * a "loose:" key, where letter case and a duplicate suffix no longer count. Most tests write
 * records through EventDatabase into a library in a temporary folder and compare the resulting
 * hash, while a real library is read in place and must stay untouched. The fixture redirects
 * TMPDIR to an empty folder of its own, and its teardown fails the test if a working copy is still
 * there. TMPDIR belongs to the whole process, so these tests must not run side by side in threads.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <thread>

#include "formats/FCPDatabase.h"
#include "formats/PropertyList.h"
#include "support/ArchiveFixtures.h"
#include "support/EventDatabase.h"
#include "support/TestEnvironment.h"

namespace moravela {

// googletest finds this by argument-dependent lookup when a comparison fails, so it has to stand
// in the namespace of OriginalInfo and not in the unnamed one below. An absent field prints as
// "-", which keeps an absent size apart from a size of 0.
void PrintTo(const OriginalInfo& info, std::ostream* out) {
    auto date = [](const std::optional<QDateTime>& d) {
        return d ? d->toString(Qt::ISODateWithMs).toStdString() : std::string("-");
    };
    *out << "{size " << (info.size ? std::to_string(*info.size) : "-") << ", created "
         << date(info.created) << ", modified " << date(info.modified) << ", bookmark "
         << (info.bookmarkPath ? info.bookmarkPath->toStdString() : "-") << ", duration "
         << (info.duration ? std::to_string(*info.duration) : "-") << "}";
}

namespace {

using PropertyList::Value;

QString realLibrary() {
    return test::testDataDir() + QStringLiteral("/fcp-library/Test Library.fcpbundle");
}

Value text(const QString& s) {
    return Value::fromString(s);
}

// Lets a test write nested records as literals; the keys are turned into text values.
Value dict(std::initializer_list<std::pair<const char*, Value>> entries) {
    Value out = Value::fromDictionary({});
    for (const auto& [key, value] : entries) {
        out.insert(QString::fromUtf8(key), value);
    }
    return out;
}

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

Value date(const QDateTime& d) {
    return Value::fromDate(d);
}

// The volume facts are fixed, as the tests here look at the path and the creation date only.
// Without a date the bookmark is written with none.
QByteArray bookmarkBlob(const QString& path, std::optional<QDateTime> created = std::nullopt) {
    test::BookmarkFacts facts;
    facts.path = path;
    facts.created = created;
    facts.volumePath = QStringLiteral("/Volumes/Rushes");
    facts.volumeName = QStringLiteral("Rushes");
    return test::bookmarkData(facts);
}

// A record as the editor archives it: the metadata dictionary holds the file's facts.
Value record(const QString& relative, std::optional<Value> metadata,
             std::initializer_list<std::pair<const char*, Value>> extra = {}) {
    Value out = dict({{"projectRelativePath", text(relative)}});
    // No metadata leaves the key out, which is a different case from an empty dictionary. The
    // value need not be a dictionary at all, so a test can also store a wrong kind here. The extra
    // entries go beside the metadata, not into it.
    if (metadata) {
        out.insert(QStringLiteral("metadata"), *metadata);
    }
    for (const auto& [key, value] : extra) {
        out.insert(QString::fromUtf8(key), value);
    }
    return out;
}

// The value under a key of a dictionary, for changing it in place.
Value& entry(Value& dictionary, const char* key) {
    for (PropertyList::Entry& e : *dictionary.dictionary()) {
        if (e.key.string() && *e.key.string() == QLatin1String(key)) {
            return e.value;
        }
    }
    // A missing key fails the test but does not stop it. The caller still needs a reference, and
    // the static gives one that outlives the call.
    ADD_FAILURE() << "no " << key;
    static Value none;
    return none;
}

// Wraps the value as a keyed archive in binary form, for rows whose root is not an ordinary
// record.
QByteArray archived(const Value& root) {
    return test::KeyedArchiveWriter::binary(root);
}

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

using test::EventDatabase;

// Points the temporary folder at a fresh one for the test, so that leftovers are seen.
class FCPDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both folders were made when the fixture was constructed, before TMPDIR changes. The
        // libraries therefore do not lie inside the watched folder and do not count as leftovers.
        ASSERT_TRUE(temp.isValid());
        ASSERT_TRUE(libraries.isValid());
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp.path().toUtf8());
    }
    void TearDown() override {
        // googletest runs the teardown even after a failed assertion in the test body, so the old
        // value comes back in that case too.
        qputenv("TMPDIR", oldTmp);
        // Hidden and system entries are asked for explicitly, because QDir would otherwise pass
        // over a leftover whose name starts with a dot.
        EXPECT_TRUE(
            QDir(temp.path())
                .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            << "a temporary copy was left behind";
    }

    // Creates the folder and returns its path. A test that needs several libraries has to give
    // each its own name, since the same name leads to the same folder.
    QString library(const char* name = "Lib.fcpbundle") const {
        const QString path = libraries.filePath(QString::fromUtf8(name));
        QDir().mkpath(path);
        return path;
    }

    QTemporaryDir temp;
    QTemporaryDir libraries;
    QByteArray oldTmp;
};

// Condenses the paths, contents and modification times of all files below a folder into one hash.
// Equal digests before and after a call mean that no file was added, removed, rewritten or touched
// in between.
QByteArray digestOfTree(const QString& root) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.push_back(it.next());
    }
    // QDirIterator promises no order, and the same tree has to give the same digest each time.
    files.sort();
    for (const QString& path : files) {
        QFile file(path);
        hash.addData(path.toUtf8());
        // A file that cannot be opened still counts with its path and time.
        if (file.open(QIODevice::ReadOnly)) {
            hash.addData(file.readAll());
        }
        hash.addData(QFileInfo(path).lastModified().toString(Qt::ISODateWithMs).toUtf8());
    }
    return hash.result();
}

TEST_F(FCPDatabaseTest, ReadsTheOriginalsOfARealLibraryWithoutTouchingIt) {
    const QString lib = realLibrary();
    // Taken before the first read, so that anything the read changes shows in the second digest.
    const QByteArray before = digestOfTree(lib);
    const QHash<QString, OriginalInfo> originals = FCPDatabase::originals(lib);

    const QString clip = lib + QStringLiteral("/Event/Original Media/test_1080p.mov");
    ASSERT_TRUE(originals.contains(clip))
        << originals.keys().join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(originals.size(), 2);  // the exact key and the loose key
    const OriginalInfo& info = originals[clip];
    // The recorded size is the size of the file in the library.
    EXPECT_EQ(info.size, QFileInfo(clip).size());
    EXPECT_EQ(info.size, 1617234);
    // The milliseconds matter: a date cut to whole seconds would not compare equal.
    EXPECT_EQ(info.created, QDateTime(QDate(2018, 12, 22), QTime(22, 26, 18, 974), Qt::UTC));
    EXPECT_EQ(info.modified, QDateTime(QDate(2018, 12, 22), QTime(22, 26, 18, 974), Qt::UTC));
    EXPECT_EQ(info.duration, 1.0);
    EXPECT_EQ(info.bookmarkPath, std::nullopt);  // media copied in: no bookmark
    // The loose key leads to the same facts as the exact path.
    EXPECT_EQ(originals.value(FCPDatabase::looseKey(clip)), info);

    EXPECT_EQ(digestOfTree(lib), before);
    // SQLite can create these two files beside a database in write-ahead mode even when it is only
    // read. Their absence shows that the library's own file was not opened in a way that leaves
    // them.
    EXPECT_FALSE(QFileInfo::exists(lib + QStringLiteral("/Event/CurrentVersion.fcpevent-wal")));
    EXPECT_FALSE(QFileInfo::exists(lib + QStringLiteral("/Event/CurrentVersion.fcpevent-shm")));
}

TEST_F(FCPDatabaseTest, ConcurrentReadsOfOneLibraryDoNotCollide) {
    const QHash<QString, OriginalInfo> expected = FCPDatabase::originals(realLibrary());
    // Makes sure there is something to compare, since six empty results would also equal an empty
    // expectation.
    ASSERT_EQ(expected.size(), 2);
    // Sized before the threads start, so the references they capture stay valid. Each thread
    // writes to its own element, which is why no lock is needed.
    std::vector<QHash<QString, OriginalInfo>> results(6);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&result] { result = FCPDatabase::originals(realLibrary()); });
    }
    // All threads must be finished before any result is read.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, expected);
    }
}

TEST_F(FCPDatabaseTest, LibrariesWithoutEventDatabasesGiveNothing) {
    EXPECT_TRUE(FCPDatabase::originals(library()).isEmpty());
    // A library folder that does not exist is treated like an empty one.
    EXPECT_TRUE(
        FCPDatabase::originals(libraries.filePath(QStringLiteral("Missing.fcpbundle"))).isEmpty());
    const QString lib = library("Plain.fcpbundle");
    // An event folder without a database, and a file with a similar name at the top of the
    // library: neither gives an entry.
    QDir().mkpath(lib + QStringLiteral("/Event/Original Media"));
    QFile file(lib + QStringLiteral("/CurrentVersion.plist"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(FCPDatabase::originals(lib).isEmpty());
}

// An expectation of nullopt means that the file must have no entry. That is not the same as an
// OriginalInfo with all fields empty, where the entry exists but nothing is known about the file.
struct RecordCase {
    const char* name;
    std::vector<Value> records;
    std::vector<std::pair<const char*, std::optional<OriginalInfo>>> expected;  // by file name
};

// The order of the parameters is the field order of OriginalInfo, as the braces fill it by
// position.
OriginalInfo info(std::optional<qint64> size, std::optional<QDateTime> created = std::nullopt,
                  std::optional<QDateTime> modified = std::nullopt,
                  std::optional<QString> bookmarkPath = std::nullopt,
                  std::optional<double> duration = std::nullopt) {
    return {size, created, modified, bookmarkPath, duration};
}

TEST_F(FCPDatabaseTest, FillsEachFieldFromItsSource) {
    // Three different dates, so a result shows which source it came from: metadata creation,
    // metadata change or bookmark.
    const QDateTime c1 = utc(2020, 1, 2, 3, 4, 5);
    const QDateTime m1 = utc(2020, 6, 7, 8, 9, 10);
    const QDateTime b1 = utc(2019, 1, 1);
    const QString where = QStringLiteral("/Volumes/Rushes/Day 1/A001.mov");
    // The bookmark lies one level down, in a dictionary of its own under "FFMediaRep".
    auto rep = [&](std::optional<QDateTime> created) {
        return dict({{"bookmark", Value::fromData(bookmarkBlob(where, created))}});
    };
    // The rules behind the cases: the size comes from the metadata and falls back to the record's
    // "fileSize", so 100 beside 7 gives 100, and 7 alone gives 7. The creation date comes from the
    // metadata first and from the bookmark second. A bookmark counts only inside the metadata.
    // Whole and real numbers are both accepted for size and duration, but a boolean is no
    // duration. A value of the wrong kind is treated as absent, so the fallback still applies: the
    // text "100" as metadata size gives 7.
    const std::vector<RecordCase> cases = {
        {"all metadata",
         {record(QStringLiteral("Original Media/a.mov"),
                 dict({{"kMDItemFSSize", Value::fromInt(100)},
                       {"kMDItemFSCreationDate", date(c1)},
                       {"kMDItemFSContentChangeDate", date(m1)},
                       {"kMDItemDurationSeconds", Value::fromReal(12.5)},
                       {"FFMediaRep", rep(b1)}}),
                 {{"fileSize", Value::fromInt(7)}})},
         {{"a.mov", info(100, c1, m1, where, 12.5)}}},
        {"file size without metadata size",
         {record(QStringLiteral("Original Media/a.mov"), dict({}),
                 {{"fileSize", Value::fromInt(7)}})},
         {{"a.mov", info(7)}}},
        {"neither size",
         {record(QStringLiteral("Original Media/a.mov"), dict({}))},
         {{"a.mov", info(std::nullopt)}}},
        {"integer duration and real size",
         {record(QStringLiteral("Original Media/a.mov"),
                 dict({{"kMDItemFSSize", Value::fromReal(2048.0)},
                       {"kMDItemDurationSeconds", Value::fromInt(3)}}))},
         {{"a.mov", info(2048, std::nullopt, std::nullopt, std::nullopt, 3.0)}}},
        {"no metadata: only the file size, even with a bookmark elsewhere",
         {record(QStringLiteral("Original Media/a.mov"), std::nullopt,
                 {{"fileSize", Value::fromInt(7)},
                  {"FFMediaRep", rep(b1)},
                  {"kMDItemFSCreationDate", date(c1)}})},
         {{"a.mov", info(7)}}},
        {"creation date from the bookmark when the metadata has none",
         {record(QStringLiteral("Original Media/a.mov"), dict({{"FFMediaRep", rep(b1)}}))},
         {{"a.mov", info(std::nullopt, b1, std::nullopt, where)}}},
        {"metadata creation date wins over the bookmark's",
         {record(QStringLiteral("Original Media/a.mov"),
                 dict({{"FFMediaRep", rep(b1)}, {"kMDItemFSCreationDate", date(c1)}}))},
         {{"a.mov", info(std::nullopt, c1, std::nullopt, where)}}},
        {"bookmark without a creation date",
         {record(QStringLiteral("Original Media/a.mov"),
                 dict({{"FFMediaRep", rep(std::nullopt)}}))},
         {{"a.mov", info(std::nullopt, std::nullopt, std::nullopt, where)}}},
        {"values of the wrong kind count as absent",
         {record(QStringLiteral("Original Media/a.mov"),
                 dict({{"kMDItemFSSize", text(QStringLiteral("100"))},
                       {"kMDItemFSCreationDate", text(QStringLiteral("2020-01-02"))},
                       {"kMDItemFSContentChangeDate", Value::fromReal(3)},
                       {"kMDItemDurationSeconds", Value::fromBool(true)},
                       {"FFMediaRep", Value::fromArray({})}}),
                 {{"fileSize", Value::fromInt(7)}}),
          record(
              QStringLiteral("Original Media/b.mov"),
              dict({{"FFMediaRep", dict({{"bookmark", text(QStringLiteral("/Volumes/x.mov"))}})}})),
          record(QStringLiteral("Original Media/c.mov"), text(QStringLiteral("metadata")),
                 {{"fileSize", Value::fromInt(9)}})},
         {{"a.mov", info(7)}, {"b.mov", info(std::nullopt)}, {"c.mov", info(9)}}},
        {"a bookmark that does not decode gives nothing",
         {record(QStringLiteral("Original Media/a.mov"),
                 dict({{"FFMediaRep", dict({{"bookmark", Value::fromData("book-not-really")}})}}))},
         {{"a.mov", info(std::nullopt)}}},
        {"only originals under Original Media, case-sensitive",
         {record(QStringLiteral("Render Files/a.mov"), dict({})),
          record(QStringLiteral("original media/b.mov"), dict({})),
          record(QStringLiteral("Original Media.mov"), dict({})),
          record(QStringLiteral("Original Media/c.mov"), dict({}))},
         {{"a.mov", std::nullopt}, {"b.mov", std::nullopt}, {"c.mov", info(std::nullopt)}}},
    };
    int n = 0;
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a library of its own, L0, L1 and so on, so no record of an earlier case
        // is found. The temporary byte array behind constData() lives until the end of this
        // statement, which is long enough because library() converts the name at once.
        const QString lib = library(QStringLiteral("L%1.fcpbundle").arg(n++).toUtf8().constData());
        {
            // The inner block ends the life of the database object before the library is read.
            EventDatabase db(lib + QStringLiteral("/Day 1/CurrentVersion.fcpevent"));
            for (const Value& r : c.records) {
                db.add(r);
            }
        }
        const QHash<QString, OriginalInfo> originals = FCPDatabase::originals(lib);
        for (const auto& [file, expected] : c.expected) {
            const QString key =
                lib + QStringLiteral("/Day 1/Original Media/") + QString::fromUtf8(file);
            SCOPED_TRACE(file);
            // Here the record exists in the database, yet its path is not below "Original Media/"
            // in exactly that spelling.
            if (!expected) {
                EXPECT_FALSE(originals.contains(key));
                continue;
            }
            ASSERT_TRUE(originals.contains(key));
            EXPECT_EQ(originals.value(key), *expected);
        }
        // Exact keys begin with a slash and loose ones with "loose:". Counting the exact ones also
        // catches entries that no expectation names.
        const QStringList exact = originals.keys().filter(QRegularExpression(QStringLiteral("^/")));
        EXPECT_EQ(exact.size(), std::count_if(c.expected.begin(), c.expected.end(),
                                              [](const auto& e) { return e.second.has_value(); }));
    }
}

TEST_F(FCPDatabaseTest, SkipsRowsThatAreNoUsableRecords) {
    const QString lib = library();
    {
        EventDatabase db(lib + QStringLiteral("/Event/CurrentVersion.fcpevent"));
        // The first rows hold no data, empty data and bytes that are no archive. None of them may
        // stop the rows after them from being read.
        db.add(std::nullopt);
        db.add(QByteArray());
        db.add(QByteArray("not an archive at all"));
        db.add(
            PropertyList::write(dict({{"projectRelativePath", text("Original Media/plain.mov")}}),
                                PropertyList::Format::binary));  // a plist, no archive
        // A sound archive whose root is a list, although the wanted text is in it.
        db.add(archived(Value::fromArray({text("Original Media/list.mov")})));
        // The path is usable here, but one key that is a number spoils the whole dictionary.
        db.add(archived(
            Value::fromDictionary({{text("projectRelativePath"), text("Original Media/numkey.mov")},
                                   {Value::fromInt(1), text("a number key")}})));
        // The path is a number in this row and missing in the next, so there is nothing to build a
        // key from.
        db.add(archived(dict({{"projectRelativePath", Value::fromInt(5)}})));
        db.add(archived(dict({{"other", text("Original Media/none.mov")}})));
        // An instance of a class that is no property-list class refuses the whole record.
        PropertyList::Value foreign = test::KeyedArchiveWriter::tree(
            record(QStringLiteral("Original Media/foreign.mov"), dict({})));
        // A reference into the tree, so what is appended below changes the archive that gets
        // written.
        PropertyList::Array& objects = *entry(foreign, "$objects").array();
        objects.push_back(test::KeyedArchiveWriter::classEntry(QStringLiteral("FigTimeObj"), {}));
        // The argument is worked out before the push: with 10 objects at the start, the class
        // entry sits at 10, size() - 1 gives 10, and the new instance lands at 11.
        objects.push_back(dict({{"$class", Value::fromUid(objects.size() - 1)}}));
        // "$top" names the root object by its index in "$objects".
        const quint64 root = *foreign.value(u"$top")->value(u"root")->uid();
        // Replaces the last value of the root dictionary with a reference to the instance just
        // appended. The path of the record is untouched, so only the foreign class can be the
        // reason for refusing it.
        entry(objects[root], "NS.objects").array()->back() = Value::fromUid(objects.size() - 1);
        db.add(PropertyList::write(foreign, PropertyList::Format::binary));
        // A default-constructed Value under a key nobody asks for does no harm. As the last row,
        // this record also shows that reading went on past all the bad ones.
        db.add(record(QStringLiteral("Original Media/good.mov"), dict({}),
                      {{"downloadURL", Value()}}));
    }
    const QHash<QString, OriginalInfo> originals = FCPDatabase::originals(lib);
    QStringList exact;
    // Loose keys are left out, so one readable record gives one name and the order of the hash
    // does not matter.
    for (const QString& key : originals.keys()) {
        if (!key.startsWith(QStringLiteral("loose:"))) {
            exact.push_back(QFileInfo(key).fileName());
        }
    }
    EXPECT_EQ(exact, QStringList{QStringLiteral("good.mov")});
}

TEST_F(FCPDatabaseTest, DuplicateNamesKeepExactKeysAndTheFirstLooseKey) {
    const QString lib = library();
    {
        EventDatabase db(lib + QStringLiteral("/Event/CurrentVersion.fcpevent"));
        // The first three names differ in case and suffix only and share one loose key. The sizes
        // 1 to 6 tell which record a key ended up with.
        db.add(record(QStringLiteral("Original Media/Clip.mov"),
                      dict({{"kMDItemFSSize", Value::fromInt(1)}})));
        db.add(record(QStringLiteral("Original Media/clip.MOV"),
                      dict({{"kMDItemFSSize", Value::fromInt(2)}})));
        db.add(record(QStringLiteral("Original Media/Clip (fcp1).mov"),
                      dict({{"kMDItemFSSize", Value::fromInt(3)}})));
        // The same path twice: the exact key takes the later record, size 5, while the loose key
        // keeps the first, size 4.
        db.add(record(QStringLiteral("Original Media/Same.mov"),
                      dict({{"kMDItemFSSize", Value::fromInt(4)}})));
        db.add(record(QStringLiteral("Original Media/Same.mov"),
                      dict({{"kMDItemFSSize", Value::fromInt(5)}})));
        db.add(record(QStringLiteral("Original Media/README"),
                      dict({{"kMDItemFSSize", Value::fromInt(6)}})));
    }
    const QHash<QString, OriginalInfo> originals = FCPDatabase::originals(lib);
    const QString media = lib + QStringLiteral("/Event/Original Media/");
    EXPECT_EQ(originals.value(media + QStringLiteral("Clip.mov")).size, 1);
    EXPECT_EQ(originals.value(media + QStringLiteral("clip.MOV")).size, 2);
    EXPECT_EQ(originals.value(media + QStringLiteral("Clip (fcp1).mov")).size, 3);
    // No record has this name. Without its suffix and in lower case it meets the key of
    // "Clip.mov", which was added first.
    EXPECT_EQ(
        originals.value(FCPDatabase::looseKey(media + QStringLiteral("CLIP (fcp7).mov"))).size, 1);
    EXPECT_EQ(originals.value(media + QStringLiteral("Same.mov")).size, 5);
    EXPECT_EQ(originals.value(FCPDatabase::looseKey(media + QStringLiteral("Same.mov"))).size, 4);
    // Written out by hand instead of calling looseKey: the whole path is lower-cased, folders
    // included, and a name without an extension still ends in a dot.
    const QString looseReadme =
        QStringLiteral("loose:") + (media + QStringLiteral("readme.")).toLower();
    ASSERT_TRUE(originals.contains(looseReadme));
    EXPECT_EQ(originals.value(looseReadme).size, 6);
    EXPECT_EQ(originals.size(), 5 + 3);  // five exact paths, three loose keys
}

TEST_F(FCPDatabaseTest, ReadsEveryEventFolderHiddenOnesToo) {
    const QString lib = library();
    // The same file name in three events must not collide, since both kinds of key contain the
    // event folder.
    for (const char* event : {"Day 1", ".Hidden Day", "Day 2"}) {
        EventDatabase db(lib + QLatin1Char('/') + QString::fromUtf8(event) +
                         QStringLiteral("/CurrentVersion.fcpevent"));
        db.add(record(QStringLiteral("Original Media/x.mov"),
                      dict({{"kMDItemFSSize", Value::fromInt(1)}})));
    }
    // A database deeper down belongs to no event of this library.
    EventDatabase nested(lib + QStringLiteral("/Day 1/Sub/CurrentVersion.fcpevent"));
    nested.add(record(QStringLiteral("Original Media/y.mov"), dict({})));
    nested.close();
    // The trailing slash is deliberate: the keys must still come out with a single slash after the
    // library.
    const QHash<QString, OriginalInfo> originals = FCPDatabase::originals(lib + QLatin1Char('/'));
    for (const char* event : {"Day 1", ".Hidden Day", "Day 2"}) {
        EXPECT_TRUE(originals.contains(lib + QLatin1Char('/') + QString::fromUtf8(event) +
                                       QStringLiteral("/Original Media/x.mov")))
            << event;
    }
    // Three events with an exact and a loose key each. The nested database would push the number
    // higher if it were read.
    EXPECT_EQ(originals.size(), 6);
}

TEST_F(FCPDatabaseTest, ReadsRecordsThatLieOnlyInTheWriteAheadLog) {
    const QString lib = library();
    const QString path = lib + QStringLiteral("/Event/CurrentVersion.fcpevent");
    // The editor keeps the database open: its latest records are in "-wal" only.
    EventDatabase db(path, true);
    db.add(record(QStringLiteral("Original Media/logged.mov"),
                  dict({{"kMDItemFSSize", Value::fromInt(42)}})));
    // Without a filled log the record would be in the main file and the test would prove nothing.
    ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
    // Read before the call under test, to be compared byte for byte afterwards.
    const QByteArray walBefore = [&] {
        QFile f(path + QStringLiteral("-wal"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QHash<QString, OriginalInfo> originals = FCPDatabase::originals(lib);
    // The size is found only if the log is taken into account together with the main file.
    EXPECT_EQ(originals.value(lib + QStringLiteral("/Event/Original Media/logged.mov")).size, 42);
    QFile wal(path + QStringLiteral("-wal"));
    ASSERT_TRUE(wal.open(QIODevice::ReadOnly));
    EXPECT_EQ(wal.readAll(), walBefore);  // the editor's log is left as it was
    // Closed last, because SQLite normally moves the log into the main file and deletes it when
    // the last connection closes.
    db.close();
}

TEST_F(FCPDatabaseTest, ReadsTheDatabaseWhenItsLogCannotBeCopied) {
    const QString lib = library();
    const QString path = lib + QStringLiteral("/Event/CurrentVersion.fcpevent");
    {
        // The block is left before the read, so the record is in the main file and does not depend
        // on a log.
        EventDatabase db(path);
        db.add(record(QStringLiteral("Original Media/a.mov"),
                      dict({{"kMDItemFSSize", Value::fromInt(1)}})));
    }
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("-wal")));  // a folder cannot be copied
    // The record is still found, so a log that cannot be copied does not make the main file
    // useless.
    EXPECT_EQ(
        FCPDatabase::originals(lib).value(lib + QStringLiteral("/Event/Original Media/a.mov")).size,
        1);
}

TEST_F(FCPDatabaseTest, UnreadableDatabasesContributeNothing) {
    // Each case builds its own unreadable thing at the path where the event database is expected.
    struct BadCase {
        const char* name;
        std::function<void(const QString& path)> make;
    };
    const std::vector<BadCase> cases = {
        {"missing column",
         [](const QString& path) {
             // The statement given here sets up the database in place of the usual table, so the
             // table exists but lacks the column with the records.
             EventDatabase db(path, false, "CREATE TABLE ZCOLLECTIONMD (Z_PK INTEGER PRIMARY KEY)");
         }},
        {"missing table",
         [](const QString& path) {
             EventDatabase db(path, false, "CREATE TABLE ZOTHER (X BLOB)");
         }},
        {"a view in place of the table",
         [](const QString& path) {
             // The view would yield a usable record if views ran.
             EventDatabase db(path);
             db.add(record(QStringLiteral("Original Media/a.mov"), dict({})));
             // Closed first, so that the schema change below does not meet a second open
             // connection.
             db.close();
             sqlite3* raw = nullptr;
             sqlite3_open(QFile::encodeName(path).constData(), &raw);
             // The real table moves aside and a view takes over its name and column, so a plain
             // SELECT would look just like one on the table.
             EXPECT_TRUE(exec(raw,
                              "ALTER TABLE ZCOLLECTIONMD RENAME TO T; CREATE VIEW ZCOLLECTIONMD "
                              "AS SELECT ZDICTIONARYDATA FROM T"));
             sqlite3_close(raw);
         }},
        {"not a database",
         [](const QString& path) {
             // QFile does not create missing folders, so the event folder has to be there first.
             QDir().mkpath(QFileInfo(path).path());
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             // About 6,600 bytes, far more than a SQLite header, so the file is refused for its
             // content and not for being short.
             file.write(QByteArray("This is a text file, not SQLite.\n").repeated(200));
         }},
        {"empty file",
         [](const QString& path) {
             QDir().mkpath(QFileInfo(path).path());
             QFile file(path);
             // SQLite takes a file of zero bytes for a valid empty database. Opening it can
             // therefore succeed, and the lack of the table has to be handled later.
             file.open(QIODevice::WriteOnly);
         }},
        {"a folder", [](const QString& path) { QDir().mkpath(path); }},
    };
    int n = 0;
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString lib = library(QStringLiteral("B%1.fcpbundle").arg(n++).toUtf8().constData());
        c.make(lib + QStringLiteral("/Event/CurrentVersion.fcpevent"));
        // Nothing may be left in the temporary folder on these failing paths either, which the
        // teardown checks.
        EXPECT_TRUE(FCPDatabase::originals(lib).isEmpty());
    }
}

TEST_F(FCPDatabaseTest, CorruptCopiesOfTheRealDatabaseNeverCrash) {
    QFile source(realLibrary() + QStringLiteral("/Event/CurrentVersion.fcpevent"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The damage is done to copies in memory and written to a separate library, so the test data
    // stays whole.
    const QByteArray original = source.readAll();
    const QString lib = library();
    const QString path = lib + QStringLiteral("/Event/CurrentVersion.fcpevent");
    QDir().mkpath(lib + QStringLiteral("/Event"));
    // Cut short, and pages overwritten with noise at several places.
    std::vector<QByteArray> variants{original.left(original.size() / 2), original.left(100)};
    for (int page : {0, 1, 3, 10, 20}) {
        QByteArray damaged = original;
        // Overwrites every seventh byte of a 4096-byte block: block 3 starts at 12288, and its
        // byte 7 gets 7 * 31 + 3 = 220. The second condition stops at the end of a shorter file.
        // The noise follows from the position, so each run damages the same bytes.
        for (int i = 0; i < 4096 && page * 4096 + i < damaged.size(); i += 7) {
            damaged[page * 4096 + i] = static_cast<char>(i * 31 + page);
        }
        variants.push_back(damaged);
    }
    for (const QByteArray& variant : variants) {
        QFile file(path);
        // Truncating matters because the variants differ in length, and a short one must not keep
        // the tail of the one before.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(variant);
        file.close();
        const QHash<QString, OriginalInfo> originals = FCPDatabase::originals(lib);
        // How much survives depends on the damage, so only the upper limit is certain: the intact
        // database gives two keys for its one original.
        EXPECT_LE(originals.size(), 2);
    }
}

TEST_F(FCPDatabaseTest, NoTemporaryFolderMeansNothingIsRead) {
    const QString lib = library();
    {
        EventDatabase db(lib + QStringLiteral("/Event/CurrentVersion.fcpevent"));
        db.add(record(QStringLiteral("Original Media/a.mov"), dict({})));
    }
    // Lies in the watched folder, so it has to be gone again before the teardown looks.
    QFile blocker(temp.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("TMPDIR", blocker.fileName().toUtf8());  // a file where a folder should be
    EXPECT_TRUE(FCPDatabase::originals(lib).isEmpty());
    // With the folder back, the same library gives its two keys. The empty result before was
    // therefore due to the temporary folder and not to the library.
    qputenv("TMPDIR", temp.path().toUtf8());
    EXPECT_EQ(FCPDatabase::originals(lib).size(), 2);
    blocker.remove();
}

TEST(FCPDatabaseLooseKeyTest, NormalisesCaseAndTheDuplicateSuffix) {
    // A suffix is a space, "(fcp", at least one digit and ")" at the very end of the name before
    // the extension. It is taken off once: "Clip (fcp1) (fcp2).mov" keeps "(fcp1)". It is
    // recognised before lower-casing, so "(FCP1)" stays and only turns into "(fcp1)". The
    // extension starts at the last dot, and a name without one gets a bare dot at the end. Digits
    // and letters are not limited to ASCII, as the last two cases show.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/L/E/Original Media/Clip (fcp1).MOV", "loose:/l/e/original media/clip.mov"},
        {"/L/E/Original Media/Clip (fcp12).mov", "loose:/l/e/original media/clip.mov"},
        {"/a/B.mov", "loose:/a/b.mov"},
        {"/a/noext", "loose:/a/noext."},
        {"/a/Clip (fcp1)", "loose:/a/clip."},
        {"/a/Clip(fcp1).mov", "loose:/a/clip(fcp1).mov"},
        {"/a/Clip (fcp).mov", "loose:/a/clip (fcp).mov"},
        {"/a/Clip (FCP1).mov", "loose:/a/clip (fcp1).mov"},
        {"/a/Clip (fcp1) x.mov", "loose:/a/clip (fcp1) x.mov"},
        {"/a/Clip (fcp1) (fcp2).mov", "loose:/a/clip (fcp1).mov"},
        {"/a/archive.tar.gz", "loose:/a/archive.tar.gz"},
        {"/a/Été.MOV", "loose:/a/été.mov"},
        {"/a/Clip (fcp١).mov", "loose:/a/clip.mov"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(FCPDatabase::looseKey(QString::fromUtf8(path)), QString::fromUtf8(expected))
            << path;
    }
}

TEST(OriginalInfoTest, EqualValuesHashAlike) {
    // The fields in order: size, created, modified, bookmark path, duration. One is left absent so
    // that the comparison also covers an empty field.
    const OriginalInfo a{5, QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC), std::nullopt,
                         QStringLiteral("/x"), 1.5};
    OriginalInfo b = a;
    EXPECT_EQ(a, b);
    // QHash and similar containers rely on this: equal values must have equal hashes.
    EXPECT_EQ(qHash(a), qHash(b));
    b.duration.reset();
    EXPECT_NE(a, b);
    OriginalInfo zero;
    // A size of 0 is a known size and must not be taken for an unknown one.
    zero.size = 0;
    EXPECT_NE(zero, OriginalInfo{});
    // Stricter than hashing in general, where different values may collide. It holds only as long
    // as qHash tells an absent size from a size of 0.
    EXPECT_NE(qHash(zero), qHash(OriginalInfo{}));
}

}  // namespace
}  // namespace moravela
