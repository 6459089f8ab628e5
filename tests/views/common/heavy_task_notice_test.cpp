/*
 * Checks the notice that warns before a long task: from which estimate it appears, what it says,
 * how it is laid out, and how ticking its switch silences one kind of task. Most tests place it in
 * a Sheet that is really shown, since isVisible() is true only when the parents are visible too.
 * Silencing travels through Settings, which is how one notice affects another of the same kind, so
 * each test starts with a fresh home.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <limits>

#include "model/Localization.h"
#include "model/Settings.h"
#include "support/TestEnvironment.h"
#include "views/common/Brand.h"
#include "views/common/HeavyTaskNotice.h"
#include "views/common/StyleTestSupport.h"

namespace moravela {
namespace {

class HeavyTaskNoticeTest : public ::testing::Test {
  protected:
    // The language is shared by the process, and a test here switches it to German.
    void TearDown() override { Lang::shared().setLanguage(AppLanguage::en); }
    test::TempHome home_;  // fresh settings: no kind is silenced
};

// A sheet holding a notice, shown as the application shows its sheets.
struct Sheet {
    // Owns the notice, which is created as its child, so the notice pointer is valid as long as
    // the Sheet.
    QWidget window;
    HeavyTaskNotice* notice;
    // An empty files or bytes means that the amount is not known; the seconds are always given.
    Sheet(HeavyTaskKind kind, std::optional<int> files, std::optional<qint64> bytes,
          double seconds) {
        auto* layout = new QVBoxLayout(&window);
        notice = new HeavyTaskNotice(kind, files, bytes, seconds, &window);
        layout->addWidget(notice);
        // Takes up the spare height, so the notice keeps its own height at the top of the sheet.
        layout->addStretch();
        window.resize(480, 200);
        window.show();
    }
};

TEST_F(HeavyTaskNoticeTest, ShowsFromThirtySeconds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The limit is inclusive and the estimate is not rounded up to it: 29.9 stays hidden, 30
    // shows. A NaN or negative estimate must count as no warning.
    const struct {
        double seconds;
        bool shown;
    } cases[] = {{0, false}, {29.9, false}, {30, true}, {95, true}, {nan, false}, {-50, false}};
    for (const auto& c : cases) {
        Sheet sheet(HeavyTaskKind::relink, std::nullopt, std::nullopt, c.seconds);
        EXPECT_EQ(sheet.notice->isShowingWarning(), c.shown) << c.seconds;
        EXPECT_EQ(sheet.notice->headline()->isVisible(), c.shown) << c.seconds;
        EXPECT_EQ(sheet.notice->silenceSwitch()->isVisible(), c.shown) << c.seconds;
        // A hidden notice is still part of the sheet's layout, so its size hint must shrink to
        // nothing as well.
        if (!c.shown) {
            EXPECT_EQ(sheet.notice->sizeHint().height(), 0) << "takes no room when hidden";
        }
    }
    // The plan changes while the sheet is open.
    Sheet sheet(HeavyTaskKind::rushes, 10, 1'000'000, 12);
    EXPECT_FALSE(sheet.notice->headline()->isVisible());
    // 200 seconds are 3.33 minutes, worded as "about 3 minutes", and sizes count in powers of ten:
    // 60,000,000,000 bytes are 60 GB.
    sheet.notice->setEstimate(4000, 60'000'000'000, 200);
    EXPECT_TRUE(sheet.notice->headline()->isVisible());
    EXPECT_EQ(sheet.notice->headline()->text(),
              QStringLiteral("Heavy task: about 4000 files · 60 GB · about 3 minutes."));
    // Files and bytes stay as large as before, so the time alone decides whether the notice shows.
    sheet.notice->setEstimate(4000, 60'000'000'000, 29.9);
    EXPECT_FALSE(sheet.notice->headline()->isVisible());
}

TEST_F(HeavyTaskNoticeTest, TextsFontsAndLayout) {
    // 5400 / 3600 gives the 1.5 hours expected in the headline.
    HeavyTaskNotice notice(HeavyTaskKind::archiveAll, 320, 12'400'000'000, 5400);
    EXPECT_EQ(notice.headline()->text(),
              QStringLiteral("Heavy task: about 320 files · 12.4 GB · about 1.5 hours."));
    EXPECT_EQ(notice.detail()->text(),
              QStringLiteral("This task can take a while. It runs in the background: you can "
                             "keep using Moravela."));
    EXPECT_EQ(notice.silenceSwitch()->text(), QStringLiteral("Don't warn me again for this task"));
    EXPECT_FALSE(notice.silenceSwitch()->isChecked());
    EXPECT_EQ(notice.headline()->font().weight(), QFont::Medium);
    EXPECT_EQ(notice.headline()->font().pointSizeF(), Brand::calloutFont().pointSizeF());
    EXPECT_EQ(notice.detail()->font().weight(), QFont::Normal);
    EXPECT_EQ(notice.detail()->foregroundRole(), QPalette::PlaceholderText);
    EXPECT_EQ(notice.silenceSwitch()->font().pointSizeF(), Brand::captionFont().pointSizeF());

    notice.resize(460, notice.sizeHint().height());
    notice.show();
    // The layout places the children while events are handled; the geometry read below depends on
    // it.
    QCoreApplication::processEvents();
    // One under the other, left-aligned, 4 apart.
    const QRect detail = notice.detail()->geometry();
    const QRect box = notice.silenceSwitch()->geometry();
    // QRect::bottom() is top + height - 1, hence the extra 1. A detail at top 20 with height 16
    // has its bottom at 35, and a box at 40 then gives 40 - 35 - 1 = 4.
    EXPECT_EQ(box.top() - detail.bottom() - 1, HeavyTaskNotice::spacing);
    EXPECT_EQ(detail.left(), box.left());
    // Mapped to the notice because geometry() is relative to the direct parent, which need not be
    // the notice for the headline.
    EXPECT_LT(notice.headline()->mapTo(&notice, QPoint()).y(), detail.top());

    // In the interface language, re-rendered when the language changes.
    Lang::shared().setLanguage(AppLanguage::de);
    // No events are handled in between, so the texts must change during the call to setLanguage
    // itself.
    EXPECT_EQ(notice.headline()->text(),
              QStringLiteral("Aufwendige Aufgabe: etwa 320 Dateien · 12,4 GB · etwa 1.5 Stunden."));
    EXPECT_EQ(notice.detail()->text(),
              QStringLiteral("Diese Aufgabe kann eine Weile dauern. Sie läuft im Hintergrund, du "
                             "kannst Moravela also weiter verwenden."));
    EXPECT_EQ(notice.silenceSwitch()->text(),
              QStringLiteral("Bei dieser Aufgabe nicht mehr warnen"));
}

TEST_F(HeavyTaskNoticeTest, TickingTheSwitchSilencesThatKindForGood) {
    Sheet first(HeavyTaskKind::moveLibrary, 12, 90'000'000'000, 300);
    ASSERT_TRUE(first.notice->isShowingWarning());
    // Attached before the click, or the signal would be missed.
    QSignalSpy silenced(first.notice, &HeavyTaskNotice::silencedChanged);
    first.notice->silenceSwitch()->click();
    EXPECT_TRUE(first.notice->silenced());
    EXPECT_FALSE(first.notice->headline()->isVisible()) << "hidden at once";
    // Fatal, because the next line takes the first recorded signal.
    ASSERT_EQ(silenced.count(), 1);
    EXPECT_TRUE(silenced.first().first().toBool());
    // Written at once, as a Boolean.
    const QVariant stored = Settings::value(QStringLiteral("heavyTaskSilenced.moveLibrary"));
    // The type is checked too, since a stored text "true" would also pass toBool().
    EXPECT_EQ(stored.typeId(), QMetaType::Bool);
    EXPECT_TRUE(stored.toBool());

    // A later sheet of the same kind shows nothing; other kinds still warn.
    Sheet later(HeavyTaskKind::moveLibrary, 12, 90'000'000'000, 3000);
    EXPECT_FALSE(later.notice->isShowingWarning());
    EXPECT_FALSE(later.notice->headline()->isVisible());
    EXPECT_FALSE(later.notice->silenced()) << "its own switch was never touched";
    // 3000 seconds is far above the limit, so only silencing could hide these notices. The setting
    // must therefore be kept per kind.
    for (HeavyTaskKind other : allHeavyTaskKinds()) {
        if (other != HeavyTaskKind::moveLibrary) {
            Sheet sheet(other, std::nullopt, std::nullopt, 3000);
            EXPECT_TRUE(sheet.notice->headline()->isVisible()) << rawValue(other).toStdString();
        }
    }
}

TEST_F(HeavyTaskNoticeTest, ASheetBuiltBeforeTheSilencingHidesWhenShownAgain) {
    Sheet waiting(HeavyTaskKind::deleteBackups, 40, std::nullopt, 90);
    // Hidden before the other sheet is ticked, so this notice was built while its kind could still
    // warn. Showing it again must look at the setting anew.
    waiting.window.hide();
    Sheet ticking(HeavyTaskKind::deleteBackups, 40, std::nullopt, 90);
    ticking.notice->silenceSwitch()->click();
    waiting.window.show();
    EXPECT_FALSE(waiting.notice->headline()->isVisible());
}

TEST_F(HeavyTaskNoticeTest, Preview) {
    // Fonts have to be registered before the sheet is built and measured.
    test::useBuildResources();
    Sheet sheet(HeavyTaskKind::rushes, 1240, 86'000'000'000, 287);
    sheet.window.setAutoFillBackground(true);
    const QImage image = test::renderOpaque(sheet.window);
    EXPECT_FALSE(test::savePreview(image, QStringLiteral("heavy-task-notice-sheet")).isEmpty());
    // The hourglass and headline are drawn in the text colour near the top left.
    bool ink = false;
    // Stops at the first match. The tolerance of 40 per channel accepts smoothed strokes: against
    // black text, a pixel of (35, 35, 35) still counts as ink.
    for (int y = 0; y < 40 && !ink; ++y) {
        for (int x = 0; x < 40 && !ink; ++x) {
            ink = test::near(image.pixelColor(x, y),
                             sheet.window.palette().color(QPalette::WindowText), 40);
        }
    }
    EXPECT_TRUE(ink);
}

}  // namespace
}  // namespace moravela
