/*
 * Tests the sheet that deletes from Photos the items whose bytes are also stored in a library, and
 * the Photos part of the settings window. rush() creates matching or differing pairs, open() shows
 * a sheet on them, and the sheet loads and compares on a worker before rows can be ticked.
 * Deleting asks for confirmation, passes the ticked items to Photos, shows a message and loads
 * again, so tests wait for the message first and then for the end of loading. The last tests check
 * that the settings window reads Photos on a worker, and write pictures of the sheet in both
 * appearances.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <atomic>

#include "model/Localization.h"
#include "model/Settings.h"
#include "platform/PhotosLibrary.h"
#include "store/CatalogStore.h"
#include "support/FakePhotosLibrary.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LibraryFixture.h"
#include "support/PhotosLibraryFixture.h"
#include "support/ShellFixture.h"
#include "support/TestEnvironment.h"
#include "views/common/Appearance.h"
#include "views/common/StyleTestSupport.h"
#include "views/photos/PhotosDeleteSheet.h"
#include "views/shell/SettingsWindow.h"

namespace moravela {
namespace {

using test::FakePhotosLibrary;

// Pads the number to eight decimal digits, so uuid(7) starts with "00000007-". The same n gives
// the same name, which is how a stored rush and its Photos item are matched here.
QString uuid(int n) {
    return QStringLiteral("%1-1111-2222-3333-444455556666").arg(n, 8, 10, QLatin1Char('0'));
}

// Two online libraries on the fixture's disk, their rushes named after Photos items.
class PhotosDeleteSheetTest : public ::testing::Test {
  protected:
    // The store is given its catalog here but the sheet is opened by each test, after its rushes
    // exist, since the sheet starts loading when it opens.
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        store_ = fixture_.makeStore();
        a_ = fixture_.library("Alpha");
        b_ = fixture_.library("Beta");
        test::ShellFixture::catalog(*store_, {a_, b_});
    }
    // A check still running after its sheet closed uses the fake library: let it end first.
    void TearDown() override {
        store_->pool(CatalogStore::Priority::userInitiated).waitForDone(120000);
    }
    // A rush stored inside the library, and (unless refused) the same bytes in Photos.
    void rush(const LibraryRecord& library, int n, bool sameInPhotos, qint64 size = 4096) {
        test::fcp::LibraryFixture package(store_->path(library));
        package.event("Day");
        const QString path =
            package.storedMedia("Day", uuid(n) + ".jpg", size, test::fcp::Fill::data, n);
        // The item may already be there from another library's rush with the same number. It is
        // then left alone, so both rushes share one Photos item, and sameInPhotos has no effect on
        // the second call.
        if (!photos_.fetch({uuid(n) + "/L0/001"}, true).isEmpty()) {
            return;
        }
        QByteArray data = test::readFile(path);
        if (!sameInPhotos) {
            // Flips one bit of the first byte. Name and size still match, so only a comparison of
            // the contents can tell the two files apart.
            data[0] = data[0] ^ 1;
        }
        photos_.add(FakePhotosLibrary::asset(uuid(n), 1),
                    {FakePhotosLibrary::resource("x.jpg", data)});
    }
    std::unique_ptr<PhotosDeleteSheet> open(QSet<QString> ids,
                                            PhotosDeleteSheet::Seams seams = {}) {
        // Unless a test brings its own answer, the confirmation is accepted without a dialog and
        // the number it would have shown is kept in asked_.
        if (!seams.confirm) {
            seams.confirm = [this](QWidget*, int count) {
                asked_ << count;
                return true;
            };
        }
        auto sheet = std::make_unique<PhotosDeleteSheet>(
            *store_, PhotosDeleteRequest{QUuid::createUuid(), ids}, nullptr, seams);
        sheet->show();
        return sheet;
    }
    // Waits up to 30 seconds for the worker and returns false when that is not enough, so callers
    // assert on it before they read the rows.
    static bool loaded(const PhotosDeleteSheet& sheet) {
        return QTest::qWaitFor([&] { return !sheet.isLoading(); }, 30000);
    }

    test::ShellFixture fixture_;
    std::unique_ptr<CatalogStore> store_;
    LibraryRecord a_, b_;
    // Declared after the store and so destroyed before it, while the store still has its workers.
    // This is why TearDown() has to wait for the pool.
    FakePhotosLibrary photos_;
    test::Installed<PhotosLibrary> installed_{&photos_};
    QList<int> asked_;
};

// Both items differ from the stored rushes, so each row is refused. Opening them in Photos stays
// possible, but nothing may be ticked, neither with the buttons nor through setTicked().
TEST_F(PhotosDeleteSheetTest, EverythingRefusedLeavesNothingToTickOrDelete) {
    rush(a_, 1, false);
    rush(a_, 2, false);
    auto sheet = open({a_.id()});
    EXPECT_FALSE(sheet->deleteButton()->isEnabled()) << "disabled while loading";
    ASSERT_TRUE(loaded(*sheet));
    ASSERT_EQ(sheet->rows().size(), 2);
    EXPECT_FALSE(sheet->selectAllButton()->isEnabled());
    EXPECT_FALSE(sheet->deselectAllButton()->isEnabled());
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    EXPECT_TRUE(sheet->openButton()->isEnabled());
    for (QCheckBox* check : sheet->checkBoxes()) {
        EXPECT_FALSE(check->isEnabled());
    }
    sheet->setTicked(sheet->rows()[0].id(), true);
    EXPECT_TRUE(sheet->selected().isEmpty()) << "a refused row can never be ticked";
    // No button may react to the Return key, as a stray key press must not start a deletion.
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault() || button->autoDefault()) << button->text().toStdString();
    }
}

// The button and the confirmation count the ticked rows, two here, while Photos is asked for each
// item once and the final message counts items. The numbers therefore go from 2 to 1.
TEST_F(PhotosDeleteSheetTest, TwoRowsOfOneItemDeleteItOnce) {
    rush(a_, 1, true);
    rush(b_, 1, true);  // the same Photos item, kept in both libraries
    auto sheet = open({a_.id(), b_.id()});
    ASSERT_TRUE(loaded(*sheet));
    ASSERT_EQ(sheet->rows().size(), 2);
    sheet->selectAllButton()->click();
    EXPECT_EQ(sheet->selected().size(), 2);
    EXPECT_EQ(sheet->deleteButton()->text(), QStringLiteral("Delete from Photos (2)…"));
    sheet->deleteButton()->click();
    EXPECT_EQ(asked_, QList<int>{2});
    // The message comes when the deletion has answered, and a reload follows. Both waits are
    // needed before the rows are checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->message().has_value(); }, 30000));
    ASSERT_TRUE(loaded(*sheet));
    EXPECT_EQ(photos_.deletions(), (QList<QStringList>{{uuid(1) + "/L0/001"}}));
    EXPECT_EQ(sheet->message(), QStringLiteral("1 item moved to “Recently Deleted” in Photos."));
    EXPECT_TRUE(sheet->selected().isEmpty());
    EXPECT_TRUE(sheet->rows().isEmpty()) << "the reload no longer finds the deleted item";
}

TEST_F(PhotosDeleteSheetTest, TheMessageCountsWhatPhotosReportsDeleted) {
    rush(a_, 1, true);
    rush(a_, 2, true);
    auto sheet = open({a_.id()});
    ASSERT_TRUE(loaded(*sheet));
    sheet->selectAllButton()->click();
    // One of the two vanished from Photos meanwhile: only one is reported deleted.
    const QString gone = uuid(2) + "/L0/001";
    // Removed behind the sheet's back after loading, so both rows are still ticked and the sheet's
    // request names an item that is gone. The message has to use the answer from Photos and not
    // the size of the selection.
    photos_.deleteAssets({gone});
    sheet->deleteButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->message().has_value(); }, 30000));
    EXPECT_EQ(sheet->message(), QStringLiteral("1 item moved to “Recently Deleted” in Photos."));
}

TEST_F(PhotosDeleteSheetTest, ACancelledConfirmationDeletesNothing) {
    rush(a_, 1, true);
    auto sheet = open({a_.id()}, {[](QWidget*, int) { return false; }});
    ASSERT_TRUE(loaded(*sheet));
    sheet->checkBoxes().first()->click();
    EXPECT_EQ(sheet->selected().size(), 1);
    sheet->deleteButton()->click();
    // Nothing is expected to happen, so there is no change to wait for; the pause gives a deletion
    // time to show itself.
    QTest::qWait(50);
    EXPECT_TRUE(photos_.deletions().isEmpty());
    // Cancelling keeps the tick, so the user can go on from the same selection.
    EXPECT_EQ(sheet->selected().size(), 1);
}

TEST_F(PhotosDeleteSheetTest, EscapeWhileHashingClosesAtOnceAndStopsTheCheck) {
    // Eight million bytes, with a pause of a millisecond for each chunk read, keep the check busy
    // long enough for Escape to arrive in the middle of it.
    rush(a_, 1, true, 8'000'000);
    auto hashing = std::make_shared<std::atomic<bool>>(false);
    photos_.setOnChunk([hashing] {
        *hashing = true;
        QThread::msleep(1);
    });
    auto sheet = open({a_.id()});
    // Escape is pressed only after the first chunk, so the test covers a check that is really
    // under way and not one still waiting to start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hashing->load(); }, 30000));
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    // The sheet closes without waiting for the worker; the cancelled token is what tells the check
    // to stop.
    EXPECT_TRUE(sheet->token().isCancelled());
}

// The first load succeeds and the second is refused. The rows of the first have to survive, with a
// message that explains why nothing newer could be read.
TEST_F(PhotosDeleteSheetTest, RefusedAccessKeepsTheRowsAndSaysWhy) {
    rush(a_, 1, true);
    auto sheet = open({a_.id()});
    ASSERT_TRUE(loaded(*sheet));
    ASSERT_EQ(sheet->rows().size(), 1);
    photos_.setRequestAnswer(2);
    sheet->load();
    ASSERT_TRUE(loaded(*sheet));
    EXPECT_EQ(sheet->rows().size(), 1);
    EXPECT_EQ(sheet->message(), tr("Moravela can't read Photos. Allow it in System Settings ▸ "
                                   "Privacy & Security ▸ Photos."));
}

TEST_F(PhotosDeleteSheetTest, OnLinuxDeletingSaysItCannotAndLeavesTheLibraryAlone) {
    // A copied Photos library holding the very bytes of a rush stored in the library.
    test::fcp::LibraryFixture package(store_->path(a_));
    package.event("Day");
    const QString stored =
        package.storedMedia("Day", uuid(7) + ".jpg", 5000, test::fcp::Fill::data, 7);
    QTemporaryDir dir;
    const QString photos = dir.filePath("Photos Library.photoslibrary");
    test::GeneratedPhoto photo = test::generatedPhoto(uuid(7));
    // Same bytes and same size as the stored rush, so the row is verified and can be ticked.
    // Otherwise the test would stop at the selection and not reach the deletion.
    photo.data = test::readFile(stored);
    photo.size = 5000;
    ASSERT_TRUE(test::writePhotosLibrary(photos, {photo}));
    // A stamp of the whole folder before anything is opened, compared at the end to show that
    // neither the check nor the refused deletion changed the Photos library.
    const QStringList before = test::treeStamp(photos);
    LinuxPhotosLibrary linux(photos);
    // Takes the place of the fixture's fake for the rest of this test. It is declared after the
    // library it installs, so it goes away first.
    test::Installed<PhotosLibrary> real(&linux);

    auto sheet = open({a_.id()});
    ASSERT_TRUE(loaded(*sheet));
    ASSERT_EQ(sheet->rows().size(), 1);
    ASSERT_TRUE(sheet->rows()[0].check.isVerified());
    sheet->selectAllButton()->click();
    sheet->deleteButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->message().has_value(); }, 30000));
    EXPECT_EQ(sheet->message(), message(PhotosError::deleteUnavailable));
    ASSERT_TRUE(loaded(*sheet));
    EXPECT_EQ(sheet->rows().size(), 1);
    EXPECT_EQ(test::treeStamp(photos), before);
}

}  // namespace
}  // namespace moravela

namespace moravela {
namespace {

TEST(PhotosSettingsTest, TheSettingsShowTheChosenPhotosLibrary) {
    test::TempHome home;
    Lang::shared().setLanguage(AppLanguage::en);
    SettingsWindow settings;
    // The label follows a worker's answer, so each text is waited for instead of read at once.
    const auto shows = [&](const QString& text) {
        return QTest::qWaitFor([&] { return settings.photosLibraryLabel()->text() == text; },
                               30000);
    };
    EXPECT_TRUE(shows(QStringLiteral("None chosen")));
    EXPECT_EQ(settings.choosePhotosButton()->text(), QStringLiteral("Choose…"));
    const QString chosen = test::testDataDir() + "/photos/Test-26.1.photoslibrary";
    // The window is already open: it has to notice the changed setting by itself, without being
    // opened again.
    Settings::setValue(QString::fromLatin1(LinuxPhotosLibrary::kSettingKey), chosen);
    EXPECT_TRUE(shows(chosen));
    EXPECT_TRUE(settings.photosNote()->isHidden()) << "the library can be read";
    EXPECT_EQ(LinuxPhotosLibrary().authorizationStatus(), 3);
}

// Whether the chosen Photos library can be read is found by loading it, seconds for a large
// one: the window says it is checking and shows the answer when the worker brings it.
TEST(PhotosSettingsTest, TheChosenPhotosLibraryIsCheckedOnAWorkerAndShownWhenTheAnswerComes) {
    test::TempHome home;
    Lang::shared().setLanguage(AppLanguage::en);
    FakePhotosLibrary photos;
    test::Installed<PhotosLibrary> installed{&photos};
    // Atomic because the hook that raises it is expected to run on a worker while the test reads
    // it on the main thread.
    std::atomic<int> readsOnMainThread{0};
    QSemaphore release;
    // Notes a read made on the main thread, then holds the reader until the test gives a permit.
    // One permit frees one read, so the test decides exactly when each answer comes.
    photos.setOnStatus([&] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++readsOnMainThread;
        }
        release.acquire();  // the answer waits until the test has seen "Checking…"
    });
    struct Case {
        const char* what;
        PhotosAuthorization status;
        bool noteShown;
    };
    const Case cases[] = {
        {"readable", PhotosAuthorization::authorized, false},
        {"cannot be read", PhotosAuthorization::denied, true},
    };
    const QString chosen = home.path() + "/Copied.photoslibrary";
    QDir().mkpath(chosen);
    // Each round goes from no library to a chosen one and back, which takes three reads and so
    // three permits.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        photos.setStatus(int(c.status));
        SettingsWindow settings;
        EXPECT_EQ(settings.photosLibraryLabel()->text(), QStringLiteral("Checking…"));
        release.release();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return settings.photosLibraryLabel()->text() == "None chosen"; }, 30000));
        EXPECT_TRUE(settings.photosNote()->isHidden()) << "no library chosen: nothing to say";

        Settings::setValue(QString::fromLatin1(LinuxPhotosLibrary::kSettingKey), chosen);
        EXPECT_EQ(settings.photosLibraryLabel()->text(), QStringLiteral("Checking…"));
        EXPECT_TRUE(settings.photosNote()->isHidden());
        // The read is still held, so after this pause the label must be unchanged: neither the new
        // path nor the note may appear before the answer.
        QTest::qWait(50);
        EXPECT_EQ(settings.photosLibraryLabel()->text(), QStringLiteral("Checking…"))
            << "shown only when the answer came";
        release.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return settings.photosLibraryLabel()->text() == chosen; },
                                    30000));
        // The path is shown in both cases; only the note tells a library that can't be read from
        // one that can.
        EXPECT_EQ(settings.photosNote()->isHidden(), !c.noteShown);
        if (c.noteShown) {
            EXPECT_EQ(settings.photosNote()->text(), "Moravela can't read this Photos library.");
        }
        Settings::setValue(QString::fromLatin1(LinuxPhotosLibrary::kSettingKey), QString());
        // Clearing the setting starts a read too. Without this permit the worker would stay
        // blocked, and the wait below for "None chosen" would run out.
        release.release();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return settings.photosLibraryLabel()->text() == "None chosen"; }, 30000));
    }
    EXPECT_EQ(readsOnMainThread.load(), 0);
    photos.setOnStatus({});
}

// Writes the sheet in its states to build/ui-previews/photos-delete-<state>-<light|dark>.png.
class PhotosDeleteSheetPreviews : public ::testing::TestWithParam<Appearance::Mode> {};

TEST_P(PhotosDeleteSheetPreviews, Pictures) {
    test::useBuildResources();
    Lang::shared().setLanguage(AppLanguage::en);
    // Applied before the sheet is built, so its widgets are styled for the wanted appearance from
    // the start.
    Appearance::apply(GetParam());
    test::ShellFixture fixture;
    auto store = fixture.makeStore();
    const LibraryRecord record = fixture.library("Alpha");
    test::ShellFixture::catalog(*store, {record});
    FakePhotosLibrary photos;
    test::Installed<PhotosLibrary> installed(&photos);
    test::fcp::LibraryFixture package(store->path(record));
    package.event("Day");
    // Items 1 and 2 match their rushes and item 3 differs in one bit, so the picture shows
    // accepted rows next to a refused one. The sizes are 4096, 8192 and 12288 bytes, which gives
    // each row a different text.
    for (int n = 1; n <= 3; ++n) {
        const QString path =
            package.storedMedia("Day", uuid(n) + ".jpg", 4096 * n, test::fcp::Fill::data, n);
        QByteArray data = test::readFile(path);
        if (n == 3) {
            data[0] = data[0] ^ 1;
        }
        photos.add(FakePhotosLibrary::asset(uuid(n), 1),
                   {FakePhotosLibrary::resource("x.jpg", data)});
    }
    const QString suffix = GetParam() == Appearance::Mode::dark ? "dark" : "light";
    const QString folder = test::buildFolder() + QStringLiteral("/ui-previews");
    ASSERT_TRUE(QDir().mkpath(folder));
    PhotosDeleteSheet sheet(*store, PhotosDeleteRequest{QUuid::createUuid(), {record.id()}});
    sheet.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isLoading(); }, 30000));
    // Ticks one row so that the picture shows the sheet with a selection and the delete button in
    // use.
    sheet.checkBoxes().first()->click();
    QCoreApplication::processEvents();
    const QImage image = test::renderOpaque(sheet);
    ASSERT_TRUE(image.save(folder + "/photos-delete-ready-" + suffix + ".png", "PNG"));
    // Samples a point near the left edge at half height, away from the content. Its lightness, on
    // a scale up to 255, has to be in the lower half exactly when the dark appearance was asked
    // for.
    EXPECT_EQ(image.pixelColor(2, image.height() / 2).lightness() < 128,
              GetParam() == Appearance::Mode::dark);
    // The appearance holds for the whole application, so it is set back for the tests that follow.
    Appearance::apply(Appearance::Mode::system);
}

// Runs the test once for each appearance; the file names differ in their suffix, so one run does
// not overwrite the other's picture.
INSTANTIATE_TEST_SUITE_P(Appearances, PhotosDeleteSheetPreviews,
                         ::testing::Values(Appearance::Mode::light, Appearance::Mode::dark));

}  // namespace
}  // namespace moravela
