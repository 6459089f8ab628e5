/*
 * Checks the application's own trash end to end against real files: items go in, get recorded in a
 * JSON index, and leave by being restored, sent to the system trash or erased. The fixture gives
 * each test a temporary home, where the index and trash folder live, and a separate work folder
 * for the source files. Tests then compare the records in the index, the bytes on disk and the
 * returned errors, since an operation has to keep all three in step. Some tests write the index by
 * hand to set up states that a plain move does not produce. The crash tests run one operation in a
 * child process on the same home, have it killed at a named point, and examine in the parent what
 * was left on disk.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "engines/trash/MoraTrash.h"
#include "model/RecordFile.h"
#include "platform/FileDescriptor.h"
#include "platform/PathBytes.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "support/CrashChild.h"
#include "support/FakePlatform.h"
#include "support/FileOpsFixtures.h"
#include "support/ResultChecks.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::readFile;
using test::symlinkTo;
using test::valueOf;
using test::writeFile;

// Worked out at each call instead of being stored, so it follows whatever support folder is in
// force while the test runs.
QString supportTrash() {
    return Paths::supportFolder() + QStringLiteral("/Trash");
}

// Takes what follows the last slash. Without a slash lastIndexOf gives -1, so mid(0) returns the
// whole string; a path ending in a slash gives an empty name.
QString name(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// GoogleTest builds a new fixture object for each test, so no index, trashed item or source file
// carries over from one test to the next. Tests that loop over cases do share one fixture across
// those cases.
class MoraTrashTest : public ::testing::Test {
  protected:
    // QTemporaryDir cannot remove names that are not UTF-8; these go byte for byte.
    void TearDown() override {
        // TearDown runs before the members are destroyed, so both paths can still be asked for
        // here.
        SafeFs::removeTree(work.path());
        SafeFs::removeTree(home.applicationSupport());
    }

    // Declared before the work folder, so it is built first and destroyed last.
    test::TempHome home;
    QTemporaryDir work;
    // Only joins the strings; the file or folder need not exist. The path stays a QString, so a
    // name decoded by PathBytes passes through unchanged.
    QString at(const QString& relative) const { return work.path() + QLatin1Char('/') + relative; }
};

// Follows one file through a move and checks both halves of the result: the item on disk under its
// new name, and the record that leads back to where it came from.
TEST_F(MoraTrashTest, MoveRecordsTheItemInTheStartupDiskTrash) {
    writeFile(at(QStringLiteral("Day 1/clip.mov")), "frames");
    const TrashItem item = valueOf(
        MoraTrash::move(at(QStringLiteral("Day 1/clip.mov")), QStringLiteral("Orphan rush")));

    EXPECT_FALSE(SafeFs::lexists(at(QStringLiteral("Day 1/clip.mov"))));
    EXPECT_EQ(readFile(item.trashedPath), "frames");
    EXPECT_EQ(QFileInfo(item.trashedPath).absolutePath(), supportTrash());
    // The expected name is eight upper-case hex digits, a dash and the original name, for instance
    // "3F2A91C0-clip.mov". The dot is escaped so that it matches only a dot.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-clip\\.mov$"))
                    .match(name(item.trashedPath))
                    .hasMatch())
        << name(item.trashedPath).toStdString();
    EXPECT_EQ(item.originalPath, at(QStringLiteral("Day 1/clip.mov")));
    // The content "frames" is six bytes long.
    EXPECT_EQ(item.size, 6);
    EXPECT_EQ(item.reason, QStringLiteral("Orphan rush"));
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{item});
    // Nothing but the item itself is left in the trash folder.
    EXPECT_EQ(QDir(supportTrash())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{name(item.trashedPath)});
}

// The name is 240 + 4 = 244 bytes. The nine bytes of prefix, eight digits and a dash, bring it to
// 253 in the trash, just under the 255 bytes a file name may have. Restoring has to give back the
// full original name.
TEST_F(MoraTrashTest, ANameNearTheLengthLimitGoesAndComesBack) {
    const QString original = at(QString(240, QLatin1Char('n')) + QStringLiteral(".mov"));
    writeFile(original, "frames");
    const TrashItem item = valueOf(MoraTrash::move(original, QStringLiteral("r")));
    EXPECT_TRUE(valueOf(MoraTrash::restore({item.id})).isEmpty());
    EXPECT_EQ(readFile(original), "frames");
}

// Pins the text of the index, not just what it means, because indexes already on disk must stay
// readable when the code changes.
TEST_F(MoraTrashTest, IndexIsWrittenInItsExactFormat) {
    writeFile(at(QStringLiteral("a.mov")), "abc");
    const TrashItem item =
        valueOf(MoraTrash::move(at(QStringLiteral("a.mov")), QStringLiteral("why")));
    const QByteArray text = readFile(MoraTrash::indexPath());
    const QJsonArray array = QJsonDocument::fromJson(text).array();
    ASSERT_EQ(array.size(), 1);
    const QJsonObject o = array.at(0).toObject();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. Comparing the
    // whole list also catches an extra key: an ordinary item with a plain text path must have
    // exactly these six.
    EXPECT_EQ(o.keys(), (QStringList{QStringLiteral("date"), QStringLiteral("id"),
                                     QStringLiteral("originalPath"), QStringLiteral("reason"),
                                     QStringLiteral("size"), QStringLiteral("trashedPath")}));
    // The id is written in upper case without braces, whereas QUuid::toString gives lower case,
    // hence the conversion.
    EXPECT_EQ(o.value(QStringLiteral("id")).toString(),
              item.id.toString(QUuid::WithoutBraces).toUpper());
    // UTC to the whole second with a final Z. A fraction must not be written, since the reader
    // refuses one, as the test of undecodable indexes shows.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)"))
                    .match(o.value(QStringLiteral("date")).toString())
                    .hasMatch());
    // The record is indented by four spaces and its keys by eight. "date" can be expected right
    // after the brace because it sorts first.
    EXPECT_TRUE(text.contains("\n    {\n        \"date\""));  // pretty-printed
}

// The index kept in memory between the groups of a long run is only the file as this process
// last saw it: one another writer replaced (another instance, a restored backup) is read again,
// and the next batch keeps that writer's records. What is written stays the whole array's own
// text.
TEST_F(MoraTrashTest, AnIndexReplacedByAnotherWriterIsReadAgainAndKept) {
    for (const char* file : {"a.mov", "b.mov", "c.mov"}) {
        writeFile(at(QString::fromLatin1(file)), "frames");
    }
    const TrashItem a =
        valueOf(MoraTrash::move(at(QStringLiteral("a.mov")), QStringLiteral("Orphan rush")));
    const TrashItem b =
        valueOf(MoraTrash::move(at(QStringLiteral("b.mov")), QStringLiteral("Orphan rush")));
    // By now this process has seen the index with both records. If it went on using that state
    // after the file is replaced below, the next read would still return a and b.
    ASSERT_EQ(MoraTrash::read(), (QList<TrashItem>{a, b}));

    // Another writer drops a's record and changes b's reason, keeping the file's size.
    TrashItem changed = b;
    changed.reason = QStringLiteral("Orphan rusH");
    const QByteArray other =
        RecordFile::encode(QJsonDocument(QJsonArray{toJson(changed)}), RecordFile::Layout::Pretty);
    ASSERT_TRUE(RecordFile::writeAtomically(MoraTrash::indexPath(), other).ok());
    // The replaced file alone decides the answer: a is gone and b has the new reason, although
    // this process wrote neither change.
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{changed});

    const TrashItem c =
        valueOf(MoraTrash::move(at(QStringLiteral("c.mov")), QStringLiteral("Orphan rush")));
    EXPECT_EQ(MoraTrash::read(), (QList<TrashItem>{changed, c}));
    // Compares bytes, so adding c to the other writer's records must give the same text as
    // encoding the two-record array in one go.
    EXPECT_EQ(readFile(MoraTrash::indexPath()),
              RecordFile::encode(QJsonDocument(QJsonArray{toJson(changed), toJson(c)}),
                                 RecordFile::Layout::Pretty));
    // A restore reads the same file: b goes back with the other writer's record.
    const QStringList lines = valueOf(MoraTrash::restore({changed.id, c.id}));
    EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    // The index is empty although a.mov was not put back: the other writer dropped its record, and
    // the restore was asked only for b and c.
    EXPECT_TRUE(MoraTrash::read().isEmpty());
    EXPECT_EQ(readFile(at(QStringLiteral("b.mov"))), "frames");
    EXPECT_EQ(readFile(at(QStringLiteral("c.mov"))), "frames");
}

// An index that can't be decoded reads as an empty list instead of raising an error, so the file
// itself has to be kept under another name or its records would be lost at the next write.
TEST_F(MoraTrashTest, UndecodableIndexReadsEmptyAndIsKeptAside) {
    // The date has a fraction of a second, which the strict format refuses.
    const QString fractional = QStringLiteral(
        R"([{"date":"2025-03-14T09:26:53.250Z","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
        R"("originalPath":"/a","reason":"r","size":1,"trashedPath":"/b"}])");
    // Accepted although the id is in lower case and there is an unknown key "extra". The next
    // cases are made from this text, so each of them fails only because of the one thing it
    // changes.
    const QString lowerOk = QStringLiteral(
        R"([{"date":"2025-03-14T09:26:53Z","id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
        R"("originalPath":"/a","reason":"r","size":1,"trashedPath":"/b","extra":1}])");
    // Besides the fraction, the refused texts are a record without a size, a malformed id, a root
    // that is an object instead of an array, and text that is not JSON.
    struct Case {
        QString text;
        int expected;
    } cases[] = {
        {fractional, 0},
        {lowerOk, 1},
        {QString(lowerOk).replace(QStringLiteral(R"("size":1,)"), QString()), 0},
        {QString(lowerOk).replace(QStringLiteral("6f9619ff-8b86"), QStringLiteral("nope")), 0},
        {QStringLiteral("{}"), 0},
        {QStringLiteral("not json"), 0},
    };
    for (const Case& c : cases) {
        // Each case replaces the index left by the one before, including a case whose file was
        // unreadable.
        ASSERT_TRUE(RecordFile::writeAtomically(MoraTrash::indexPath(), c.text.toUtf8()));
        EXPECT_EQ(MoraTrash::read().size(), c.expected) << c.text.toStdString();
    }
    // Looks for at least one file kept aside after all the cases, not for one per case.
    EXPECT_FALSE(QDir(Paths::supportFolder())
                     .entryList({QStringLiteral("trash.json.unreadable-*")})
                     .isEmpty());
}

// Both items are called clip.mov and land in the same trash folder, so only the prefix keeps the
// second from colliding with the first.
TEST_F(MoraTrashTest, SameNamesGetDistinctTrashNamesAndRecords) {
    writeFile(at(QStringLiteral("a/clip.mov")), "1");
    writeFile(at(QStringLiteral("b/clip.mov")), "2");
    const TrashItem first =
        valueOf(MoraTrash::move(at(QStringLiteral("a/clip.mov")), QStringLiteral("r")));
    const TrashItem second =
        valueOf(MoraTrash::move(at(QStringLiteral("b/clip.mov")), QStringLiteral("r")));
    EXPECT_NE(first.trashedPath, second.trashedPath);
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(MoraTrash::read().size(), 2);
}

// The recorded size of a folder is the sum of the files below it: 10 bytes in a hidden file plus
// 90 three levels down make 100. A walk that skipped dot files or stopped at the package folder
// would come out short.
TEST_F(MoraTrashTest, FolderSizeCountsHiddenFilesAndPackageContents) {
    writeFile(at(QStringLiteral("Lib.fcpbundle/.flexolibrary")), QByteArray(10, 'x'));
    writeFile(at(QStringLiteral("Lib.fcpbundle/Event/Render Files/r.mov")), QByteArray(90, 'x'));
    const TrashItem item =
        valueOf(MoraTrash::move(at(QStringLiteral("Lib.fcpbundle")), QStringLiteral("r")));
    EXPECT_EQ(item.size, 100);
}

// The system's own error code has to reach the caller in the failure, and a failed move must not
// leave a record of an item that isn't in the trash.
TEST_F(MoraTrashTest, MissingItemIsAnErrorAndNothingIsRecorded) {
    const Result<TrashItem> moved =
        MoraTrash::move(at(QStringLiteral("absent.mov")), QStringLiteral("r"));
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.failure().systemError(), ENOENT);
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

// A file in the trash without a record would have lost its origin, so when the index can't be
// written the move has to be reversed and the failure reported.
TEST_F(MoraTrashTest, UnwritableIndexUndoesTheMove) {
    writeFile(at(QStringLiteral("clip.mov")), "frames");
    // The trash folder has to exist before its parent is frozen. Otherwise the move would fail at
    // creating the folder and never get as far as writing the index.
    QDir().mkpath(supportTrash());
    // Immutability applies to the entries of the support folder itself, where the index is
    // replaced. The Trash folder below it still accepts files, so the move succeeds and the record
    // is what fails.
    test::ImmutableFolder frozen(Paths::supportFolder());
    if (!frozen.ok()) {
        // Without the needed rights the situation can't be set up, so the test is skipped instead
        // of failing for an unrelated reason.
        GTEST_SKIP() << "cannot make a folder immutable here (needs root and chattr)";
    }
    const Result<TrashItem> moved =
        MoraTrash::move(at(QStringLiteral("clip.mov")), QStringLiteral("r"));
    ASSERT_FALSE(moved.ok()) << "the move should fail when its record cannot be written";
    EXPECT_FALSE(moved.failure().message().isEmpty());
    EXPECT_EQ(readFile(at(QStringLiteral("clip.mov"))), "frames");
    // Hidden entries are listed too, so a leftover note or temporary file would show up as well as
    // the item itself.
    EXPECT_TRUE(QDir(supportTrash())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
}

// Each move adds a record to the same index file. If two threads read the same list and then each
// wrote it back with their own record, one record would vanish and fewer than sixteen would
// remain.
TEST_F(MoraTrashTest, SixteenThreadsMovingAtOnceLeaveSixteenRecords) {
    constexpr int count = 16;
    for (int i = 0; i < count; ++i) {
        writeFile(at(QStringLiteral("clip %1.mov").arg(i)), QByteArray::number(i));
    }
    // The threads only count their failures; the checks are made on the main thread once all of
    // them have finished.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // The loop counter is captured by value because it changes while the threads run. The
        // failure count is captured by reference, which holds because the threads are joined
        // before it goes out of scope.
        threads.emplace_back([this, i, &failures] {
            if (!MoraTrash::move(at(QStringLiteral("clip %1.mov").arg(i)), QStringLiteral("r"))) {
                failures += 1;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    const QList<TrashItem> items = MoraTrash::read();
    ASSERT_EQ(items.size(), count);
    for (const TrashItem& item : items) {
        EXPECT_TRUE(SafeFs::lexists(item.trashedPath));
    }
}

// Each case changes something between the move and the restore. A restore either puts the file
// back and drops the record, or returns one line saying why and keeps both the record and whatever
// is still in the trash.
TEST_F(MoraTrashTest, RestorePutsBackOrSaysWhyNot) {
    struct Case {
        const char* name;
        // Runs after the item is in the trash and before it is restored, standing for what a user
        // may do to either place in between.
        std::function<void(const TrashItem&)> meanwhile;
        QString expectedError;  // empty: put back
    };
    const Case cases[] = {
        {"untouched", [](const TrashItem&) {}, QString()},
        {"folderGone",
         [](const TrashItem& item) {
             // Removes the "sub" folder the file came from, so the restore has to create it again
             // before it can put the file back.
             QDir(QFileInfo(item.originalPath).absolutePath()).removeRecursively();
         },
         QString()},
        {"occupiedByFile", [](const TrashItem& item) { writeFile(item.originalPath, "newer"); },
         QStringLiteral("Something already exists at the original location.")},
        {"occupiedByDanglingLink",
         [](const TrashItem& item) { symlinkTo(QStringLiteral("/nowhere"), item.originalPath); },
         QStringLiteral("Something already exists at the original location.")},
        {"deletedByHand", [](const TrashItem& item) { QFile::remove(item.trashedPath); },
         QStringLiteral("The file is no longer in the Moravela trash.")},
    };
    for (const Case& c : cases) {
        // The case name is part of the path, so an obstacle or record left by a refused case can't
        // get in the way of the next one.
        const QString original = at(QStringLiteral("%1/sub/clip.mov").arg(c.name));
        writeFile(original, "frames");
        const TrashItem item = valueOf(MoraTrash::move(original, QStringLiteral("r")));
        c.meanwhile(item);
        const QStringList errors = valueOf(MoraTrash::restore({item.id}));
        // Asks whether this item is listed, not whether the index is empty, because refused items
        // from earlier cases are still there.
        const bool stillListed = MoraTrash::read().contains(item);
        if (c.expectedError.isEmpty()) {
            EXPECT_TRUE(errors.isEmpty()) << c.name;
            EXPECT_EQ(readFile(original), "frames") << c.name;
            EXPECT_FALSE(stillListed) << c.name;
        } else {
            // The line names the item as the user knew it, "clip.mov", without the prefix it has
            // in the trash.
            EXPECT_EQ(errors, QStringList{QStringLiteral("clip.mov: ") + c.expectedError})
                << c.name;
            EXPECT_TRUE(stillListed) << c.name;
            // In the case where the trashed file was deleted by hand there is nothing to read; in
            // the other refused cases it must still be there, unchanged.
            if (SafeFs::lexists(item.trashedPath)) {
                EXPECT_EQ(readFile(item.trashedPath), "frames") << c.name;
            }
        }
    }
}

// Uses no fake, so the items really end up in a system trash below the temporary home.
TEST_F(MoraTrashTest, EmptyingSendsItemsToTheSystemTrash) {
    writeFile(at(QStringLiteral("clip.mov")), "frames");
    writeFile(at(QStringLiteral("gone.mov")), "x");
    const TrashItem item =
        valueOf(MoraTrash::move(at(QStringLiteral("clip.mov")), QStringLiteral("r")));
    const TrashItem gone =
        valueOf(MoraTrash::move(at(QStringLiteral("gone.mov")), QStringLiteral("r")));
    // An item already missing from the trash folder is not an error when emptying: no line is
    // reported for it and its record is dropped with the others.
    QFile::remove(gone.trashedPath);

    EXPECT_TRUE(valueOf(MoraTrash::emptyToSystemTrash()).isEmpty());
    EXPECT_TRUE(MoraTrash::read().isEmpty());
    const QString systemTrash = home.applicationSupport() + QStringLiteral("/Trash");
    // The prefixed name is kept in the system trash. The file goes under "files" and a description
    // of the same name plus ".trashinfo" goes under "info", as the freedesktop trash layout asks.
    EXPECT_EQ(readFile(systemTrash + QStringLiteral("/files/") + name(item.trashedPath)), "frames");
    EXPECT_TRUE(QFileInfo::exists(systemTrash + QStringLiteral("/info/") + name(item.trashedPath) +
                                  QStringLiteral(".trashinfo")));
}

TEST_F(MoraTrashTest, EmptyingGoesThroughTheSystemTrashAndKeepsWhatItRefuses) {
    test::FakeSystemTrash trash;
    // Must stay in scope until the end of the test, since the emptying below is meant to reach the
    // fake and not the real system trash.
    test::Installed<SystemTrash> installed(&trash);
    writeFile(at(QStringLiteral("clip.mov")), "frames");
    writeFile(at(QStringLiteral("other.mov")), "other");
    const TrashItem refused =
        valueOf(MoraTrash::move(at(QStringLiteral("clip.mov")), QStringLiteral("r")));
    const TrashItem taken =
        valueOf(MoraTrash::move(at(QStringLiteral("other.mov")), QStringLiteral("r")));
    // The refusal is tied to the path inside the application's trash, because that is the path
    // handed to the system trash, not the original one.
    trash.failFor(refused.trashedPath, QStringLiteral("Disk is locked"));

    EXPECT_EQ(valueOf(MoraTrash::emptyToSystemTrash()),
              QStringList{QStringLiteral("clip.mov: Disk is locked")});
    // The refused item comes first and the other is still attempted, so one refusal doesn't end
    // the run. The order is the one in which the items were trashed.
    EXPECT_EQ(trash.attempts(), (QStringList{refused.trashedPath, taken.trashedPath}));
    // Only the refused item keeps its record, as its file is still in the trash and would
    // otherwise have no known origin.
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{refused});
    EXPECT_EQ(readFile(refused.trashedPath), "frames");
    EXPECT_FALSE(SafeFs::lexists(taken.trashedPath));
}

TEST_F(MoraTrashTest, EmptyingSendsALinkItselfToTheSystemTrash) {
    // As the cleaner does: the link goes, what it points to (or fails to) stays as it is.
    writeFile(at(QStringLiteral("Rushes/A001.mov")), "rush");
    ASSERT_TRUE(symlinkTo(at(QStringLiteral("Rushes/A001.mov")), at(QStringLiteral("A001.mov"))));
    // The target is never created. A move that followed links would fail here for want of a file.
    ASSERT_TRUE(symlinkTo(at(QStringLiteral("nowhere.mov")), at(QStringLiteral("dangling.mov"))));
    const TrashItem link =
        valueOf(MoraTrash::move(at(QStringLiteral("A001.mov")), QStringLiteral("r")));
    const TrashItem dangling =
        valueOf(MoraTrash::move(at(QStringLiteral("dangling.mov")), QStringLiteral("r")));

    EXPECT_EQ(valueOf(MoraTrash::emptyToSystemTrash()), QStringList());
    EXPECT_TRUE(MoraTrash::read().isEmpty());
    const QString files = home.applicationSupport() + QStringLiteral("/Trash/files/");
    for (const TrashItem& item : {link, dangling}) {
        // lexists looks at the entry itself. A check that followed links would call the dangling
        // one absent even if it were still there.
        EXPECT_FALSE(SafeFs::lexists(item.trashedPath)) << item.trashedPath.toStdString();
        EXPECT_TRUE(SafeFs::isSymlink(files + name(item.trashedPath)))
            << item.trashedPath.toStdString();
    }
    EXPECT_EQ(readFile(at(QStringLiteral("Rushes/A001.mov"))), "rush");
}

// Erasing can't be undone, so a record in the index is not enough reason to delete: the path it
// names has to lie inside a trash folder once links and ".." are taken into account. The first
// half checks three records that lead outside, the second a link that lies inside.
TEST_F(MoraTrashTest, EraseDeletesOnlyInsideTrashFolders) {
    // A trashed library links to rushes elsewhere; erasing it must leave them.
    writeFile(at(QStringLiteral("Rushes/A001.mov")), "rush");
    writeFile(at(QStringLiteral("Rushes/Day/A002.mov")), "rush 2");
    // The one regular file in the library; the other two entries are links to a rush and to a
    // folder of rushes, whose targets must survive.
    writeFile(at(QStringLiteral("Old.fcpbundle/Event/Original Media/inside.mov")),
              QByteArray(50, 'i'));
    symlinkTo(at(QStringLiteral("Rushes/A001.mov")),
              at(QStringLiteral("Old.fcpbundle/Event/Original Media/A001.mov")));
    symlinkTo(at(QStringLiteral("Rushes/Day")), at(QStringLiteral("Old.fcpbundle/Event/Day")));
    const TrashItem library =
        valueOf(MoraTrash::move(at(QStringLiteral("Old.fcpbundle")), QStringLiteral("r")));

    // Records that point outside every trash folder, plainly or through "..", or through a
    // folder link inside the trash.
    writeFile(at(QStringLiteral("precious.mov")), "keep");
    // An entry inside the trash folder that leads to the whole work folder.
    symlinkTo(work.path(), supportTrash() + QStringLiteral("/escape"));
    // The original path is left empty, so messages fall back on the name in the trashed path. All
    // three bad records end in precious.mov, which is why the same line is expected three times.
    TrashItem outside{QUuid::createUuid(),
                      QString(),
                      at(QStringLiteral("precious.mov")),
                      4,
                      QDateTime::currentDateTimeUtc(),
                      QStringLiteral("r")};
    TrashItem dotted = outside;
    dotted.id = QUuid::createUuid();
    // The text begins with the trash folder, but "Trash/.." is the support folder, and the
    // relative path from there leads to the work folder. Comparing only the beginning of the path
    // would accept it.
    dotted.trashedPath =
        supportTrash() + QStringLiteral("/../") +
        QDir(Paths::supportFolder()).relativeFilePath(at(QStringLiteral("precious.mov")));
    TrashItem throughLink = outside;
    throughLink.id = QUuid::createUuid();
    // Has no ".." and begins with the trash folder; only resolving the link "escape" shows that
    // the file lies elsewhere.
    throughLink.trashedPath = supportTrash() + QStringLiteral("/escape/precious.mov");
    // The bad records are added after the library's own, so the same run has to erase one item and
    // refuse three.
    QJsonArray array = QJsonDocument::fromJson(readFile(MoraTrash::indexPath())).array();
    for (const TrashItem& item : {outside, dotted, throughLink}) {
        array.append(toJson(item));
    }
    ASSERT_TRUE(RecordFile::writeJson(MoraTrash::indexPath(), QJsonDocument(array),
                                      RecordFile::Layout::Pretty));

    const MoraTrash::EraseResult result = valueOf(MoraTrash::eraseForever());
    EXPECT_EQ(result.erased, 1);
    const QString line =
        QStringLiteral("precious.mov: not in an Moravela trash folder: left untouched.");
    EXPECT_EQ(result.errors, (QStringList{line, line, line}));
    EXPECT_FALSE(SafeFs::lexists(library.trashedPath));
    EXPECT_EQ(readFile(at(QStringLiteral("precious.mov"))), "keep");
    EXPECT_EQ(readFile(at(QStringLiteral("Rushes/A001.mov"))), "rush");
    EXPECT_EQ(readFile(at(QStringLiteral("Rushes/Day/A002.mov"))), "rush 2");
    ASSERT_EQ(result.freedByDisk.size(), 1);
    // The bytes reported as freed match the size recorded when the library was trashed.
    EXPECT_EQ(result.freedByDisk.first(), library.size);
    // Refused records stay listed, so the user can still see what was left untouched.
    EXPECT_EQ(MoraTrash::read().size(), 3);

    // The trashed link itself lies inside the trash: erasing it removes the link only.
    const TrashItem linkItem{QUuid::createUuid(),
                             QString(),
                             supportTrash() + QStringLiteral("/escape"),
                             0,
                             QDateTime::currentDateTimeUtc(),
                             QStringLiteral("r")};
    // Replaces the whole index, so the three refused records are gone and the link is the only
    // item the next run sees.
    ASSERT_TRUE(RecordFile::writeJson(MoraTrash::indexPath(),
                                      QJsonDocument(QJsonArray{toJson(linkItem)}),
                                      RecordFile::Layout::Pretty));
    EXPECT_EQ(valueOf(MoraTrash::eraseForever()).erased, 1);
    EXPECT_FALSE(SafeFs::lexists(supportTrash() + QStringLiteral("/escape")));
    // The link leads to the folder holding this file, so following it while erasing would have
    // deleted the file.
    EXPECT_EQ(readFile(at(QStringLiteral("precious.mov"))), "keep");
}

// An item whose file has already gone still counts as erased and loses its record, but it must not
// claim space it didn't free.
TEST_F(MoraTrashTest, ErasingAnAlreadyGoneItemCountsZeroBytes) {
    writeFile(at(QStringLiteral("clip.mov")), "frames");
    const TrashItem item =
        valueOf(MoraTrash::move(at(QStringLiteral("clip.mov")), QStringLiteral("r")));
    QFile::remove(item.trashedPath);
    const MoraTrash::EraseResult result = valueOf(MoraTrash::eraseForever(QSet<QUuid>{item.id}));
    EXPECT_EQ(result.erased, 1);
    EXPECT_TRUE(result.errors.isEmpty());
    // The disk still gets an entry, with the value 0, instead of being left out of the map.
    EXPECT_EQ(result.freedByDisk.values(), QList<qint64>{0});
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

// Items trashed before the names took an upper-case prefix keep working in full.
TEST_F(MoraTrashTest, ItemsUnderALowerCasePrefixAreReadRestoredAndErased) {
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("Day 1"))));
    QList<TrashItem> items;
    QJsonArray index;
    for (const char* name : {"clip.mov", "take.mov"}) {
        TrashItem item;
        item.id = QUuid::createUuid();
        item.originalPath = at(QStringLiteral("Day 1/") + QLatin1String(name));
        // Both items share the prefix 3f2a91c0 and differ only in the rest of the name. The index
        // is written by hand because a move now gives an upper-case prefix.
        item.trashedPath = supportTrash() + QStringLiteral("/3f2a91c0-") + QLatin1String(name);
        item.size = 6;
        // A whole second in UTC, which is all the index text can hold, so the date comes back as
        // it was written.
        item.date = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
        item.reason = QStringLiteral("Orphan rush");
        writeFile(item.trashedPath, "frames");
        items.append(item);
        index.append(toJson(item));
    }
    ASSERT_TRUE(RecordFile::writeJson(MoraTrash::indexPath(), QJsonDocument(index),
                                      RecordFile::Layout::Pretty));
    ASSERT_EQ(MoraTrash::read(), items);

    EXPECT_TRUE(valueOf(MoraTrash::restore({items[0].id})).isEmpty());
    EXPECT_EQ(readFile(items[0].originalPath), "frames");
    EXPECT_FALSE(SafeFs::lexists(items[0].trashedPath));

    // The first item has been put back, so the second is the only record left and erasing it has
    // to empty the index.
    const MoraTrash::EraseResult erased =
        valueOf(MoraTrash::eraseForever(QSet<QUuid>{items[1].id}));
    EXPECT_EQ(erased.erased, 1);
    EXPECT_TRUE(erased.errors.isEmpty());
    EXPECT_FALSE(SafeFs::lexists(items[1].trashedPath));
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

// "Zeta" comes before "alpha" because Z has a lower code point than a; a comparison by the rules
// of a language would swap them. Sizes use decimal units: 3000000 bytes are 3 MB and 2000 are 2
// kB.
TEST(MoraTrashText, EraseSummaryListsDisksInCodePointOrder) {
    MoraTrash::EraseResult result;
    result.freedByDisk.insert(QStringLiteral("alpha"), 2000);
    result.freedByDisk.insert(QStringLiteral("Zeta"), 3000000);
    EXPECT_EQ(result.summary(), QStringLiteral("3 MB freed on Zeta · 2 kB freed on alpha"));
}

// Checks the wording alone: the items are made up, and their paths need not exist on disk.
TEST(MoraTrashText, EraseConfirmationListsTenNamesThenACount) {
    QList<TrashItem> items;
    for (int i = 1; i <= 12; ++i) {
        items.append({QUuid::createUuid(), QStringLiteral("/v/clip %1.mov").arg(i),
                      QStringLiteral("/t/x"), 1000, QDateTime::currentDateTimeUtc(), QString()});
    }
    items[0].originalPath.clear();  // an adopted item shows its trashed name
    const MoraTrash::EraseConfirmation texts = MoraTrash::eraseConfirmation(items);
    // Twelve items of 1000 bytes each make 12 kB.
    EXPECT_EQ(texts.message, QStringLiteral("Erase 12 files (12 kB) for good?"));
    const QStringList lines = texts.informativeText.split(QLatin1Char('\n'));
    // One line for the warning, one blank, ten names and one for the rest make 13.
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines[0],
              QStringLiteral(
                  "This can't be undone: they won't go through the Trash and can't be recovered."));
    EXPECT_EQ(lines[1], QString());
    EXPECT_EQ(lines[2], QStringLiteral("• x"));
    EXPECT_EQ(lines[11], QStringLiteral("• clip 10.mov"));
    // Twelve items less the ten named leave two.
    EXPECT_EQ(lines[12], QStringLiteral("and 2 more"));
}

// Adopting gives a record to things found in the trash folder that the index doesn't mention. A
// listed item must not get a second record, and hidden files are passed over.
TEST_F(MoraTrashTest, AdoptListsOnlyUnlistedVisibleEntries) {
    writeFile(at(QStringLiteral("listed.mov")), "l");
    const TrashItem listed =
        valueOf(MoraTrash::move(at(QStringLiteral("listed.mov")), QStringLiteral("r")));
    EXPECT_EQ(valueOf(MoraTrash::adoptUnlisted({QStringLiteral("/")})), 0);

    writeFile(supportTrash() + QStringLiteral("/.DS_Store"), "hidden");
    writeFile(supportTrash() + QStringLiteral("/stray.mov"), QByteArray(7, 's'));
    // The file gets a known modification time, so the test can show that the adopted record takes
    // its date from the file and not from the moment of adoption.
    QFile stray(supportTrash() + QStringLiteral("/stray.mov"));
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    ASSERT_TRUE(stray.open(QIODevice::ReadWrite));
    ASSERT_TRUE(stray.setFileTime(modified, QFileDevice::FileModificationTime));
    // Closed before adopting, so the file is no longer open for writing when its size and time are
    // read.
    stray.close();

    // Of the three entries in the folder, one is already listed and one is hidden, which leaves
    // only stray.mov.
    EXPECT_EQ(valueOf(MoraTrash::adoptUnlisted({})), 1);
    const QList<TrashItem> items = MoraTrash::read();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0], listed);
    // Where the file came from isn't known, so the original path stays empty and the displayed
    // name falls back on the name in the trash.
    EXPECT_EQ(items[1].originalPath, QString());
    EXPECT_EQ(items[1].trashedPath, supportTrash() + QStringLiteral("/stray.mov"));
    EXPECT_EQ(items[1].size, 7);
    EXPECT_EQ(items[1].date, modified);
    EXPECT_EQ(items[1].reason, QStringLiteral("Not listed (found in the Moravela trash)"));
    EXPECT_EQ(items[1].displayName(), QStringLiteral("stray.mov"));
    // Adopting again finds nothing, since the stray file now has its record.
    EXPECT_EQ(valueOf(MoraTrash::adoptUnlisted({})), 0);
}

TEST_F(MoraTrashTest, AdoptNeverTakesAFolderThatHoldsAListedItem) {
    // A listed item one folder down: adopting the folder would let erasing it take the item.
    const QString inner = supportTrash() + QStringLiteral("/A1B2C3D4/take.mov");
    writeFile(inner, "frames");
    const TrashItem listed{QUuid::createUuid(),
                           at(QStringLiteral("take.mov")),
                           inner,
                           6,
                           QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC),
                           QStringLiteral("r")};
    ASSERT_TRUE(RecordFile::writeAtomically(MoraTrash::indexPath(),
                                            QJsonDocument(QJsonArray{toJson(listed)}).toJson()));

    // The folder A1B2C3D4 has no record of its own, yet it is not adopted, because a listed item
    // lies below it.
    EXPECT_EQ(valueOf(MoraTrash::adoptUnlisted({})), 0);
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{listed});
}

TEST_F(MoraTrashTest, AdoptWithoutNewEntriesDoesNotRewriteTheIndex) {
    writeFile(at(QStringLiteral("listed.mov")), "l");
    valueOf(MoraTrash::move(at(QStringLiteral("listed.mov")), QStringLiteral("r")));
    const QByteArray before = readFile(MoraTrash::indexPath());
    // The extra newline changes nothing for a JSON reader but would be lost if the index were
    // encoded again, so it shows whether the file was rewritten.
    ASSERT_TRUE(RecordFile::writeAtomically(MoraTrash::indexPath(), before + "\n"));
    EXPECT_EQ(valueOf(MoraTrash::adoptUnlisted({})), 0);
    EXPECT_EQ(readFile(MoraTrash::indexPath()), before + "\n");
}

// ---- names of any length and any bytes ----------------------------------------------------

namespace names {

// Files whose names need not be UTF-8: the path's bytes as the system takes them.
void writeBytes(const QString& path, const QByteArray& data) {
    // In a helper, a failed ASSERT leaves only the helper; the calling test goes on and fails at
    // its own checks.
    ASSERT_EQ(SafeFs::makePath(path.left(path.lastIndexOf(QLatin1Char('/')))), 0);
    // O_EXCL makes the call fail if the file is already there. Writing the same path a second time
    // therefore also shows that the earlier move really took the file away.
    FileDescriptor fd = FileDescriptor::open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_TRUE(fd.valid()) << PathBytes::encode(path).toStdString();
    ASSERT_EQ(fd.writeAll(data.constData(), static_cast<size_t>(data.size())), 0);
    ASSERT_EQ(fd.close(), 0);
}

// Gives an empty array when the file can't be opened, so callers compare against content that is
// not empty; otherwise a missing file could pass for a match.
QByteArray readBytes(const QString& path) {
    FileDescriptor fd = FileDescriptor::open(path, O_RDONLY);
    QByteArray data;
    char buffer[4096];
    ssize_t n = 0;
    // Stops at the end of the file, where read returns 0, or at an error, where it returns -1,
    // keeping what was read so far.
    while (fd.valid() && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0) {
        data.append(buffer, n);
    }
    return data;
}

// The names in a folder as the system gives them (QDir would lose the bytes that are not
// UTF-8).
QStringList namesIn(const QString& folder) {
    QStringList names;
    // A folder that can't be opened gives an empty list. The names come in the order the system
    // returns them, unsorted, and hidden ones are included.
    if (DIR* dir = ::opendir(PathBytes::encode(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..") {
                names << PathBytes::decode(name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

// Counts bytes because the limit on file names is in bytes. A CJK character is one unit in a
// QString but three bytes in UTF-8, so the length of the QString would say too little.
qsizetype lastNameBytes(const QString& path) {
    return PathBytes::encode(name(path)).size();
}

// The original path a ".trashinfo" names, by the freedesktop rules: the "Path" key of the
// "[Trash Info]" group, percent-decoded to bytes.
QByteArray trashInfoPath(const QString& infoFile) {
    const QByteArray text = readBytes(infoFile);
    const QList<QByteArray> lines = text.split('\n');
    // Without the group header on the very first line the file is not a valid description, and the
    // empty result can't match a real path.
    if (lines.isEmpty() || lines.first() != "[Trash Info]") {
        return QByteArray();
    }
    for (const QByteArray& line : lines) {
        if (line.startsWith("Path=")) {
            // Skips the five characters of "Path=" and decodes to bytes, not to text, so a name
            // that is not UTF-8 can be compared exactly.
            return QByteArray::fromPercentEncoding(line.mid(5));
        }
    }
    return QByteArray();
}

struct NameCase {
    const char* label;
    QString name;
};

// The lengths are chosen around the 255-byte limit and the nine bytes the trash prefix takes, so
// some names fit with the prefix and others have to be cut.
QList<NameCase> nameCases() {
    QString cjk;
    for (int i = 0; i < 80; ++i) {
        // Cycles through 20 different characters. Eighty of them take 240 bytes, or 244 with
        // ".mov".
        cjk += QChar(0x6620 + i % 20);  // three bytes each in UTF-8
    }
    // 244 bytes plus the prefix give 253, which fits; 247 give 256, one too many; 255 leave no
    // room at all. In the last two names the letter after each hex escape must not be a hex digit,
    // or the compiler would read it as part of the escape.
    return {
        {"eighty CJK characters", cjk + QStringLiteral(".mov")},
        {"eighty CJK characters, no extension", cjk},
        {"247 bytes", QString(243, QLatin1Char('a')) + QStringLiteral(".mov")},
        {"255 bytes", QString(251, QLatin1Char('b')) + QStringLiteral(".mov")},
        {"bytes that are not UTF-8", PathBytes::decode("clip \xff\xfe take.mov")},
        {"Latin-1 name", PathBytes::decode("Sc\xe8ne d\xe9part.mov")},
    };
}

}  // namespace names

// Sends each name through all three ways out: restored, moved to the system trash and erased. Each
// way must leave the index empty, because the checks expect the current item to be the only one
// listed.
TEST_F(MoraTrashTest, EveryNameGoesInComesBackAndLeavesByEveryWay) {
    using namespace names;
    for (const NameCase& c : nameCases()) {
        SCOPED_TRACE(c.label);
        const QString original = at(QStringLiteral("Day 1/")) + c.name;
        // Contains the label, so a file from one case can't pass for that of another.
        const QByteArray content = "frames of " + QByteArray(c.label);
        writeBytes(original, content);

        // In and back: the record keeps the path byte for byte, the name in the trash fits.
        TrashItem item = valueOf(MoraTrash::move(original, QStringLiteral("Orphan rush")));
        // Compares encoded bytes, so a name that was altered on its way through text would be
        // noticed.
        EXPECT_EQ(PathBytes::encode(item.originalPath), PathBytes::encode(original));
        EXPECT_LE(lastNameBytes(item.trashedPath), 255);
        EXPECT_EQ(readBytes(item.trashedPath), content);
        EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{item});
        EXPECT_EQ(MoraTrash::disk(item).connected, true);
        EXPECT_TRUE(valueOf(MoraTrash::restore({item.id})).isEmpty());
        EXPECT_EQ(readBytes(original), content);

        // Into the system Trash: a name that fits beside its ".trashinfo", which holds the
        // full path the item had.
        item = valueOf(MoraTrash::move(original, QStringLiteral("Orphan rush")));
        const MoraTrash::EmptyResult emptied = valueOf(MoraTrash::emptyToSystemTrashReport());
        EXPECT_TRUE(emptied.errors.isEmpty()) << emptied.errors.join('\n').toStdString();
        EXPECT_EQ(emptied.moved, 1);
        EXPECT_EQ(emptied.movedBytes, content.size());
        const QString systemTrash = home.applicationSupport() + QStringLiteral("/Trash");
        bool found = false;
        // The name in the system trash may have been shortened and can't be predicted, so the
        // entry is found by the path its description holds.
        for (const QString& info : namesIn(systemTrash + QStringLiteral("/info"))) {
            const QString infoFile = systemTrash + QStringLiteral("/info/") + info;
            // The recorded path is the one inside the application's trash, from which the item was
            // sent. Entries from earlier cases are still in the system trash and are passed over
            // here.
            if (trashInfoPath(infoFile) != PathBytes::encode(item.trashedPath)) {
                continue;
            }
            found = true;
            // An item and its description share a name apart from ".trashinfo", so removing that
            // ending gives the name under "files".
            const QString inFiles = systemTrash + QStringLiteral("/files/") +
                                    info.left(info.size() - int(qstrlen(".trashinfo")));
            // The description's name is the longer of the two and sets the limit. With a trash
            // name of 253 bytes, the ten bytes of ".trashinfo" would make 263, so the name has to
            // be cut again.
            EXPECT_LE(PathBytes::encode(info).size(), 255);
            EXPECT_EQ(readBytes(inFiles), content);
        }
        EXPECT_TRUE(found);
        EXPECT_TRUE(MoraTrash::read().isEmpty());

        // Erased for good.
        writeBytes(original, content);
        item = valueOf(MoraTrash::move(original, QStringLiteral("Orphan rush")));
        const MoraTrash::EraseResult erased = valueOf(MoraTrash::eraseForever());
        EXPECT_EQ(erased.erased, 1);
        EXPECT_TRUE(erased.errors.isEmpty());
        EXPECT_FALSE(SafeFs::lexists(item.trashedPath));
        EXPECT_TRUE(MoraTrash::read().isEmpty());
    }
}

TEST_F(MoraTrashTest, AFolderOfNamesThatAreNotTextIsListedRestoredAndErased) {
    using namespace names;
    const QString library = at(QStringLiteral("Old.fcpbundle"));
    const QString inside = library + QLatin1Char('/') + PathBytes::decode("Caf\xe9.mov");
    writeBytes(inside, "frames");
    const TrashItem item = valueOf(MoraTrash::move(library, QStringLiteral("r")));
    // The one file inside is counted although its name is not UTF-8; a listing that lost its bytes
    // could not find it and would give 0.
    EXPECT_EQ(item.size, 6);

    // Unlisted, it is found again under its exact name.
    const QString loose = at(PathBytes::decode("Ta\xefke.mov"));
    writeBytes(loose, "loose");
    const TrashItem lost = valueOf(MoraTrash::move(loose, QStringLiteral("r")));
    // Writes the index back with the library alone, so the loose file lies in the trash without a
    // record.
    ASSERT_TRUE(RecordFile::writeAtomically(MoraTrash::indexPath(),
                                            QJsonDocument(QJsonArray{toJson(item)}).toJson()));
    EXPECT_EQ(valueOf(MoraTrash::adoptUnlisted({})), 1);
    const QList<TrashItem> listed = MoraTrash::read();
    ASSERT_EQ(listed.size(), 2);
    // The adopted record must name the file by its exact bytes, or neither reading nor erasing it
    // later would find it.
    EXPECT_EQ(PathBytes::encode(listed[1].trashedPath), PathBytes::encode(lost.trashedPath));
    EXPECT_EQ(readBytes(listed[1].trashedPath), "loose");

    EXPECT_TRUE(valueOf(MoraTrash::restore({item.id})).isEmpty());
    EXPECT_EQ(readBytes(inside), "frames");
    // The library has been restored, so the adopted file is the only item left to erase.
    const MoraTrash::EraseResult erased = valueOf(MoraTrash::eraseForever());
    EXPECT_EQ(erased.erased, 1);
    EXPECT_FALSE(SafeFs::lexists(listed[1].trashedPath));
}

// Checks that exact bytes are added to the index only where the text can't carry them, and that
// the text key is still there for both kinds of name.
TEST_F(MoraTrashTest, PathsThatAreNotTextStayReadableAsText) {
    writeFile(at(QStringLiteral("plain.mov")), "abc");
    const TrashItem plain =
        valueOf(MoraTrash::move(at(QStringLiteral("plain.mov")), QStringLiteral("r")));
    names::writeBytes(at(PathBytes::decode("r\xe9sum\xe9.mov")), "abc");
    const TrashItem latin =
        valueOf(MoraTrash::move(at(PathBytes::decode("r\xe9sum\xe9.mov")), QStringLiteral("r")));
    const QJsonArray array = QJsonDocument::fromJson(readFile(MoraTrash::indexPath())).array();
    ASSERT_EQ(array.size(), 2);
    // A text name is written as before; one that is not also carries its exact bytes, while
    // its text key stays a string any reader takes.
    const QJsonObject first = array.at(0).toObject();
    EXPECT_FALSE(first.contains(QStringLiteral("originalPathBytes")));
    EXPECT_EQ(first.value(QStringLiteral("originalPath")).toString(), plain.originalPath);
    const QJsonObject second = array.at(1).toObject();
    EXPECT_TRUE(second.value(QStringLiteral("originalPath")).isString());
    // The extra key holds the path's raw bytes in base64, since a JSON string can't hold bytes
    // that are not valid text.
    EXPECT_EQ(QByteArray::fromBase64(
                  second.value(QStringLiteral("originalPathBytes")).toString().toLatin1()),
              PathBytes::encode(latin.originalPath));
}

// ---- batches ------------------------------------------------------------------------------

TEST_F(MoraTrashTest, ABatchRecordsEveryItemAndReportsEachFailure) {
    QList<MoraTrash::TrashRequest> requests;
    for (int i = 0; i < 300; ++i) {
        const QString path = at(QStringLiteral("Copies/%1.mov").arg(i));
        writeFile(path, QByteArray::number(i));
        requests.append({path, QStringLiteral("Extra copy of A"), QString()});
    }
    // Puts one request that must fail among 300 that must succeed, at position 7, so the test
    // shows that the batch goes on after a failure.
    requests.insert(7, {at(QStringLiteral("Copies/missing.mov")), QStringLiteral("r"), QString()});
    const QList<Result<TrashItem>> results = valueOf(MoraTrash::moveAll(requests));
    // There is one result for each request in the same order, failures included, so a caller can
    // match them by position.
    ASSERT_EQ(results.size(), requests.size());
    QList<TrashItem> moved;
    for (qsizetype i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].ok(), i != 7);
        if (results[i]) {
            EXPECT_EQ(results[i]->originalPath, requests[i].path);
            // From position 8 on, the inserted request shifts the numbers by one: result 8 belongs
            // to 7.mov, whose content is "7".
            EXPECT_EQ(readFile(results[i]->trashedPath), QByteArray::number(i < 7 ? i : i - 1));
            moved.append(*results[i]);
        }
    }
    // The records follow the order of the requests, with the failed one left out.
    EXPECT_EQ(MoraTrash::read(), moved);
    EXPECT_EQ(moved.size(), 300);
    // Nothing but the items: no note is left once the batch is recorded.
    EXPECT_EQ(QDir(supportTrash())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                  .size(),
              300);
}

// ---- erasing stopped midway ---------------------------------------------------------------

namespace erasing {

// Runs the test DISABLED_TrashChild.Run in a child process. The operation picks its branch, and
// the home folder makes it work on the same index and trash as the calling test.
bool runKilledAt(const char* point, const QString& operation, const QString& home,
                 const QStringList& arguments) {
    return test::runChildKilledAt(point, QStringLiteral("DISABLED_TrashChild.Run"),
                                  {operation, home, arguments}, 60000);
}

std::atomic<int> gRemovalsLeft{0};

// Starting from n, the nth call brings the count to zero and reaches the crash point: with 7, the
// seventh call does. Starting from 0, the first call gives -1, so the hook doesn't stop the
// erasing and the other crash point decides where it ends.
void countRemoval() {
    if (--gRemovalsLeft == 0) {
        CrashPoint::reach("trash.erasingFile");
    }
}

}  // namespace erasing

// The body of the child processes: only ever run by the crash tests below.
TEST(DISABLED_TrashChild, Run) {
    const std::optional<test::CrashChildTask> task = test::enterCrashChild();
    if (!task) {
        // The DISABLED_ prefix keeps the test out of normal runs. If someone runs the disabled
        // tests by hand there is no task, and it must not erase or move anything.
        GTEST_SKIP() << "runs only as the child of the crash tests";
    }
    if (task->operation == QLatin1String("erase")) {
        // The count has to be set before the hook is installed and the erasing starts, as each
        // call of the hook lowers it.
        erasing::gRemovalsLeft = task->arguments.value(0).toInt();
        SafeFs::detail::setRemovalHook(&erasing::countRemoval);
        valueOf(MoraTrash::eraseForever());
    } else if (task->operation == QLatin1String("batch")) {
        QList<MoraTrash::TrashRequest> requests;
        for (const QString& path : task->arguments) {
            requests.append({path, QStringLiteral("Extra copy of A"), QString()});
        }
        // In the crash test this call is not meant to return: the child is killed at
        // "trash.batchMoved" while it is inside.
        valueOf(MoraTrash::moveAll(requests));
    }
}

// An item that is partly erased must not be restored, as the user would get back a library with
// files missing. The record is therefore marked as erasing before files go, and from then on
// erasing is the only way out.
TEST_F(MoraTrashTest, AnErasingStoppedMidwayIsNeverPutBackAndIsFinished) {
    struct Case {
        const char* point;
        int afterFiles;  // files removed before the stop
    } cases[] = {{"trash.eraseMarked", 0}, {"trash.erasingFile", 1}, {"trash.erasingFile", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " after " + std::to_string(c.afterFiles));
        const QString library = at(QStringLiteral("Wedding.fcpbundle"));
        // Twelve files, so stopping around the first or the seventh leaves the library incomplete
        // but not yet gone.
        for (int i = 0; i < 12; ++i) {
            writeFile(library + QStringLiteral("/Original Media/%1.mov").arg(i), "frames");
        }
        const TrashItem item = valueOf(MoraTrash::move(library, QStringLiteral("r")));
        // The removal hook is set only in the child, so the erasing done later by the parent runs
        // through to the end.
        ASSERT_TRUE(erasing::runKilledAt(c.point, QStringLiteral("erase"), home.path(),
                                         {QString::number(c.afterFiles)}));

        // Still listed, marked: Put Back refuses it and restores nothing.
        const QList<TrashItem> listed = MoraTrash::read();
        ASSERT_EQ(listed.size(), 1);
        EXPECT_TRUE(listed[0].erasing);
        const QStringList refused = valueOf(MoraTrash::restore({item.id}));
        ASSERT_EQ(refused.size(), 1);
        EXPECT_TRUE(refused[0].contains(QStringLiteral("can only be erased")))
            << refused[0].toStdString();
        EXPECT_FALSE(SafeFs::lexists(library));
        // The mark also holds the item back from the system trash, where a partial library could
        // be mistaken for a whole one.
        EXPECT_EQ(valueOf(MoraTrash::emptyToSystemTrashReport()).moved, 0);

        // Erasing again finishes it.
        const MoraTrash::EraseResult erased = valueOf(MoraTrash::eraseForever());
        EXPECT_EQ(erased.erased, 1);
        // This also clears the way for the next case, which builds its library at the same path.
        EXPECT_FALSE(SafeFs::lexists(item.trashedPath));
        EXPECT_TRUE(MoraTrash::read().isEmpty());
    }
}

// The child dies when the files are in the trash but the index has no record of them. Adopting
// must then recover where each came from and why it was moved, not just list it as found.
TEST_F(MoraTrashTest, ABatchStoppedBeforeItsRecordIsFoundAgainWithItsOrigins) {
    QStringList paths;
    for (int i = 0; i < 20; ++i) {
        paths << at(QStringLiteral("Copies/%1.mov").arg(i));
        writeFile(paths.last(), QByteArray::number(i));
    }
    ASSERT_TRUE(
        erasing::runKilledAt("trash.batchMoved", QStringLiteral("batch"), home.path(), paths));
    // Confirms that the stop came before the record was written; otherwise there would be nothing
    // for the adoption to find.
    EXPECT_TRUE(MoraTrash::read().isEmpty());
    EXPECT_EQ(valueOf(MoraTrash::adoptUnlisted({})), 20);
    QStringList origins;
    for (const TrashItem& item : MoraTrash::read()) {
        origins << item.originalPath;
        // The reason given in the batch is back, not the general text used for stray files whose
        // origin is unknown.
        EXPECT_EQ(item.reason, QStringLiteral("Extra copy of A"));
    }
    // Both lists are sorted because the order in which adoption finds the files is not part of
    // what is checked.
    origins.sort();
    QStringList expected = paths;
    expected.sort();
    EXPECT_EQ(origins, expected);
    QSet<QUuid> ids;
    for (const TrashItem& item : MoraTrash::read()) {
        ids.insert(item.id);
    }
    EXPECT_TRUE(valueOf(MoraTrash::restore(ids)).isEmpty());
    // The sorted lists show only that all origins are present. Reading each file's own number back
    // shows that each origin was matched with the right file.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(readFile(paths[i]), QByteArray::number(i));
    }
}

// Checks the making of trash names alone, without touching the disk: the prefix is always whole,
// the result is at most 255 bytes, and the ending of the name survives a cut.
TEST(MoraTrashNames, TrashNamesFitWhateverTheName) {
    // With the nine bytes of prefix, 242 + 4 bytes reach exactly 255 and 243 + 4 go one over. In
    // the CJK case 255 - 9 - 4 leaves 242 bytes for the stem, enough for at most 80 whole
    // characters of three bytes, as 242 is not a multiple of three.
    struct Case {
        const char* label;
        QByteArray name;
        QByteArray expectedEnd;
    } cases[] = {
        {"short", "clip.mov", "clip.mov"},
        {"exactly fits", QByteArray(242, 'a') + ".mov", ".mov"},
        {"too long by one", QByteArray(243, 'a') + ".mov", ".mov"},
        {"CJK cut at a character", QString(90, QChar(0x6620)).toUtf8() + ".mov", ".mov"},
        {"not UTF-8", QByteArray(250, '\xff'), "\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString made =
            MoraTrash::detail::trashedName(QStringLiteral("3F2A91C0"), PathBytes::decode(c.name));
        const QByteArray bytes = PathBytes::encode(made);
        EXPECT_LE(bytes.size(), 255);
        EXPECT_TRUE(bytes.startsWith("3F2A91C0-"));
        EXPECT_TRUE(bytes.endsWith(c.expectedEnd));
        // The 9 stands for eight digits and a dash. A name that fits with them must come through
        // unchanged, not merely short enough.
        if (c.name.size() + 9 <= 255) {
            EXPECT_EQ(bytes, "3F2A91C0-" + c.name);
        }
        // A cut inside a character of several bytes would turn valid text into a name that is not
        // UTF-8, so text going in has to be text coming out.
        if (PathBytes::isText(PathBytes::decode(c.name))) {
            EXPECT_TRUE(PathBytes::isText(made));
        }
    }
}

}  // namespace
}  // namespace moravela
