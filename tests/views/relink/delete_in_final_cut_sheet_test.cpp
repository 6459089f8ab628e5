/*
 * Checks the sheet that copies the names of missing clips to the clipboard, opens the library in
 * Final Cut Pro and queues a rescan for later. The fixture catalogues one library with missing
 * media and one without, and each sheet is opened by library id. Accepting the sheet leaves its
 * traces in three places: the clipboard, the fake workspace and the store's rescanOnReturn(). The
 * tests read all three, or check that they are untouched after a cancel. The last step of the
 * chain, the rescan itself, is driven through RootView.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <memory>

#include "engines/media/VerifiedMissing.h"
#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/ShellFixture.h"
#include "views/relink/DeleteInFinalCutSheet.h"
#include "views/shell/RootView.h"
#include "views/shell/SheetRegistry.h"

namespace moravela {
namespace {

// Link path and expected path are both derived from the name, so two issues with the same name are
// equal in every path, as the duplicate case below needs.
MediaIssue issue(const QString& name, MediaIssue::Kind kind = MediaIssue::Kind::missing,
                 const QString& event = QStringLiteral("Day 1")) {
    return MediaIssue{kind, name, QStringLiteral("/lib/Original Media/") + name,
                      QStringLiteral("/Volumes/Card/") + name, event};
}

TEST(DeleteInFinalCutNames, NamesLoseTheirLastExtensionOnly) {
    struct Case {
        const char* why;
        QStringList names;
        QString expected;
    };
    // Only the part after the last dot goes: "a.b.mov" becomes "a.b", and "CLIP" stays whole.
    // Duplicates are kept, so the text has one line for each issue, and an empty list gives an
    // empty text without a line break.
    const Case cases[] = {
        {"two names", {"A001.MOV", "B002.mp4"}, "A001\nB002"},
        {"a name twice stays twice", {"A001.MOV", "A001.MOV"}, "A001\nA001"},
        {"two dots", {"a.b.mov"}, "a.b"},
        {"no dot", {"CLIP"}, "CLIP"},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QList<MediaIssue> issues;
        for (const QString& name : c.names) {
            issues << issue(name);
        }
        EXPECT_EQ(DeleteInFinalCutSheet::clipboardText(issues), c.expected);
    }
}

class DeleteInFinalCutSheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        CatalogStore::Hooks hooks;
        // No disk is scanned: the hook notes which ids were asked for and reports completion at
        // once, so a test can count the rescans without waiting.
        hooks.rescan = [this](CatalogStore&, const QSet<QString>& ids, std::function<void()> done) {
            rescans.push_back(ids);
            if (done) {
                done();
            }
        };
        store = fixture.makeStore(hooks);
        LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
        // The offline C003.mov stands between the two missing clips, so a sheet that took the
        // issues unfiltered would show three rows and break the order expected below.
        wedding.media.issues = {issue("A001.MOV"), issue("C003.mov", MediaIssue::Kind::offline),
                                issue("B002.mp4", MediaIssue::Kind::missing, "Day 2")};
        // Counts the missing issues alone; the offline one is left out.
        wedding.media.missingCount = 2;
        LibraryRecord empty = fixture.library(QStringLiteral("Empty"));
        empty.media.issues = {issue("D004.mov", MediaIssue::Kind::offline)};
        weddingID = wedding.id();
        emptyID = empty.id();
        test::ShellFixture::catalog(*store, {wedding, empty});
        workspace.setEditor(QStringLiteral("/Applications/Final Cut Pro.app"));
        // A known text to start from: a test that finds "before" afterwards knows that the sheet
        // copied nothing.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }

    // The sheet is shown without exec(), so the call returns at once and the test itself sends the
    // keys and reads result().
    std::unique_ptr<DeleteInFinalCutSheet> open(const QString& id) {
        DeleteInFinalCutRequest request;
        request.libraryID = id;
        auto sheet = std::make_unique<DeleteInFinalCutSheet>(*store, request);
        sheet->show();
        return sheet;
    }

    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    QList<QSet<QString>> rescans;
    QString weddingID;
    QString emptyID;
    test::FakeWorkspace workspace;
    // Declared after the fake it points to, so it is destroyed first and no pointer to a dead fake
    // stays installed. The same order holds for the pair below.
    test::Installed<Workspace> installedWorkspace{&workspace};
    test::FakeRunningApplications running;
    test::Installed<RunningApplications> installedRunning{&running};
};

TEST_F(DeleteInFinalCutSheetTest, ListsTheMissingMediaOnly) {
    auto sheet = open(weddingID);
    QStringList links;
    for (const MediaIssue& i : sheet->missing()) {
        links << i.fileName;
    }
    EXPECT_EQ(links, (QStringList{"A001.MOV", "B002.mp4"})) << "offline media are not listed";
    EXPECT_EQ(sheet->list()->count(), 2);
    EXPECT_TRUE(sheet->goButton()->isEnabled());
    EXPECT_FALSE(sheet->copiedLabel()->isVisible());
}

TEST_F(DeleteInFinalCutSheetTest, MediaMarkedAsVerifiedMissingAreListedAndCopiedToo) {
    const MediaIssue marked = issue("A001.MOV");
    VerifiedMissing::shared().reload();
    // The mark uses the same link path and library id as the catalogued issue, so it applies to
    // A001.MOV in this sheet. ASSERT stops the test here if marking fails, as the count below
    // would then prove nothing.
    ASSERT_TRUE(VerifiedMissing::shared().mark(
        {{marked.linkPath, marked.fileName, marked.expectedPath, std::nullopt, std::nullopt,
          QDateTime::currentDateTimeUtc()}},
        weddingID));
    auto sheet = open(weddingID);
    EXPECT_EQ(sheet->list()->count(), 2);
    EXPECT_EQ(DeleteInFinalCutSheet::clipboardText(sheet->missing()), "A001\nB002");
    // shared() outlives the fixture, so the mark is taken off by hand to keep it from the tests
    // that follow.
    VerifiedMissing::shared().unmark({marked.linkPath}, weddingID);
}

TEST_F(DeleteInFinalCutSheetTest, EscapeChangesNothing) {
    auto sheet = open(weddingID);
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_TRUE(store->rescanOnReturn().isEmpty());
    EXPECT_TRUE(workspace.opened().isEmpty());
}

TEST_F(DeleteInFinalCutSheetTest, ReturnActsOnlyWithAList) {
    // This library has an issue, but an offline one, so its list is empty and Return must do
    // nothing at all: the sheet stays open.
    auto empty = open(emptyID);
    EXPECT_FALSE(empty->goButton()->isEnabled());
    QTest::keyClick(empty.get(), Qt::Key_Return);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_TRUE(store->rescanOnReturn().isEmpty());

    auto sheet = open(weddingID);
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "A001\nB002");
    EXPECT_EQ(store->rescanOnReturn(), QSet<QString>{weddingID});
    // The library is opened after the sheet has closed, so the event loop has to run for it.
    // ASSERT guards the access to opened()[0] on the next line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return workspace.opened().size() == 1; }, 10000));
    EXPECT_TRUE(workspace.opened()[0].startsWith(store->path(store->records({weddingID})[0])));

    // The next return to the front rescans the library, once.
    QToolBar toolbar;
    RootView root(*store, toolbar, SheetRegistry::shared());
    // The first call takes the queued id and asks for the rescan; the second finds the queue empty
    // and returns false, so the hook has recorded exactly one set.
    EXPECT_TRUE(root.rescanQueued());
    EXPECT_FALSE(root.rescanQueued());
    EXPECT_EQ(rescans, QList<QSet<QString>>{{weddingID}});
}

TEST_F(DeleteInFinalCutSheetTest, ALibraryGoneFromTheCatalogOffersOnlyCancel) {
    // No record has this id. The sheet must still open, with an empty list and a working way out.
    auto sheet = open(QStringLiteral("nowhere|Gone.fcpbundle"));
    EXPECT_EQ(sheet->list()->count(), 0);
    EXPECT_FALSE(sheet->goButton()->isEnabled());
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
}

}  // namespace
}  // namespace moravela
