// The two windows the rushes sheet shows over itself: the take-out confirmation (Return takes
// out, Escape cancels) and the Photos-delete sheet; each clears its flag when it closes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "model/Localization.h"
#include "store/rushes/RushesSheet.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/ShellFixture.h"
#include "views/common/Appearance.h"
#include "views/common/StyleTestSupport.h"
#include "views/rushes/RushesOverlays.h"

namespace moravela {
namespace {

// Holds a sheet in the state a finished copy leaves, without running one: two catalogued
// libraries, a manifest for each and matching entries in the state. Members are destroyed in
// reverse order, so the sheet goes before the store, and each Installed guard goes before the fake
// whose address it holds.
class RushesOverlaysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        photos.setStatus(static_cast<int>(PhotosAuthorization::denied));
        store = fixture.makeStore();
        alpha = fixture.library("Alpha");
        beta = fixture.library("Beta");
        test::ShellFixture::catalog(*store, {alpha, beta});
        RushesRequest request;
        // The third ID belongs to no library put in the catalog, so the request is wider than the
        // two libraries the state lists below.
        request.libraryIDs = {alpha.id(), beta.id(), QStringLiteral("gone|Old.fcpbundle")};
        sheet = std::make_unique<RushesSheet>(*store, request);
        // A copy ran and gave both libraries a manifest.
        RushExportResult result;
        // Manifests are keyed by library ID, and the paths need not exist, because these tests
        // never read them.
        result.manifests = {{alpha.id(), "/a"}, {beta.id(), "/b"}};
        sheet->stateForTests().result = result;
        // The list is written by hand in a fixed order, Alpha then Beta, because the expected
        // sentences depend on it.
        sheet->stateForTests().libraries = {
            LibraryRushes{alpha.id(), QStringLiteral("Alpha"), store->path(alpha), {}},
            LibraryRushes{beta.id(), QStringLiteral("Beta"), store->path(beta), {}}};
    }
    void TearDown() override {
        // The sheet was built on the store, so it is dropped before the store shuts down. The
        // fakes are still installed at this point, as members are only destroyed after TearDown.
        sheet.reset();
        store->shutdown(CatalogStore::kQuitWait);
    }

    // Matches the whole text exactly, so callers pass the label in the language the box was built
    // in. Gives null when no label matches or the match is not a QPushButton, hence the ASSERT
    // before the result is used.
    static QPushButton* button(QMessageBox& box, const QString& text) {
        for (QAbstractButton* b : box.buttons()) {
            if (b->text() == text) {
                return qobject_cast<QPushButton*>(b);
            }
        }
        return nullptr;
    }

    test::ShellFixture fixture;
    test::FakeRunningApplications running;
    // Must stay below the fake it points to: declared later, it is destroyed earlier. The Photos
    // pair follows the same order.
    test::Installed<RunningApplications> installedRunning{&running};
    test::FakePhotosLibrary photos;
    test::Installed<PhotosLibrary> installedPhotos{&photos};
    std::unique_ptr<CatalogStore> store;
    LibraryRecord alpha;
    LibraryRecord beta;
    std::unique_ptr<RushesSheet> sheet;
};

TEST_F(RushesOverlaysTest, TheConfirmationNamesTheLibrariesAndReturnTakesOut) {
    QWidget parent;
    QMessageBox* box = RushesOverlays::takeOutConfirmation(*sheet, &parent);
    EXPECT_EQ(box->text(), "Take the rushes out of the library?");
    EXPECT_TRUE(box->informativeText().startsWith(
        "The rushes stored inside “Alpha” and “Beta” go to the Moravela trash"))
        << box->informativeText().toStdString();
    QPushButton* takeOut = button(*box, "Take Out of the Library");
    QPushButton* cancel = button(*box, "Cancel");
    ASSERT_TRUE(takeOut && cancel);
    EXPECT_EQ(box->defaultButton(), takeOut);
    EXPECT_EQ(box->escapeButton(), cancel);

    // The take-out runs: with Final Cut Pro open it says so, which shows it was called.
    running.setFinalCutRunning(true);
    // The box is built directly here, not through attach, so the flag is raised by hand. Otherwise
    // the check that closing clears it would pass without proving anything.
    sheet->setConfirmTakeOut(true);
    box->show();
    QTest::keyClick(box, Qt::Key_Return);
    // Escape clears the flag too, so this alone cannot tell the two answers apart; the note below
    // does.
    EXPECT_FALSE(sheet->state().confirmTakeOut);
    EXPECT_EQ(sheet->state().note,
              "Final Cut Pro is open. Quit it first: it must not use the "
              "library while Moravela changes it.");
}

// Each library's name in its own quotation marks, the list joined in the interface language
// (not the system's): two names never read as one library.
TEST_F(RushesOverlaysTest, EachLibraryIsQuotedOnItsOwnInTheInterfaceLanguage) {
    // A reference to the sheet's live state: what the loop assigns is what the next call on the
    // sheet reads, with no new sheet needed for each case.
    RushesSheet::State& st = sheet->stateForTests();
    const LibraryRushes gamma{QStringLiteral("gamma"), QStringLiteral("Gamma"), "/g", {}};
    const struct {
        const char* name;
        AppLanguage language;
        int libraries;
        QString expected;
        QString opening;
    } cases[] = {
        {"one, English", AppLanguage::en, 1, "“Alpha”", "The rushes stored inside “Alpha” go"},
        {"two, English", AppLanguage::en, 2, "“Alpha” and “Beta”",
         "The rushes stored inside “Alpha” and “Beta” go"},
        {"three, English", AppLanguage::en, 3, "“Alpha”, “Beta”, and “Gamma”",
         "The rushes stored inside “Alpha”, “Beta”, and “Gamma” go"},
        {"two, French", AppLanguage::fr, 2, "« Alpha » et « Beta »",
         "Les rushs rangés dans « Alpha » et « Beta » vont"},
        {"two, German", AppLanguage::de, 2, "„Alpha“ und „Beta“",
         "Die in „Alpha“ und „Beta“ gespeicherten"},
        {"two, Spanish", AppLanguage::es, 2, "«Alpha» y «Beta»",
         "Los brutos guardados dentro de «Alpha» y «Beta» van"},
        {"two, Italian", AppLanguage::it, 2, "«Alpha» e «Beta»",
         "I file salvati dentro «Alpha» e «Beta» vanno"},
    };
    // Copied before the loop because each pass overwrites st.libraries. The first pass leaves only
    // Alpha there, so the second could not take Alpha and Beta from it; mid(0, 2) on this list
    // still can.
    const QList<LibraryRushes> all = {st.libraries[0], st.libraries[1], gamma};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the names are joined and the box is built, so that both come out in this
        // case's language.
        Lang::shared().setLanguage(c.language);
        st.libraries = all.mid(0, c.libraries);
        // Built afresh so that the manifests cover exactly the libraries of this pass. With
        // entries kept from an earlier case, the result and the list could disagree.
        RushExportResult result;
        // as_const keeps the range loop from detaching the Qt list, which would copy it for
        // nothing.
        for (const LibraryRushes& library : std::as_const(st.libraries)) {
            result.manifests.insert(library.libraryID, "/m");
        }
        st.result = result;
        // The joined names are checked alone first, so a failure shows whether the list or the
        // sentence around it is wrong.
        EXPECT_EQ(sheet->takeOutLibraryNames(), c.expected);
        QWidget parent;
        QMessageBox* box = RushesOverlays::takeOutConfirmation(*sheet, &parent);
        EXPECT_TRUE(box->informativeText().startsWith(c.opening))
            << box->informativeText().toStdString();
    }
    // The language is shared by the whole process, so it is put back for tests that do not set it
    // themselves.
    Lang::shared().setLanguage(AppLanguage::en);
}

TEST_F(RushesOverlaysTest, EscapeCancelsWithoutTakingOut) {
    QWidget parent;
    QMessageBox* box = RushesOverlays::takeOutConfirmation(*sheet, &parent);
    // Makes a take-out detectable: if Escape started one by mistake, it would stop at the open
    // application and leave a note. The empty note at the end therefore shows that none began.
    running.setFinalCutRunning(true);
    sheet->setConfirmTakeOut(true);
    box->show();
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_FALSE(sheet->state().confirmTakeOut);
    EXPECT_FALSE(sheet->state().note);
}

TEST_F(RushesOverlaysTest, AttachedWindowsFollowTheirFlags) {
    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    // Attached while both flags are down, so the windows found below come from the flags changing
    // and not from attach itself.
    RushesOverlays::attach(*store, *sheet, &parent);
    sheet->setConfirmTakeOut(true);
    // Looked up with no event processing in between: the box has to exist and be visible by the
    // time the setter returns.
    QMessageBox* box = parent.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // Clicks the button Escape stands for; the Photos sheet below is closed through reject
    // instead. Either way the flag must fall, or the state would still ask for a window that is
    // gone.
    box->escapeButton()->click();
    EXPECT_FALSE(sheet->state().confirmTakeOut);

    sheet->setShowPhotosDelete(true);
    auto* photosSheet = parent.findChild<PhotosDeleteSheet*>();
    ASSERT_NE(photosSheet, nullptr);
    EXPECT_TRUE(photosSheet->isVisible());
    EXPECT_EQ(photosSheet->windowModality(), Qt::WindowModal);
    photosSheet->reject();
    EXPECT_FALSE(sheet->state().showPhotosDelete);
    // The rushes sheet is left as it was.
    EXPECT_TRUE(sheet->state().result.has_value());
    // Lets events left by the two closed windows run while their parent and the sheet still exist.
    QApplication::processEvents();
}

// Writes one picture of the box per appearance, for people to look at. The test only requires that
// an image was drawn and saved; it compares no pixels.
TEST_F(RushesOverlaysTest, PreviewsOfTheConfirmation) {
    test::useBuildResources();
    for (const Appearance::Mode mode : {Appearance::Mode::light, Appearance::Mode::dark}) {
        Appearance::apply(mode);
        QWidget parent;
        QMessageBox* box = RushesOverlays::takeOutConfirmation(*sheet, &parent);
        box->show();
        // Gives the box a chance to lay itself out and paint before it is rendered.
        QCoreApplication::processEvents();
        const QImage image = test::renderOpaque(*box);
        ASSERT_FALSE(image.isNull());
        const QString folder = test::buildFolder() + QStringLiteral("/ui-previews");
        ASSERT_TRUE(QDir().mkpath(folder));
        // The dark pass, for example, ends in ui-previews/rushes-take-out-confirmation-dark.png
        // under the build folder; a later run writes to the same names.
        const QString path = folder + QStringLiteral("/rushes-take-out-confirmation-") +
                             (mode == Appearance::Mode::dark ? "dark" : "light") + ".png";
        EXPECT_TRUE(image.save(path, "PNG"));
        box->close();
    }
    // The appearance applies to the whole application, so it is handed back to the system setting
    // for the tests that follow.
    Appearance::apply(Appearance::Mode::system);
}

}  // namespace
}  // namespace moravela
