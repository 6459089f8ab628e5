// A child process is killed between the steps of a take-out, a bring-in and an undo. Whatever
// the point, every original is in place, in the trash with its record or in the archive, every
// link path holds a file or a link (or its file waits in the trash or the archive, recorded),
// and a re-run finishes the work and loses nothing.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "engines/archive/ArchiveLinkLog.h"
#include "engines/archive/ArchiveLinkScene.h"
#include "engines/archive/ArchiveLinker.h"
#include "engines/archive/RushBringIn.h"
#include "support/CrashChild.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::links::lostOriginals;
using test::links::makeScene;
using test::links::Scene;
using test::links::snapshot;

const QSet<RushKind> kAllKinds = {RushKind::video, RushKind::photo, RushKind::audio,
                                  RushKind::other};

// Runs one operation in a child copy of this test program, killed at the named point. True
// when the child died there.
bool runKilledAt(const char* point, const QString& operation, const QString& home,
                 const QStringList& arguments) {
    return test::runChildKilledAt(point, QStringLiteral("DISABLED_LinkCrashChild.Run"),
                                  {operation, home, arguments}, 120000);
}

// The body of the child: only ever run by runKilledAt.
TEST(DISABLED_LinkCrashChild, Run) {
    const std::optional<test::CrashChildTask> task = test::enterCrashChild();
    if (!task) {
        GTEST_SKIP() << "runs only as the child of the crash tests";
    }
    const QString& operation = task->operation;
    const QStringList& a = task->arguments;
    if (operation == QLatin1String("takeout")) {
        ArchiveLinker::link({{a.at(0), *ArchiveManifest::read(a.at(0))}}, {{a.at(1), a.at(2)}});
    } else if (operation == QLatin1String("bringin")) {
        LibraryRushes rushes;
        rushes.libraryID = a.at(1);
        rushes.items = RushExporter::collect(a.at(2), a.at(1));
        RushProgress progress;
        CancelToken token;
        RushBringIn::run({rushes}, kAllKinds, progress, token);
    } else if (operation == QLatin1String("undo")) {
        ArchiveLinker::undoLast();
    }
}

std::string pointName(const ::testing::TestParamInfo<const char*>& info) {
    return QString::fromLatin1(info.param)
        .replace(QLatin1Char('.'), QLatin1Char('_'))
        .toStdString();
}

class LinkCrash : public ::testing::TestWithParam<const char*> {
  protected:
    test::TempHome home;
    QTemporaryDir work;
    QString at(const QString& relative) const { return work.path() + QLatin1Char('/') + relative; }

    QStringList arguments(const Scene& s) const { return {s.archive, s.libraryID, s.library}; }

    // Every link path holds a file or a link, or its file waits, recorded, in the trash or in
    // the archive folder (the one step between the file leaving and the link arriving).
    static QStringList emptyLinkPaths(const Scene& s) {
        QStringList empty;
        const QList<TrashItem> trash = MoraTrash::read();
        for (const QString& linkPath : s.linkPaths) {
            if (SafeFs::lexists(linkPath)) {
                continue;
            }
            const bool inTrash = std::any_of(trash.begin(), trash.end(), [&](const TrashItem& t) {
                return t.originalPath == linkPath && SafeFs::lexists(t.trashedPath);
            });
            const bool inArchive = SafeFs::exists(s.copy(QFileInfo(linkPath).fileName()));
            if (!inTrash && !inArchive) {
                empty.append(linkPath);
            }
        }
        return empty;
    }
};

class TakeOutCrash : public LinkCrash {};

TEST_P(TakeOutCrash, NothingIsLostAndAReRunFinishes) {
    // Enough items for the log to be saved in groups, several changes at a time.
    const int more = QByteArray(GetParam()) == "linklog.beforeGroup" ? 24 : 0;
    const Scene s = makeScene(at("lib"), at("vault"), true, QStringLiteral("Film"), 1, more);
    ASSERT_TRUE(runKilledAt(GetParam(), QStringLiteral("takeout"), home.path(), arguments(s)));
    QStringList lost = lostOriginals(s);
    if (QByteArray(GetParam()) == "takeout.swapped") {
        // Killed between the swap and the item's leaving: the item waits byte for byte beside
        // its link, under the aside name the re-run looks for.
        lost.removeIf([&](const QString& original) {
            const QString suffix = QLatin1Char('-') + QFileInfo(original).fileName();
            for (const QString& name : test::links::leftovers(s.media)) {
                if (name.startsWith(QStringLiteral(".moravela-out-")) && name.endsWith(suffix) &&
                    test::sha256sum(s.media + QLatin1Char('/') + name) == s.originalSha[original]) {
                    return true;
                }
            }
            return false;
        });
    }
    EXPECT_TRUE(lost.isEmpty()) << lost.join(',').toStdString();
    EXPECT_TRUE(emptyLinkPaths(s).isEmpty()) << emptyLinkPaths(s).join(',').toStdString();
    // The link is swapped in before the item leaves: no link path ever stands empty.
    for (const QString& linkPath : s.linkPaths) {
        EXPECT_TRUE(SafeFs::lexists(linkPath)) << linkPath.toStdString();
    }

    const ArchiveLinkReport again = ArchiveLinker::link({s.source()}, s.paths());
    EXPECT_TRUE(again.errors.isEmpty()) << again.errors.join('\n').toStdString();
    for (const QString& linkPath : s.linkPaths) {
        EXPECT_TRUE(SafeFs::isSymlink(linkPath)) << linkPath.toStdString();
    }
    EXPECT_TRUE(lostOriginals(s).isEmpty());
    EXPECT_TRUE(test::links::leftovers(s.media).isEmpty())
        << test::links::leftovers(s.media).join(',').toStdString();
    // Every change is in the log: undoing the batches brings back every original in place.
    while (ArchiveLinker::canUndo()) {
        const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
        EXPECT_TRUE(undone.report.errors.isEmpty())
            << undone.report.errors.join('\n').toStdString();
        QList<ArchiveLinkBatch> log = ArchiveLinker::loadLog();
        // Older batches can only be undone once the newer ones are out of the way.
        while (!log.isEmpty() && log.last().undone) {
            log.removeLast();
        }
        ArchiveLinker::saveLog(log);
    }
    for (auto it = s.originalSha.cbegin(); it != s.originalSha.cend(); ++it) {
        EXPECT_FALSE(SafeFs::isSymlink(it.key())) << it.key().toStdString();
        EXPECT_EQ(test::sha256sum(it.key()), it.value()) << it.key().toStdString();
    }
}

// Killed at the point, then undone at once: the undo first records from what is on disk the
// changes the killed run made after its last save (the group it had not logged yet), so it
// puts every item back as it was.
TEST_P(TakeOutCrash, AnUndoRightAfterTheKillPutsEveryItemBack) {
    const int more = QByteArray(GetParam()) == "linklog.beforeGroup" ? 24 : 0;
    const Scene s = makeScene(at("lib"), at("vault"), true, QStringLiteral("Film"), 1, more);
    const QMap<QString, QString> before = snapshot(s);
    ASSERT_TRUE(runKilledAt(GetParam(), QStringLiteral("takeout"), home.path(), arguments(s)));

    const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
    EXPECT_TRUE(undone.report.errors.isEmpty()) << undone.report.errors.join('\n').toStdString();
    EXPECT_EQ(snapshot(s), before);
    EXPECT_TRUE(lostOriginals(s).isEmpty());
    EXPECT_TRUE(test::links::leftovers(s.media).isEmpty())
        << test::links::leftovers(s.media).join(',').toStdString();
    EXPECT_TRUE(ArchiveLinkLog::journals().isEmpty());
}

// The same with the store's start-up call in between: what it records is what the undo puts
// back.
TEST_P(TakeOutCrash, StartUpRecordsWhatTheKilledRunChanged) {
    const int more = QByteArray(GetParam()) == "linklog.beforeGroup" ? 24 : 0;
    const Scene s = makeScene(at("lib"), at("vault"), true, QStringLiteral("Film"), 1, more);
    const QMap<QString, QString> before = snapshot(s);
    ASSERT_TRUE(runKilledAt(GetParam(), QStringLiteral("takeout"), home.path(), arguments(s)));

    ArchiveLinker::finishInterruptedRuns();
    EXPECT_TRUE(ArchiveLinkLog::journals().isEmpty());
    // Every link path that now leads to the archive is in the batch.
    QSet<QString> logged;
    const QList<ArchiveLinkBatch> log = ArchiveLinker::loadLog();
    ASSERT_FALSE(log.isEmpty());
    for (const ArchiveLinkEntry& entry : log.last().entries) {
        logged.insert(entry.linkPath);
    }
    for (const QString& linkPath : s.linkPaths) {
        if (before.value(linkPath) != snapshot(s).value(linkPath)) {
            EXPECT_TRUE(logged.contains(linkPath)) << linkPath.toStdString();
        }
    }
    const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
    EXPECT_TRUE(undone.report.errors.isEmpty()) << undone.report.errors.join('\n').toStdString();
    EXPECT_EQ(snapshot(s), before);
}

INSTANTIATE_TEST_SUITE_P(Points, TakeOutCrash,
                         ::testing::Values("takeout.swapped", "takeout.trashed", "takeout.moved",
                                           "takeout.linked", "linklog.beforeRecord",
                                           "linklog.beforeGroup", "trash.batchMoved"),
                         pointName);

class BringInCrash : public LinkCrash {};

TEST_P(BringInCrash, TheLinkOrTheVerifiedCopyIsAlwaysThere) {
    const Scene s = makeScene(at("lib"), at("vault"), true);
    const QMap<QString, QString> before = snapshot(s);
    ASSERT_TRUE(runKilledAt(GetParam(), QStringLiteral("bringin"), home.path(), arguments(s)));
    for (const QString& footage : s.outside) {
        const QString linkPath = s.item(QFileInfo(footage).fileName());
        EXPECT_EQ(test::sha256sum(footage), s.originalSha[footage]);
        if (SafeFs::isSymlink(linkPath)) {
            EXPECT_EQ(snapshot(s).value(linkPath), before.value(linkPath));
        } else {
            EXPECT_EQ(test::sha256sum(linkPath), s.originalSha[footage]);
        }
    }
    RushProgress progress;
    CancelToken token;
    const BringInReport again = RushBringIn::run(s.rushes(), kAllKinds, progress, token);
    EXPECT_TRUE(again.errors.isEmpty()) << again.errors.join('\n').toStdString();
    EXPECT_TRUE(test::links::leftovers(s.media).isEmpty())
        << test::links::leftovers(s.media).join(',').toStdString();
    for (const QString& footage : s.outside) {
        const QString linkPath = s.item(QFileInfo(footage).fileName());
        EXPECT_FALSE(SafeFs::isSymlink(linkPath));
        EXPECT_EQ(test::sha256sum(linkPath), s.originalSha[footage]);
    }
    // Every link swapped out, also by the killed run, is in the log: undoing the batches puts
    // every link back as it was.
    while (ArchiveLinker::canUndo()) {
        const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
        EXPECT_TRUE(undone.report.errors.isEmpty())
            << undone.report.errors.join('\n').toStdString();
        QList<ArchiveLinkBatch> log = ArchiveLinker::loadLog();
        while (!log.isEmpty() && log.last().undone) {
            log.removeLast();
        }
        ArchiveLinker::saveLog(log);
    }
    EXPECT_EQ(snapshot(s), before);
}

TEST_P(BringInCrash, AnUndoRightAfterTheKillPutsEveryLinkBack) {
    const Scene s = makeScene(at("lib"), at("vault"), true);
    const QMap<QString, QString> before = snapshot(s);
    ASSERT_TRUE(runKilledAt(GetParam(), QStringLiteral("bringin"), home.path(), arguments(s)));

    ArchiveLinker::finishInterruptedRuns();
    const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
    EXPECT_TRUE(undone.report.errors.isEmpty()) << undone.report.errors.join('\n').toStdString();
    EXPECT_EQ(snapshot(s), before);
    for (const QString& footage : s.outside) {
        EXPECT_EQ(test::sha256sum(footage), s.originalSha[footage]);
    }
    EXPECT_TRUE(ArchiveLinkLog::journals().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Points, BringInCrash,
                         ::testing::Values("bringin.written", "bringin.staged", "bringin.swapped",
                                           "linklog.beforeRecord"),
                         pointName);

// Killed inside a group of replacements the undo gives back together: after their links left
// and before the trash gave the items back, or after the items were back in place and before
// the trash's index forgot them. Nothing is lost, and a re-run puts every item back without a
// line.
class UndoCrash : public LinkCrash {};

TEST_P(UndoCrash, AReRunPutsEveryItemBackWithoutALine) {
    const Scene s = makeScene(at("lib"), at("vault"), false, QStringLiteral("Film"), 1, 24);
    const QMap<QString, QString> before = snapshot(s);
    const ArchiveLinkReport out = ArchiveLinker::link({s.source()}, s.paths());
    ASSERT_TRUE(out.errors.isEmpty()) << out.errors.join('\n').toStdString();
    ASSERT_GT(out.trashed, 20);
    ASSERT_TRUE(runKilledAt(GetParam(), QStringLiteral("undo"), home.path(), {}));
    EXPECT_TRUE(lostOriginals(s).isEmpty());
    EXPECT_TRUE(emptyLinkPaths(s).isEmpty()) << emptyLinkPaths(s).join(',').toStdString();
    EXPECT_TRUE(ArchiveLinker::canUndo()) << "the batch is not marked undone yet";

    const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
    EXPECT_TRUE(undone.report.errors.isEmpty()) << undone.report.errors.join('\n').toStdString();
    EXPECT_EQ(undone.report.linked, out.linked);
    EXPECT_EQ(snapshot(s), before);
    EXPECT_FALSE(ArchiveLinker::canUndo());
}

INSTANTIATE_TEST_SUITE_P(Points, UndoCrash,
                         ::testing::Values("undo.linksRemoved", "trash.restored"), pointName);

TEST_F(LinkCrash, AnUndoKilledMidwayIsFinishedByAReRun) {
    const Scene s = makeScene(at("lib"), at("vault"), true);
    const QMap<QString, QString> before = snapshot(s);
    ASSERT_EQ(ArchiveLinker::link({s.source()}, s.paths()).linked, 5);
    ASSERT_TRUE(runKilledAt("undo.entryDone", QStringLiteral("undo"), home.path(), {}));
    EXPECT_TRUE(lostOriginals(s).isEmpty());
    EXPECT_TRUE(emptyLinkPaths(s).isEmpty());
    EXPECT_TRUE(ArchiveLinker::canUndo()) << "the batch is not marked undone yet";

    const ArchiveLinker::UndoResult undone = ArchiveLinker::undoLast();
    // The entry the child undid is already as it was before the batch: undone, without a line.
    EXPECT_TRUE(undone.report.errors.isEmpty()) << undone.report.errors.join('\n').toStdString();
    EXPECT_EQ(undone.report.linked, 5);
    EXPECT_EQ(snapshot(s), before);
    EXPECT_FALSE(ArchiveLinker::canUndo());
}

}  // namespace
}  // namespace moravela
