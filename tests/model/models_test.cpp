/*
 * Checks the model's value types in memory: the tests fill a record or smaller type, change the
 * fields that matter and compare the derived result. Tables of cases run through one loop, with a
 * label on failure to point to the row. The verified-missing provider and the stored settings
 * outlive a single test, so the tests that change them clear them at the end.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "model/Models.h"
#include "model/Settings.h"

namespace moravela {
namespace {

using Kind = LibraryRecord::ArchiveState::Kind;

// photosCount is left unset, which the equality test needs in order to tell an absent count from
// zero.
LibraryRecord makeRecord() {
    LibraryRecord r;
    r.volumeID = QStringLiteral("UUID-1");
    r.relativePath = QStringLiteral("Projects/Trip.fcpbundle");
    r.name = QStringLiteral("Trip");
    r.lastKnownPath = QStringLiteral("/media/disk/Projects/Trip.fcpbundle");
    r.lastScanned = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    return r;
}

struct ArchiveCase {
    const char* name;
    std::optional<int> copies;
    std::optional<int> media;
    int missing;
    // Passed straight to archiveState, so these cases do not depend on the provider.
    int verified;
    LibraryRecord::ArchiveState expected;
};

// The expected values fit one rule: copies are compared with media plus the missing files not yet
// verified. With 3 copies, 3 media and 1 missing, none verified gives 3 of 4; one verified gives 3
// of 3, archived. Verified is capped at missing: for 0, 2, 1 and 5 the need stays 2, where an
// uncapped sum would be -2.
TEST(LibraryRecordArchiveState, FollowsTheSixRules) {
    const ArchiveCase cases[] = {
        {"copies absent", std::nullopt, 4, 0, 0, {Kind::unknown}},
        {"media absent", 2, std::nullopt, 0, 0, {Kind::unknown}},
        {"nothing at all", 0, 0, 0, 0, {Kind::noMedia}},
        {"all missing verified", 0, 0, 3, 3, {Kind::archived}},
        {"verified beyond missing", 0, 2, 1, 5, {Kind::notArchived}},
        {"nothing copied", 0, 10, 0, 0, {Kind::notArchived}},
        {"half copied", 5, 10, 0, 0, LibraryRecord::ArchiveState::partialOf(5, 10)},
        {"more copies than media", 12, 10, 0, 0, {Kind::archived}},
        {"one unverified missing", 3, 3, 1, 0, LibraryRecord::ArchiveState::partialOf(3, 4)},
        {"missing verified, copies complete", 3, 3, 1, 1, {Kind::archived}},
    };
    for (const ArchiveCase& c : cases) {
        LibraryRecord r = makeRecord();
        r.archiveCopyCount = c.copies;
        r.archiveMediaCount = c.media;
        r.media.missingCount = c.missing;
        EXPECT_EQ(r.archiveState(c.verified), c.expected) << c.name;
    }
}

// Without a provider both missing files count as unverified. The provider's 99 is cut to 2, which
// leaves nothing to copy.
TEST(LibraryRecordArchiveState, ReadsVerifiedMarksThroughTheProvider) {
    LibraryRecord r = makeRecord();
    r.archiveCopyCount = 0;
    r.archiveMediaCount = 0;
    r.media.missingCount = 2;
    EXPECT_EQ(r.archiveState().kind, Kind::notArchived);
    setVerifiedMissingProvider([](const LibraryRecord&) { return 99; });
    EXPECT_EQ(r.verifiedMissingCount(), 2) << "never more than the missing issues";
    EXPECT_EQ(r.archiveState().kind, Kind::archived);
    // The provider is process-wide, so one left in place would also answer for records in later
    // tests.
    setVerifiedMissingProvider(nullptr);
    EXPECT_EQ(r.verifiedMissingCount(), 0);
}

// Either path can mark a backup, and letter case counts there. displayName adds the parent folder
// only if the name lacks it in any case: TRIP copy under Trip stays, while 2024-01-01 10-00 gets
// Trip in front. That folder comes from relativePath, hence b and not Trip in the third case.
TEST(LibraryRecord, BackupFolderAndDisplayName) {
    struct Case {
        const char* relativePath;
        const char* lastKnownPath;
        const char* name;
        bool inBackup;
        const char* display;
    } cases[] = {
        {"Final Cut Backups 2/Trip/Trip 2024-01-01.fcpbundle", "/x", "Trip 2024-01-01", true,
         "Trip 2024-01-01"},
        {"final cut backups/Trip/x.fcpbundle", "/media/d/final cut backups/Trip/x.fcpbundle", "x",
         false, "x"},
        {"a/b/x.fcpbundle", "/Volumes/D/Movies/Final Cut Backups/Trip/x.fcpbundle", "x", true,
         "b \u2014 x"},
        {"Movies/Final Cut Backups/Trip/TRIP copy.fcpbundle", "/", "TRIP copy", true, "TRIP copy"},
        {"Movies/Final Cut Backups/Trip/2024-01-01 10-00.fcpbundle", "/", "2024-01-01 10-00", true,
         "Trip \u2014 2024-01-01 10-00"},
        {"Final Cut Backups.fcpbundle", "/", "Final Cut Backups", true, "Final Cut Backups"},
        {"Lib.fcpbundle", "/media/d/Lib.fcpbundle", "Lib", false, "Lib"},
    };
    for (const Case& c : cases) {
        LibraryRecord r = makeRecord();
        r.relativePath = QString::fromUtf8(c.relativePath);
        r.lastKnownPath = QString::fromUtf8(c.lastKnownPath);
        r.name = QString::fromUtf8(c.name);
        EXPECT_EQ(r.inBackupFolder(), c.inBackup) << c.relativePath;
        EXPECT_EQ(r.displayName(), QString::fromUtf8(c.display)) << c.relativePath;
    }
}

// Text is split at commas without trimming, and case counts, so the piece after "render," that
// starts with a space is dropped. Absent text means the defaults; empty text means no kinds.
TEST(CleanDefaults, ParsesTheStoredText) {
    using K = GeneratedKind;
    struct Case {
        std::optional<QString> stored;
        QSet<K> expected;
    } cases[] = {
        {std::nullopt, {K::render, K::cache}},
        {QString(), {}},
        {QStringLiteral("proxy,,unknown"), {K::proxy}},
        {QStringLiteral("proxy,proxy,optimized"), {K::proxy, K::optimized}},
        {QStringLiteral("render, cache"), {K::render}},
        {QStringLiteral("Render"), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CleanDefaults::parse(c.stored), c.expected)
            << c.stored.value_or("<absent>").toStdString();
    }
}

// The setting changes between calls, so a value cached by kinds would fail here.
TEST(CleanDefaults, ReadsTheSettingAtEveryAccess) {
    Settings::remove(QStringLiteral("defaultCleanKinds"));
    EXPECT_EQ(CleanDefaults::kinds(),
              (QSet<GeneratedKind>{GeneratedKind::render, GeneratedKind::cache}));
    Settings::setValue(QStringLiteral("defaultCleanKinds"), QString());
    EXPECT_TRUE(CleanDefaults::kinds().isEmpty());
    Settings::setValue(QStringLiteral("defaultCleanKinds"), QStringLiteral("optimized"));
    EXPECT_EQ(CleanDefaults::kinds(), QSet<GeneratedKind>{GeneratedKind::optimized});
    Settings::remove(QStringLiteral("defaultCleanKinds"));
}

TEST(GeneratedSizes, TotalOfChosenKinds) {
    // Each size fills its own decimal digit, so a sum shows what was added: 4001 is render's 1
    // plus proxy's 4000.
    GeneratedSizes s{1, 20, 300, 4000};
    EXPECT_EQ(s.total({}), 0);
    EXPECT_EQ(s.total({GeneratedKind::render, GeneratedKind::proxy}), 4001);
    EXPECT_EQ(s.total(QSet<GeneratedKind>(allGeneratedKinds().begin(), allGeneratedKinds().end())),
              4321);
}

TEST(CancelToken, StaysCancelled) {
    CancelToken t;
    EXPECT_FALSE(t.isCancelled());
    t.cancel();
    t.cancel();
    EXPECT_TRUE(t.isCancelled());
}

TEST(LibraryRecord, EqualityAndHashFollowEveryField) {
    LibraryRecord a = makeRecord();
    LibraryRecord b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.media.issues.push_back({MediaIssue::Kind::missing, "a.mov", "/l", "/e", "Ev"});
    EXPECT_NE(a, b);
    // Made equal again first, so that photosCount alone causes the next difference.
    b = a;
    b.photosCount = 0;
    EXPECT_NE(a, b) << "absent differs from zero";
    EXPECT_EQ(a.id(), QStringLiteral("UUID-1|Projects/Trip.fcpbundle"));
}

TEST(LibraryStatus, OnlyThreeRawValues) {
    EXPECT_EQ(libraryStatusFromRaw(0), LibraryStatus::online);
    EXPECT_EQ(libraryStatusFromRaw(2), LibraryStatus::diskOffline);
    // A number outside the enumeration gives no status rather than a default one.
    EXPECT_FALSE(libraryStatusFromRaw(3));
    EXPECT_FALSE(libraryStatusFromRaw(-1));
}

}  // namespace
}  // namespace moravela
