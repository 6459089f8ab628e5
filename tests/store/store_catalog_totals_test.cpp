#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "engines/archive/ArchiveManifest.h"
#include "store/CatalogStore.h"
#include "support/ShellFixture.h"

namespace moravela {
namespace {

LibraryRecord library(const QString& name, qint64 size, qint64 render, qint64 cache) {
    LibraryRecord r;
    r.volumeID = QStringLiteral("name:Disk");
    r.relativePath = name + QStringLiteral(".fcpbundle");
    r.name = name;
    r.lastKnownPath = QStringLiteral("/old/") + r.relativePath;
    r.totalSize = size;
    r.generated.render = render;
    r.generated.cache = cache;
    r.lastScanned = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    return r;
}

LibraryRecord backupOf(const LibraryRecord& owner, const QString& stamp) {
    LibraryRecord r = owner;
    r.name = stamp;
    r.relativePath = QStringLiteral("Final Cut Backups/") + owner.name + QLatin1Char('/') + stamp +
                     QStringLiteral(".fcpbundle");
    return r;
}

// The totals the store keeps are what a count of the whole catalog gives, after every kind of
// change: records replaced in place (several at once, a main library becoming a backup and
// back, a record replaced under another id), a whole list with the same libraries, another
// set of libraries.
TEST(CatalogTotals, StayWhatACountOfTheWholeCatalogGivesAfterEveryChange) {
    test::TempHome home;
    CatalogStore store([] { return QList<MountedVolume>{}; });
    const LibraryRecord a = library(QStringLiteral("Alpha"), 1'000, 100, 10);
    const LibraryRecord b = library(QStringLiteral("Beta"), 2'000, 200, 20);
    const LibraryRecord c = library(QStringLiteral("Gamma"), 4'000, 400, 40);
    const LibraryRecord old = backupOf(a, QStringLiteral("20240101_1200_GMT+1"));
    store.setLibraries({a, b, c, old});

    LibraryRecord bigger = b;
    bigger.totalSize = 9'000;
    bigger.generated.render = 5'000;
    bigger.generated.proxy = 70;
    LibraryRecord cleaned = c;
    cleaned.generated = {};
    LibraryRecord renamedAsCopy = a;  // a dated copy counts as a backup
    renamedAsCopy.name = QStringLiteral("Alpha (2024-01-02)");
    LibraryRecord movedAway = c;
    movedAway.relativePath = QStringLiteral("Elsewhere/Gamma.fcpbundle");
    const LibraryRecord fresh = library(QStringLiteral("Delta"), 8'000, 800, 80);

    struct Case {
        const char* what;
        std::function<void()> change;
        qint64 mains;
        qint64 backups;
        qint64 size;
        qint64 renderAndCache;
    };
    const Case cases[] = {
        {"as set", [] {}, 3, 1, 7'000, 770},
        {"two records replaced in place at once",
         [&] {
             store.replaceLibraries({{b.id(), bigger}, {c.id(), cleaned}});
         },
         3, 1, 14'000, 5'130},
        {"a main library becomes a dated copy",
         [&] {
             store.replaceLibraries({{a.id(), renamedAsCopy}});
         },
         2, 2, 13'000, 5'020},
        {"and back",
         [&] {
             store.replaceLibraries({{a.id(), a}});
         },
         3, 1, 14'000, 5'130},
        {"a record replaced under another id",
         [&] {
             store.replaceLibraries({{c.id(), movedAway}});
         },
         3, 1, 14'000, 5'570},
        {"a whole list with the same libraries, one record changed",
         [&] {
             store.setLibraries({a, b, movedAway, old});
         },
         3, 1, 7'000, 770},
        {"another set of libraries",
         [&] {
             store.setLibraries({fresh, old, b});
         },
         2, 1, 10'000, 1'100},
        {"an empty catalog", [&] { store.setLibraries({}); }, 0, 0, 0, 0},
    };
    const QSet<GeneratedKind> renderAndCache{GeneratedKind::render, GeneratedKind::cache};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const CatalogStore::CatalogTotals& totals = store.catalogTotals();
        EXPECT_EQ(totals, CatalogStore::CatalogTotals::of(store.libraries()));
        EXPECT_EQ(totals.mainCount, c.mains);
        EXPECT_EQ(totals.backupCount, c.backups);
        EXPECT_EQ(totals.mainSize, c.size);
        EXPECT_EQ(totals.mainGenerated.total(renderAndCache), c.renderAndCache);
    }
}

// A few records asked by id come in catalog order, as a walk over the catalog gives them.
TEST(CatalogRecords, AFewIDsGiveTheirRecordsInCatalogOrder) {
    test::TempHome home;
    CatalogStore store([] { return QList<MountedVolume>{}; });
    QList<LibraryRecord> all;
    for (int i = 0; i < 40; ++i) {
        all << library(QStringLiteral("Library %1").arg(i), 1'000 + i, 0, 0);
    }
    store.setLibraries(all);
    const QSet<QString> few{all[31].id(), all[2].id(), all[17].id(),
                            QStringLiteral("name:Disk|Not catalogued.fcpbundle")};
    EXPECT_EQ(store.records(few), (QList<LibraryRecord>{all[2], all[17], all[31]}));
    QSet<QString> every;
    for (const LibraryRecord& record : all) {
        every.insert(record.id());
    }
    EXPECT_EQ(store.records(every), all);
}

// A record replaced in place has its archive folder's disk resolved again, each time it is
// replaced: a folder registered meanwhile (without a signal, as an export registers it) shows
// once the record changes, and so does its removal at the next change.
TEST(ArchiveDisksOfReplacedRecords, AreResolvedAgainAtEachReplacement) {
    test::ShellFixture fixture;
    std::unique_ptr<CatalogStore> store = fixture.makeStore();
    const LibraryRecord wedding = fixture.library(QStringLiteral("Wedding"));
    const LibraryRecord party = fixture.library(QStringLiteral("Party"));
    test::ShellFixture::catalog(*store, {wedding, party});
    const auto stateOf = [&](const QString& id) {
        const std::optional<ArchiveDiskInfo> info = store->archiveDisk(id);
        return info ? info->state : ArchiveDiskInfo::State::none;
    };
    const auto settle = [&](const QString& id, ArchiveDiskInfo::State state) {
        return QTest::qWaitFor([&] { return stateOf(id) == state; }, 10000);
    };
    // The first answers, without any folder registered, come back first.
    for (int i = 0; i < 5; ++i) {
        store->pool(CatalogStore::Priority::userInitiated).waitForDone();
        store->pool(CatalogStore::Priority::utility).waitForDone();
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(stateOf(wedding.id()), ArchiveDiskInfo::State::none);
    const QString folder = fixture.studio.path() + QStringLiteral("/Moravela Archive/Wedding");
    ASSERT_TRUE(QDir().mkpath(folder));
    ArchiveIndex::set(folder, wedding.id());

    LibraryRecord edited = wedding;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        edited.totalSize += 1;
        store->replaceLibraries({{wedding.id(), edited}});
        ASSERT_TRUE(settle(wedding.id(), ArchiveDiskInfo::State::sameDisk));
    }
    ASSERT_TRUE(QDir(folder).removeRecursively());
    edited.totalSize += 1;
    store->replaceLibraries({{wedding.id(), edited}});
    EXPECT_TRUE(settle(wedding.id(), ArchiveDiskInfo::State::disconnected));
    EXPECT_EQ(stateOf(party.id()), ArchiveDiskInfo::State::none);

    // A new set of libraries after the updates in place is compared whole again.
    const QString partyFolder = fixture.studio.path() + QStringLiteral("/Moravela Archive/Party");
    ASSERT_TRUE(QDir().mkpath(partyFolder));
    ArchiveIndex::set(partyFolder, party.id());
    LibraryRecord partyEdited = party;
    partyEdited.totalSize += 5;
    store->setLibraries({partyEdited, edited});
    EXPECT_TRUE(settle(party.id(), ArchiveDiskInfo::State::sameDisk));
}

}  // namespace
}  // namespace moravela
