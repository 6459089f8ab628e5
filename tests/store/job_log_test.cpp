/*
 * Checks the job log from the text of one line up to the jobs of a CatalogStore. JobLog::line is
 * tested alone with fixed times, JobLog::append against a file that already has content, and
 * CatalogStore::endJob as the caller that makes a finished job reach the log. Tests that touch the
 * disk create a TempHome before they ask for JobLog::path() or build a store, and then read the
 * file back to see what was written.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include "store/CatalogStore.h"
#include "store/JobLog.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

// Serves as the store's source of mounted volumes: the job tests need no disk, so the list stays
// empty.
QList<MountedVolume> noDisks() {
    return {};
}

// Skipping empty parts drops the piece after the last line break, so the size of the list is the
// number of lines written.
QStringList logLines() {
    const QString text = QString::fromUtf8(test::readFile(JobLog::path()));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(JobLogTest, ALineHoldsTimeTitleAndTextAsThreeTabSeparatedFields) {
    const QDateTime at(QDate(2026, 3, 14), QTime(9, 26, 53), QTimeZone::utc());
    struct Case {
        const char* what;
        QString title;
        QString text;
        QString expected;
    };
    // The expected strings fix the format: lines of a field are trimmed, blank ones dropped and
    // the rest joined with " | ", so "\r\n\n\n" between two lines gives a single bar. A tab inside
    // a field becomes a space, which lets a reader split a line at its tabs and get exactly three
    // fields.
    const Case cases[] = {
        {"one line", QStringLiteral("Verifying"), QStringLiteral("2 libraries verified"),
         QStringLiteral("2026-03-14T09:26:53Z\tVerifying\t2 libraries verified\n")},
        {"line breaks of the text become bars", QStringLiteral("Clean · Wedding"),
         QStringLiteral("3.0 MB moved to the Trash\n1 library cleaned"),
         QStringLiteral("2026-03-14T09:26:53Z\tClean · Wedding\t3.0 MB moved to the Trash | 1 "
                        "library cleaned\n")},
        {"blank lines, carriage returns and edge spaces go", QStringLiteral("Undo · Trip"),
         QStringLiteral("  Undone: 2 rushes are back as before.\r\n\n\nsecond  \n"),
         QStringLiteral("2026-03-14T09:26:53Z\tUndo · Trip\tUndone: 2 rushes are back as before. | "
                        "second\n")},
        {"tabs never add a field", QStringLiteral("Copy\tonly"), QStringLiteral("a\tb"),
         QStringLiteral("2026-03-14T09:26:53Z\tCopy only\ta b\n")},
        {"a title on two lines stays one field", QStringLiteral("Archiving\nTrip"),
         QStringLiteral("done"), QStringLiteral("2026-03-14T09:26:53Z\tArchiving | Trip\tdone\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JobLog::line(at, c.title, c.text), c.expected);
    }
    // A time given in another zone is written in UTC.
    const QDateTime paris(QDate(2026, 3, 14), QTime(10, 26, 53), QTimeZone(3600));
    // The zone is 3600 seconds ahead of UTC, so 10:26:53 there is 09:26:53Z.
    EXPECT_TRUE(JobLog::line(paris, QStringLiteral("t"), QStringLiteral("x"))
                    .startsWith(QStringLiteral("2026-03-14T09:26:53Z\t")));
}

TEST(JobLogTest, AppendingKeepsWhatTheFileHeldAndAddsOneLinePerJob) {
    test::TempHome home;
    // Whatever the file held, even bytes that are no text, stays as it was.
    const QByteArray before("2026-01-01T00:00:00Z\tOld\tkept\n\xff\xfe half a line");
    ASSERT_TRUE(test::writeFile(JobLog::path(), before));
    JobLog::append(QStringLiteral("Verifying"), QStringLiteral("1 library verified\nall fine"));
    JobLog::append(QStringLiteral("Clean · Trip"), QStringLiteral("1 library cleaned"));

    const QByteArray after = test::readFile(JobLog::path());
    // Compared as bytes, since \xff\xfe would not survive decoding as UTF-8. It also has to hold
    // before the old length is cut off below.
    ASSERT_TRUE(after.startsWith(before));
    // The old content ends without a line break. Skipping empty parts allows a break written first
    // to close that half line, while the count must still be two.
    const QStringList added =
        QString::fromUtf8(after.mid(before.size())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(added.size(), 2);
    const QStringList first = added[0].split(QLatin1Char('\t'));
    ASSERT_EQ(first.size(), 3);
    const QDateTime at = QDateTime::fromString(first[0], Qt::ISODate);
    EXPECT_TRUE(at.isValid());
    // append takes no time from its caller, so the stamp can only be compared with the clock,
    // within a minute either way.
    EXPECT_LE(qAbs(at.secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_EQ(first[1], QStringLiteral("Verifying"));
    EXPECT_EQ(first[2], QStringLiteral("1 library verified | all fine"));
    EXPECT_TRUE(added[1].endsWith(QStringLiteral("\tClean · Trip\t1 library cleaned")));
}

TEST(JobLogTest, AJobWithoutResultTextWritesNothing) {
    test::TempHome home;
    // A null text, one of blank lines and one of a lone tab all hold nothing to report. They share
    // one home, so a line written for any of them would leave the file that is looked for after
    // the loop.
    for (const QString& text : {QString(), QStringLiteral("\n \n"), QStringLiteral("\t")}) {
        JobLog::append(QStringLiteral("Copy only · Trip"), text);
    }
    EXPECT_FALSE(QFile::exists(JobLog::path()));
}

TEST(JobLogTest, ALogThatCannotBeOpenedIsLeftAloneAndTheJobStillEnds) {
    test::TempHome home;
    // A folder where the log belongs: nothing can be appended, and nothing replaces it.
    ASSERT_TRUE(QDir().mkpath(JobLog::path()));
    // With a file in it, the folder also shows whether its content was touched, not just whether a
    // folder is still there.
    ASSERT_TRUE(test::writeFile(JobLog::path() + QStringLiteral("/inside"), "x"));
    CatalogStore store{noDisks};
    const BackgroundJob job =
        store.registerJob(QStringLiteral("Verifying"), {}, BackgroundJob::Unit::items);
    // Ending the job is what tries to write the log; the failure must not keep the job in the
    // store's list.
    store.endJob(job.id, QStringLiteral("1 library verified"));
    EXPECT_TRUE(store.jobs().isEmpty());
    EXPECT_TRUE(QFileInfo(JobLog::path()).isDir());
    EXPECT_EQ(test::readFile(JobLog::path() + QStringLiteral("/inside")), QByteArray("x"));
}

TEST(JobLogTest, EveryJobThatEndsWithAResultIsLoggedOnceUnderItsTitle) {
    test::TempHome home;
    CatalogStore store{noDisks};
    const BackgroundJob verify =
        store.registerJob(QStringLiteral("Verifying"), {}, BackgroundJob::Unit::items);
    const BackgroundJob copy = store.registerJob(
        QStringLiteral("Copy only · Trip"), {QStringLiteral("d|t")}, BackgroundJob::Unit::bytes);
    const BackgroundJob stopped =
        store.registerJob(QStringLiteral("Archiving"), {}, BackgroundJob::Unit::bytes);
    // Detached or not, a job's result is logged; one that ends twice, or never began, once.
    store.detachJob(copy.id);
    store.endJob(copy.id, QStringLiteral("2 rushes copied and checked\n0 skipped"));
    store.endJob(copy.id, QStringLiteral("2 rushes copied and checked"));
    // A job that ends with no text leaves the list without a line in the log.
    store.endJob(stopped.id, QString());
    store.endJob(QUuid::createUuid(), QStringLiteral("never registered"));
    // Registered first but ended last, so its line comes second: the log follows the order in
    // which jobs end.
    store.endJob(verify.id, QStringLiteral("1 library verified"));

    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].endsWith(
        QStringLiteral("\tCopy only · Trip\t2 rushes copied and checked | 0 skipped")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\tVerifying\t1 library verified")));
}

}  // namespace
}  // namespace moravela
