/*
 * Checks how a selection of backups becomes a plan of what to delete and what to keep, how a
 * backup's owner and date are read from its path and name, and how packages held open by Final Cut
 * Pro are recognised. backup() makes the items and ids() the selections, both with the same id
 * prefix, so the two match up; names() turns the resulting lists back into short names for
 * comparison. The planner itself works on plain values passed in, while the tests on open files
 * first install a fake list of running processes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "engines/cleanup/BackupDeletion.h"
#include "engines/cleanup/BackupPlanner.h"
#include "model/Localization.h"
#include "support/FakeOpenFiles.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"

namespace moravela {
namespace {

using test::Installed;

// The dates are fixed in UTC, so their order and equality depend neither on the zone of the
// machine nor on the test below that switches TZ.
QDateTime at(int day, int hour = 12) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, 0), Qt::UTC);
}

// The disk is a label of its own and does not enter the path: o2 below is on "Archive" although
// its path starts with /media/Studio. Code that groups by disk has to use the field. keep and
// reason are not set here; the planner has to supply them for the items it keeps.
BackupItem backup(const QString& id, const QString& owner, const QDateTime& date, qint64 size = 100,
                  const QString& disk = QStringLiteral("Studio")) {
    BackupItem item;
    item.libraryID = QStringLiteral("V|") + id;
    item.name = id;
    item.path = QStringLiteral("/media/Studio/Final Cut Backups/") + owner + QLatin1Char('/') + id +
                QStringLiteral(".fcpbundle");
    item.owner = owner;
    item.date = date;
    item.size = size;
    item.disk = disk;
    return item;
}

// The order is preserved, because the tests compare the order of deletion as well as the content.
QStringList names(const QList<BackupItem>& items) {
    QStringList out;
    for (const BackupItem& item : items) {
        out << item.name;
    }
    return out;
}

QSet<QString> ids(std::initializer_list<const char*> names) {
    QSet<QString> out;
    for (const char* name : names) {
        out.insert(QStringLiteral("V|") + QString::fromUtf8(name));
    }
    return out;
}

// Wedding has three backups (w1 oldest), Trip two with the same date (t1 catalogued first),
// Old is gone from the catalog with two backups.
const QList<BackupItem>& inventory() {
    // Positions matter: the tests take w1 as [1] and w3 as [2], and t1 stands before t2 because
    // their equal dates leave only the position to tell them apart. Wedding is listed out of date
    // order, so a planner that trusted the list order would pick w2 as its newest.
    static const QList<BackupItem> all{
        backup(QStringLiteral("w2"), QStringLiteral("Wedding"), at(2)),
        backup(QStringLiteral("w1"), QStringLiteral("Wedding"), at(1)),
        backup(QStringLiteral("w3"), QStringLiteral("Wedding"), at(3)),
        backup(QStringLiteral("t1"), QStringLiteral("Trip"), at(5)),
        backup(QStringLiteral("t2"), QStringLiteral("Trip"), at(5)),
        backup(QStringLiteral("o1"), QStringLiteral("Old"), at(1)),
        backup(QStringLiteral("o2"), QStringLiteral("Old"), at(4), 300, QStringLiteral("Archive")),
    };
    return all;
}
// Old is not in this set, which is what makes it a library gone from the catalog.
const QSet<QString> kOwners{QStringLiteral("Wedding"), QStringLiteral("Trip")};

TEST(BackupPlannerTest, KeepsTheNewestOfEveryCataloguedLibraryAndLeavesTheUnchosenAlone) {
    const QString open = inventory()[1].path;  // w1
    // kept names the newest backup that was spared, chosen or not: with only w1 selected, w3 is
    // still in it. An owner takes part only through a selected backup, so with ids that match
    // nothing the kept list is empty, although Wedding and Trip do have newest backups.
    struct Case {
        const char* name;
        QSet<QString> selected;
        bool keepNewestOfGone;
        QSet<QString> open;
        QStringList toDelete;
        QStringList kept;
        // Compared as a set, unlike the other three lists, whose order counts.
        QStringList gone;
        QStringList openInFinalCut;
    };
    // Take "owners in plain order": w1, t2 and o1 are chosen. The deletions are grouped by owner
    // name, so Old, Trip, Wedding gives o1, t2, w1, and kept has t1 and w3 in the same order.
    // Nothing of Old is kept, since it is gone from the catalog and keepNewestOfGone is false.
    const Case cases[] = {
        {"only the oldest chosen: the middle one is in no list",
         ids({"w1"}),
         false,
         {},
         {"w1"},
         {"w3"},
         {},
         {}},
        {"only the newest chosen", ids({"w3"}), false, {}, {}, {"w3"}, {}, {}},
        {"all of one library: newest first",
         ids({"w1", "w2", "w3"}),
         false,
         {},
         {"w2", "w1"},
         {"w3"},
         {},
         {}},
        {"a library gone from the catalog",
         ids({"o1", "o2"}),
         false,
         {},
         {"o2", "o1"},
         {},
         {"Old"},
         {}},
        {"gone, keeping its newest anyway", ids({"o1"}), true, {}, {"o1"}, {"o2"}, {"Old"}, {}},
        {"same date: the one catalogued first is the newer",
         ids({"t1", "t2"}),
         false,
         {},
         {"t2"},
         {"t1"},
         {},
         {}},
        {"open in Final Cut Pro", ids({"w1", "w2"}), false, {open}, {"w2"}, {"w3"}, {}, {"w1"}},
        {"the protected newest also open is only kept",
         ids({"w3"}),
         false,
         {inventory()[2].path},
         {},
         {"w3"},
         {},
         {}},
        {"owners in plain order",
         ids({"w1", "t2", "o1"}),
         false,
         {},
         {"o1", "t2", "w1"},
         {"t1", "w3"},
         {"Old"},
         {}},
        {"ids that are no backup items play no part",
         {QStringLiteral("V|Main"), QStringLiteral("X")},
         false,
         {},
         {},
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BackupPlan plan =
            BackupPlanner::plan(c.selected, inventory(), kOwners, 2, c.keepNewestOfGone, c.open);
        EXPECT_EQ(names(plan.toDelete), c.toDelete);
        EXPECT_EQ(names(plan.kept), c.kept);
        EXPECT_EQ(plan.gone, QSet<QString>(c.gone.begin(), c.gone.end()));
        EXPECT_EQ(plan.openInFinalCut, c.openInFinalCut);
        // This is the 2 passed in above: the planner hands the count on unchanged, also where the
        // selection matches nothing in the inventory.
        EXPECT_EQ(plan.ignoredNormal, 2);
        for (const BackupItem& item : plan.kept) {
            EXPECT_TRUE(item.keep);
            EXPECT_EQ(item.reason,
                      QStringLiteral("most recent backup of “") + item.owner + QStringLiteral("”"));
        }
        for (const BackupItem& item : plan.toDelete) {
            EXPECT_FALSE(item.keep);
        }
    }
}

// A library named with decomposed accents (as the editor and many disks write names) owns the
// backup folder whose name came composed, and the other way round: it is not gone, and its
// newest backup stays.
TEST(BackupPlannerTest, AnOwnerInAnotherUnicodeFormIsStillInTheCatalog) {
    // Both look the same on screen, but one holds the é as a single code point and the other as an
    // e followed by the combining accent U+0301, so a plain string comparison finds them
    // different.
    const QString composed = QStringLiteral("Mari\u00e9e");
    const QString decomposed = QStringLiteral("Marie\u0301e");
    const struct {
        const char* name;
        QString folder;   // the backups' folder name
        QString library;  // the catalogued library's name
    } cases[] = {
        {"folder composed, library decomposed", composed, decomposed},
        {"folder decomposed, library composed", decomposed, composed},
        {"both decomposed", decomposed, decomposed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One backup in each form of the folder name: one owner all the same.
        const QList<BackupItem> all = {backup(QStringLiteral("b1"), c.folder, at(1)),
                                       backup(QStringLiteral("b2"), composed, at(2)),
                                       backup(QStringLiteral("b3"), decomposed, at(3))};
        const BackupPlan plan =
            BackupPlanner::plan(ids({"b1", "b2", "b3"}), all, {c.library}, 0, false, {});
        // b2 is composed and b3 decomposed in each case, while the catalog has one form. Were the
        // forms taken for two owners, the one that differs from the catalogued name would show up
        // in gone.
        EXPECT_TRUE(plan.gone.isEmpty());
        EXPECT_EQ(names(plan.kept), QStringList{QStringLiteral("b3")});
        EXPECT_EQ(names(plan.toDelete), (QStringList{QStringLiteral("b2"), QStringLiteral("b1")}));
    }
    // A library really gone stays gone in either form.
    const BackupPlan gone =
        BackupPlanner::plan(ids({"b1"}), {backup(QStringLiteral("b1"), decomposed, at(1))},
                            {QStringLiteral("Mariee")}, 0, false, {});
    // "Mariee" without the accent is another name: matching the two forms does not mean dropping
    // accents. The size is checked and not the text, so the form in which the owner is reported is
    // left open.
    EXPECT_EQ(gone.gone.size(), 1);
    EXPECT_EQ(names(gone.toDelete), QStringList{QStringLiteral("b1")});
}

TEST(BackupPlannerTest, PerDiskCountsAndSumsByDiskName) {
    BackupPlan plan =
        BackupPlanner::plan(ids({"o1", "o2", "w1", "w2"}), inventory(), kOwners, 0, false, {});
    // w3 is kept as Wedding's newest, so w1 and w2 go, and o1 and o2 go with their library. Studio
    // then has o1, w1 and w2 at 100 each, Archive has o2 alone at 300. The disks come sorted by
    // name.
    EXPECT_EQ(plan.perDisk(), (QList<BackupPlan::Disk>{{QStringLiteral("Archive"), 1, 300},
                                                       {QStringLiteral("Studio"), 3, 300}}));
    // perDisk() works out its answer from toDelete at the time of the call and holds no earlier
    // sums, so emptying the list empties the result.
    plan.toDelete.clear();
    EXPECT_TRUE(plan.perDisk().isEmpty());
}

TEST(BackupInventoryRulesTest, OwnerIsTheFolderAboveThePackage) {
    using BackupInventoryRules::owner;
    EXPECT_EQ(owner(QStringLiteral("Final Cut Backups/Wedding/20260301_1200_GMT+1.fcpbundle")),
              QStringLiteral("Wedding"));
    // A package lying directly in the backups folder gets that folder's name as its owner; with no
    // folder above it, as in the next check, the owner is empty.
    EXPECT_EQ(owner(QStringLiteral("Final Cut Backups/x.fcpbundle")),
              QStringLiteral("Final Cut Backups"));
    EXPECT_EQ(owner(QStringLiteral("x.fcpbundle")), QString());
}

// The name's date is read in the computer's time zone; the offset in the name is not used.
TEST(BackupInventoryRulesTest, DateComesFromTheNameInLocalTimeElseFromTheRecord) {
    const QByteArray old = qgetenv("TZ");
    // New York has summer time, so the cases cover two offsets: 12:30 on 1 March is 17:30 UTC,
    // five hours on, and 09:05 on 1 July is 13:05 UTC, four hours on. Had the GMT+2 of the first
    // name been used, the result would be 10:30. tzset() makes the C library take up the new
    // value.
    qputenv("TZ", "America/New_York");
    ::tzset();
    const QDateTime modified(QDate(2025, 1, 2), QTime(3, 4), Qt::UTC);
    const QDateTime scanned(QDate(2025, 5, 6), QTime(7, 8), Qt::UTC);
    struct Case {
        const char* name;
        std::optional<QDateTime> modified;
        QDateTime expected;
    };
    // A name without a valid date falls back to the record's modified date, and without one to the
    // scan date: month 13 and day 41 in "20261341" are refused, and "2026" with no modified date
    // ends at scanned.
    const Case cases[] = {
        {"20260301_1230_GMT+2", modified, QDateTime(QDate(2026, 3, 1), QTime(17, 30), Qt::UTC)},
        {"20260701_0905_GMT-7", modified, QDateTime(QDate(2026, 7, 1), QTime(13, 5), Qt::UTC)},
        {"20260301_1230", std::nullopt, QDateTime(QDate(2026, 3, 1), QTime(17, 30), Qt::UTC)},
        {"20261341_1230_GMT+0", modified, modified},
        {"Wedding (2026-03-01)", modified, modified},
        {"2026", std::nullopt, scanned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            BackupInventoryRules::date(QString::fromUtf8(c.name), c.modified, scanned).toUTC(),
            c.expected);
    }
    // TZ belongs to the whole process, so it is put back for the tests that run later. The checks
    // above are EXPECTs, which do not leave the test, so this is reached even when one of them
    // fails.
    if (old.isEmpty()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", old);
    }
    ::tzset();
}

// Final Cut Pro's open files name the package; a backup whose folder is reached through a
// link is recognised by its resolved path.
TEST(BackupPlannerTest, FindsThePackagesFinalCutProHoldsOpen) {
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("Disk/Final Cut Backups/Wedding"));
    const QString package = real + QStringLiteral("/20260301_1200_GMT+1.fcpbundle");
    const QString deep = package + QStringLiteral("/Event/Render Files/A/B/r.bin");
    ASSERT_TRUE(test::writeFile(deep, "r"));
    ASSERT_TRUE(test::symlinkTo(dir.filePath(QStringLiteral("Disk")),
                                dir.filePath(QStringLiteral("Link"))));
    const int fd = ::open(QFile::encodeName(deep).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);

    test::FinalCutProcesses running;
    // Declared after running, so it is destroyed first and does not outlive the object it points
    // to.
    Installed<RunningApplications> installed(&running);
    EXPECT_TRUE(BackupPlanner::openInFinalCut().isEmpty()) << "Final Cut Pro does not run";

    // The fake now names this test process as Final Cut Pro, so the files it really holds open are
    // read. The check above ran with the same file already open, so its empty answer came from the
    // empty process list.
    running.set({::getpid()});
    const QSet<QString> open = BackupPlanner::openInFinalCut();
    ::close(fd);
    EXPECT_TRUE(open.contains(package));
    EXPECT_FALSE(open.contains(deep));

    BackupItem linked = backup(QStringLiteral("w1"), QStringLiteral("Wedding"), at(1));
    linked.path = dir.filePath(
        QStringLiteral("Link/Final Cut Backups/Wedding/20260301_1200_GMT+1.fcpbundle"));
    BackupItem other = backup(QStringLiteral("w2"), QStringLiteral("Wedding"), at(2));
    // The answer holds the path as the item spells it, through the link, and not the resolved one.
    // The path of the second item lies in no open package, so it stays out.
    EXPECT_EQ(BackupPlanner::openItems({linked, other}, open), QSet<QString>{linked.path});
}

TEST(BackupPlannerTest, OpenFilesAreCutAfterTheirFirstPackageExtension) {
    test::FakeOpenFiles files;
    Installed<OpenFiles> filesInstalled(&files);
    test::FinalCutProcesses running({11, 12});
    Installed<RunningApplications> runningInstalled(&running);
    // The nested B.fcpbundle is dropped because the cut falls after the first package extension;
    // notes.txt lies in no package, and the upper-case extension of C.FCPBUNDLE does not count.
    // Process 12 has the package itself open, with nothing behind the extension, and it is still
    // found.
    files.setOpen(11, {QStringLiteral("/m/A.fcpbundle/B.fcpbundle/x"),
                       QStringLiteral("/m/notes.txt"), QStringLiteral("/m/C.FCPBUNDLE/x")});
    files.setOpen(12, {QStringLiteral("/n/D.fcpbundle")});
    EXPECT_EQ(BackupPlanner::openInFinalCut(),
              (QSet<QString>{QStringLiteral("/m/A.fcpbundle"), QStringLiteral("/n/D.fcpbundle")}));
}

TEST(BackupDeletionTest, ProgressTextNamesThePositionOwnerAndBackup) {
    const BackupItem item =
        backup(QStringLiteral("20260301_1200_GMT+1"), QStringLiteral("Wedding"), at(1));
    // The backup is shown by its name, without the .fcpbundle its path ends in.
    EXPECT_EQ(BackupDeletion::progressText(2, 3, item),
              QStringLiteral("2/3 · Wedding · 20260301_1200_GMT+1"));
}

}  // namespace
}  // namespace moravela
