/*
 * Points symbolic links inside a temporary library package at new files through Relinker, takes
 * the change back, and checks the links, the report and the log. A relink test builds its links
 * and targets first, hands MediaFix records (library, link, new target) to Relinker::apply, then
 * reads the raw link text from disk instead of relying on the report alone. apply and undoLast
 * share one log file, so an undo only makes sense after an apply, or after saveLog has put a
 * chosen history in place. Failures are provoked by making a folder immutable at the right moment:
 * the link's folder to block a replacement, the log's folder to block the record of it.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <thread>
#include <vector>

#include "engines/archive/Relinker.h"
#include "engines/scanning/LibraryAnalyzer.h"
#include "platform/MountedVolumes.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "support/FakePlatform.h"
#include "support/FileOpsFixtures.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::readFile;
using test::symlinkTo;
using test::writeFile;

// The library id carried by the fixes and handed back in UndoResult::libraries. It need not match
// the package on disk: another test passes "lib 0" to "lib 2" for links of this same package and
// they are accepted.
const QString kLibrary = QStringLiteral("disk|Films/Film.fcpbundle");

// GoogleTest builds a new fixture for each test, so the home and work folders are fresh. Tests
// that expect no log file, or exactly one batch in it, depend on that.
class RelinkerTest : public ::testing::Test {
  protected:
    test::TempHome home;
    QTemporaryDir work;

    // Only joins the path. The file or folder need not exist, which the refusal cases use.
    QString at(const QString& relative) const { return work.path() + QLatin1Char('/') + relative; }
    // A path inside the package. The .fcpbundle folder above the link matters: apply refuses a
    // link that does not really lie in such a package.
    QString media(const QString& name) const {
        return at(QStringLiteral("Film.fcpbundle/Event/Original Media/") + name);
    }
    // Reads the text of the link itself without following it, so it works for links whose target
    // does not exist. Anything that is not a link gives a marker text, which makes a comparison
    // fail readably. Bytes are returned so that no decoding can hide a difference.
    QByteArray linkText(const QString& path) const {
        return SafeFs::readLink(path).value_or("<not a link>");
    }
};

TEST_F(RelinkerTest, ApplyThenUndoRestoresEveryLinkByteForByte) {
    // An absolute path on another disk, a relative path with an accented letter, and a plain
    // absolute path. The test creates none of these targets, so undo has to put back the text as
    // it was, not a resolved path.
    const QByteArray oldTexts[] = {"/Volumes/Old Disk/Day 1/A001.mov", "../../../Rushes/é 2.mov",
                                   "/missing/A003.mov"};
    QList<MediaFix> fixes;
    for (int i = 0; i < 3; ++i) {
        const QString link = media(QStringLiteral("clip %1.mov").arg(i));
        ASSERT_TRUE(symlinkTo(QFile::decodeName(oldTexts[i]), link));
        const QString target = at(QStringLiteral("Found/clip %1.mov").arg(i));
        // The target must exist before apply runs, or the fix is refused.
        writeFile(target, "found");
        fixes.append({kLibrary, link, target});
    }

    const RelinkReport report = Relinker::apply(fixes);
    EXPECT_EQ(report.relinked, 3);
    EXPECT_TRUE(report.errors.isEmpty());
    // A relink rewrites links and moves no media, so the report's fields about moved files keep
    // their empty values.
    EXPECT_FALSE(report.moved.has_value());
    EXPECT_EQ(report.movedInstantly, 0);
    for (const MediaFix& fix : fixes) {
        // Two separate checks: the link holds exactly the new path in the file system's encoding,
        // and opening the link reaches the new file.
        EXPECT_EQ(linkText(fix.linkPath), QFile::encodeName(fix.newPath));
        EXPECT_EQ(readFile(fix.linkPath), "found");
    }
    const std::optional<RelinkBatch> batch = Relinker::lastUndoableBatch();
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->entries.size(), 3);
    // The log keeps the relative text of clip 1 as the link held it. Had it been made absolute
    // here, undo could not restore the same bytes.
    EXPECT_EQ(batch->entries[1].oldTarget, QFile::decodeName(oldTexts[1]));

    const Relinker::UndoResult undo = Relinker::undoLast();
    EXPECT_EQ(undo.report.relinked, 3);
    EXPECT_TRUE(undo.report.errors.isEmpty());
    // Three fixes of one library give one id, since the result is a set.
    EXPECT_EQ(undo.libraries, QSet<QString>{kLibrary});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(linkText(fixes[i].linkPath), oldTexts[i]);
    }
    // The batch is used up by the undo. A second undo then finds nothing to do, which gives an
    // empty report and not an error.
    EXPECT_FALSE(Relinker::lastUndoableBatch());
    const Relinker::UndoResult again = Relinker::undoLast();
    EXPECT_EQ(again.report.relinked, 0);
    EXPECT_TRUE(again.report.errors.isEmpty());
    EXPECT_TRUE(again.libraries.isEmpty());
    // Both batches' history stays in the log.
    ASSERT_EQ(Relinker::readLog().size(), 1);
    // Undo sets the flag on the existing batch. It neither removes the batch nor adds one, so the
    // log still holds one.
    EXPECT_TRUE(Relinker::readLog().first().undone);
}

TEST_F(RelinkerTest, UndoAfterAHandEditReportsItAndRestoresTheOthers) {
    QList<MediaFix> fixes;
    for (int i = 0; i < 3; ++i) {
        const QString link = media(QStringLiteral("clip %1.mov").arg(i));
        symlinkTo(QStringLiteral("/old/%1.mov").arg(i), link);
        writeFile(at(QStringLiteral("new/%1.mov").arg(i)), "n");
        fixes.append(
            {QStringLiteral("lib %1").arg(i), link, at(QStringLiteral("new/%1.mov").arg(i))});
    }
    ASSERT_EQ(Relinker::apply(fixes).relinked, 3);
    // Changes the link behind Relinker's back: the log says clip 1 points at new/1.mov while the
    // disk now says /by/hand.mov. Zero means the replacement worked.
    ASSERT_EQ(SafeFs::replaceSymlink(fixes[1].linkPath, "/by/hand.mov"), 0);

    const Relinker::UndoResult undo = Relinker::undoLast();
    EXPECT_EQ(undo.report.relinked, 2);
    // An error line is the link's file name, a colon and the reason. Clips 0 and 2 are still
    // restored, so one altered link does not stop the undo.
    EXPECT_EQ(undo.report.errors,
              QStringList{QStringLiteral(
                  "clip 1.mov: The link was changed since, so it was left untouched.")});
    EXPECT_EQ(linkText(fixes[0].linkPath), "/old/0.mov");
    EXPECT_EQ(linkText(fixes[1].linkPath), "/by/hand.mov");
    EXPECT_EQ(linkText(fixes[2].linkPath), "/old/2.mov");
    // The set names the libraries of the whole batch, including "lib 1", whose link was left
    // alone.
    EXPECT_EQ(undo.libraries, (QSet<QString>{QStringLiteral("lib 0"), QStringLiteral("lib 1"),
                                             QStringLiteral("lib 2")}));
    // The batch counts as undone although one of its links was not restored, so it is not offered
    // again.
    EXPECT_FALSE(Relinker::lastUndoableBatch());
}

TEST_F(RelinkerTest, RefusedFixesTouchNothingAndLogNothing) {
    writeFile(at(QStringLiteral("target.mov")), "t");
    QDir().mkpath(at(QStringLiteral("folder")));
    symlinkTo(QStringLiteral("/old.mov"), at(QStringLiteral("Loose/link.mov")));
    symlinkTo(QStringLiteral("/old.mov"), media(QStringLiteral("good.mov")));
    writeFile(media(QStringLiteral("stored.mov")), "stored");
    // A real link outside the package. The second case reaches it through a path that passes
    // Film.fcpbundle and leaves it with "..", so looking for the package name in the text would
    // wrongly accept it.
    symlinkTo(QStringLiteral("/old.mov"), at(QStringLiteral("Outside/escape.mov")));
    const QString notALink =
        QStringLiteral("This item in the library is not a link and was left untouched.");
    const QString missing = QStringLiteral("The chosen file no longer exists.");
    struct Case {
        const char* name;
        MediaFix fix;
        QString error;
    };
    // Each case has one thing wrong. The first four pair an existing target with an unacceptable
    // link, and the last two pair the valid good.mov link with an unusable target, so the expected
    // message can only come from that one fault.
    const Case cases[] = {
        {"linkOutsideAnyPackage",
         {kLibrary, at(QStringLiteral("Loose/link.mov")), at(QStringLiteral("target.mov"))},
         notALink},
        {"dotDotOutOfThePackage",
         {kLibrary, at(QStringLiteral("Film.fcpbundle/../Outside/escape.mov")),
          at(QStringLiteral("target.mov"))},
         notALink},
        {"fileStoredInside",
         {kLibrary, media(QStringLiteral("stored.mov")), at(QStringLiteral("target.mov"))},
         notALink},
        {"absentLink",
         {kLibrary, media(QStringLiteral("absent.mov")), at(QStringLiteral("target.mov"))},
         notALink},
        {"targetAbsent",
         {kLibrary, media(QStringLiteral("good.mov")), at(QStringLiteral("none.mov"))},
         missing},
        {"targetIsAFolder",
         {kLibrary, media(QStringLiteral("good.mov")), at(QStringLiteral("folder"))},
         missing},
    };
    for (const Case& c : cases) {
        const RelinkReport report = Relinker::apply({c.fix});
        // The part after the last slash, such as "good.mov", which is how an error line begins.
        const QString name = c.fix.linkPath.mid(c.fix.linkPath.lastIndexOf(QLatin1Char('/')) + 1);
        EXPECT_EQ(report.relinked, 0) << c.name;
        EXPECT_EQ(report.errors, QStringList{name + QStringLiteral(": ") + c.error}) << c.name;
    }
    EXPECT_EQ(linkText(at(QStringLiteral("Loose/link.mov"))), "/old.mov");
    EXPECT_EQ(linkText(at(QStringLiteral("Outside/escape.mov"))), "/old.mov");
    EXPECT_EQ(linkText(media(QStringLiteral("good.mov"))), "/old.mov");
    EXPECT_EQ(readFile(media(QStringLiteral("stored.mov"))), "stored");
    // No log file exists at all: a fix refused by the checks must not leave an empty batch that
    // could be offered for undo.
    EXPECT_FALSE(QFileInfo::exists(Relinker::logURL()));
}

TEST_F(RelinkerTest, AFailedReplacementIsLeftOutOfTheBatch) {
    QList<MediaFix> fixes;
    // Three events hold a link of the same name, so freezing the folder of B blocks the middle fix
    // only.
    for (const char* event : {"A", "B", "C"}) {
        const QString link = at(
            QStringLiteral("Film.fcpbundle/%1/Original Media/clip.mov").arg(QLatin1String(event)));
        symlinkTo(QStringLiteral("/old/%1").arg(QLatin1String(event)), link);
        writeFile(at(QStringLiteral("new/%1.mov").arg(QLatin1String(event))), "n");
        fixes.append({kLibrary, link, at(QStringLiteral("new/%1.mov").arg(QLatin1String(event)))});
    }
    // An earlier batch is put in the log so that the new one has to be added after it, at index 1,
    // without replacing it.
    Relinker::saveLog({RelinkBatch{QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC), false, {}}});
    // Nothing can be created or renamed in B's folder.
    test::ImmutableFolder frozen(at(QStringLiteral("Film.fcpbundle/B/Original Media")));
    // The folder is frozen only after its link was made, since making the link needs a writable
    // folder.
    if (!frozen.ok()) {
        GTEST_SKIP() << "cannot make a folder immutable here (needs root and chattr)";
    }
    const RelinkReport report = Relinker::apply(fixes);
    EXPECT_EQ(report.relinked, 2);
    ASSERT_EQ(report.errors.size(), 1);
    // Only the beginning is checked; the rest of the line is left open.
    EXPECT_TRUE(report.errors[0].startsWith(QStringLiteral("clip.mov: ")));
    EXPECT_EQ(linkText(fixes[1].linkPath), "/old/B");
    const QList<RelinkBatch> log = Relinker::readLog();
    ASSERT_EQ(log.size(), 2);
    // The batch holds A and C in the order of the fixes. An entry for B would make a later undo
    // act on a link that never changed.
    ASSERT_EQ(log[1].entries.size(), 2);
    EXPECT_EQ(log[1].entries[0].linkPath, fixes[0].linkPath);
    EXPECT_EQ(log[1].entries[1].linkPath, fixes[2].linkPath);
    EXPECT_FALSE(log[1].undone);
}

TEST_F(RelinkerTest, AllReplacementsFailingLeavesTheLogAsItWas) {
    const QString link = media(QStringLiteral("clip.mov"));
    symlinkTo(QStringLiteral("/old"), link);
    writeFile(at(QStringLiteral("new.mov")), "n");
    const RelinkBatch earlier{QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC), true, {}};
    Relinker::saveLog({earlier});
    const QByteArray before = readFile(Relinker::logURL());
    // Only the link's folder is frozen and the log's stays writable, so an unchanged log cannot be
    // explained by a failed write.
    test::ImmutableFolder frozen(QFileInfo(link).absolutePath());
    if (!frozen.ok()) {
        GTEST_SKIP() << "cannot make a folder immutable here (needs root and chattr)";
    }
    const RelinkReport report = Relinker::apply({{kLibrary, link, at(QStringLiteral("new.mov"))}});
    EXPECT_EQ(report.relinked, 0);
    EXPECT_EQ(report.errors.size(), 1);
    // Byte for byte the same: a run in which nothing was relinked adds no batch, not even an empty
    // one.
    EXPECT_EQ(readFile(Relinker::logURL()), before);
    EXPECT_EQ(linkText(link), "/old");
}

TEST_F(RelinkerTest, UnwritableLogChangesNoLink) {
    const QString link = media(QStringLiteral("clip.mov"));
    symlinkTo(QStringLiteral("/old"), link);
    writeFile(at(QStringLiteral("new.mov")), "n");
    Relinker::logURL();  // makes the support folder
    test::ImmutableFolder frozen(QFileInfo(Relinker::logURL()).absolutePath());
    if (!frozen.ok()) {
        GTEST_SKIP() << "cannot make a folder immutable here (needs root and chattr)";
    }
    // The link's folder is writable, yet nothing is relinked. A link changed without a log entry
    // could not be undone, so a log that cannot be written must stop the change.
    const RelinkReport report = Relinker::apply({{kLibrary, link, at(QStringLiteral("new.mov"))}});
    EXPECT_EQ(report.relinked, 0);
    EXPECT_EQ(report.errors.size(), 1);
    EXPECT_EQ(linkText(link), "/old");
}

TEST_F(RelinkerTest, AnUndoWhoseLogCannotBeWrittenSaysSoAndKeepsTheLinksBack) {
    const QString link = media(QStringLiteral("clip.mov"));
    symlinkTo(QStringLiteral("/old"), link);
    writeFile(at(QStringLiteral("new.mov")), "n");
    const RelinkReport applied = Relinker::apply({{kLibrary, link, at(QStringLiteral("new.mov"))}});
    ASSERT_EQ(applied.relinked, 1);
    const QByteArray before = readFile(Relinker::logURL());
    // Frozen after apply has logged its batch, so the failure can only hit the undo's own write.
    test::ImmutableFolder frozen(QFileInfo(Relinker::logURL()).absolutePath());
    if (!frozen.ok()) {
        GTEST_SKIP() << "cannot make a folder immutable here (needs root and chattr)";
    }
    const Relinker::UndoResult undo = Relinker::undoLast();
    // The link is restored and counted although the log write fails. The failure gets a line of
    // its own that begins with the log's file name.
    EXPECT_EQ(undo.report.relinked, 1);
    ASSERT_EQ(undo.report.errors.size(), 1);
    EXPECT_TRUE(undo.report.errors[0].startsWith(QStringLiteral("relink-log.json: ")))
        << undo.report.errors[0].toStdString();
    EXPECT_EQ(linkText(link), "/old");
    EXPECT_EQ(readFile(Relinker::logURL()), before);
}

TEST_F(RelinkerTest, UndoOfAnEmptyOldTargetKeepsTheNewerLink) {
    const QString link = media(QStringLiteral("clip.mov"));
    symlinkTo(QStringLiteral("/newer.mov"), link);
    // The entry lists library, link, old target and new target. The link on disk matches the new
    // target, so undo cannot mistake it for a hand edit; what stops it is the empty old target,
    // which a symbolic link cannot hold.
    Relinker::saveLog(
        {RelinkBatch{QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC),
                     false,
                     {RelinkEntry{kLibrary, link, QString(), QStringLiteral("/newer.mov")}}}});
    const Relinker::UndoResult undo = Relinker::undoLast();
    EXPECT_EQ(undo.report.relinked, 0);
    EXPECT_EQ(undo.report.errors.size(), 1);
    EXPECT_EQ(linkText(link), "/newer.mov");
    // The batch is closed even though its one entry could not be restored.
    EXPECT_TRUE(Relinker::readLog().last().undone);
}

TEST_F(RelinkerTest, OnlyTheLastBatchIsUndoable) {
    const RelinkBatch open{QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC), false, {}};
    RelinkBatch closed = open;
    closed.undone = true;
    // Both batches carry the same date, so the position in the log decides. An open batch behind a
    // closed one is not offered, because only the last batch is looked at.
    Relinker::saveLog({open, closed});
    EXPECT_FALSE(Relinker::lastUndoableBatch());
    Relinker::saveLog({closed, open});
    EXPECT_EQ(Relinker::lastUndoableBatch(), open);
}

TEST_F(RelinkerTest, LogFormatAndStrictReading) {
    Relinker::saveLog({RelinkBatch{QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC),
                                   false,
                                   {RelinkEntry{QStringLiteral("l"), QStringLiteral("/p"),
                                                QStringLiteral("/o"), QStringLiteral("/n")}}}});
    const QJsonObject batch =
        QJsonDocument::fromJson(readFile(Relinker::logURL())).array().at(0).toObject();
    // QJsonObject returns its keys sorted, so this checks which keys exist and not the order they
    // were written in.
    EXPECT_EQ(batch.keys(), (QStringList{QStringLiteral("date"), QStringLiteral("entries"),
                                         QStringLiteral("undone")}));
    // 1700000000 seconds after the epoch, written in UTC with a final Z and no fraction of a
    // second.
    EXPECT_EQ(batch.value(QStringLiteral("date")).toString(),
              QStringLiteral("2023-11-14T22:13:20Z"));
    EXPECT_EQ(batch.value(QStringLiteral("entries")).toArray().at(0).toObject().keys(),
              (QStringList{QStringLiteral("library"), QStringLiteral("linkPath"),
                           QStringLiteral("newTarget"), QStringLiteral("oldTarget")}));
    const QByteArray good = readFile(Relinker::logURL());
    // Both damaged texts are still valid JSON: one has half a second in its date, the other lacks
    // the oldTarget key. The copies are needed because QByteArray::replace changes its object in
    // place.
    for (const QByteArray& bad : {QByteArray(good).replace("22:13:20Z", "22:13:20.5Z"),
                                  QByteArray(good).replace("\"oldTarget\"", "\"other\"")}) {
        QFile file(Relinker::logURL());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bad);
        file.close();
        // A batch that does not match the format exactly makes the log read as empty instead of
        // being repaired or guessed at.
        EXPECT_TRUE(Relinker::readLog().isEmpty());
    }
}

TEST_F(RelinkerTest, ConcurrentRelinksLoseNoBatch) {
    constexpr int count = 8;
    std::vector<std::thread> threads;
    // Links and targets are made before any thread starts, so the threads compete only inside
    // Relinker.
    for (int i = 0; i < count; ++i) {
        const QString link = media(QStringLiteral("clip %1.mov").arg(i));
        symlinkTo(QStringLiteral("/old"), link);
        writeFile(at(QStringLiteral("new %1.mov").arg(i)), "n");
    }
    for (int i = 0; i < count; ++i) {
        // i is captured by value, as the loop goes on changing it while the threads run.
        threads.emplace_back([this, i] {
            Relinker::apply({{kLibrary, media(QStringLiteral("clip %1.mov").arg(i)),
                              at(QStringLiteral("new %1.mov").arg(i))}});
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // If two threads both read the log, added a batch and wrote it back without waiting for each
    // other, the later write would drop the earlier batch and fewer than eight would remain.
    EXPECT_EQ(Relinker::readLog().size(), count);
}

TEST_F(RelinkerTest, LinkToAnotherDiskIsWrittenInItsStoredForm) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, test::LoopFs::ext4, 32, QStringLiteral("Rushes"));
    const QString link = media(QStringLiteral("A001.mov"));
    symlinkTo(QStringLiteral("/Volumes/Old/A001.mov"), link);
    writeFile(volume->path(QStringLiteral("Day 1/A001.mov")), "rush");
    const RelinkReport report =
        Relinker::apply({{kLibrary, link, volume->path(QStringLiteral("Day 1/A001.mov"))}});
    EXPECT_EQ(report.relinked, 1);
    // The target was given below the mount point, but the link names the disk by its label: "Day
    // 1/A001.mov" on the disk Rushes becomes /Volumes/Rushes/Day 1/A001.mov.
    EXPECT_EQ(linkText(link), "/Volumes/Rushes/Day 1/A001.mov");
    // A fix may also name the file the way a library does.
    writeFile(volume->path(QStringLiteral("Day 2/A001.mov")), "rush 2");
    EXPECT_EQ(Relinker::apply({{kLibrary, link, QStringLiteral("/Volumes/Rushes/Day 2/A001.mov")}})
                  .relinked,
              1);
    EXPECT_EQ(linkText(link), "/Volumes/Rushes/Day 2/A001.mov");
    // Undo takes back the second batch only, so the link returns to Day 1 and not to the first
    // /Volumes/Old text.
    EXPECT_EQ(Relinker::undoLast().report.relinked, 1);
    EXPECT_EQ(linkText(link), "/Volumes/Rushes/Day 1/A001.mov");
}

// Builds one row of a made-up disk table. Fields not set here keep their defaults.
MountedVolume listedAs(const QString& name, const QString& url, bool isRoot) {
    MountedVolume v;
    v.id = QStringLiteral("name:") + name;
    v.name = name;
    v.url = url;
    v.isRoot = isRoot;
    return v;
}

// The home folder on a volume of its own (the start-up disk), "/" without a label, another
// disk, and one whose name cannot be written: every link written reads back to its file, and
// the link that could not be is never written.
TEST_F(RelinkerTest, LinksWrittenForEveryKindOfDiskReadBackToTheirFiles) {
    // This volume hides the fixture member of the same name for the rest of the test.
    MORAVELA_REQUIRE_LOOP_VOLUME(home, test::LoopFs::ext4, 16, QStringLiteral("Home Disk"));
    MORAVELA_REQUIRE_LOOP_VOLUME(other, test::LoopFs::ext4, 16, QStringLiteral("Other Disk"));
    // An ordinary folder that the table presents as a disk with an empty name.
    const QString nameless = at(QStringLiteral("media/anna/nameless"));
    // "/" is listed without the root flag and Home Disk with it, so the start-up disk cannot be
    // recognised by its mount point alone.
    const QList<MountedVolume> table = {
        listedAs(QStringLiteral("/"), QStringLiteral("/"), false),
        listedAs(QStringLiteral("Home Disk"), home->mountPoint(), true),
        listedAs(QStringLiteral("Other Disk"), other->mountPoint(), false),
        listedAs(QString(), nameless, false)};
    test::FakeMountedVolumes disks(table);
    test::Installed<MountedVolumes> installed(&disks);

    struct Case {
        QString target;
        QString written;  // empty: refused
    };
    // Files on "/" and on the start-up disk keep their plain path, while the file on Other Disk is
    // written as /Volumes/Other Disk/ and the rest. The unnamed disk offers nothing to put after
    // /Volumes/, so its fix is refused.
    const Case cases[] = {
        {at(QStringLiteral("Found/on root.mov")), at(QStringLiteral("Found/on root.mov"))},
        {home->path(QStringLiteral("anna/Rushes/home.mov")),
         home->path(QStringLiteral("anna/Rushes/home.mov"))},
        {other->path(QStringLiteral("Day 1/other.mov")),
         QStringLiteral("/Volumes/Other Disk/Day 1/other.mov")},
        {nameless + QStringLiteral("/lost.mov"), QString()},
    };
    QList<MediaFix> fixes;
    for (int i = 0; i < 4; ++i) {
        writeFile(cases[i].target, "rush");
        const QString link = media(QStringLiteral("clip %1.mov").arg(i));
        ASSERT_TRUE(symlinkTo(QStringLiteral("/Volumes/Old/clip.mov"), link));
        fixes.append({kLibrary, link, cases[i].target});
    }
    // All four fixes go in one call, so the refused one must not keep the other three from being
    // relinked.
    const RelinkReport report = Relinker::apply(fixes);
    EXPECT_EQ(report.relinked, 3);
    ASSERT_EQ(report.errors.size(), 1);
    EXPECT_TRUE(report.errors[0].endsWith(message(DiskPaths::DiskPathError::unnamedDisk)))
        << report.errors[0].toStdString();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].target.toStdString());
        if (cases[i].written.isEmpty()) {
            EXPECT_EQ(linkText(fixes[i].linkPath), "/Volumes/Old/clip.mov");
            continue;
        }
        EXPECT_EQ(linkText(fixes[i].linkPath), QFile::encodeName(cases[i].written));
        // The way back: the stored text, resolved through the same disk table, gives the file the
        // fix named.
        EXPECT_EQ(DiskPaths::toLocal(cases[i].written), cases[i].target);
    }
    ASSERT_EQ(Relinker::readLog().size(), 1);
    EXPECT_EQ(Relinker::readLog().first().entries.size(), 3);

    // The analyser follows the links written to the files they name.
    const Result<LibraryRecord> record = LibraryAnalyzer::analyze(
        at(QStringLiteral("Film.fcpbundle")), listedAs("/", "/", false), std::nullopt);
    ASSERT_TRUE(record.ok());
    // The three relinked files exist and count as external. The fourth link still names the disk
    // Old, which is not in the table, so it counts as offline and not as missing.
    EXPECT_EQ(record->media.externalCount, 3);
    EXPECT_EQ(record->media.missingCount, 0);
    EXPECT_EQ(record->media.offlineCount, 1);  // the link left as it was
}

}  // namespace
}  // namespace moravela
