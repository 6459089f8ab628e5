/*
 * These tests pin down plain values that the shell stores or shows: a duration as text, the stored
 * list of kinds to clean, the saved mode and appearance, and the requests that open sheets. Most
 * of them run tables of inputs against expected results, so a new edge case is usually one more
 * row. The settings test is different: its steps build on each other, because every write changes
 * what the later reads return and adds a notification that is checked at the end.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "model/Formatting.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "model/StoreTypes.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

// Seconds are rounded to a whole number before being split into fields, so a carry can change the
// format: 59.6 becomes 60 and reads "1:00", and 3599.5 becomes 3600 and gains an hours field.
// Negative input reads as zero. The first field has no leading zero, the later ones have two
// digits.
TEST(FormatDuration, MinutesBelowAnHourHoursFromAnHourOn) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0:00"},         {0.4, "0:00"},     {59.4, "0:59"},      {59.6, "1:00"},
                 {61, "1:01"},        {3599.4, "59:59"}, {3599.6, "1:00:00"}, {3725.2, "1:02:05"},
                 {36000, "10:00:00"}, {-3, "0:00"},      {75.4, "1:15"},      {59.5, "1:00"},
                 {3599.5, "1:00:00"}, {3725, "1:02:05"}};
    for (const auto& c : cases) {
        EXPECT_EQ(formatDuration(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
    }
}

// The stored text is taken apart at the commas, empty and repeated entries go, and the rest is
// sorted. Removing "render" from ",render,,cache,render" therefore drops both copies and leaves
// "cache". An unknown kind such as "bogus" is kept.
TEST(CleanKindsText, SwitchingAKindRewritesTheTextSortedWithoutRepeats) {
    const struct {
        const char* stored;
        const char* kind;
        bool on;
        const char* written;
    } cases[] = {
        {"cache,render", "proxy", true, "cache,proxy,render"},
        {"cache,render", "render", false, "cache"},
        {"render", "render", false, ""},
        {",render,,cache,render", "render", false, "cache"},
        {"cache,bogus", "render", true, "bogus,cache,render"},
        {"", "optimized", true, "optimized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(withCleanKind(QString::fromUtf8(c.stored), QString::fromUtf8(c.kind), c.on),
                  QString::fromUtf8(c.written));
    }
    EXPECT_TRUE(hasCleanKind(QStringLiteral(",render,,cache"), QStringLiteral("cache")));
    // The kind has to equal a whole entry; a search for the substring would find "cache" in
    // "cacheX".
    EXPECT_FALSE(hasCleanKind(QStringLiteral("cacheX,render"), QStringLiteral("cache")));
}

TEST(StoredModes, UnknownValuesReadAsTheDefaultsAndWritesAreAnnounced) {
    test::TempHome home;
    // The spy must exist before the first write, since it records just the signals sent after its
    // construction.
    QSignalSpy changes(&Settings::notifier(), &Settings::Notifier::changed);
    // Nothing has been written yet, so these reads give the defaults.
    EXPECT_EQ(storedAppMode(), AppMode::checkup);
    EXPECT_EQ(storedAppearance(), AppAppearance::system);
    Settings::setValue(QStringLiteral("appMode"), QStringLiteral("bogus"));
    // Stored values are matched with their case: "Dark" is as unknown as "bogus", while "dark"
    // below is accepted.
    Settings::setValue(QStringLiteral("appearance"), QStringLiteral("Dark"));
    EXPECT_EQ(storedAppMode(), AppMode::checkup);
    EXPECT_EQ(storedAppearance(), AppAppearance::system);
    storeAppMode(AppMode::advanced);
    Settings::setValue(QStringLiteral("appearance"), QStringLiteral("dark"));
    EXPECT_EQ(storedAppMode(), AppMode::advanced);
    EXPECT_EQ(storedAppearance(), AppAppearance::dark);
    // Removing a key brings back the default and counts as a change, which gives the fifth entry
    // in the list below.
    Settings::remove(QStringLiteral("appMode"));
    EXPECT_EQ(storedAppMode(), AppMode::checkup);
    QStringList keys;
    for (const QList<QVariant>& change : changes) {
        keys << change.at(0).toString();
    }
    // Two raw writes, storeAppMode, another raw write and the removal, in that order. Values that
    // read as defaults are announced too, and reads add nothing.
    EXPECT_EQ(keys, (QStringList{"appMode", "appearance", "appMode", "appearance", "appMode"}));
}

TEST(SheetRequests, EachKindHasItsPrefixAndFreshIds) {
    const struct {
        ActiveSheet::Kind kind;
        const char* prefix;
    } cases[] = {
        {ActiveSheet::Kind::clean, "clean-"},
        {ActiveSheet::Kind::relink, "relink-"},
        {ActiveSheet::Kind::rushes, "rushes-"},
        {ActiveSheet::Kind::duplicates, "duplicates-"},
        {ActiveSheet::Kind::photosDelete, "photos-delete-"},
        {ActiveSheet::Kind::deleteLibrary, "delete-library-"},
        {ActiveSheet::Kind::deleteInFinalCut, "delete-in-fcp-"},
        {ActiveSheet::Kind::backupCleanup, "backup-cleanup-"},
        {ActiveSheet::Kind::moveLibrary, "move-library-"},
        {ActiveSheet::Kind::verify, "verify-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        const ActiveSheet a = ActiveSheet::request(c.kind);
        const ActiveSheet b = ActiveSheet::request(c.kind);
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_TRUE(a.id().startsWith(QString::fromUtf8(c.prefix)));
        // Two requests of one kind must stay distinct, so that asking for the same sheet again
        // counts as a new request.
        EXPECT_NE(a.id(), b.id());
        // The prefixes are plain ASCII, so their length in bytes is also the number of characters
        // to skip.
        const QString uuid = a.id().mid(static_cast<qsizetype>(strlen(c.prefix)));
        EXPECT_EQ(uuid, uuid.toUpper());
        EXPECT_FALSE(QUuid::fromString(uuid).isNull());
    }
    EXPECT_EQ(ActiveSheet::allKinds().size(), 14);

    // A request built by the view that opens the sheet carries its fields.
    RushesRequest rushes;
    rushes.libraryIDs = {QStringLiteral("v|A.fcpbundle")};
    rushes.mode = RushMode::moveOut;
    rushes.onlyElsewhere = true;
    const ActiveSheet sheet(rushes);
    EXPECT_EQ(sheet.kind, ActiveSheet::Kind::rushes);
    // This has to stop the test on failure, because the next line dereferences the pointer.
    ASSERT_NE(sheet.as<RushesRequest>(), nullptr);
    EXPECT_EQ(sheet.as<RushesRequest>()->mode, RushMode::moveOut);
    // Asking for another request type than the one held gives null.
    EXPECT_EQ(sheet.as<CleanRequest>(), nullptr);
    EXPECT_EQ(sheet.id(),
              QStringLiteral("rushes-") + rushes.id.toString(QUuid::WithoutBraces).toUpper());

    FindMediaRequest find;
    find.libraryID = QStringLiteral("v|A.fcpbundle");
    find.issue.linkPath = QStringLiteral("/A.fcpbundle/E/Original Media/a.mov");
    // This id has no random part: it joins the library and the link path, so two sheets made from
    // the same request have equal ids.
    EXPECT_EQ(ActiveSheet(find).id(),
              QStringLiteral("find-v|A.fcpbundle|/A.fcpbundle/E/Original Media/a.mov"));
    EXPECT_EQ(ActiveSheet(find).id(), ActiveSheet(find).id());
}

TEST(SheetRequests, RushModesByRawValue) {
    QStringList raw;
    for (RushMode mode : allRushModes()) {
        raw << rawValue(mode);
        // The raw text must lead back to the same mode, and the list below fixes both the spelling
        // and the order.
        EXPECT_EQ(rushModeFromRaw(rawValue(mode)), mode);
    }
    EXPECT_EQ(raw, (QStringList{"copy", "moveOut", "bringIn"}));
    EXPECT_EQ(rushModeFromRaw(QStringLiteral("moveout")), std::nullopt);
}

}  // namespace
}  // namespace moravela
