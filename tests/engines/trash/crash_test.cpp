// A child process is killed between the steps of a trash move and of a relink; whatever the
// point, nothing is lost: every item is in place, in the trash with its record, or found again
// by adoptUnlisted with its origin, and every link still exists.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "engines/archive/Relinker.h"
#include "engines/trash/MoraTrash.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "support/CrashChild.h"
#include "support/FileOpsFixtures.h"
#include "support/ResultChecks.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::readFile;
using test::symlinkTo;
using test::valueOf;
using test::writeFile;

// Runs one operation in a child copy of this test program, killed at the named point.
// True when the child died there.
bool runKilledAt(const char* point, const QString& operation, const QString& home,
                 const QStringList& arguments) {
    return test::runChildKilledAt(point, QStringLiteral("DISABLED_CrashChild.Run"),
                                  {operation, home, arguments}, 60000);
}

// The body of the child: only ever run by runKilledAt.
TEST(DISABLED_CrashChild, Run) {
    const std::optional<test::CrashChildTask> task = test::enterCrashChild();
    if (!task) {
        GTEST_SKIP() << "runs only as the child of the crash tests";
    }
    const QString& operation = task->operation;
    const QStringList& arguments = task->arguments;
    if (operation == QLatin1String("trash")) {
        valueOf(MoraTrash::move(arguments.at(0), QStringLiteral("Orphan rush")));
    } else if (operation == QLatin1String("relink")) {
        QList<MediaFix> fixes;
        for (int i = 0; i + 1 < arguments.size(); i += 2) {
            fixes.append({QStringLiteral("lib"), arguments.at(i), arguments.at(i + 1)});
        }
        Relinker::apply(fixes);
    }
}

QStringList visibleAndNotes(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

class CrashTest : public ::testing::TestWithParam<const char*> {
  protected:
    test::TempHome home;
    QTemporaryDir work;
    QString at(const QString& relative) const { return work.path() + QLatin1Char('/') + relative; }
};

class TrashMoveCrash : public CrashTest {};

TEST_P(TrashMoveCrash, TheItemIsNeverLost) {
    const QString original = at(QStringLiteral("Day 1/Clip.fcpbundle"));
    writeFile(original + QStringLiteral("/Original Media/A001.mov"), "frames");
    ASSERT_TRUE(runKilledAt(GetParam(), QStringLiteral("trash"), home.path(), {original}));

    const bool inPlace = SafeFs::lexists(original);
    const QList<TrashItem> recorded = MoraTrash::read();
    const int adopted = valueOf(MoraTrash::adoptUnlisted({}));
    const QList<TrashItem> items = MoraTrash::read();
    // Exactly one of the three places, and an adopted item keeps where it came from.
    if (inPlace) {
        EXPECT_TRUE(items.isEmpty());
        EXPECT_EQ(readFile(original + QStringLiteral("/Original Media/A001.mov")), "frames");
    } else {
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].originalPath, original);
        EXPECT_EQ(items[0].reason, QStringLiteral("Orphan rush"));
        EXPECT_EQ(adopted, recorded.isEmpty() ? 1 : 0);
        EXPECT_TRUE(valueOf(MoraTrash::restore({items[0].id})).isEmpty());
    }
    EXPECT_EQ(readFile(original + QStringLiteral("/Original Media/A001.mov")), "frames");
    EXPECT_TRUE(MoraTrash::read().isEmpty());
    // No note is left behind once the trash window has looked.
    const QString trash = Paths::supportFolder() + QStringLiteral("/Trash");
    EXPECT_TRUE(visibleAndNotes(trash).isEmpty()) << visibleAndNotes(trash).join(',').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Points, TrashMoveCrash,
                         ::testing::Values("trash.noted", "trash.moved", "trash.recorded"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return QString::fromLatin1(info.param)
                                 .replace(QLatin1Char('.'), QLatin1Char('_'))
                                 .toStdString();
                         });

class RelinkCrash : public CrashTest {};

TEST_P(RelinkCrash, EveryLinkStaysAndTheBatchCanBeUndone) {
    const QString folder = at(QStringLiteral("Film.fcpbundle/Event/Original Media"));
    const QStringList links = {folder + QStringLiteral("/A001.mov"),
                               folder + QStringLiteral("/A002.mov")};
    const QStringList olds = {QStringLiteral("/Volumes/Old/A001.mov"),
                              QStringLiteral("/Volumes/Old/A002.mov")};
    QStringList arguments;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(symlinkTo(olds[i], links[i]));
        const QString target = at(QStringLiteral("Found/A00%1.mov").arg(i + 1));
        writeFile(target, "found");
        arguments << links[i] << target;
    }
    ASSERT_TRUE(runKilledAt(GetParam(), QStringLiteral("relink"), home.path(), arguments));

    int changed = 0;
    for (int i = 0; i < 2; ++i) {
        const std::optional<QByteArray> text = SafeFs::readLink(links[i]);
        ASSERT_TRUE(text) << "link lost: " << links[i].toStdString();
        const bool isNew = *text == QFile::encodeName(arguments[2 * i + 1]);
        EXPECT_TRUE(isNew || *text == QFile::encodeName(olds[i]));
        changed += isNew ? 1 : 0;
    }
    // The undo record was written before the first link changed.
    ASSERT_TRUE(Relinker::lastUndoableBatch());
    EXPECT_EQ(Relinker::lastUndoableBatch()->entries.size(), 2);

    const Relinker::UndoResult undo = Relinker::undoLast();
    EXPECT_EQ(undo.report.relinked, changed);
    EXPECT_EQ(undo.report.errors.size(), 2 - changed);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(SafeFs::readLink(links[i]), QFile::encodeName(olds[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(Points, RelinkCrash,
                         ::testing::Values("relink.logged", "relink.temporaryLink",
                                           "relink.replaced"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return QString::fromLatin1(info.param)
                                 .replace(QLatin1Char('.'), QLatin1Char('_'))
                                 .toStdString();
                         });

}  // namespace
}  // namespace moravela
