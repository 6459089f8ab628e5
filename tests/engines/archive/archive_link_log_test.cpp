// The archive link log: its exact form on disk, its strict reading, and runs that write it at
// the same time.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <thread>
#include <vector>

#include "engines/archive/ArchiveLinkLog.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

// entry() gives this value to every entry it builds; only the overlapping-runs test puts its own
// library text over it.
const QString kLibrary =
    QStringLiteral("6F1C2B7E-0D4A-4C55-9E21-3A8B5D0C7F10|Films/Wedding.fcpbundle");
// Ends with a slash because file names are appended to it directly, as in kMedia + "A001.mov".
const QString kMedia =
    QStringLiteral("/media/editor/Rushes/Films/Wedding.fcpbundle/Day 1/Original Media/");

// A file that cannot be opened yields a marker text rather than empty bytes, so a missing log
// never compares equal to an empty one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Opening creates a missing file but not a missing folder. A failed ASSERT_TRUE marks the test as
// failed but returns only from this helper, so the calling test still runs on.
void writeAll(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Leaves trashID, previousTarget, movedFrom and broughtIn at their defaults. Callers set some of
// these afterwards, and those fields are what kindOf tells the kinds apart by.
ArchiveLinkEntry entry(const QString& name, const QString& newTarget) {
    ArchiveLinkEntry e;
    e.library = kLibrary;
    e.linkPath = kMedia + name;
    e.newTarget = newTarget;
    return e;
}

// One batch of each kind of entry, as the golden file holds them.
QList<ArchiveLinkBatch> goldenBatches() {
    // This older batch is marked undone and the newer one below is not, so canUndo() being true
    // for the golden log rests on the last batch.
    ArchiveLinkBatch takeOut;
    takeOut.date = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC);
    takeOut.undone = true;
    takeOut.id = QUuid::fromString(QStringLiteral("5b0d9e3a-7c21-4f68-a0b4-91d2e3f4a5b6"));
    // A replace carries a trashID and neither a previousTarget nor a movedFrom.
    ArchiveLinkEntry replace =
        entry(QStringLiteral("A001.mov"),
              QStringLiteral("/Volumes/Archive/Moravela Archive/Wedding/A001.mov"));
    replace.trashID = QUuid::fromString(QStringLiteral("0a4e6f2c-81b3-4d7a-9c15-2e6f8a9b0c1d"));
    ArchiveLinkEntry repoint =
        entry(QStringLiteral("B002.mov"),
              QStringLiteral("/Volumes/Archive/Moravela Archive/Wedding/B002.mov"));
    repoint.previousTarget = QStringLiteral("/Volumes/Card 7/DCIM/B002.mov");
    // movedFrom equals linkPath here: the file itself lay at the link's place, so there is no
    // previous link text to keep.
    ArchiveLinkEntry moveInside =
        entry(QStringLiteral("C003.mov"),
              QStringLiteral("/Volumes/Rushes/Moravela Archive/Wedding/C003.mov"));
    moveInside.movedFrom = moveInside.linkPath;
    // Both previousTarget and movedFrom are set, unlike in the other entries. The previous target
    // is a relative link text, which the log has to give back exactly as it was written.
    ArchiveLinkEntry moveOutside =
        entry(QStringLiteral("D004.mov"),
              QStringLiteral("/Volumes/Rushes/Moravela Archive/Wedding/D004.mov"));
    moveOutside.previousTarget = QStringLiteral("../../../Footage/D004.mov");
    moveOutside.movedFrom = QStringLiteral("/media/editor/Rushes/Footage/D004.mov");
    takeOut.entries = {replace, repoint, moveInside, moveOutside};

    ArchiveLinkBatch bringIn;
    bringIn.date = QDateTime(QDate(2026, 3, 15), QTime(18, 2, 7), Qt::UTC);
    bringIn.id = QUuid::fromString(QStringLiteral("c7e8f9a0-b1c2-4d3e-8f4a-5b6c7d8e9f00"));
    // The new target is empty because a brought-in item ends as a file, not as a link; only the
    // former link text is needed to go back.
    ArchiveLinkEntry broughtIn = entry(QStringLiteral("E005.wav"), QString());
    broughtIn.previousTarget = QStringLiteral("/Volumes/Sound/E005.wav");
    broughtIn.broughtIn = true;
    bringIn.entries = {broughtIn};
    return {takeOut, bringIn};
}

// Read from the source tree through a compile-time macro, so the result does not depend on the
// folder the test is started in.
QString golden() {
    return QStringLiteral(MORAVELA_SOURCE_DIR) +
           QStringLiteral("/tests/engines/archive/golden/archive-link-log.json");
}

// Returns bare file names from the log's own folder; a caller that wants to read one must put the
// folder in front again.
QStringList setAside() {
    return QDir(QFileInfo(ArchiveLinkLog::path()).absolutePath())
        .entryList({QStringLiteral("archive-link-log.json.unreadable-*")}, QDir::Files);
}

// GoogleTest builds a new fixture for each test, so each test gets its own TempHome. Cases looped
// over inside one test share it, which is why those loops clear the former case's files
// themselves.
class ArchiveLinkLogTest : public ::testing::Test {
  protected:
    test::TempHome home;
};

TEST_F(ArchiveLinkLogTest, TheFileMatchesTheGoldenFileByteForByte) {
    ASSERT_TRUE(ArchiveLinkLog::save(goldenBatches()).ok());
    // The byte comparison pins what save writes, down to key order and spacing; the load
    // comparison after it pins what reading gives back.
    EXPECT_EQ(readAll(ArchiveLinkLog::path()), readAll(golden()));
    EXPECT_EQ(ArchiveLinkLog::load(), goldenBatches());
    EXPECT_TRUE(ArchiveLinkLog::canUndo());
}

TEST_F(ArchiveLinkLogTest, KindsAreToldApartInTheUndoOrder) {
    const QList<ArchiveLinkEntry> entries = goldenBatches()[0].entries;
    EXPECT_EQ(ArchiveLinkLog::kindOf(entries[0]), ArchiveLinkLog::Kind::replace);
    EXPECT_EQ(ArchiveLinkLog::kindOf(entries[1]), ArchiveLinkLog::Kind::repoint);
    EXPECT_EQ(ArchiveLinkLog::kindOf(entries[2]), ArchiveLinkLog::Kind::move);
    // This entry already has a previousTarget and a movedFrom. Adding broughtIn must still give
    // bringIn, so that flag has to be tested before the other fields.
    ArchiveLinkEntry both = entries[3];
    both.broughtIn = true;
    EXPECT_EQ(ArchiveLinkLog::kindOf(both), ArchiveLinkLog::Kind::bringIn);
}

// Each malformed log reads as empty as a whole, cannot be undone, and is kept aside for the
// user rather than replaced by the next run.
TEST_F(ArchiveLinkLogTest, AMalformedLogReadsAsEmptyAndIsSetAside) {
    // Each text below is the golden file with one flaw put in. QByteArray::replace does nothing
    // when its pattern is absent, so these patterns must follow the golden file's exact spelling
    // whenever that file changes.
    const QByteArray good = readAll(golden());
    struct Case {
        const char* name;
        QByteArray text;
    };
    QByteArray noUndone = good;
    // Only the last batch holds "undone": false, so the first keeps its key. The unknown "note"
    // key is harmless by itself, as a later test shows; the absence of "undone" is what makes the
    // log malformed.
    noUndone.replace("\"undone\": false", "\"note\": 1");
    QByteArray fractions = good;
    fractions.replace("2026-03-15T18:02:07Z", "2026-03-15T18:02:07.5Z");
    QByteArray lowerTrash = good;
    // Ids are written in upper case, and the replacement is case sensitive, so the pattern is too.
    // The value becomes "not-a-uuid-4D7A-9C15-2E6F8A9B0C1D".
    lowerTrash.replace("0A4E6F2C-81B3", "not-a-uuid");
    const Case cases[] = {
        {"last batch without undone", noUndone},
        {"a date with fractions", fractions},
        {"a trash id that is no UUID", lowerTrash},
        {"an object instead of an array", "{}"},
        {"not JSON", "[{"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, files set aside by earlier cases would add up and the count of one below
        // would fail from the second case on.
        QDir(QFileInfo(ArchiveLinkLog::path()).absolutePath()).removeRecursively();
        writeAll(ArchiveLinkLog::path(), c.text);
        // canUndo has to be checked before load: load moves the malformed file aside, and
        // afterwards there would be no bad log left to judge.
        EXPECT_FALSE(ArchiveLinkLog::canUndo());
        EXPECT_TRUE(QFile::exists(ArchiveLinkLog::path())) << "canUndo only reads";
        EXPECT_TRUE(ArchiveLinkLog::load().isEmpty());
        ASSERT_EQ(setAside().size(), 1);
        EXPECT_FALSE(QFile::exists(ArchiveLinkLog::path()));
    }
}

TEST_F(ArchiveLinkLogTest, UnknownKeysAndBatchesWithoutIdAreRead) {
    QByteArray text = readAll(golden());
    // One replacement covers both tolerances: the first batch loses its id and gains an unknown
    // key with an array as its value.
    text.replace("\"id\": \"5B0D9E3A-7C21-4F68-A0B4-91D2E3F4A5B6\",", "\"later\": [1, 2],");
    writeAll(ArchiveLinkLog::path(), text);
    const QList<ArchiveLinkBatch> log = ArchiveLinkLog::load();
    ASSERT_EQ(log.size(), 2);
    EXPECT_FALSE(log[0].id.has_value());
    EXPECT_EQ(log[0].entries, goldenBatches()[0].entries);
}

TEST_F(ArchiveLinkLogTest, ARunThatChangedNothingLeavesNoBatch) {
    ASSERT_TRUE(ArchiveLinkLog::save(goldenBatches()).ok());
    {
        // begin() appends an empty batch to the two golden ones, hence three. The scope makes sure
        // the writer is both finished and gone before the log is compared again.
        auto writer = ArchiveLinkLog::Writer::begin();
        ASSERT_TRUE(writer.ok());
        EXPECT_EQ(ArchiveLinkLog::load().size(), 3) << "the empty batch is saved at once";
        EXPECT_FALSE(ArchiveLinkLog::canUndo()) << "not while a run is going";
        EXPECT_TRUE((*writer)->finish().ok());
    }
    EXPECT_EQ(ArchiveLinkLog::load(), goldenBatches());
    EXPECT_TRUE(ArchiveLinkLog::canUndo());
}

TEST_F(ArchiveLinkLogTest, TheUndoRefusesWhileARunIsGoing) {
    ASSERT_TRUE(ArchiveLinkLog::save(goldenBatches()).ok());
    // Never finished, and alive until the test ends, so the run still counts as going when the
    // undo asks for the lock.
    auto writer = ArchiveLinkLog::Writer::begin();
    ASSERT_TRUE(writer.ok());
    bool ran = false;
    // The callback only notes that it was entered; the refusal has to come before it is called,
    // not from what it returns.
    const Result<Done> undo = ArchiveLinkLog::withUndoLock([&](QList<ArchiveLinkBatch> log) {
        ran = true;
        return std::optional<QList<ArchiveLinkBatch>>(log);
    });
    ASSERT_FALSE(undo.ok());
    EXPECT_FALSE(ran);
    EXPECT_EQ(undo.failure().message(),
              QStringLiteral("Another operation is running on this library: wait until it ends "
                             "(see the bottom of the main window)."));
}

// Many runs record entries at the same moment: each one's batch keeps every entry it made, in
// its order, and the batches keep the order in which the runs began.
TEST_F(ArchiveLinkLogTest, OverlappingRunsLoseNothing) {
    constexpr int kRuns = 4;
    constexpr int kEntries = 25;
    std::vector<std::shared_ptr<ArchiveLinkLog::Writer>> writers;
    // All runs begin on this one thread, one after another, which fixes the order of the batches:
    // writers[r] owns log[r] however the threads interleave later.
    for (int r = 0; r < kRuns; ++r) {
        auto writer = ArchiveLinkLog::Writer::begin();
        ASSERT_TRUE(writer.ok());
        writers.push_back(*writer);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < kRuns; ++r) {
        // r is captured by value because the loop changes it while the threads run. The rest may
        // be captured by reference since every thread is joined before those objects go away.
        threads.emplace_back([&, r] {
            for (int i = 0; i < kEntries; ++i) {
                ArchiveLinkEntry e = entry(QStringLiteral("R%1-%2.mov").arg(r).arg(i),
                                           QStringLiteral("/archive/%1").arg(i));
                e.library = QStringLiteral("library %1").arg(r);
                if (!writers[r]->record(e).ok()) {
                    failures.fetch_add(1);
                }
            }
            if (!writers[r]->finish().ok()) {
                failures.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    const QList<ArchiveLinkBatch> log = ArchiveLinkLog::load();
    ASSERT_EQ(log.size(), kRuns);
    for (int r = 0; r < kRuns; ++r) {
        ASSERT_EQ(log[r].entries.size(), kEntries);
        for (int i = 0; i < kEntries; ++i) {
            // Checks the order as well as the presence: log[2].entries[7] must be the link ending
            // in "R2-7.mov".
            EXPECT_EQ(log[r].entries[i].linkPath,
                      kMedia + QStringLiteral("R%1-%2.mov").arg(r).arg(i));
        }
    }
}

// A run keeps the texts of the other batches between its saves: the file stays what a whole
// save writes, and a log another writer replaced meanwhile is read again, its batches kept.
TEST_F(ArchiveLinkLogTest, ARunsSavesWriteTheWholeLogsTextAndKeepAnotherWritersBatches) {
    const QList<ArchiveLinkBatch> older = goldenBatches();
    // Only the undone golden batch is there at first, so the run's own batch begins at index 1.
    ASSERT_TRUE(ArchiveLinkLog::save({older.first()}).ok());
    auto writer = ArchiveLinkLog::Writer::begin();
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE((*writer)->record(entry(QStringLiteral("A.mov"), QStringLiteral("/a"))).ok());
    ASSERT_TRUE((*writer)->record(entry(QStringLiteral("B.mov"), QStringLiteral("/b"))).ok());

    // Another writer puts the second golden batch before the run's own.
    QList<ArchiveLinkBatch> replaced = ArchiveLinkLog::load();
    ASSERT_EQ(replaced.size(), 2);
    // Moves the run's batch from index 1 to 2. The next record must find that batch again in the
    // changed file; writing by the old position would hit the inserted one.
    replaced.insert(1, older.last());
    ASSERT_TRUE(ArchiveLinkLog::save(replaced).ok());

    ASSERT_TRUE((*writer)->record(entry(QStringLiteral("C.mov"), QStringLiteral("/c"))).ok());
    ASSERT_TRUE((*writer)->finish().ok());
    const QList<ArchiveLinkBatch> log = ArchiveLinkLog::load();
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log.at(0), older.first());
    EXPECT_EQ(log.at(1), older.last());
    EXPECT_EQ(log.at(2).entries.size(), 3);
    // Taken before the save below overwrites the file. The text the run put together from kept
    // pieces must equal what one save of the same batches produces.
    const QByteArray written = readAll(ArchiveLinkLog::path());
    ASSERT_TRUE(ArchiveLinkLog::save(log).ok());
    EXPECT_EQ(written, readAll(ArchiveLinkLog::path()));
}

// A log that was unreadable when the run began is set aside once; the run's batch is written
// alone and the user's old file stays aside.
TEST_F(ArchiveLinkLogTest, ARunNeverReplacesAnUnreadableLog) {
    writeAll(ArchiveLinkLog::path(), "[{\"broken\": ");
    auto writer = ArchiveLinkLog::Writer::begin();
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE((*writer)->record(entry(QStringLiteral("A.mov"), QStringLiteral("/a"))).ok());
    ASSERT_TRUE((*writer)->finish().ok());
    ASSERT_EQ(setAside().size(), 1);
    // setAside() gives names only, so the folder is joined on here. The content must be the broken
    // text, unchanged.
    EXPECT_EQ(readAll(QFileInfo(ArchiveLinkLog::path()).absolutePath() + QLatin1Char('/') +
                      setAside().first()),
              "[{\"broken\": ");
    ASSERT_EQ(ArchiveLinkLog::load().size(), 1);
}

// The changes a run announced stay written until they are recorded: a group whose flush
// failed keeps its intents and its batch (empty or not), a run that ends well removes them.
TEST_F(ArchiveLinkLogTest, IntentsStayUntilTheirChangesAreRecorded) {
    // Announced before the change it describes, and kept in a journal apart from the log, so that
    // it outlives an entry that never gets recorded.
    ArchiveLinkIntent intent;
    intent.library = kLibrary;
    intent.linkPath = kMedia + QStringLiteral("A.mov");
    intent.before = QStringLiteral("/Volumes/Vault/A.mov");
    intent.newTarget = QStringLiteral("/Volumes/Archive/A.mov");
    intent.archivePath = QStringLiteral("/media/editor/Archive/A.mov");
    intent.movedFrom = QStringLiteral("/media/editor/Vault/A.mov");
    intent.aside = kMedia + QStringLiteral(".moravela-out-12345678-A.mov");
    struct Case {
        const char* name;
        bool flushFails;
    };
    for (const Case c : {Case{"confirmed", false}, Case{"not confirmed", true}}) {
        SCOPED_TRACE(c.name);
        // Emptying the log does not touch the journals, so they are removed one by one; each case
        // then starts with neither batches nor journals.
        ArchiveLinkLog::save({});
        for (const ArchiveLinkJournal& old : ArchiveLinkLog::journals()) {
            ArchiveLinkLog::removeJournal(old.path);
        }
        std::optional<QUuid> batch;
        {
            auto writer = ArchiveLinkLog::Writer::begin();
            ASSERT_TRUE(writer.ok());
            batch = (*writer)->id();
            ASSERT_TRUE((*writer)->intend(ArchiveLinkRun::takeOut, {intent}).ok());
            // Read while the run is still going and before any entry is held: the intents must
            // already be on disk by the time intend returns.
            const QList<ArchiveLinkJournal> written = ArchiveLinkLog::journals();
            ASSERT_EQ(written.size(), 1);
            EXPECT_EQ(written.first().batch, *batch);
            EXPECT_EQ(written.first().intents, QList<ArchiveLinkIntent>{intent});
            (*writer)->hold(entry(QStringLiteral("A.mov"), intent.newTarget));
            // dropHeld plays the failed flush: the held entry never reaches the log. saveHeld
            // plays the confirmed one and records it.
            if (c.flushFails) {
                (*writer)->dropHeld();
            } else {
                ASSERT_TRUE((*writer)->saveHeld().ok());
            }
            ASSERT_TRUE((*writer)->finish().ok());
        }
        const QList<ArchiveLinkBatch> log = ArchiveLinkLog::load();
        // finish() removes an empty batch when a run announced nothing, but here even the empty
        // one must stay, because its journal still refers to it by id. Expected are 0 entries and
        // 1 journal after a failed flush, 1 entry and 0 journals after a confirmed one.
        ASSERT_EQ(log.size(), 1) << "the batch stays for what the disk may still hold";
        EXPECT_EQ(log.first().entries.size(), c.flushFails ? 0 : 1);
        EXPECT_EQ(ArchiveLinkLog::journals().size(), c.flushFails ? 1 : 0);
    }
}

}  // namespace
}  // namespace moravela
