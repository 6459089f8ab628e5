/*
 * Checks the path and space rules around the archive: which folder a library is archived into,
 * whether the destination has room, which paths are protected, which originals other libraries use
 * and which links already lead to archived copies. Most tests run a table of inputs through one
 * function and compare the answer as text or as a set. The folder and archived-link tests first
 * store an override, an index entry or a manifest, then ask the question, so the stored state has
 * to be in place before the call. Settings, index and language are shared state, which is why
 * tests create a TempHome or put the language back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVariantMap>
#include <cctype>
#include <limits>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "model/Localization.h"
#include "model/Settings.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {
using test::writeFile;

// ---- the archive folder rule ----

enum class Indexed { none, existing, missing };

// One row of the folder rule, with its three possible sources: an override, an indexed folder and
// a default parent. Paths are written in short form because the temporary root is known only at
// run time; the fixture's at() expands them.
struct FolderCase {
    const char* label;
    std::optional<QString> override;  // relative to the temporary root unless absolute
    Indexed indexed = Indexed::none;
    QString indexedFolder;                 // relative to the temporary root
    std::optional<QString> defaultParent;  // relative to the temporary root; none: Movies
    QString libraryName = QStringLiteral("Wedding");
    QString expected;  // as override; "~" stands for the Movies folder
};

// GoogleTest finds this overload through the namespace of FolderCase, so it has to stay beside the
// type. Failures then show the label instead of raw bytes.
void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.label;
}

class ArchiveFolderRuleTest : public ::testing::TestWithParam<FolderCase> {
  protected:
    test::TempHome home;
    QTemporaryDir disks;
    // Expands the short paths of the table: "~/Moravela Archive/Wedding" starts at the Movies
    // folder, "/" stays as it is, and "A" lands under the temporary root. An empty string gives
    // the root with a trailing slash.
    QString at(const QString& relative) const {
        if (relative.startsWith(QLatin1Char('~'))) {
            return Paths::moviesFolder() + relative.mid(1);
        }
        if (relative.startsWith(QLatin1Char('/'))) {
            return relative;
        }
        // The canonical form is used because results are compared as text; a temporary folder
        // reached through a link would otherwise have two spellings.
        return QDir(disks.path()).canonicalPath() + QLatin1Char('/') + relative;
    }
};

TEST_P(ArchiveFolderRuleTest, FindsTheLibrarysFolder) {
    const FolderCase& c = GetParam();
    const QString id = QStringLiteral("VOL|Jobs/Wedding.fcpbundle");
    QDir().mkpath(at(QStringLiteral("A")));
    QDir().mkpath(at(QStringLiteral("B")));
    if (c.override) {
        ArchivePlaces::setOverride(at(*c.override), {id});
    }
    if (c.indexed != Indexed::none) {
        if (c.indexed == Indexed::existing) {
            ASSERT_TRUE(QDir().mkpath(at(c.indexedFolder)));
        }
        // The entry is written for Indexed::missing too, without making the folder. That is how a
        // case gets an index entry that points to nothing.
        ArchiveIndex::set(at(c.indexedFolder), id);
    }
    bool askedForDefault = false;
    // The default parent is passed as a callback, so that the disk is queried only when neither
    // the override nor the index decides. The flag records whether that happened.
    const QString result = ArchivePlaces::folderWithDefaultParent(id, c.libraryName, [&] {
        askedForDefault = true;
        return ArchivePlaces::defaultParentOnVolume(
            c.defaultParent ? std::optional<QString>(at(*c.defaultParent)) : std::nullopt,
            QStringLiteral("/"));
    });
    EXPECT_EQ(result.toStdString(), at(c.expected).toStdString());
    // When no folder is indexed, at() turns the empty string into the root with a trailing slash,
    // which no expected folder equals, so the first test is true only when the indexed folder won.
    // A vanished indexed folder without an override falls through here, since the default is then
    // really needed.
    if (result == at(c.indexedFolder) || c.override) {
        EXPECT_FALSE(askedForDefault) << "the disk is not asked when it does not matter";
    }
}

// Under an override, an indexed folder counts only if it exists directly inside that parent's
// Moravela Archive: A/Moravela Archive/Lib (2) is taken for override A, while A/Moravela
// Archive/x/Lib is a level too deep and gives way to A/Moravela Archive/Wedding. An override
// inside an archive is first mapped back, so A/Moravela Archive/Other acts as A. In names, slash
// and colon become hyphens and the end is trimmed: "A/B: C " gives "A-B- C".
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveFolderRuleTest,
    ::testing::Values(
        FolderCase{"startup disk goes to Movies", std::nullopt, Indexed::none, QString(),
                   std::nullopt, QStringLiteral("Wedding"),
                   QStringLiteral("~/Moravela Archive/Wedding")},
        FolderCase{"other disk gets its own root", std::nullopt, Indexed::none, QString(),
                   QStringLiteral("A"), QStringLiteral("Wedding"),
                   QStringLiteral("A/Moravela Archive/Wedding")},
        FolderCase{"unsafe name is cleaned", std::nullopt, Indexed::none, QString(),
                   QStringLiteral("A"), QStringLiteral("A/B: C "),
                   QStringLiteral("A/Moravela Archive/A-B- C")},
        FolderCase{"hidden name becomes Library", std::nullopt, Indexed::none, QString(),
                   QStringLiteral("A"), QStringLiteral(".hidden"),
                   QStringLiteral("A/Moravela Archive/Library")},
        FolderCase{"existing indexed folder wins even on another disk", std::nullopt,
                   Indexed::existing, QStringLiteral("B/Moravela Archive/Wedding (2)"),
                   QStringLiteral("A"), QStringLiteral("Wedding"),
                   QStringLiteral("B/Moravela Archive/Wedding (2)")},
        FolderCase{"vanished indexed folder is ignored", std::nullopt, Indexed::missing,
                   QStringLiteral("B/Moravela Archive/Wedding (2)"), QStringLiteral("A"),
                   QStringLiteral("Wedding"), QStringLiteral("A/Moravela Archive/Wedding")},
        FolderCase{"override without index", QStringLiteral("B"), Indexed::none, QString(),
                   QStringLiteral("A"), QStringLiteral("Wedding"),
                   QStringLiteral("B/Moravela Archive/Wedding")},
        FolderCase{"indexed folder under the override wins", QStringLiteral("A"), Indexed::existing,
                   QStringLiteral("A/Moravela Archive/Lib (2)"), std::nullopt,
                   QStringLiteral("Wedding"), QStringLiteral("A/Moravela Archive/Lib (2)")},
        FolderCase{"indexed folder elsewhere loses to the override", QStringLiteral("A"),
                   Indexed::existing, QStringLiteral("B/Moravela Archive/Lib"), std::nullopt,
                   QStringLiteral("Wedding"), QStringLiteral("A/Moravela Archive/Wedding")},
        FolderCase{"indexed folder too deep under the override", QStringLiteral("A"),
                   Indexed::existing, QStringLiteral("A/Moravela Archive/x/Lib"), std::nullopt,
                   QStringLiteral("Wedding"), QStringLiteral("A/Moravela Archive/Wedding")},
        FolderCase{"indexed folder one level up from the override", QStringLiteral("A/sub"),
                   Indexed::existing, QStringLiteral("A/Moravela Archive/Lib"), std::nullopt,
                   QStringLiteral("Wedding"), QStringLiteral("A/sub/Moravela Archive/Wedding")},
        FolderCase{"vanished indexed folder under the override", QStringLiteral("A"),
                   Indexed::missing, QStringLiteral("A/Moravela Archive/Lib (2)"), std::nullopt,
                   QStringLiteral("Wedding"), QStringLiteral("A/Moravela Archive/Wedding")},
        FolderCase{"override chosen inside an archive root",
                   QStringLiteral("A/Moravela Archive/Other"), Indexed::existing,
                   QStringLiteral("A/Moravela Archive/Lib (2)"), std::nullopt,
                   QStringLiteral("Wedding"), QStringLiteral("A/Moravela Archive/Lib (2)")},
        FolderCase{"override at the file system root", QStringLiteral("/"), Indexed::none,
                   QString(), QStringLiteral("A"), QStringLiteral("Wedding"),
                   QStringLiteral("/Moravela Archive/Wedding")}));

TEST(DefaultParent, StartupDiskAndUnknownDisksGoToMovies) {
    test::TempHome home;
    const QString movies = Paths::moviesFolder();
    struct Case {
        std::optional<QString> root, startup;
        QString expected;
    };
    // The root "/" leads to Movies even when the start-up disk is given as /home. A trailing slash
    // is dropped, so /media/u/Rushes/ and /media/u/Rushes give the same parent.
    const QList<Case> cases = {
        {QStringLiteral("/"), QStringLiteral("/"), movies},
        {std::nullopt, QStringLiteral("/"), movies},
        {QStringLiteral("/media/u/Rushes"), QStringLiteral("/"), QStringLiteral("/media/u/Rushes")},
        {QStringLiteral("/media/u/Rushes/"), std::nullopt, QStringLiteral("/media/u/Rushes")},
        // A home folder on a partition of its own: that partition is the start-up disk.
        {QStringLiteral("/home"), QStringLiteral("/home"), movies},
        {QStringLiteral("/"), QStringLiteral("/home"), movies},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArchivePlaces::defaultParentOnVolume(c.root, c.startup), c.expected)
            << c.root.value_or("(none)").toStdString();
    }
}

// ---- parents the user chose ----

TEST(ParentForArchive, MapsAFolderInsideAnArchiveBackToItsParent) {
    // The match is on a whole folder name with exact case, so "moravela archive" and "Moravela
    // Archive (old)" are left alone. The outermost match wins: /a/Moravela Archive/b/Moravela
    // Archive gives /a. Dot segments are resolved first, and an archive at the top gives "/", not
    // an empty path. The test creates none of these folders, so the mapping works on the text.
    const QList<std::pair<QString, QString>> cases = {
        {"/Volumes/X/Moravela Archive/Lib", "/Volumes/X"},
        {"/Volumes/X/Moravela Archive", "/Volumes/X"},
        {"/Volumes/X/Moravela Archive/Some Library/sub", "/Volumes/X"},
        {"/Moravela Archive", "/"},
        {"/Volumes/X/Projects", "/Volumes/X/Projects"},
        {"/Volumes/X/Projects/", "/Volumes/X/Projects"},
        {"/Volumes/X/moravela archive/Lib", "/Volumes/X/moravela archive/Lib"},
        {"/Volumes/X/Moravela Archive (old)/Lib", "/Volumes/X/Moravela Archive (old)/Lib"},
        {"/a/Moravela Archive/b/Moravela Archive", "/a"},
        {"/Volumes/X/./y/../Moravela Archive/Lib", "/Volumes/X"},
        {"/", "/"},
    };
    for (const auto& [chosen, expected] : cases) {
        EXPECT_EQ(ArchivePlaces::parentForArchive(chosen), expected) << chosen.toStdString();
    }
}

TEST(Overrides, AMalformedSettingReadsAsNone) {
    test::TempHome home;
    const QString key = QString::fromLatin1(ArchivePlaces::overridesKey);
    EXPECT_TRUE(ArchivePlaces::overrides().isEmpty()) << "missing";
    Settings::setValue(key, QStringLiteral("/Volumes/X"));
    EXPECT_TRUE(ArchivePlaces::overrides().isEmpty()) << "not a dictionary";
    // One bad value discards the whole map: "a" is a valid path here, yet it is not returned
    // either.
    Settings::setValue(key, QVariantMap{{"a", "/Volumes/X"}, {"b", 3}});
    EXPECT_TRUE(ArchivePlaces::overrides().isEmpty()) << "a value that is not text";
    Settings::setValue(
        key, QVariantMap{{"a", "/Volumes/X/Moravela Archive/Lib"}, {"b", "/Volumes/Y/Projects"}});
    EXPECT_EQ(ArchivePlaces::overrides(),
              (QMap<QString, QString>{{"a", "/Volumes/X"}, {"b", "/Volumes/Y/Projects"}}))
        << "values are normalised on every read";
}

TEST(Overrides, SettingAndClearingKeepsTheOthersAndRewritesNormalised) {
    test::TempHome home;
    const QString key = QString::fromLatin1(ArchivePlaces::overridesKey);
    // Written straight to Settings, past setOverride, so that the stored value is not normalised
    // yet. The next call does not name "c" but must still rewrite it as /Volumes/Z.
    Settings::setValue(key, QVariantMap{{"c", "/Volumes/Z/Moravela Archive/Old"}});
    ArchivePlaces::setOverride(QStringLiteral("/Volumes/X/Moravela Archive/Lib/sub"),
                               {QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(Settings::value(key).toMap(),
              (QVariantMap{{"a", "/Volumes/X"}, {"b", "/Volumes/X"}, {"c", "/Volumes/Z"}}));

    // No parent means removing the entry. "nobody" has no entry, and clearing it must neither add
    // one nor disturb the others.
    ArchivePlaces::setOverride(std::nullopt, {QStringLiteral("a"), QStringLiteral("nobody")});
    EXPECT_EQ(Settings::value(key).toMap(),
              (QVariantMap{{"b", "/Volumes/X"}, {"c", "/Volumes/Z"}}));
    // The type is checked on its own because toMap() also converts other containers, so the
    // comparisons above would not notice a change of type.
    const QVariant stored = Settings::value(key);
    EXPECT_EQ(stored.typeId(), QMetaType::QVariantMap) << "kept as a dictionary";
}

// ---- room on the destination ----

struct SpaceCase {
    const char* label;
    qint64 needed;
    std::optional<qint64> available;
    std::optional<QString> expected;
};

void PrintTo(const SpaceCase& c, std::ostream* os) {
    *os << c.label;
}

class SpaceRuleTest : public ::testing::TestWithParam<SpaceCase> {
  protected:
    // The expected messages contain words and formatted sizes, so both the language and the system
    // locale are fixed before each case.
    void SetUp() override {
        Lang::shared().setLanguage(AppLanguage::en);
        Lang::shared().setSystemEnvironment({"en-US"},
                                            QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // Lang::shared() outlives the fixture; without the reset, later tests would run with this
    // locale.
    void TearDown() override { Lang::shared().resetSystemEnvironment(); }
};

TEST_P(SpaceRuleTest, KeepsAMarginOf500MB) {
    EXPECT_EQ(ArchivePlaces::spaceProblem(GetParam().needed, GetParam().available,
                                          QStringLiteral("Rushes")),
              GetParam().expected);
}

// The check is needed plus 500 MB against available. 500000000 out of 1000000000 leaves exactly
// the margin and passes; one byte more leaves 499999999 and fails, though the rounded message
// still says 500 MB. A need of zero or less passes even on a full disk, and an unknown free space
// does not block the copy.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpaceRuleTest,
    ::testing::Values(
        SpaceCase{"nothing needed", 0, 0, std::nullopt},
        SpaceCase{"negative need", -5, 0, std::nullopt},
        SpaceCase{"unknown free space", Q_INT64_C(900000000000), std::nullopt, std::nullopt},
        SpaceCase{"exactly the margin left", Q_INT64_C(500000000), Q_INT64_C(1000000000),
                  std::nullopt},
        SpaceCase{"one byte short", Q_INT64_C(500000001), Q_INT64_C(1000000000),
                  QStringLiteral("Not enough room on Rushes: 500 MB needed and 500 MB kept free, "
                                 "1 GB left. Choose another disk or free some space.")},
        SpaceCase{"small copy, margin not left", Q_INT64_C(24000000), Q_INT64_C(306000000),
                  QStringLiteral("Not enough room on Rushes: 24 MB needed and 500 MB kept free, "
                                 "306 MB left. Choose another disk or free some space.")},
        SpaceCase{"far short", Q_INT64_C(2000000000), Q_INT64_C(250000000),
                  QStringLiteral("Not enough room on Rushes: 2 GB needed and 500 MB kept free, "
                                 "250 MB left. Choose another disk or free some space.")}),
    [](const ::testing::TestParamInfo<SpaceCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "far short"
        // becomes far_short. Two labels that differ only in punctuation would clash, as names must
        // be unique in the suite.
        std::string name;
        for (const char* p = info.param.label; *p; ++p) {
            // The cast matters because isalnum is undefined for negative char values.
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

// The need is 10 bytes above what is available, so the answer must be a problem. Adding the 500 MB
// margin to a need this close to the maximum would pass the range of qint64; a wrapped negative
// sum would look like plenty of room.
TEST(SpaceRule, AHugeNeedDoesNotOverflowIntoRoom) {
    EXPECT_TRUE(ArchivePlaces::spaceProblem(std::numeric_limits<qint64>::max() - 10,
                                            std::numeric_limits<qint64>::max() - 20,
                                            QStringLiteral("Rushes")));
}

TEST(SpaceRule, SpeaksTheInterfaceLanguage) {
    Lang::shared().setLanguage(AppLanguage::fr);
    const std::optional<QString> message = ArchivePlaces::spaceProblem(
        Q_INT64_C(600000000), Q_INT64_C(1000), QStringLiteral("Rushes"));
    // The language goes back to English before the assertions, because a failing ASSERT_TRUE
    // leaves the test at once and French would stay set for the tests after it.
    Lang::shared().setLanguage(AppLanguage::en);
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->startsWith(
        QStringLiteral("Pas assez de place sur Rushes : il faut 600 Mo et 500 Mo restent libres, "
                       "il reste 1 ko.")))
        << message->toStdString();
}

// ---- protected paths ----

TEST(ProtectedPaths, CoverPackagesAndTrashes) {
    // What lies inside a package is protected, but the package folder itself is not: Lib.fcpbundle
    // gives false and a clip below it true. Names are compared with exact case, so Lib.FCPBUNDLE
    // and ".moravela trash" do not match.
    const QList<std::pair<QString, bool>> cases = {
        {"/Volumes/X/.Trashes/501/clip.mov", true},
        {"/Users/u/.Trash/clip.mov", true},
        {"/home/u/.local/share/Trash/files/clip.mov", false},
        {"/Volumes/X/Moravela Archive/Lib/clip.mov", false},
        {"/Volumes/X/Lib.fcpbundle/E/Original Media/clip.mov", true},
        {"/Volumes/X/Lib.fcpbundle", false},
        {"/Volumes/X/Lib.fcpcache/Render Files/a.mov", true},
        {"/Users/u/Pictures/Photos Library.photoslibrary/originals/a.heic", true},
        {"/Volumes/X/.Moravela Trash/2026/a.mov", true},
        {"/Volumes/X/.moravela trash/2026/a.mov", false},
        {"/Volumes/X/Lib.FCPBUNDLE/a.mov", false},
        {"/Volumes/X/clips/a.mov", false},
    };
    for (const auto& [path, isProtected] : cases) {
        EXPECT_EQ(DuplicateFinder::isProtected(path), isProtected) << path.toStdString();
    }
}

TEST(ProtectedPaths, CoverTheSupportFoldersTrashUnderEitherSpelling) {
    test::TempHome home;
    // The data home is reached through a link, so the support folder has two spellings.
    const QString real = home.path() + QStringLiteral("/real-data");
    const QString alias = home.path() + QStringLiteral("/data");
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, alias));
    // Has to be set before supportFolder() is called, since that path is built from it. The
    // assertion on the trash path below confirms that the link spelling is in use.
    qputenv("XDG_DATA_HOME", alias.toUtf8());
    const QString trash = Paths::supportFolder() + QStringLiteral("/Trash");
    ASSERT_TRUE(trash.startsWith(alias));
    // The same trash folder, spelled through the real directory instead of the link.
    const QString resolved = real + QStringLiteral("/Moravela/Trash");
    // Only what lies below the support folder's own Trash counts. The folder itself does not;
    // Trashed shows that a shared prefix is not enough, and Movies/Trash that the name alone is
    // not enough either.
    const QList<std::pair<QString, bool>> cases = {
        {trash + QStringLiteral("/1a2b3c4d-clip.mov"), true},
        {trash + QStringLiteral("/1a2b3c4d-Day/A001.mov"), true},
        {resolved + QStringLiteral("/1a2b3c4d-clip.mov"), true},
        {trash, false},
        {Paths::supportFolder() + QStringLiteral("/Trashed/clip.mov"), false},
        {Paths::supportFolder() + QStringLiteral("/catalog.json"), false},
        {home.path() + QStringLiteral("/Movies/Trash/clip.mov"), false},
    };
    for (const auto& [path, isProtected] : cases) {
        EXPECT_EQ(DuplicateFinder::isProtected(path), isProtected) << path.toStdString();
    }
}

// ---- nearest existing ancestor ----

TEST(ExistingAncestor, ClimbsToWhatExists) {
    QTemporaryDir dir;
    const QString x = dir.filePath(QStringLiteral("X"));
    ASSERT_TRUE(QDir().mkpath(x));
    // The target is never created, so the link itself is there but leads nowhere. It must not
    // count as an existing folder, and the climb goes on to X.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), x + "/dangling"));
    // The answer comes without a trailing slash, except for the root, where the climb ends at the
    // latest.
    const QList<std::pair<QString, QString>> cases = {
        {x + "/a/b/c", x},      {x, x},     {x + "/", x},
        {x + "/dangling/a", x}, {"/", "/"}, {"/no-such-top-folder-here/a/b", "/"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(ArchivePlaces::existing(path), expected) << path.toStdString();
    }
}

// ---- paths other libraries use ----

TEST(ReferencedElsewhere, CountsIssuesAndOutsideLinksOfOtherLibraries) {
    QTemporaryDir dir;
    const QString libB = dir.filePath(QStringLiteral("B.fcpbundle"));
    const QString libC = dir.filePath(QStringLiteral("C.fcpbundle"));
    ASSERT_TRUE(QDir().mkpath(libB));
    ASSERT_TRUE(QDir().mkpath(libC));
    // Builds an inventory item. An inside item is its own source, as for media stored in the
    // package; an outside one has a separate link pointing to the source.
    auto item = [](const QString& source, bool inside) {
        RushItem r;
        r.sourcePath = source;
        r.linkPath = inside ? source : QStringLiteral("/lib/link");
        r.inside = inside;
        return r;
    };
    QStringList inventoried;
    // Stands in for reading a package and logs each id, so the test can tell which libraries were
    // read and in what order.
    const ArchivePlaces::Inventory inventory = [&](const QString& package, const QString& id) {
        inventoried << id;
        if (package == libB) {
            return QList<RushItem>{item("/m/b1.mov", false), item("/m/inside.mov", true)};
        }
        return QList<RushItem>{item("/m/c1.mov", false)};
    };
    // A and B share one package, so only the exclusion keeps A out. Its a-issue.mov is named
    // nowhere else and must not be reported, while b1.mov still counts through the link in B.
    const QList<LibraryReference> libraries = {
        {"A", libB, {"/m/a-issue.mov", "/m/b1.mov"}},  // excluded below
        {"B", libB, {"/m/b-issue.mov"}},
        {"offline", std::nullopt, {"/m/off.mov"}},
        {"gone", dir.filePath(QStringLiteral("Gone.fcpbundle")), {"/m/gone-issue.mov"}},
        {"C", libC, {}},
    };
    const QSet<QString> exclude = {"A"};

    EXPECT_TRUE(ArchivePlaces::referencedElsewhere({}, libraries, exclude, inventory).isEmpty());
    EXPECT_TRUE(inventoried.isEmpty()) << "nothing is read for an empty question";

    const QSet<QString> asked = {"/m/a-issue.mov", "/m/b1.mov",    "/m/inside.mov",
                                 "/m/off.mov",     "/m/c1.mov",    "/m/gone-issue.mov",
                                 "/m/b-issue.mov", "/m/unused.mov"};
    // Issue lists of offline and vanished libraries count even though their packages cannot be
    // read. inside.mov is left out because B holds it within its own package, and unused.mov
    // because nobody names it.
    EXPECT_EQ(ArchivePlaces::referencedElsewhere(asked, libraries, exclude, inventory),
              (QSet<QString>{"/m/b1.mov", "/m/off.mov", "/m/c1.mov", "/m/gone-issue.mov",
                             "/m/b-issue.mov"}));
    EXPECT_EQ(inventoried, (QStringList{"B", "C"}))
        << "excluded, offline and vanished libraries are not inventoried";

    // The log keeps growing across calls, so it is emptied before the next question.
    inventoried.clear();
    EXPECT_EQ(ArchivePlaces::referencedElsewhere({"/m/b1.mov"}, libraries, exclude, inventory),
              (QSet<QString>{"/m/b1.mov"}));
    EXPECT_EQ(inventoried, (QStringList{"B"})) << "stops once every path is known to be used";
}

// ---- link paths already archived ----

class ArchivedLinksTest : public ::testing::Test {
  protected:
    // Lays out a library and its archive on disk. a.mov and moved.mov are real copies in the
    // archive; evil.mov also sits there but is a link to a file outside it.
    void SetUp() override {
        // Canonical, so that the paths built from it match resolved ones as text.
        root = QDir(dir.path()).canonicalPath();
        lib = root + QStringLiteral("/Jobs/Lib.fcpbundle");
        media = lib + QStringLiteral("/E/Original Media");
        arch = root + QStringLiteral("/Disk/Moravela Archive/Lib");
        ASSERT_TRUE(QDir().mkpath(media));
        ASSERT_TRUE(QDir().mkpath(arch));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Private")));
        for (const char* name : {"a.mov", "moved.mov"}) {
            ASSERT_TRUE(writeFile(arch + QLatin1Char('/') + QLatin1String(name), "x"));
        }
        ASSERT_TRUE(writeFile(root + QStringLiteral("/Private/secret.mov"), "s"));
        ASSERT_TRUE(QFile::link(root + QStringLiteral("/Private/secret.mov"),
                                arch + QStringLiteral("/evil.mov")));
    }

    // Makes a rush whose link lies in the library's current media folder, whatever its source is.
    RushItem rush(const QString& libraryID, const QString& name, const QString& source) const {
        RushItem r;
        r.libraryID = libraryID;
        r.linkPath = media + QLatin1Char('/') + name;
        r.fileName = name;
        r.sourcePath = source;
        r.available = true;
        return r;
    }

    test::TempHome home;
    QTemporaryDir dir;
    QString root, lib, media, arch;
};

TEST_F(ArchivedLinksTest, CountsOnlyCopiesThatExistInsideTheArchive) {
    const QString id = QStringLiteral("V|Jobs/Lib.fcpbundle");
    const QString oldLib = QStringLiteral("/Volumes/Old/Lib.fcpbundle");  // since moved
    ArchiveManifest m;
    m.libraryID = id;
    m.libraryName = QStringLiteral("Lib");
    m.libraryPath = oldLib;
    m.date = QDateTime::currentDateTimeUtc();
    auto entry = [&](const QString& name, const QString& archive) {
        ManifestEntry e;
        // Manifest links use the library's old location, while the rushes use the current one. For
        // a.mov to match, the part after the package, E/Original Media/a.mov, has to be carried
        // over to the new package path.
        e.linkPath = oldLib + QStringLiteral("/E/Original Media/") + name;
        e.sourcePath = QStringLiteral("/cards/") + name;
        e.archivePath = archive;
        e.size = 1;
        return e;
    };
    // Apart from a.mov, these entries must be refused. deleted.mov has no file. evil.mov resolves
    // to a file outside. climb.mov begins with the archive path, but three steps up lead to
    // root/Private/secret.mov. outside.mov names that file directly. The last three targets exist,
    // so an existence check alone would accept them.
    m.entries = {
        entry("a.mov", arch + "/a.mov"),
        entry("deleted.mov", arch + "/deleted.mov"),
        entry("evil.mov", arch + "/evil.mov"),
        entry("climb.mov", arch + "/../../../Private/secret.mov"),
        entry("outside.mov", root + "/Private/secret.mov"),
    };
    m.entries.push_back(entry("moved.mov", arch + "/moved.mov"));
    // This entry already records the current location, so one manifest mixes old and new link
    // paths and both must match.
    m.entries.back().linkPath = lib + QStringLiteral("/E/Original Media/moved.mov");
    m.write(arch);
    ArchiveIndex::set(arch, id);

    // stored.mov has its source inside the library and no manifest entry, so it is not archived.
    // other-archive.mov has no entry either, but counts because its source lies in a Moravela
    // Archive folder.
    const QList<RushItem> rushes = {
        rush(id, "a.mov", "/cards/a.mov"),
        rush(id, "deleted.mov", "/cards/deleted.mov"),
        rush(id, "evil.mov", "/cards/evil.mov"),
        rush(id, "climb.mov", "/cards/climb.mov"),
        rush(id, "outside.mov", "/cards/outside.mov"),
        rush(id, "moved.mov", "/cards/moved.mov"),
        rush(id, "stored.mov", media + "/stored.mov"),
        rush(id, "other-archive.mov", "/Volumes/Y/Moravela Archive/Other/x.mov"),
        rush("another library", "a.mov", "/cards/a.mov"),
    };
    // The id is passed twice on purpose: a duplicate must not change the result.
    const QSet<QString> archived = ArchivePlaces::archivedLinkPaths(rushes, {id, id});
    EXPECT_EQ(archived, (QSet<QString>{media + "/a.mov", media + "/moved.mov",
                                       media + "/other-archive.mov"}));
}

TEST_F(ArchivedLinksTest, NoIndexEntryOrManifestMeansNoRecordedLinks) {
    const QString id = QStringLiteral("V|Jobs/Lib.fcpbundle");
    ArchiveManifest m;
    m.libraryID = id;
    m.libraryPath = lib;
    m.date = QDateTime::currentDateTimeUtc();
    ManifestEntry e;
    e.linkPath = media + QStringLiteral("/a.mov");
    e.archivePath = arch + QStringLiteral("/a.mov");
    m.entries = {e};
    m.write(arch);
    const QList<RushItem> rushes = {rush(id, "a.mov", "/cards/a.mov")};
    // The manifest is already on disk, but it is found through the index, so without an entry
    // there it has no effect.
    EXPECT_TRUE(ArchivePlaces::archivedLinkPaths(rushes, {id}).isEmpty()) << "not indexed";

    ArchiveIndex::set(arch, id);
    // The same rushes now give the link, which shows that the manifest was valid and that only the
    // index entry was lacking above.
    EXPECT_EQ(ArchivePlaces::archivedLinkPaths(rushes, {id}), (QSet<QString>{e.linkPath}));
    // Overwrites the manifest with broken JSON while the index entry stays. An unreadable manifest
    // must read as no recorded links, not as a failure.
    ASSERT_TRUE(writeFile(arch + QLatin1Char('/') + ArchiveManifest::fileName, "{"));
    EXPECT_TRUE(ArchivePlaces::archivedLinkPaths(rushes, {id}).isEmpty()) << "unreadable";
}

}  // namespace
}  // namespace moravela
