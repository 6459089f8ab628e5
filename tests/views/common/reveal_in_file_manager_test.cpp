// Showing items in the file manager on a desktop that has none: the user is told what to
// install, in the interface language, rather than the click doing nothing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include "model/Localization.h"
#include "platform/FileViewer.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/ShellFixture.h"
#include "views/common/RevealInFileManager.h"
#include "views/inspector/LibraryDiskRows.h"

namespace moravela {
namespace {

// Runs with PATH holding only the given programs, each a shell script ending with its status.
class CommandsOnly {
  public:
    // Builds the folder of scripts first and swaps PATH last. The old value is taken in the
    // initialiser, before anything can change it. The pair {"gdbus", 1} becomes a script holding
    // "exit 1", so a caller sees the program start and fail. A program left out of the list cannot
    // be found at all. The interpreter is named by its full path, so the scripts run although PATH
    // holds nothing else.
    CommandsOnly(const QList<std::pair<QString, int>>& programs) : saved_(qgetenv("PATH")) {
        for (const auto& [name, status] : programs) {
            const QString path = folder_.path() + QLatin1Char('/') + name;
            QFile script(path);
            EXPECT_TRUE(script.open(QIODevice::WriteOnly));
            script.write(QStringLiteral("#!/bin/sh\nexit %1\n").arg(status).toUtf8());
            script.close();
            // Without the execute bit a search through PATH passes the script over, and the case
            // would test a missing program instead of a failing one.
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
        }
        qputenv("PATH", folder_.path().toUtf8());
    }
    // The body runs before the members are destroyed, so PATH is back before its temporary folder
    // is removed.
    ~CommandsOnly() { qputenv("PATH", saved_); }

  private:
    QTemporaryDir folder_;
    QByteArray saved_;
};

// Finds the message by its object name among all descendants of parent. A closed box can stay a
// child for a while, so only a visible one counts; the result is null when none is on the screen.
QMessageBox* openMessage(const QWidget& parent) {
    for (QMessageBox* box : parent.findChildren<QMessageBox*>(QStringLiteral("revealFailure"))) {
        if (box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// A file manager that answers only when the test lets it: until then the request hangs, as
// one on a stalled session bus does.
class HeldFileViewer final : public FileViewer {
  public:
    explicit HeldFileViewer(bool answer) : answer_(answer) {}
    // Runs on the thread of the request. The thread and the paths are stored before asked_ is
    // released, so a test that got through waitForRequest() reads finished values. The call then
    // blocks until answer() is called.
    bool reveal(const QStringList& paths) override {
        thread_ = QThread::currentThread();
        paths_ = paths;
        asked_.release();
        answered_.acquire();
        return answer_;
    }
    // Waits until the request arrived, then until it is let through.
    bool waitForRequest() { return asked_.tryAcquire(1, 20000); }
    // Lets exactly one request through. Every held request needs its own call, or its thread stays
    // blocked.
    void answer() { answered_.release(); }
    // Meaningful only after waitForRequest() returned true; before that it may be null. The same
    // holds for paths(), which is still empty then.
    QThread* thread() const { return thread_; }
    QStringList paths() const { return paths_; }

  private:
    bool answer_;
    // Gains one permit for each request that arrived.
    QSemaphore asked_;
    // Starts without a permit, which is what makes reveal() hang.
    QSemaphore answered_;
    QThread* thread_ = nullptr;
    QStringList paths_;
};

class RevealTest : public ::testing::Test {
  protected:
    // The bundle is a folder, hence mkpath. The parent is shown because the messages looked for
    // are its descendants and must be visible to count.
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        ASSERT_TRUE(folder.isValid());
        file = folder.path() + QStringLiteral("/Wedding.fcpbundle");
        ASSERT_TRUE(QDir().mkpath(file));
        parent.resize(400, 300);
        parent.show();
    }
    // The language belongs to the whole process, so it goes back to English for the next test.
    // Messages left open are closed while parent still exists, and the events this causes are
    // handled here.
    void TearDown() override {
        Lang::shared().setLanguage(AppLanguage::en);
        for (QMessageBox* box : parent.findChildren<QMessageBox*>()) {
            box->close();
        }
        QApplication::processEvents();
    }

    QTemporaryDir folder;
    QString file;
    QWidget parent;
};

// The real Linux file viewer, with what this computer may or may not have installed.
TEST_F(RevealTest, SaysWhatToInstallWhenNothingCouldShowTheItems) {
    // Each case lists the programs that exist and their exit status. One success is enough: with
    // dbus-send at 1 and gdbus at 0 the item counts as shown. Any status other than 0 is a
    // failure, such as the 3 of xdg-open.
    const struct {
        const char* name;
        QList<std::pair<QString, int>> programs;
        bool shown;
    } cases[] = {
        {"nothing installed", {}, false},
        {"no file manager on the bus, no xdg-open", {{"dbus-send", 1}, {"gdbus", 1}}, false},
        {"xdg-open finds nothing to open folders with", {{"xdg-open", 3}}, false},
        {"a file manager answers on the bus", {{"dbus-send", 0}}, true},
        {"only gdbus reaches it", {{"dbus-send", 1}, {"gdbus", 0}}, true},
        {"xdg-open opens the folder", {{"xdg-open", 0}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives to the end of the pass, after the wait below, so PATH is not restored while the
        // request may still be starting programs.
        const CommandsOnly path(c.programs);
        const QFuture<bool> shown = RevealInFileManager::show(&parent, {file});
        // Waits with the event loop running. Blocking this thread instead would also hold up the
        // message, since widgets live on it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.isFinished(); }, 60000));
        EXPECT_EQ(shown.result(), c.shown);
        // The message may be opened by an event that is still queued when the future finishes.
        QApplication::processEvents();
        QMessageBox* box = openMessage(parent);
        EXPECT_EQ(box != nullptr, !c.shown);
        if (box) {
            EXPECT_EQ(box->text(),
                      QStringLiteral("No file manager could show “Wedding.fcpbundle”."));
            EXPECT_TRUE(box->informativeText().contains(QStringLiteral("xdg-utils")));
            EXPECT_TRUE(box->informativeText().contains(QStringLiteral("Nautilus")));
            EXPECT_EQ(box->windowModality(), Qt::WindowModal);
            // The next case searches the same parent, so a box left open here would be taken for
            // its own.
            box->close();
            QApplication::processEvents();
        }
    }
}

TEST_F(RevealTest, TheMessageCountsSeveralItemsAndSpeaksTheInterfaceLanguage) {
    // The second bundle is not created on disk; the text is made from the list of paths alone.
    const QStringList two = {file, folder.path() + QStringLiteral("/Other.fcpbundle")};
    const struct {
        AppLanguage language;
        QStringList paths;
        QString text;
        QString advice;
    } cases[] = {
        {AppLanguage::en, two, "No file manager could show the 2 items.", "Install a file manager"},
        {AppLanguage::fr,
         {file},
         "Aucun gestionnaire de fichiers n'a pu afficher « Wedding.fcpbundle ».",
         "Installe un gestionnaire de fichiers"},
        {AppLanguage::fr, two, "Aucun gestionnaire de fichiers n'a pu afficher les 2 éléments.",
         "xdg-utils"},
        {AppLanguage::de,
         {file},
         "Kein Dateimanager konnte „Wedding.fcpbundle“ zeigen.",
         "Installiere einen Dateimanager"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Lang::shared().setLanguage(c.language);
        // Asks for the wording directly, so no request is started and no message box opens.
        EXPECT_EQ(RevealInFileManager::failureText(c.paths), c.text);
        EXPECT_TRUE(RevealInFileManager::failureAdvice().contains(c.advice));
    }
}

// While the file manager has not answered, the window goes on: the request runs on another
// thread, and its answer (here: nothing could show the item) comes back as the message.
TEST_F(RevealTest, TheWindowGoesOnWhileTheFileManagerIsAsked) {
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "shown" : "not shown");
        HeldFileViewer viewer(answer);
        // Declared after viewer and therefore destroyed before it, while the object it points to
        // still exists.
        test::Installed<FileViewer> installed{&viewer};
        const QFuture<bool> shown = RevealInFileManager::show(&parent, {file});
        // From here until answer() the worker is known to be inside reveal(), so the checks in
        // between cannot race with its end.
        ASSERT_TRUE(viewer.waitForRequest());
        EXPECT_NE(viewer.thread(), QThread::currentThread());
        EXPECT_EQ(viewer.paths(), QStringList{file});
        // Gives a message that came too early the chance to appear, so that finding none below
        // means something.
        QApplication::processEvents();
        EXPECT_FALSE(shown.isFinished());
        EXPECT_EQ(RevealInFileManager::pending(), 1);
        EXPECT_EQ(openMessage(parent), nullptr);

        viewer.answer();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.isFinished(); }, 20000));
        EXPECT_EQ(shown.result(), answer);
        EXPECT_EQ(RevealInFileManager::pending(), 0);
        QMessageBox* box = openMessage(parent);
        EXPECT_EQ(box != nullptr, !answer);
        if (box) {
            EXPECT_EQ(box->text(),
                      QStringLiteral("No file manager could show “Wedding.fcpbundle”."));
            box->close();
            QApplication::processEvents();
        }
    }
}

// A window closed before the answer came gets no message, and nothing is left waiting.
TEST_F(RevealTest, AWindowClosedMeanwhileGetsNoMessage) {
    HeldFileViewer viewer(false);
    test::Installed<FileViewer> installed{&viewer};
    // Made on the heap because the test destroys it while the request is still hanging. The button
    // is its child and goes with it.
    auto* window = new QWidget;
    auto* button = new QPushButton(QStringLiteral("Show"), window);
    window->show();
    // The button, not the window, is handed over, so the very widget the request was made for is
    // gone when the answer arrives.
    const QFuture<bool> shown = RevealInFileManager::show(button, {file});
    ASSERT_TRUE(viewer.waitForRequest());
    delete window;

    viewer.answer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.isFinished(); }, 20000));
    EXPECT_FALSE(shown.result());
    EXPECT_EQ(RevealInFileManager::pending(), 0);
    // With the window gone there is no parent to search, so every top-level widget is looked at.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(top->objectName() == QStringLiteral("revealFailure") && top->isVisible());
    }
}

// A view's own button: the library row of the inspector.
TEST_F(RevealTest, ALibraryRowThatCannotBeShownSaysSo) {
    test::ShellFixture fixture;
    auto store = fixture.makeStore();
    const LibraryRecord record = fixture.library(QStringLiteral("Wedding"));
    test::ShellFixture::catalog(*store, {record});
    test::FakeFileViewer viewer;
    test::Installed<FileViewer> installed{&viewer};
    // The success comes first, so no message from the failing pass can be open when its absence is
    // checked.
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "shown" : "not shown");
        viewer.setAnswer(answer);
        auto* rows = new LibraryDiskRows(*store, record.id(), &parent);
        rows->show();
        rows->libraryRow()->click();
        // A click hands back no future, so the end of the request is read from the count of
        // pending ones.
        ASSERT_TRUE(QTest::qWaitFor([] { return RevealInFileManager::pending() == 0; }, 20000));
        QApplication::processEvents();
        ASSERT_FALSE(viewer.revealed().isEmpty());
        EXPECT_EQ(openMessage(parent) != nullptr, !answer);
        delete rows;
    }
    store->shutdown(CatalogStore::kQuitWait);
}

}  // namespace
}  // namespace moravela
