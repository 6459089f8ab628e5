/*
 * Drives the store's relinking and its undo from call to report, on real symbolic links in a
 * temporary home and, in one test, on loop volumes. A scene writes the links, records their raw
 * text, and gives the store candidate matches. relink() and undo() then start the work and spin
 * the event loop until the report arrives. Each test checks four things together: the report, the
 * text of the links, the candidates left in the store, and the rescans asked for through a hook.
 * An undo works on the last logged batch, so a relinking must have succeeded before it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUuid>
#include <memory>

#include "engines/archive/Relinker.h"
#include "platform/SafeFs.h"
#include "store/CatalogStore.h"
#include "support/FakePlatform.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {
using test::symlinkTo;
using test::writeFile;
using Matches = QHash<QString, QHash<QString, MediaMatch>>;

// The raw text is compared, not the resolved target, because an undo has to restore a relative
// link as relative. A link that cannot be read gives a marker unlike the texts written here, so a
// vanished link fails the comparison.
QByteArray linkText(const QString& link) {
    return SafeFs::readLink(link).value_or(QByteArray("<no link>"));
}

// The id is chosen by the test, while the name is the last part of the mount path: "/x/d1" is
// named "d1".
MountedVolume volume(const QString& id, const QString& url) {
    return test::mountedVolume(id, QFileInfo(url).fileName(), url);
}

// Holds the store and what it sees of the outside: the connected disks, the running applications
// and the rescan hook. Its members are public because makeScene, a free function, calls addLibrary
// on it.
class StoreRelinkTest : public ::testing::Test {
  public:
    void SetUp() override {
        CatalogStore::Hooks hooks;
        hooks.rescan = [this](CatalogStore& store, const QSet<QString>& ids,
                              std::function<void()> done) {
            // The ids are noted at once, but the completion is queued on the store's thread, so it
            // arrives after this hook has returned, as a background rescan's would.
            rescans.push_back(ids);
            QMetaObject::invokeMethod(&store, std::move(done), Qt::QueuedConnection);
        };
        // The lambda reads the member at each call, so a disk added later is seen at the next
        // refreshMounted().
        store = std::make_unique<CatalogStore>([this] { return disks; }, hooks);
    }
    void TearDown() override {
        store->shutdown(CatalogStore::kQuitWait);
        // The store goes here, not with the members: rescans, running and installed are declared
        // after it and would otherwise be destroyed first, while its hook still refers to them.
        store.reset();
    }

    // A catalogued library on a disk mounted at root, with links to media elsewhere.
    QString addLibrary(const MountedVolume& disk, const QString& name) {
        // The disk has to be in the list before the refresh, and the refresh comes before the
        // library is catalogued, so the record's disk is already known as mounted.
        disks.push_back(disk);
        store->refreshMounted();
        LibraryRecord record;
        record.volumeID = disk.id;
        record.relativePath = name + QStringLiteral(".fcpbundle");
        record.name = name;
        record.lastKnownPath = disk.url + QLatin1Char('/') + record.relativePath;
        record.lastScanned = QDateTime::currentDateTimeUtc();
        // setLibraries takes the complete list, so the new record is added to a copy of the
        // current one. Passing the record alone would drop the libraries added before.
        QList<LibraryRecord> libraries = store->libraries();
        libraries.push_back(record);
        store->setLibraries(libraries);
        return record.id();
    }

    // Turns the asynchronous call into a blocking one: the callback fills a local while the event
    // loop runs. After 60 seconds without a report the expectation fails and an empty report is
    // returned.
    RelinkReport relink(const QList<MediaFix>& fixes) {
        std::optional<RelinkReport> report;
        store->relink(fixes, [&](const RelinkReport& r) { report = r; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return report.has_value(); }, 60000));
        return report.value_or(RelinkReport{});
    }

    // Waits like relink(). The report's "relinked" then counts the links put back.
    RelinkReport undo() {
        std::optional<RelinkReport> report;
        store->undoLastRelink([&](const RelinkReport& r) { report = r; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return report.has_value(); }, 60000));
        return report.value_or(RelinkReport{});
    }

    test::TempHome home;
    QList<MountedVolume> disks;
    std::unique_ptr<CatalogStore> store;
    // One entry for each call of the hook, in order. Tests compare the whole list, so a
    // superfluous rescan fails them too.
    QList<QSet<QString>> rescans;
    test::FakeRunningApplications running;
    // Keeps a pointer to the fake, so it is declared after it and destroyed before it.
    test::Installed<RunningApplications> installed{&running};
};

// Three missing media of one library: two found, one whose chosen file is gone.
struct Scene {
    QString library;
    // Id of a library that is in the matches but not in the catalog. It shows that work on one
    // library leaves another's candidates alone.
    QString other;
    QString media;
    QString a, b, c, untouched;
    // Raw text of all four links, taken before anything is relinked.
    QMap<QString, QByteArray> before;
    QList<MediaFix> fixes;
};

// Builds the four links, their candidates and three fixes. The fourth link, d.mov, has a candidate
// but no fix, so a relinking that touched more than it was asked to would show.
Scene makeScene(StoreRelinkTest& t, CatalogStore& store, const QString& root) {
    Scene s;
    s.library = t.addLibrary(volume(QStringLiteral("D1"), root + QStringLiteral("/d1")),
                             QStringLiteral("Wedding"));
    s.media = root + QStringLiteral("/d1/Wedding.fcpbundle/Event/Original Media/");
    s.a = s.media + QStringLiteral("a.mov");
    s.b = s.media + QStringLiteral("b.mov");
    s.c = s.media + QStringLiteral("c.mov");
    s.untouched = s.media + QStringLiteral("d.mov");
    EXPECT_TRUE(symlinkTo(QStringLiteral("/Volumes/Card 1/a.mov"), s.a));
    // A relative text among absolute ones: an undo that wrote back a resolved path would differ
    // here.
    EXPECT_TRUE(symlinkTo(QStringLiteral("../../../../elsewhere/b.mov"), s.b));
    EXPECT_TRUE(symlinkTo(QStringLiteral("/old/c.mov"), s.c));
    EXPECT_TRUE(symlinkTo(QStringLiteral("/old/d.mov"), s.untouched));
    for (const QString& link : {s.a, s.b, s.c, s.untouched}) {
        s.before.insert(link, linkText(link));
    }
    EXPECT_TRUE(writeFile(root + QStringLiteral("/found/a.mov"), "a"));
    EXPECT_TRUE(writeFile(root + QStringLiteral("/found/b.mov"), "b"));
    // The third file is not created, so relinking all three gives two links changed and one error.
    s.fixes = {{s.library, s.a, root + QStringLiteral("/found/a.mov")},
               {s.library, s.b, root + QStringLiteral("/found/b.mov")},
               {s.library, s.c, root + QStringLiteral("/found/gone.mov")}};
    s.other = QStringLiteral("D9|Other.fcpbundle");
    Matches matches;
    for (const QString& link : {s.a, s.b, s.c, s.untouched}) {
        matches[s.library].insert(link, MediaMatch{});
    }
    matches[s.other].insert(QStringLiteral("/x/y.mov"), MediaMatch{});
    store.setMatches(matches);
    return s;
}

// The whole round trip with a batch that partly fails: the failed fix must not stop the other two,
// and the undo must concern just the links that were changed.
TEST_F(StoreRelinkTest, RelinkingThenUndoingLeavesEveryLinkAsBefore) {
    const Scene s = makeScene(*this, *store, home.path());

    const RelinkReport report = relink(s.fixes);

    EXPECT_EQ(report.relinked, 2);
    ASSERT_EQ(report.errors.size(), 1);
    EXPECT_TRUE(report.errors[0].startsWith(QStringLiteral("c.mov: ")));
    EXPECT_EQ(QFileInfo(s.a).symLinkTarget(), home.path() + QStringLiteral("/found/a.mov"));
    EXPECT_EQ(QFileInfo(s.b).symLinkTarget(), home.path() + QStringLiteral("/found/b.mov"));
    EXPECT_EQ(linkText(s.c), s.before.value(s.c));
    // Three fixes in one library lead to a single rescan of it.
    EXPECT_EQ(rescans, (QList<QSet<QString>>{{s.library}}));
    // Only the fixed links lose their candidates; the failed one and the others keep theirs.
    EXPECT_EQ(QSet<QString>(store->matches().value(s.library).keyBegin(),
                            store->matches().value(s.library).keyEnd()),
              (QSet<QString>{s.c, s.untouched}));
    EXPECT_TRUE(store->matches().contains(s.other));

    const RelinkReport undone = undo();

    EXPECT_EQ(undone.relinked, 2);
    EXPECT_TRUE(undone.errors.isEmpty()) << undone.errors.join('\n').toStdString();
    for (auto it = s.before.constBegin(); it != s.before.constEnd(); ++it) {
        EXPECT_EQ(linkText(it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(rescans.last(), (QSet<QString>{s.library}));
    // The undo drops the library's whole entry, including the candidates of c.mov and d.mov that
    // had outlived the relinking.
    EXPECT_FALSE(store->matches().contains(s.library));
    EXPECT_TRUE(store->matches().contains(s.other));
    // The batch is used up, so a second undo has nothing to take back.
    EXPECT_FALSE(Relinker::lastUndoableBatch().has_value());
}

TEST_F(StoreRelinkTest, ARelinkingThatFixedNothingKeepsEveryCandidate) {
    const Scene s = makeScene(*this, *store, home.path());
    const Matches before = store->matches();

    const RelinkReport report = relink({s.fixes[2]});

    EXPECT_EQ(report.relinked, 0);
    EXPECT_EQ(report.errors.size(), 1);
    EXPECT_EQ(store->matches().value(s.library).size(), before.value(s.library).size());
    // The rescan is asked for even though no link changed.
    EXPECT_EQ(rescans, (QList<QSet<QString>>{{s.library}}));
}

// Relinking and its undo change libraries: they refuse while Final Cut Pro runs, also when
// it was started after the call, and then touch no link and write no log.
TEST_F(StoreRelinkTest, RelinkingAndUndoingRefuseWhileFinalCutProRuns) {
    const Scene s = makeScene(*this, *store, home.path());
    const QString refusal = QStringLiteral(
        "Final Cut Pro is open. Quit it before relinking so no open library is modified.");
    const Matches matches = store->matches();

    for (const int from : {1, 2}) {
        SCOPED_TRACE(from == 1 ? "running when called" : "started before the links are touched");
        // Counted from the queries already made: after 5 of them, 1 lets the sixth find Final Cut
        // Pro running, while 2 lets the sixth pass and the seventh find it.
        running.startFinalCutAtQuery(running.queries() + from);
        const RelinkReport report = relink(s.fixes);
        EXPECT_EQ(report.relinked, 0);
        EXPECT_EQ(report.errors, QStringList{refusal});
        for (auto it = s.before.constBegin(); it != s.before.constEnd(); ++it) {
            EXPECT_EQ(linkText(it.key()), it.value()) << it.key().toStdString();
        }
        EXPECT_TRUE(Relinker::readLog().isEmpty());
        EXPECT_TRUE(rescans.isEmpty());
        EXPECT_EQ(store->matches().value(s.library).size(), matches.value(s.library).size());
    }

    // The loop above left the fake running, which would refuse this relinking as well.
    running.setFinalCutRunning(false);
    ASSERT_EQ(relink(s.fixes).relinked, 2);
    const QByteArray relinkedA = linkText(s.a);
    for (const int from : {1, 2}) {
        running.startFinalCutAtQuery(running.queries() + from);
        const RelinkReport report = undo();
        EXPECT_EQ(report.relinked, 0);
        EXPECT_EQ(report.errors, QStringList{refusal});
        EXPECT_EQ(linkText(s.a), relinkedA);
        // A refused undo keeps the batch, so it can be tried again once Final Cut Pro has quit.
        EXPECT_TRUE(Relinker::lastUndoableBatch().has_value());
    }
    running.setFinalCutRunning(false);
}

// Links to another disk are written the way Final Cut Pro reads them there, and undoing
// puts back the very text they held.
TEST_F(StoreRelinkTest, RelinkingToAnotherDiskAndUndoingOnRealDisks) {
    // Six random hex digits keep the labels of different runs apart, which matters because the
    // label becomes part of the link text.
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(6);
    MORAVELA_REQUIRE_LOOP_VOLUME(libraries, test::LoopFs::ext4, 16, QStringLiteral("Lib-") + tag);
    MORAVELA_REQUIRE_LOOP_VOLUME(media, test::LoopFs::ext4, 16, QStringLiteral("Media-") + tag);
    const QString id =
        addLibrary(volume(QStringLiteral("LIB"), libraries->mountPoint()), QStringLiteral("Trip"));
    const QString link =
        libraries->path(QStringLiteral("Trip.fcpbundle/Day 1/Original Media/A001.mov"));
    const QString before =
        QStringLiteral("/Volumes/") + media->label() + QStringLiteral("/Card 1/A001.mov");
    ASSERT_TRUE(symlinkTo(before, link));
    const QString found = media->path(QStringLiteral("Card 2/A001.mov"));
    ASSERT_TRUE(writeFile(found, "clip"));
    store->setMatches({{id, {{link, MediaMatch{}}}}});

    const RelinkReport report = relink({{id, link, found}});

    ASSERT_EQ(report.relinked, 1) << report.errors.join('\n').toStdString();
    // The file was given by its mount point here, but the link names the disk by its label: with
    // the label "Media-1a2b3c" it reads "/Volumes/Media-1a2b3c/Card 2/A001.mov".
    EXPECT_EQ(QFile::decodeName(linkText(link)),
              QStringLiteral("/Volumes/") + media->label() + QStringLiteral("/Card 2/A001.mov"));
    EXPECT_TRUE(store->matches().value(id).isEmpty());

    EXPECT_EQ(undo().relinked, 1);
    EXPECT_EQ(QFile::decodeName(linkText(link)), before);
}

// An undo changes the libraries of the last batch: while a background job works on one of
// them it is refused and no link changes; once the job ended it goes through.
TEST_F(StoreRelinkTest, UndoIsRefusedWhileAJobWorksOnALibraryOfTheLastBatch) {
    const Scene s = makeScene(*this, *store, home.path());
    ASSERT_EQ(relink(s.fixes).relinked, 2);
    const QByteArray relinkedA = linkText(s.a);
    const BackgroundJob job =
        store->registerJob(QStringLiteral("Copy"), {s.library}, BackgroundJob::Unit::bytes);
    // A second job, on a library outside the batch, runs through both undos. It shows that the
    // refusal depends on which library a job holds.
    const BackgroundJob elsewhere =
        store->registerJob(QStringLiteral("Copy"), {s.other}, BackgroundJob::Unit::bytes);

    const RelinkReport refused = undo();
    EXPECT_EQ(refused.relinked, 0);
    EXPECT_EQ(refused.errors,
              QStringList{"Another operation is running on this library: wait until it ends (see "
                          "the bottom of the main window)."});
    EXPECT_EQ(linkText(s.a), relinkedA);
    EXPECT_TRUE(Relinker::lastUndoableBatch().has_value());

    // Just the job on the batch's library ends. The other one is still registered when the undo
    // succeeds.
    store->endJob(job.id, QString());
    const RelinkReport undone = undo();
    EXPECT_EQ(undone.relinked, 2) << "a job on another library does not count";
    EXPECT_EQ(linkText(s.a), s.before.value(s.a));
    store->endJob(elsewhere.id, QString());
}

}  // namespace
}  // namespace moravela
