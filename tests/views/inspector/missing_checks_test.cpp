/*
 * Checks how missing files are marked as checked, by clicking the block inside a MediaSection or
 * calling it directly. Three places have to agree after each step: the widgets, the marks in the
 * shared VerifiedMissing object and the store's marksVersion. The marks are grouped by library id
 * and keyed by link path, and they outlive a single section. For that reason the setup reloads
 * them before a store is made, and a test that needs an earlier mark adds it before opening the
 * section.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "engines/media/VerifiedMissing.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "support/ShellFixture.h"
#include "views/common/StyleTestSupport.h"
#include "views/inspector/MediaSection.h"
#include "views/inspector/MissingChecks.h"

namespace moravela {
namespace {

// The link path is what a mark is stored under, so tests look up the mark of A0.mov as
// "/links/A0.mov".
MediaIssue issue(MediaIssue::Kind kind, const QString& name) {
    MediaIssue i;
    i.kind = kind;
    i.fileName = name;
    i.linkPath = QStringLiteral("/links/") + name;
    i.expectedPath = QStringLiteral("/home/editor/Footage/") + name;
    return i;
}

class MissingChecksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::useBuildResources();
        Lang::shared().setLanguage(AppLanguage::en);
        // The marks of earlier tests lived in another throwaway home.
        VerifiedMissing::shared().reload();
        VerifiedMissing::install();
        store = fixture.makeStore();
    }
    // One test switches to German, and the language outlives the fixture, so it is set back for
    // whatever runs next.
    void TearDown() override { Lang::shared().setLanguage(AppLanguage::en); }

    // Drops the fixture's own media first, so the issues and the count describe these files alone.
    // The count is a separate field from the list, which lets a test set a count without listing
    // any file.
    LibraryRecord withMissing(int count) const {
        LibraryRecord lib = fixture.library(QStringLiteral("Wedding"));
        lib.media = {};
        for (int i = 0; i < count; ++i) {
            lib.media.issues.push_back(
                issue(MediaIssue::Kind::missing, QStringLiteral("A%1.mov").arg(i)));
        }
        lib.media.missingCount = count;
        return lib;
    }

    // Puts the record into the store's catalog before the section is built. The returned block
    // belongs to the section, so a later call to open in the same test ends its life.
    MissingChecks& open(const LibraryRecord& lib) {
        test::ShellFixture::catalog(*store, {lib});
        section = std::make_unique<MediaSection>(
            *store, MissingMediaHooks{}, lib, true, [](const QSet<QString>&) {}, nullptr);
        section->resize(298, 900);
        section->show();
        QCoreApplication::processEvents();
        return *section->missingChecks();
    }

    // Returns a set, so comparisons do not depend on the order in which the marks are kept.
    QSet<QString> markedPaths(const LibraryRecord& lib) const {
        const auto keys = VerifiedMissing::shared().marks(lib.id()).keys();
        return QSet<QString>(keys.begin(), keys.end());
    }

    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    std::unique_ptr<MediaSection> section;
};

TEST_F(MissingChecksTest, SixtyMissingShowFiftyRowsAndMarkAllMarksEverySixty) {
    const LibraryRecord lib = withMissing(60);
    MissingChecks& checks = open(lib);
    ASSERT_TRUE(checks.isVisible());
    // The rows stop at 50, while marking all works on the whole issue list, which is why 60 marks
    // are expected below.
    EXPECT_EQ(checks.rowCount(), 50);
    EXPECT_FALSE(checks.markSelectedButton()->isEnabled()) << "nothing selected";
    EXPECT_FALSE(checks.unmarkButton()->isEnabled()) << "nothing marked";
    EXPECT_EQ(lib.verifiedMissingCount(), 0);
    // Kept to show that one click raises the version once, not once for each of the 60 files.
    const int version = store->marksVersion();

    QTest::mouseClick(checks.markAllButton(), Qt::LeftButton);
    EXPECT_EQ(VerifiedMissing::shared().marks(lib.id()).size(), 60);
    EXPECT_EQ(store->marksVersion(), version + 1) << "the table's badge is drawn again";
    // The record is const and has not changed since it read 0 above, so its count is taken from
    // the shared marks when asked.
    EXPECT_EQ(lib.verifiedMissingCount(), 60) << "the marks count in the archive state";
    for (int row = 0; row < 50; ++row) {
        // The lookup gives null for a row without a mark. The assertion stops the test before the
        // tool tip is read through such a pointer.
        QWidget* checked = checks.checkedLabel(row);
        ASSERT_NE(checked, nullptr) << row;
        EXPECT_TRUE(checked->toolTip().startsWith(QStringLiteral("Marked as checked on ")));
    }
    EXPECT_TRUE(checks.unmarkButton()->isEnabled());
    // Kept outside the library, as another run of the application reads them.
    VerifiedMissing::shared().reload();
    EXPECT_EQ(VerifiedMissing::shared().marks(lib.id()).size(), 60);
}

TEST_F(MissingChecksTest, TwoSelectedAreMarkedAloneAndTheirBoxesCleared) {
    const LibraryRecord lib = withMissing(5);
    MissingChecks& checks = open(lib);
    // Rows follow the issue list from 0, so boxes 1 and 3 stand for A1.mov and A3.mov.
    QTest::mouseClick(checks.checkBox(1), Qt::LeftButton);
    QTest::mouseClick(checks.checkBox(3), Qt::LeftButton);
    EXPECT_EQ(checks.selected(),
              (QSet<QString>{QStringLiteral("/links/A1.mov"), QStringLiteral("/links/A3.mov")}));
    ASSERT_TRUE(checks.markSelectedButton()->isEnabled());
    // A store change redraws the block in place: the boxes stay ticked.
    section->update(lib, true);
    EXPECT_TRUE(checks.checkBox(1)->isChecked());
    EXPECT_TRUE(checks.checkBox(3)->isChecked());

    QTest::mouseClick(checks.markSelectedButton(), Qt::LeftButton);
    EXPECT_EQ(markedPaths(lib),
              (QSet<QString>{QStringLiteral("/links/A1.mov"), QStringLiteral("/links/A3.mov")}));
    // Marking uses up the selection, so the button is disabled again until another box is ticked.
    EXPECT_TRUE(checks.selected().isEmpty());
    EXPECT_FALSE(checks.checkBox(1)->isChecked());
    EXPECT_FALSE(checks.checkBox(3)->isChecked());
    EXPECT_FALSE(checks.markSelectedButton()->isEnabled());
    EXPECT_EQ(checks.checkedLabel(0), nullptr);
    EXPECT_NE(checks.checkedLabel(1), nullptr);
    EXPECT_NE(checks.checkedLabel(3), nullptr);
}

TEST_F(MissingChecksTest, RemoveTheMarkTakesTheSelectedOnesOrEveryMarkOfTheLibrary) {
    const LibraryRecord lib = withMissing(3);
    // A mark of a file that has left the issue list since.
    VerifiedMissingMark gone;
    gone.linkPath = QStringLiteral("/links/gone.mov");
    gone.fileName = QStringLiteral("gone.mov");
    gone.markedAt = QDateTime::currentDateTime();
    // Made before the section opens, so the block finds a mark for which it has no row.
    VerifiedMissing::shared().mark({gone}, lib.id());
    MissingChecks& checks = open(lib);
    EXPECT_TRUE(checks.unmarkButton()->isEnabled()) << "only a mark of a file not listed";
    QTest::mouseClick(checks.markAllButton(), Qt::LeftButton);
    // Three listed files and the one that is not listed. Marking all leaves the older mark in
    // place.
    ASSERT_EQ(markedPaths(lib).size(), 4);

    // With a selection the button removes only the marks of the ticked files: four marks less
    // A0.mov leave three.
    QTest::mouseClick(checks.checkBox(0), Qt::LeftButton);
    int version = store->marksVersion();
    QTest::mouseClick(checks.unmarkButton(), Qt::LeftButton);
    EXPECT_EQ(markedPaths(lib),
              (QSet<QString>{QStringLiteral("/links/A1.mov"), QStringLiteral("/links/A2.mov"),
                             QStringLiteral("/links/gone.mov")}));
    EXPECT_EQ(store->marksVersion(), version + 1);
    EXPECT_TRUE(checks.selected().isEmpty());

    version = store->marksVersion();
    // The selection is now empty, so the same button removes the remaining marks of the library,
    // listed or not.
    QTest::mouseClick(checks.unmarkButton(), Qt::LeftButton);
    EXPECT_TRUE(markedPaths(lib).isEmpty()) << "the unlisted file's mark goes too";
    EXPECT_EQ(store->marksVersion(), version + 1);
    EXPECT_FALSE(checks.unmarkButton()->isEnabled());
    EXPECT_EQ(checks.checkedLabel(1), nullptr);
}

TEST_F(MissingChecksTest, AMarkMadeAfterASearchCarriesWhatTheEditorRecorded) {
    const LibraryRecord lib = withMissing(2);
    MissingChecks& checks = open(lib);
    // Calls the block directly with one issue, so the mark does not depend on boxes or rows.
    checks.mark({lib.media.issues[0]});
    const VerifiedMissingMark before =
        VerifiedMissing::shared().marks(lib.id()).value(QStringLiteral("/links/A0.mov"));
    EXPECT_EQ(before.fileName, QStringLiteral("A0.mov"));
    EXPECT_EQ(before.expectedPath, QStringLiteral("/home/editor/Footage/A0.mov"));
    EXPECT_FALSE(before.size.has_value()) << "no search ran yet";
    EXPECT_FALSE(before.created.has_value());

    const QDateTime shot(QDate(2024, 3, 9), QTime(14, 30), Qt::UTC);
    MediaMatch found;
    found.original = OriginalInfo{123'456'789, shot, std::nullopt, std::nullopt, std::nullopt};
    // Matches are nested by library id and then by link path, the same key as the mark, which is
    // how the recorded size and date reach it.
    store->setMatches({{lib.id(), {{QStringLiteral("/links/A0.mov"), found}}}});
    // The times are compared with a strict "later than", and QDateTime counts in milliseconds, so
    // the two marks must not fall into the same one.
    QTest::qWait(5);
    checks.mark({lib.media.issues[0]});
    const VerifiedMissingMark after =
        VerifiedMissing::shared().marks(lib.id()).value(QStringLiteral("/links/A0.mov"));
    // The size is optional, and an empty one never equals a plain number, so this also proves that
    // it was filled in.
    EXPECT_EQ(after.size, 123'456'789);
    EXPECT_EQ(after.created, shot);
    EXPECT_GT(after.markedAt, before.markedAt) << "marking again replaces the mark";
    // The second mark has the same link path and takes the place of the first, so the library
    // still has one.
    EXPECT_EQ(VerifiedMissing::shared().marks(lib.id()).size(), 1);
}

TEST_F(MissingChecksTest, TheHelpDateIsWrittenInTheInterfaceLanguage) {
    const LibraryRecord lib = withMissing(1);
    MissingChecks& checks = open(lib);
    QTest::mouseClick(checks.markAllButton(), Qt::LeftButton);
    // The time is read back from the mark, since the click sets it and the test cannot know it
    // beforehand.
    const QDateTime markedAt =
        VerifiedMissing::shared().marks(lib.id()).value(QStringLiteral("/links/A0.mov")).markedAt;
    Lang::shared().setLanguage(AppLanguage::de);
    // The texts are checked after a redraw, which writes the tool tip again in the new language
    // from the stored time.
    section->update(lib, true);
    ASSERT_NE(checks.checkedLabel(0), nullptr);
    EXPECT_EQ(checks.checkedLabel(0)->toolTip(), QStringLiteral("Am ") +
                                                     formatDate(markedAt, true) +
                                                     QStringLiteral(" als geprüft markiert"));
    EXPECT_EQ(checks.markAllButton()->text(), moravela::tr("Mark All Checked"));
    // The check above would also pass if tr gave back the English source text. This one makes sure
    // that a translation exists.
    EXPECT_NE(checks.markAllButton()->text(), QStringLiteral("Mark All Checked"));
}

TEST_F(MissingChecksTest, ShownOnlyWithMissingFilesEvenWhenNoneIsListed) {
    LibraryRecord offline = withMissing(0);
    offline.media.issues = {issue(MediaIssue::Kind::offline, QStringLiteral("B.mov"))};
    offline.media.offlineCount = 1;
    // The result is read at once, because the next call to open replaces this section.
    EXPECT_FALSE(open(offline).isVisible());

    LibraryRecord unlisted = withMissing(0);
    // Four files are counted as missing but none is listed. The count decides whether the block is
    // shown and the list decides its rows, so it appears with no rows and its buttons still work.
    unlisted.media.missingCount = 4;
    MissingChecks& checks = open(unlisted);
    ASSERT_TRUE(checks.isVisible());
    EXPECT_EQ(checks.rowCount(), 0);
    EXPECT_TRUE(checks.markAllButton()->isVisible());
    EXPECT_TRUE(checks.deleteInFinalCutButton()->isVisible());
    QTest::mouseClick(checks.deleteInFinalCutButton(), Qt::LeftButton);
    ASSERT_TRUE(store->sheet().has_value());
    // The cast gives null when the sheet holds another kind of request, so it is checked before
    // the library id is read through it.
    ASSERT_NE(store->sheet()->as<DeleteInFinalCutRequest>(), nullptr);
    EXPECT_EQ(store->sheet()->as<DeleteInFinalCutRequest>()->libraryID, unlisted.id());
}

}  // namespace
}  // namespace moravela
