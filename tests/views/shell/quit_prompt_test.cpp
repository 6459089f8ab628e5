/*
 * Drives the question asked at quitting while the Moravela trash holds items, with the answers
 * supplied by a small recorder instead of a person. The disk tests trash one file on each of three
 * loop volumes, unplug one, then compare what was shown with what remains in the index and on the
 * disks. The run call returns true when quitting may go on and false when the erase is not
 * confirmed. The remaining tests cover indexes with nothing usable, quitting from the main window,
 * and the keys of the real alert.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "engines/trash/MoraTrash.h"
#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/RecordFile.h"
#include "platform/SafeFs.h"
#include "store/CatalogStore.h"
#include "support/FileOpsFixtures.h"
#include "support/LoopVolume.h"
#include "support/ShellFixture.h"
#include "views/shell/MainWindow.h"
#include "views/shell/QuitPrompt.h"

namespace moravela {
namespace {

using test::LoopFs;

// Where an item lands once handed to its disk's own trash, for user 1000 in .Trash-1000/files. The
// name comes from the trashed path, not the original one, so this holds only while the move keeps
// that name.
QString systemTrashOf(const test::LoopVolume& volume, const TrashItem& item) {
    return volume.path(QStringLiteral(".Trash-") + QString::number(::getuid()) +
                       QStringLiteral("/files/") + QFileInfo(item.trashedPath).fileName());
}

// Replaces the whole index, so a caller adding a record must read the existing ones and pass them
// along.
void writeIndex(const QList<TrashItem>& items) {
    QJsonArray array;
    for (const TrashItem& item : items) {
        array.append(toJson(item));
    }
    ASSERT_TRUE(RecordFile::writeJson(MoraTrash::indexPath(), QJsonDocument(array),
                                      RecordFile::Layout::Pretty));
}

// The prompt's answers, and what it was shown.
struct Answers {
    // The defaults are the harmless answers: unless a test says otherwise, everything is kept and
    // no erase is confirmed.
    QuitPrompt::Choice choice = QuitPrompt::Choice::keep;
    bool confirm = false;
    int asked = 0;
    // Stays empty until the prompt asks, so a test can tell "never asked" from "asked with an
    // empty plan".
    std::optional<QuitPrompt::Plan> shown;
    QList<TrashItem> confirmed;
    QStringList errors;
    // Runs after the plan is recorded and before the answer is given, so it can change the disks
    // while the prompt is open.
    std::function<void()> whileAsking;

    // The functions hold a pointer to this object, so it must stay in place and outlive the
    // presenter. In return, an answer changed later reaches a presenter already handed out, which
    // the main window test uses.
    QuitPrompt::Presenter presenter() {
        QuitPrompt::Presenter p;
        p.ask = [this](const QuitPrompt::Plan& plan) {
            ++asked;
            shown = plan;
            if (whileAsking) {
                whileAsking();
            }
            return choice;
        };
        p.confirmErase = [this](const QList<TrashItem>& items) {
            confirmed = items;
            return confirm;
        };
        p.showErrors = [this](const QStringList& lines) { errors = lines; };
        return p;
    }
};

class QuitPromptDisks : public ::testing::Test {
  protected:
    void SetUp() override { Lang::shared().setLanguage(AppLanguage::en); }

    // Three items: 3 MB on "QuitA", 1 MB on "QuitB", 5 MB on "QuitGone", which is unplugged.
    bool prepare() {
        auto a = test::LoopVolume::make(LoopFs::ext4, 32, QStringLiteral("QuitA"));
        auto b = test::LoopVolume::make(LoopFs::ext4, 32, QStringLiteral("QuitB"));
        auto gone = test::LoopVolume::make(LoopFs::ext4, 32, QStringLiteral("QuitGone"));
        if (!a.volume || !b.volume || !gone.volume) {
            // Picks the reason of the first volume that failed, in the order a, b, gone: if a was
            // made and b was not, it is b's.
            skipReason = (a.volume ? (b.volume ? gone : b) : a).reason;
            return false;
        }
        // Moved into the fixture so that the disks stay mounted after prepare returns.
        first = std::move(a.volume);
        second = std::move(b.volume);
        unplugged = std::move(gone.volume);
        const struct {
            test::LoopVolume* disk;
            qint64 size;
        } places[] = {
            {first.get(), 3'000'000}, {second.get(), 1'000'000}, {unplugged.get(), 5'000'000}};
        for (const auto& place : places) {
            const QString path = place.disk->path(QStringLiteral("clip.mov"));
            test::writeFile(path, QByteArray(place.size, 'x'));
            // The order matters to the tests: items[0] lies on QuitA, items[1] on QuitB and
            // items[2] on QuitGone.
            items.append(
                MoraTrash::move(path, QStringLiteral("Replaced by a link to the archive")).value());
        }
        // Done last, because the file had to be written and trashed while the disk was still
        // mounted.
        return unplugged->unmount();
    }

    test::ShellFixture fixture;
    std::unique_ptr<test::LoopVolume> first, second, unplugged;
    QList<TrashItem> items;
    QString skipReason;
};

// A macro and not a function because GTEST_SKIP returns only from where it stands; inside a
// helper, the test itself would go on without disks.
#define PREPARE_OR_SKIP()                                                                \
    if (!prepare()) {                                                                    \
        GTEST_SKIP() << "no loop volumes on this machine: " << skipReason.toStdString(); \
    }

TEST_F(QuitPromptDisks, LinesLargestFirstAndMoveEmptiesOnlyWhatItListed) {
    PREPARE_OR_SKIP();
    auto store = fixture.makeStore();
    Answers answers;
    answers.choice = QuitPrompt::Choice::moveToDiskTrash;
    // Declared outside the function below so that the record can be compared with the index
    // afterwards.
    TrashItem late;
    // An item trashed while the prompt is open was never shown: it stays.
    answers.whileAsking = [&] {
        const QString path = first->path(QStringLiteral("late.mov"));
        test::writeFile(path, "late");
        late = MoraTrash::move(path, QStringLiteral("r")).value();
    };
    EXPECT_TRUE(QuitPrompt::run(*store, answers.presenter()));
    EXPECT_TRUE(store->isShuttingDown()) << "the store's work stops before anything is emptied";

    ASSERT_TRUE(answers.shown.has_value());
    const QuitPrompt::Plan& plan = *answers.shown;
    EXPECT_EQ(plan.message, QStringLiteral("Empty the Moravela trash?"));
    // The total is 3 + 1 + 5 = 9 MB: the unplugged disk's item is counted although it cannot be
    // emptied now.
    EXPECT_TRUE(plan.informativeText.startsWith(
        QStringLiteral("3 items (") + byteCountText(9'000'000) +
        QStringLiteral(") are waiting in the Moravela trash. They stay on their own disk: "
                       "nothing is copied to your computer.\n\n")))
        << plan.informativeText.toStdString();
    // An unplugged disk is named by the folder it was mounted at ("/media/<user>/<label>" for
    // the desktop's own mounts).
    const QString goneName = QFileInfo(unplugged->mountPoint()).fileName();
    // The order follows 5, 3 and 1 MB, so the unplugged disk comes first, with no size beside its
    // name.
    EXPECT_TRUE(plan.informativeText.contains(
        goneName + QStringLiteral(": disconnected, kept for later\nQuitA: ") +
        byteCountText(3'000'000) + QStringLiteral("\nQuitB: ") + byteCountText(1'000'000) +
        QStringLiteral("\n\nSpace is only freed when you empty the Trash, or with “Erase "
                       "Permanently”.")))
        << plan.informativeText.toStdString();

    EXPECT_TRUE(SafeFs::lexists(systemTrashOf(*first, items[0])));
    EXPECT_TRUE(SafeFs::lexists(systemTrashOf(*second, items[1])));
    // Together with the checks above, this shows the file was moved and not copied.
    EXPECT_FALSE(SafeFs::lexists(items[0].trashedPath));
    EXPECT_TRUE(answers.errors.isEmpty());
    // What stays is the item that could not be reached and the one nobody was shown, in the order
    // they were trashed.
    EXPECT_EQ(MoraTrash::read(), (QList<TrashItem>{items[2], late}));
    // The disk has to be mounted again before its file can be looked for.
    ASSERT_TRUE(unplugged->remount());
    EXPECT_TRUE(QFileInfo::exists(items[2].trashedPath)) << "the unplugged disk's item stays";
}

TEST_F(QuitPromptDisks, ACancelledEraseKeepsRunningAndAConfirmedOneSparesTheUnpluggedDisk) {
    PREPARE_OR_SKIP();
    auto store = fixture.makeStore();
    Answers answers;
    answers.choice = QuitPrompt::Choice::erase;
    answers.confirm = false;
    EXPECT_FALSE(QuitPrompt::run(*store, answers.presenter()));
    // Refusing the erase must leave the store working, which also allows the second run on it
    // below.
    EXPECT_FALSE(store->isShuttingDown());
    EXPECT_EQ(answers.confirmed, (QList<TrashItem>{items[0], items[1]}))
        << "the confirmation lists only what can be erased now";
    EXPECT_EQ(MoraTrash::read().size(), 3);
    EXPECT_TRUE(QFileInfo::exists(items[0].trashedPath));

    // The same choice again, this time confirmed: the first run must have left all three items in
    // place.
    answers.confirm = true;
    EXPECT_TRUE(QuitPrompt::run(*store, answers.presenter()));
    EXPECT_FALSE(SafeFs::lexists(items[0].trashedPath));
    EXPECT_FALSE(SafeFs::lexists(items[1].trashedPath));
    // An erased item must be gone for good, not passed to the disk's own trash.
    EXPECT_FALSE(SafeFs::lexists(systemTrashOf(*first, items[0])));
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{items[2]});
}

TEST_F(QuitPromptDisks, ErrorLinesAreShownBeforeQuitting) {
    PREPARE_OR_SKIP();
    // A record whose file lies outside every trash folder is never touched.
    const QString loose = first->path(QStringLiteral("loose.mov"));
    test::writeFile(loose, "keep me");
    // Both paths name the loose file itself, so the record claims an item that was never moved
    // into a trash folder. The size of 7 is the length of "keep me".
    TrashItem stray{
        QUuid::createUuid(), loose, loose, 7, QDateTime::currentDateTimeUtc().addSecs(-60),
        QStringLiteral("r")};
    stray.date = QDateTime::fromSecsSinceEpoch(stray.date.toSecsSinceEpoch(), Qt::UTC);
    // Read first because writeIndex replaces everything; the three real items must stay in the
    // index.
    QList<TrashItem> all = MoraTrash::read();
    all.append(stray);
    writeIndex(all);

    auto store = fixture.makeStore();
    Answers answers;
    answers.choice = QuitPrompt::Choice::moveToDiskTrash;
    // Still true: an item that fails is reported but does not hold up quitting.
    EXPECT_TRUE(QuitPrompt::run(*store, answers.presenter()));
    // Just one line: the items on the connected disks move without error, and the unplugged one is
    // not reported as a failure.
    ASSERT_EQ(answers.errors.size(), 1);
    EXPECT_TRUE(answers.errors[0].startsWith(QStringLiteral("loose.mov: ")));
    EXPECT_TRUE(QFileInfo::exists(loose));
}

TEST(QuitPrompt, AnEmptyMissingOrBadIndexQuitsSilently) {
    test::ShellFixture fixture;
    auto store = fixture.makeStore();
    Answers answers;
    // The null pointer stands for having no index file at all; the other contents are an empty
    // list, broken JSON and a record without usable fields.
    for (const char* content :
         {static_cast<const char*>(nullptr), "[]", "{not json", "[{\"id\":1}]"}) {
        SCOPED_TRACE(content ? content : "(missing)");
        // Clears what the previous pass wrote, so that each case starts from no file.
        QFile::remove(MoraTrash::indexPath());
        if (content) {
            test::writeFile(MoraTrash::indexPath(), content);
        }
        EXPECT_TRUE(QuitPrompt::run(*store, answers.presenter()));
        // The recorder is shared by all passes, so the count would show a question asked in any of
        // them.
        EXPECT_EQ(answers.asked, 0);
    }
}

TEST(QuitPrompt, OneItemOnTheStartupDiskCancelAndKeep) {
    test::ShellFixture fixture;
    Lang::shared().setLanguage(AppLanguage::en);
    QTemporaryDir place;
    const QString path = place.filePath(QStringLiteral("old.fcpbundle"));
    // The trashed item is a folder with a file inside, so this also covers moving a whole bundle.
    test::writeFile(path + QStringLiteral("/CurrentVersion.flexolibrary"), QByteArray(2000, 'x'));
    const TrashItem item = MoraTrash::move(path, QStringLiteral("Deleted library")).value();
    auto store = fixture.makeStore();

    Answers answers;
    answers.choice = QuitPrompt::Choice::cancel;
    MainWindow::Seams seams;
    seams.quitPrompt = answers.presenter();
    int quits = 0;
    // Counts requests to quit instead of ending the test process.
    seams.quit = [&] { ++quits; };
    seams.exportPanel.chooseFile = [](ExportFormat, const QString&) {
        return std::optional<QString>();
    };
    MainWindow window(*store, seams);
    window.show();
    QApplication::setActiveWindow(&window);
    // The shortcut needs the active window, so the key is sent only once the window has become
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(answers.asked, 1);
    EXPECT_TRUE(window.isVisible()) << "Cancel keeps the application running";
    ASSERT_TRUE(answers.shown.has_value());
    EXPECT_TRUE(answers.shown->informativeText.startsWith(QStringLiteral("1 item (")));
    ASSERT_EQ(answers.shown->disks.size(), 1);
    EXPECT_TRUE(answers.shown->disks[0].connected);
    EXPECT_EQ(answers.shown->disks[0].name, MoraTrash::disk(item).name);

    // Reaches the presenter given to the window earlier, because its functions read this object
    // when called.
    answers.choice = QuitPrompt::Choice::keep;
    window.close();
    // Gives a quit that comes through the event loop time to arrive.
    QTest::qWait(10);
    EXPECT_FALSE(window.isVisible());
    // One in total, so the cancelled attempt did not quit and closing the window did so just once.
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(MoraTrash::read(), QList<TrashItem>{item}) << "kept for later";
}

TEST(QuitPrompt, TheAlertPutsMoveOnReturnAndCancelOnEscape) {
    QuitPrompt::Plan plan;
    plan.message = QStringLiteral("Empty the Moravela trash?");
    // Made without a parent, so the test owns the box.
    std::unique_ptr<QMessageBox> box(QuitPrompt::makeAlert(plan, nullptr));
    const QList<QAbstractButton*> buttons = box->buttons();
    QStringList texts;
    for (QAbstractButton* b : buttons) {
        texts << b->text();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("Move to Each Disk's Trash")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Erase Permanently…")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Keep for Later")));
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Move to Each Disk's Trash"));
    EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("Cancel"));
    // open returns at once, so the key can be sent from here; exec would wait for an answer first.
    box->open();
    QTest::keyClick(box.get(), Qt::Key_Escape);
    EXPECT_EQ(QuitPrompt::choice(*box), QuitPrompt::Choice::cancel);
    // The same box is opened again, so the choice must reflect the latest answer and not the
    // earlier Escape.
    box->open();
    QTest::keyClick(box.get(), Qt::Key_Return);
    EXPECT_EQ(QuitPrompt::choice(*box), QuitPrompt::Choice::moveToDiskTrash);
}

}  // namespace
}  // namespace moravela
