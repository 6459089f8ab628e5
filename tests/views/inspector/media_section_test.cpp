/*
 * Shows library records in real widgets and checks what the media block displays, which buttons it
 * offers and what it starts. Fixture tests build a LibraryRecord with media issues, show it in a
 * MediaSection or a whole InspectorView, then read back labels, rows and buttons. Hooks and
 * callbacks take the place of the search and the relink, so a test records their calls and decides
 * when a relink ends. Sheets and search state travel through the CatalogStore. Hooks have to be
 * set before the section is opened, because they are handed over in its constructor. Two tests
 * call static functions without any widget.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "model/Localization.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/ShellFixture.h"
#include "views/common/StyleTestSupport.h"
#include "views/inspector/InspectorParts.h"
#include "views/inspector/InspectorView.h"
#include "views/inspector/MediaSection.h"

namespace moravela {
namespace {

// The link path follows from the name alone: "a.mov" gives "/links/a.mov". Issues of one library
// therefore need different names to be told apart by link.
MediaIssue issue(MediaIssue::Kind kind, const QString& name, const QString& expected) {
    MediaIssue i;
    i.kind = kind;
    i.fileName = name;
    i.linkPath = QStringLiteral("/links/") + name;
    i.expectedPath = expected;
    return i;
}

// Names count from 0 in list order, so missingFiles(3) yields A0.mov, A1.mov and A2.mov, and row n
// of the list can be compared with issues[n].
QList<MediaIssue> missingFiles(int count) {
    QList<MediaIssue> issues;
    for (int i = 0; i < count; ++i) {
        issues.push_back(issue(MediaIssue::Kind::missing, QStringLiteral("A%1.mov").arg(i),
                               QStringLiteral("/home/editor/Footage/A%1.mov").arg(i)));
    }
    return issues;
}

class MediaSectionTest : public ::testing::Test {
  protected:
    // The language is set for each test because Lang is shared by the whole process and the
    // expected texts are English literals.
    void SetUp() override {
        test::useBuildResources();
        Lang::shared().setLanguage(AppLanguage::en);
        store = fixture.makeStore();
        hooks.findMissing = [this](CatalogStore&, const QString& id) { searches << id; };
    }

    // Shows the section at a fixed size and runs the event loop once, since isVisible() is false
    // for a widget that was never shown. A second call in the same test replaces the section, so
    // references and pointers taken from the earlier one must not be used afterwards.
    MediaSection& open(const LibraryRecord& lib, bool online = true) {
        section = std::make_unique<MediaSection>(
            *store, hooks, lib, online, [this](const QSet<QString>& ids) { relinked << ids; },
            nullptr);
        section->resize(298, 600);
        section->show();
        QCoreApplication::processEvents();
        return *section;
    }

    // Keeps the counters in step with the issue list by adding one for each issue. The conditional
    // picks the counter itself, not its value, so the increment lands in the record: two missing
    // files and one offline file add 2 to missingCount and 1 to offlineCount.
    LibraryRecord withIssues(const QList<MediaIssue>& issues) const {
        LibraryRecord lib = fixture.library(QStringLiteral("Wedding"));
        lib.media.issues = issues;
        for (const MediaIssue& i : issues) {
            (i.kind == MediaIssue::Kind::missing ? lib.media.missingCount
                                                 : lib.media.offlineCount)++;
        }
        return lib;
    }

    // Members are destroyed in reverse order, so the section goes before the hooks and the store
    // it was built with, and the store goes before the fixture that made it.
    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store;
    MissingMediaHooks hooks;
    std::unique_ptr<MediaSection> section;
    // Library ids passed to findMissing, in call order. An empty list means that no search was
    // started.
    QStringList searches;
    // One entry for each call of the relink callback, holding the ids it was given.
    QList<QSet<QString>> relinked;
};

TEST_F(MediaSectionTest, TheStateLineTellsNoMediaFromAllLinked) {
    LibraryRecord none = fixture.library(QStringLiteral("Empty"));
    // Clears whatever media the fixture's record comes with, so every count starts at zero.
    none.media = {};
    open(none);
    EXPECT_EQ(section->stateLine()->text(), QStringLiteral("No media in this library."));
    EXPECT_EQ(section->stateLine()->palette().color(QPalette::WindowText),
              SystemColors::secondary(section->palette()));
    EXPECT_EQ(section->count(QStringLiteral("Inside the library"))->value(), QStringLiteral("0"));
    EXPECT_EQ(section->count(QStringLiteral("Linked, found"))->value(), QStringLiteral("0"));
    EXPECT_FALSE(section->issueList()->isVisible());

    LibraryRecord linked = fixture.library(QStringLiteral("Linked"));
    linked.media.externalCount = 12;
    linked.media.externalDisks = {QStringLiteral("Rushes A"), QStringLiteral("Rushes B")};
    open(linked);
    EXPECT_EQ(section->stateLine()->text(), QStringLiteral("All media is linked correctly."));
    EXPECT_EQ(section->stateLine()->palette().color(QPalette::WindowText),
              SystemColors::green(section->palette()));
    EXPECT_EQ(section->count(QStringLiteral("Media disks"))->value(),
              QStringLiteral("Rushes A, Rushes B"));
    // A row for missing files is left out when there are none, so the lookup gives null. The rows
    // for inside and linked media stay and read "0", as the first half shows.
    EXPECT_EQ(section->count(QStringLiteral("Missing or moved")), nullptr);
    EXPECT_FALSE(section->findButton()->isVisible());
    // Covers both libraries opened above: without missing files no search starts.
    EXPECT_TRUE(searches.isEmpty());
}

// Tests both sides of the limit. Up to 30 issues are all listed; with 31 the model still holds 30
// rows and the button names the full number.
TEST_F(MediaSectionTest, ThirtyIssuesShowAllAndThirtyOneAskToShowAll) {
    open(withIssues(missingFiles(30)));
    EXPECT_EQ(section->issues()->rowCount(), 30);
    EXPECT_FALSE(section->showAllButton()->isVisible());

    open(withIssues(missingFiles(31)));
    EXPECT_EQ(section->issues()->rowCount(), 30);
    ASSERT_TRUE(section->showAllButton()->isVisible());
    EXPECT_EQ(section->showAllButton()->text(), QStringLiteral("Show all 31"));
    QTest::mouseClick(section->showAllButton(), Qt::LeftButton);
    EXPECT_EQ(section->issues()->rowCount(), 31);
    EXPECT_FALSE(section->showAllButton()->isVisible());
    // The height is a lower bound, 31 times the height of the first row, which leaves room for
    // frames and margins. A smaller list would have to scroll inside itself.
    EXPECT_GE(section->issueList()->height(), 31 * section->issueList()->sizeHintForRow(0))
        << "the list is as tall as its rows";
}

// An offline file sits on a disk that is not connected, so there is nothing to look for: the row
// is listed, but no button is offered and no search starts.
TEST_F(MediaSectionTest, OfflineOnlyShowsRowsWithoutFindOrSearch) {
    open(withIssues({issue(MediaIssue::Kind::offline, QStringLiteral("B.mov"),
                           QStringLiteral("/Volumes/Archive 3/B.mov"))}));
    EXPECT_EQ(section->issues()->rowCount(), 1);
    EXPECT_FALSE(section->issues()->index(0).data(MediaIssuesModel::missingRole).toBool());
    EXPECT_FALSE(section->findButton()->isVisible());
    EXPECT_FALSE(section->photosButton()->isVisible());
    EXPECT_TRUE(searches.isEmpty());
}

TEST_F(MediaSectionTest, AnOfflineLibraryStartsNoSearchAndDisablesItsFindButtons) {
    const LibraryRecord lib = withIssues(missingFiles(2));
    // Passing false for online opens the same record as a library that cannot be reached, so only
    // that flag differs from the second opening.
    open(lib, false);
    EXPECT_TRUE(searches.isEmpty());
    EXPECT_FALSE(section->findButton()->isEnabled());
    EXPECT_FALSE(section->photosButton()->isEnabled());
    // The role depends on the kind of issue and not on whether the library is online.
    EXPECT_TRUE(section->issues()->index(0).data(MediaIssuesModel::missingRole).toBool())
        << "the rows' Find… stays available";

    open(lib, true);
    // Exactly one id across both openings, so opening online searches once and the offline opening
    // added nothing.
    EXPECT_EQ(searches, QStringList{lib.id()});
    EXPECT_TRUE(section->findButton()->isEnabled());
    // Its '&' is shown, not taken as the mark of a shortcut letter.
    EXPECT_TRUE(QKeySequence::mnemonic(section->findButton()->text()).isEmpty());
    QTest::mouseClick(section->findButton(), Qt::LeftButton);
    // Stops the test here if the callback did not run, because front() needs a list that is not
    // empty.
    ASSERT_EQ(relinked.size(), 1);
    EXPECT_EQ(relinked.front(), QSet<QString>{lib.id()});
    // This button goes through the store's sheet instead of the relink callback. The request it
    // leaves there carries the searchPhotos flag.
    QTest::mouseClick(section->photosButton(), Qt::LeftButton);
    ASSERT_TRUE(store->sheet().has_value());
    EXPECT_TRUE(std::get<RelinkRequest>(store->sheet()->payload).searchPhotos);
}

TEST_F(MediaSectionTest, SpinnerWhileSearchingThenLegendOnceAResultExists) {
    const LibraryRecord lib = withIssues(missingFiles(2));
    open(lib);
    EXPECT_FALSE(section->searching()->isVisible());
    EXPECT_FALSE(section->legend()->isVisible());
    store->setMatchingLibraries({lib.id()});
    // The section is shown without an inspector, so the test calls update itself to make it read
    // the store again.
    section->update(lib, true);
    EXPECT_TRUE(section->searching()->isVisible());
    store->setMatchingLibraries({});
    // The library has an entry with no matches in it. The legend depends on the entry being there,
    // so a search that found nothing still counts as a result, unlike the state before any search.
    store->setMatches({{lib.id(), {}}});
    section->update(lib, true);
    EXPECT_FALSE(section->searching()->isVisible());
    EXPECT_TRUE(section->legend()->isVisible()) << "an empty result still shows the legend";
}

TEST_F(MediaSectionTest, ReturnAndTheRowButtonOpenTheFindSheet) {
    const LibraryRecord lib = withIssues(missingFiles(3));
    open(lib);
    QListView* list = section->issueList();
    list->setFocus();
    // Return acts on the current row, so one has to be chosen first. Index 1 is A1.mov, the second
    // issue.
    list->setCurrentIndex(section->issues()->index(1));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(store->sheet().has_value());
    ASSERT_EQ(store->sheet()->kind, ActiveSheet::Kind::find);
    const auto& request = std::get<FindMediaRequest>(store->sheet()->payload);
    EXPECT_EQ(request.issue, lib.media.issues[1]);
    EXPECT_EQ(request.libraryID, lib.id());
    // Empties the sheet so that the next check can only pass if the click opens a new one. The
    // request read above must not be used after this.
    store->setSheet(std::nullopt);

    // The row's button is drawn by the delegate and is not a widget of its own. Its rectangle is
    // worked out from the row and the font, and the click goes to the viewport, whose coordinates
    // visualRect uses.
    const QRect row = list->visualRect(section->issues()->index(2));
    const QRect button = MediaIssueDelegate::findButtonRect(row, Brand::calloutFont());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, button.center());
    ASSERT_TRUE(store->sheet().has_value());
    EXPECT_EQ(std::get<FindMediaRequest>(store->sheet()->payload).issue, lib.media.issues[2]);
}

// Checks the model's static functions against a table, so no store or widget is needed.
TEST(MediaIssuesModel, SymbolsAndDetailLines) {
    Lang::shared().setLanguage(AppLanguage::en);
    using S = IssueMatchState::Status;
    using T = MediaIssuesModel::Tone;
    // The disk name is the folder after /Volumes, here "Archive 3". The path in the next issue is
    // not under /Volumes and is reported as the start-up disk.
    const MediaIssue offlineVolumes = issue(MediaIssue::Kind::offline, QStringLiteral("a.mov"),
                                            QStringLiteral("/Volumes/Archive 3/Day 1/a.mov"));
    const MediaIssue offlineHome = issue(MediaIssue::Kind::offline, QStringLiteral("b.mov"),
                                         QStringLiteral("/srv/nowhere/b.mov"));
    const MediaIssue missing = issue(MediaIssue::Kind::missing, QStringLiteral("c.mov"),
                                     QStringLiteral("/home/editor/Footage/c.mov"));
    // The issue and the match go in; the other fields are the expected results. A match without a
    // value means that no search has run, which differs from a search that ended in notFound.
    struct Case {
        const char* name;
        MediaIssue issue;
        std::optional<IssueMatchState> match;
        Symbol symbol;
        T tone;
        QString detail;
        T detailTone;
        QString help;
    };
    // The detail line names a folder, not the file: "/mnt/x/c.mov" gives "Found in /mnt/x".
    // Without a find it falls back to the expected folder. Not searched and searched in vain share
    // that text, so only symbol, tone and help tell them apart.
    const Case cases[] = {
        {"offline on a named disk", offlineVolumes, std::nullopt, Symbol::boltHorizontalCircleFill,
         T::orange, QStringLiteral("Disk Archive 3 not connected"), T::secondary, QString()},
        {"offline on the start-up disk", offlineHome, std::nullopt,
         Symbol::boltHorizontalCircleFill, T::orange,
         QStringLiteral("Disk Startup disk not connected"), T::secondary, QString()},
        {"missing, not searched", missing, std::nullopt, Symbol::questionmarkCircle, T::secondary,
         QStringLiteral("Not found at /home/editor/Footage"), T::secondary, QString()},
        {"missing, searched in vain", missing, IssueMatchState{S::notFound, {}},
         Symbol::questionmarkCircleFill, T::red,
         QStringLiteral("Not found at /home/editor/Footage"), T::secondary,
         QStringLiteral("Not found")},
        {"missing, to check", missing, IssueMatchState{S::check, QStringLiteral("/mnt/x/c.mov")},
         Symbol::exclamationmarkTriangle, T::orange, QStringLiteral("Found in /mnt/x"), T::orange,
         QStringLiteral("To check")},
        {"missing, identical", missing,
         IssueMatchState{S::verified, QStringLiteral("/mnt/y/c.mov")}, Symbol::checkmarkCircleFill,
         T::green, QStringLiteral("Found in /mnt/y"), T::green, QStringLiteral("Identical")},
    };
    for (const Case& c : cases) {
        // Adds the case's name to a failure message, since all cases share the same five checks.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaIssuesModel::symbolFor(c.issue, c.match), c.symbol);
        EXPECT_EQ(MediaIssuesModel::toneFor(c.issue, c.match), c.tone);
        EXPECT_EQ(MediaIssuesModel::detailFor(c.issue, c.match), c.detail);
        EXPECT_EQ(MediaIssuesModel::detailToneFor(c.issue, c.match), c.detailTone);
        EXPECT_EQ(MediaIssuesModel::helpFor(c.match), c.help);
    }
}

// The same library updated in place keeps what the user asked for.
TEST_F(MediaSectionTest, AStoreChangeKeepsShowAllForTheSameLibrary) {
    // 31 issues are one more than the list shows at first, so the button to show all is there to
    // be clicked.
    const LibraryRecord lib = withIssues(missingFiles(31));
    test::ShellFixture::catalog(*store, {lib});
    InspectorView inspector(*store, {});
    inspector.resize(330, 900);
    inspector.show();
    inspector.setState({lib.id()}, {});
    QCoreApplication::processEvents();
    ASSERT_NE(inspector.detail(), nullptr);
    MediaSection* media = inspector.detail()->media();
    QTest::mouseClick(media->showAllButton(), Qt::LeftButton);
    ASSERT_TRUE(media->showAll());
    // Sets the list it already has: a store change that leaves the library's content as it was.
    store->setLibraries(store->libraries());
    store->setMatchingLibraries({lib.id()});
    QCoreApplication::processEvents();
    // The widget has to be the same one, updated in place. This is checked first because the lines
    // below go through the old pointer.
    ASSERT_EQ(inspector.detail()->media(), media);
    EXPECT_TRUE(media->showAll());
    EXPECT_EQ(media->issues()->rowCount(), 31);
    EXPECT_TRUE(media->searching()->isVisible());
}

// The count is singular for one file, and the part about failures is dropped when there are none.
// At most three error lines follow: with four errors the text counts 4 but lists e1 to e3.
TEST(MediaSectionOutcome, RelinkMessages) {
    Lang::shared().setLanguage(AppLanguage::en);
    const QStringList four{QStringLiteral("e1"), QStringLiteral("e2"), QStringLiteral("e3"),
                           QStringLiteral("e4")};
    EXPECT_EQ(MediaSection::outcome(3, four.mid(0, 2)),
              QStringLiteral("3 files relinked \u00b7 2 items could not be changed\ne1\ne2"));
    EXPECT_EQ(MediaSection::outcome(1, {}), QStringLiteral("1 file relinked"));
    EXPECT_EQ(MediaSection::outcome(1, four),
              QStringLiteral("1 file relinked \u00b7 4 items could not be changed\ne1\ne2\ne3"));
}

TEST_F(MediaSectionTest, TheVerifiedRelinkIsRefusedWhileFinalCutProRuns) {
    test::FakeRunningApplications apps;
    // Puts the fake in place for this scope. It is declared after the fake, so it is gone before
    // the fake is destroyed.
    test::Installed<RunningApplications> installed(&apps);
    apps.setFinalCutRunning(true);
    int started = 0;
    // One verified file is enough to make the button appear, and the number goes into its text.
    hooks.verifiedCount = [](const CatalogStore&, const QString&) { return 1; };
    hooks.relinkVerified = [&started](CatalogStore&, const QString&,
                                      std::function<void(int, const QStringList&)>) { ++started; };
    open(withIssues(missingFiles(2)));
    ASSERT_TRUE(section->relinkVerifiedButton()->isVisible());
    EXPECT_EQ(section->relinkVerifiedButton()->text(),
              QStringLiteral("Copy into the archive and relink the 1 verified file"));
    QTest::mouseClick(section->relinkVerifiedButton(), Qt::LeftButton);
    // The store's fresh look on its worker refuses.
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->message()->isVisible(); }, 5000));
    // The click alone does not call the hook. The refusal arrives later through the event loop, so
    // the counter is only meaningful after the wait above.
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(section->working());
    EXPECT_TRUE(section->message()->text().contains(QStringLiteral(
        "Final Cut Pro is open. Quit it before relinking so no open library is modified.")));
    EXPECT_FALSE(section->message()->property("ok").toBool());
}

// Leaving the library and coming back while its copy runs must not offer a second copy.
TEST_F(MediaSectionTest, ReselectingDuringAVerifiedRelinkKeepsTheButtonDisabled) {
    test::FakeRunningApplications apps;
    test::Installed<RunningApplications> installed(&apps);
    const LibraryRecord lib = withIssues(missingFiles(3));
    const LibraryRecord other = fixture.library(QStringLiteral("Other"));
    test::ShellFixture::catalog(*store, {lib, other});
    // Holds the completion callback of the running relink, so the test decides when the copy ends.
    std::function<void(int, const QStringList&)> done;
    int started = 0;
    InspectorView::Hooks inspectorHooks;
    inspectorHooks.missingMedia.verifiedCount = [](const CatalogStore&, const QString&) {
        return 2;
    };
    inspectorHooks.missingMedia.relinkVerified =
        [&](CatalogStore&, const QString&, std::function<void(int, const QStringList&)> d) {
            ++started;
            done = std::move(d);
        };
    InspectorView inspector(*store, inspectorHooks);
    inspector.resize(330, 900);
    inspector.show();
    // Runs the event loop twice, so that work queued during the first round can be handled before
    // the test looks at the widgets.
    const auto select = [&](const QString& id) {
        inspector.setState({id}, {});
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    select(lib.id());
    QTest::mouseClick(inspector.detail()->media()->relinkVerifiedButton(), Qt::LeftButton);
    // The relink starts some time after the click, once the check for running applications has
    // passed, so the test waits for the hook before it switches libraries.
    ASSERT_TRUE(QTest::qWaitFor([&] { return started == 1; }, 5000));
    select(other.id());
    select(lib.id());
    // Fetched again after the selection changed, since the section seen before the switch need not
    // be the one shown now.
    MediaSection* media = inspector.detail()->media();
    EXPECT_TRUE(media->working());
    EXPECT_FALSE(media->relinkVerifiedButton()->isEnabled());
    // A disabled button ignores the click, so the count stays at 1 and no second copy begins.
    QTest::mouseClick(media->relinkVerifiedButton(), Qt::LeftButton);
    EXPECT_EQ(started, 1);
    // Reports two files relinked and no errors. The hook still answers 2 verified files, so the
    // button can be used again afterwards.
    done(2, {});
    QCoreApplication::processEvents();
    EXPECT_FALSE(media->working());
    EXPECT_TRUE(media->relinkVerifiedButton()->isEnabled());
}

}  // namespace
}  // namespace moravela
