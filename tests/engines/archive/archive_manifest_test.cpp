/*
 * Pins down how archive manifests and the archives index are stored, and which paths taken from a
 * manifest are accepted. Several tests compare the bytes on disk as well as the decoded values, so
 * a change of format shows even when reading and writing still agree with each other. Content that
 * cannot be decoded is kept under a new name: for a manifest this happens on writing, for the
 * index already on reading. The path tests work on real folders and symbolic links, because the
 * answer depends on where a link leads. The index tests also cover its cached copy and updates
 * from many threads.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <atomic>
#include <cctype>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "engines/archive/ArchiveManifest.h"
#include "model/RecordFile.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {
using test::readFile;
using test::writeFile;

// Lists the copies set aside for a file, which carry its name followed by ".unreadable-" and a
// suffix that the tests leave open. Hidden files are included so that a name with a leading dot is
// found as well.
QStringList asideFiles(const QString& folder, const QString& name) {
    return QDir(folder).entryList({name + QStringLiteral(".unreadable-*")},
                                  QDir::Files | QDir::Hidden);
}

// Holds one entry of each shape: the first has a hash and no moveFrom, the second has a moveFrom,
// no hash set, and a source path equal to its link path. The folder only shapes the archive paths;
// nothing is created on disk, so a made-up folder such as "/arch" will do for tests in memory.
ArchiveManifest sampleManifest(const QString& folder) {
    ArchiveManifest m;
    m.libraryID = QStringLiteral("VOL-1|Jobs/Wedding.fcpbundle");
    // Characters outside ASCII make the round trip cover the text encoding too.
    m.libraryName = QStringLiteral("Wedding «été»");
    m.libraryPath = QStringLiteral("/media/u/Disk/Jobs/Wedding.fcpbundle");
    m.date = QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9), Qt::UTC);
    ManifestEntry copied;
    copied.linkPath = m.libraryPath + QStringLiteral("/Day 1/Original Media/A001.mov");
    copied.sourcePath = QStringLiteral("/media/u/Cards/A001.mov");
    copied.archivePath = folder + QStringLiteral("/A001.mov");
    copied.hash =
        QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    // This is 2^53 + 1, the first positive integer that a double cannot hold. Passed through a
    // double it would come back as 9007199254740992, so an exact result shows that sizes stay
    // integers.
    copied.size = Q_INT64_C(9007199254740993);
    copied.inside = false;
    ManifestEntry moved;
    moved.linkPath = m.libraryPath + QStringLiteral("/Day 1/Original Media/B.wav");
    moved.sourcePath = moved.linkPath;
    moved.archivePath = folder + QStringLiteral("/B.wav");
    moved.size = 12;
    moved.inside = true;
    moved.moveFrom = QStringLiteral("/media/u/Disk/Loose/B.wav");
    m.entries = {copied, moved};
    return m;
}

// Each test gets its own temporary folder, which plays the part of the archive folder. Tests go
// through file() when they need the raw bytes of the manifest rather than its decoded form.
class ManifestTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString folder() const { return dir.path(); }
    QString file() const { return dir.filePath(ArchiveManifest::fileName); }
};

TEST_F(ManifestTest, WritesPrettySortedJsonWithExactKeysAndReadsItBack) {
    const ArchiveManifest m = sampleManifest(folder());
    m.write(folder());

    const QByteArray text = readFile(file());
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.contains("\n")) << "pretty-printed, one key per line";
    EXPECT_TRUE(text.contains("\"date\": \"2026-05-06T07:08:09Z\""));
    EXPECT_TRUE(text.contains("9007199254740993")) << "sizes are exact 64-bit integers";
    const QList<const char*> topOrder = {"\"date\"", "\"entries\"", "\"libraryID\"",
                                         "\"libraryName\"", "\"libraryPath\""};
    // Compares the first position of each key with that of the key before it. A missing key gives
    // -1, which would pass on the left side; the comparison of the full key list further down
    // covers that case.
    for (int i = 1; i < topOrder.size(); ++i) {
        EXPECT_LT(text.indexOf(topOrder[i - 1]), text.indexOf(topOrder[i])) << topOrder[i];
    }
    const QList<const char*> entryOrder = {"\"archivePath\"", "\"hash\"",     "\"inside\"",
                                           "\"linkPath\"",    "\"moveFrom\"", "\"size\"",
                                           "\"sourcePath\""};
    // The second entry is the one with a moveFrom, so it shows all seven keys. Its text starts at
    // the last "archivePath", because that key sorts first within an entry.
    const qsizetype secondEntry = text.lastIndexOf("\"archivePath\"");
    for (int i = 1; i < entryOrder.size(); ++i) {
        EXPECT_LT(text.indexOf(entryOrder[i - 1], secondEntry),
                  text.indexOf(entryOrder[i], secondEntry))
            << entryOrder[i];
    }

    const QJsonObject top = QJsonDocument::fromJson(text).object();
    // QJsonObject gives its keys sorted whatever their order in the file, so this proves which
    // keys exist, while the position checks above prove their order.
    EXPECT_EQ(top.keys(),
              (QStringList{"date", "entries", "libraryID", "libraryName", "libraryPath"}));
    const QJsonArray list = top.value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(list.size(), 2);
    const QStringList withoutMove = list[0].toObject().keys();
    EXPECT_EQ(withoutMove,
              (QStringList{"archivePath", "hash", "inside", "linkPath", "size", "sourcePath"}))
        << "an absent moveFrom is left out";
    EXPECT_EQ(list[1].toObject().keys(), (QStringList{"archivePath", "hash", "inside", "linkPath",
                                                      "moveFrom", "size", "sourcePath"}));
    EXPECT_TRUE(list[0].toObject().value(QStringLiteral("inside")).isBool());
    // Qt reports any JSON number as a double, including one that it holds as a 64-bit integer.
    EXPECT_TRUE(list[0].toObject().value(QStringLiteral("size")).isDouble());

    const std::optional<ArchiveManifest> back = ArchiveManifest::read(folder());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
    // The left-out key must come back as no value, not as an empty text.
    EXPECT_FALSE(back->entries[0].moveFrom.has_value());
}

TEST_F(ManifestTest, DateLosesItsFractionOnTheWayOut) {
    ArchiveManifest m = sampleManifest(folder());
    // 750 milliseconds would round up to 07:08:10; the expected 07:08:09 shows that the fraction
    // is cut off.
    m.date = QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9, 750), Qt::UTC);
    m.write(folder());
    const std::optional<ArchiveManifest> back = ArchiveManifest::read(folder());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->date, QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9), Qt::UTC));
}

// One variation of a valid manifest and whether the result may still decode. The change receives
// the top object and the first entry separately, because the test has to put the entry back into
// the list itself.
struct DecodeCase {
    const char* label;
    // Applied to a valid manifest object before decoding.
    std::function<void(QJsonObject& top, QJsonObject& entry)> change;
    bool decodes;
};

// GoogleTest finds this overload through the namespace of the argument and prints the label;
// without it a failing case would be shown as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.label;
}

class ManifestDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ManifestDecodeTest, AcceptsOnlyTheWrittenForm) {
    QJsonObject top = sampleManifest(QStringLiteral("/a")).toJson();
    QJsonArray list = top.value(QStringLiteral("entries")).toArray();
    // The JSON values are copies: a change to the entry does not reach the top object until the
    // entry is stored in the list and the list in the object.
    QJsonObject entry = list[0].toObject();
    GetParam().change(top, entry);
    // The case "entries not a list" puts an object here. Inserting the list again would undo that
    // change, and the manifest would decode after all.
    if (top.value(QStringLiteral("entries")).isArray()) {
        list[0] = entry;
        top.insert(QStringLiteral("entries"), list);
    }
    EXPECT_EQ(ArchiveManifest::fromJson(QJsonDocument(top)).has_value(), GetParam().decodes);
}

// Unknown keys and a null moveFrom are accepted, while a missing or wrongly typed field in a
// single entry rejects the whole manifest. The date has to match the written form exactly, with
// whole seconds and a final Z, so even a valid ISO date with an offset is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestDecodeTest,
    ::testing::Values(
        DecodeCase{"unchanged", [](QJsonObject&, QJsonObject&) {}, true},
        DecodeCase{"unknown keys ignored",
                   [](QJsonObject& t, QJsonObject& e) {
                       t.insert("future", 1);
                       e.insert("extra", "x");
                   },
                   true},
        DecodeCase{"moveFrom null reads as absent",
                   [](QJsonObject&, QJsonObject& e) { e.insert("moveFrom", QJsonValue()); }, true},
        DecodeCase{"entry without inside", [](QJsonObject&, QJsonObject& e) { e.remove("inside"); },
                   false},
        DecodeCase{"entry without size", [](QJsonObject&, QJsonObject& e) { e.remove("size"); },
                   false},
        DecodeCase{"entry without hash", [](QJsonObject&, QJsonObject& e) { e.remove("hash"); },
                   false},
        DecodeCase{"size with a fraction",
                   [](QJsonObject&, QJsonObject& e) { e.insert("size", 1.5); }, false},
        DecodeCase{"size as text", [](QJsonObject&, QJsonObject& e) { e.insert("size", "12"); },
                   false},
        DecodeCase{"inside as number", [](QJsonObject&, QJsonObject& e) { e.insert("inside", 1); },
                   false},
        DecodeCase{
            "date with fraction",
            [](QJsonObject& t, QJsonObject&) { t.insert("date", "2026-05-06T07:08:09.250Z"); },
            false},
        DecodeCase{"date without zone",
                   [](QJsonObject& t, QJsonObject&) { t.insert("date", "2026-05-06T07:08:09"); },
                   false},
        DecodeCase{
            "date with an offset",
            [](QJsonObject& t, QJsonObject&) { t.insert("date", "2026-05-06T07:08:09+01:00"); },
            false},
        DecodeCase{"date as number",
                   [](QJsonObject& t, QJsonObject&) { t.insert("date", 800000000); }, false},
        DecodeCase{"no library id", [](QJsonObject& t, QJsonObject&) { t.remove("libraryID"); },
                   false},
        DecodeCase{"entries not a list",
                   [](QJsonObject& t, QJsonObject&) { t.insert("entries", QJsonObject()); },
                   false}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) {
        // GoogleTest allows only letters, digits and underscores here, so "entry without size"
        // becomes "entry_without_size". Names must also be unique within the suite: two labels
        // that differ only in punctuation would clash.
        std::string name;
        for (const char* p = info.param.label; *p; ++p) {
            // The cast is needed because std::isalnum is undefined for a negative char.
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

// JSON allows a slash to be written as "\/", and some encoders do so. The raw string literals pass
// the backslashes on to the parser unchanged.
TEST_F(ManifestTest, AcceptsEscapedSlashes) {
    const QByteArray text =
        R"({"date":"2026-05-06T07:08:09Z","entries":[{"archivePath":"\/a\/b.mov","hash":"",)"
        R"("inside":false,"linkPath":"\/l\/x.fcpbundle\/b.mov","size":3,"sourcePath":"\/s"}],)"
        R"("libraryID":"V|x.fcpbundle","libraryName":"x","libraryPath":"\/l\/x.fcpbundle"})";
    ASSERT_TRUE(writeFile(file(), text));
    const std::optional<ArchiveManifest> m = ArchiveManifest::read(folder());
    ASSERT_TRUE(m);
    // value(0) gives a default entry for an empty list, so a decoding error ends in a failed
    // comparison and not in an access out of range.
    EXPECT_EQ(m->entries.value(0).archivePath, QStringLiteral("/a/b.mov"));
    EXPECT_EQ(m->libraryPath, QStringLiteral("/l/x.fcpbundle"));
}

// Reading a manifest has no side effects: a missing and a broken file both give no value, and the
// broken one keeps its name and bytes. Setting it aside is left to write(), unlike the index,
// where reading already does it.
TEST_F(ManifestTest, ReadingAnUnreadableManifestGivesNoneAndLeavesItAlone) {
    EXPECT_FALSE(ArchiveManifest::read(folder())) << "missing";
    ASSERT_TRUE(writeFile(file(), "{\"date\": oops"));
    EXPECT_FALSE(ArchiveManifest::read(folder()));
    EXPECT_EQ(readFile(file()), QByteArray("{\"date\": oops"));
    EXPECT_TRUE(asideFiles(folder(), ArchiveManifest::fileName).isEmpty());
}

// The write must succeed and the old bytes must turn up unchanged under another name, so the
// folder ends with both the new manifest and the broken one.
TEST_F(ManifestTest, WritingOverAnUnreadableManifestSetsItAsideFirst) {
    const QByteArray broken = "{\"libraryID\": \"someone else's\", \"entries\": [";
    ASSERT_TRUE(writeFile(file(), broken));
    const ArchiveManifest m = sampleManifest(folder());
    m.write(folder());

    EXPECT_EQ(ArchiveManifest::read(folder()), m);
    const QStringList aside = asideFiles(folder(), ArchiveManifest::fileName);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(dir.filePath(aside[0])), broken) << "the old bytes are kept whole";

    // A well-formed JSON file that is not a manifest is just as much someone's data.
    ASSERT_TRUE(writeFile(file(), "{\"entries\": []}"));
    m.write(folder());
    EXPECT_EQ(ArchiveManifest::read(folder()), m);
    // Two copies show that the second one got a name of its own and did not replace the first.
    EXPECT_EQ(asideFiles(folder(), ArchiveManifest::fileName).size(), 2);
}

// Covers a folder path that is really a plain file and one that does not exist. In both cases
// write() returns normally and changes nothing. It does not create the folder either, so a caller
// has to do that first.
TEST_F(ManifestTest, AFailedWriteLeavesNothingBehind) {
    const QString notAFolder = dir.filePath(QStringLiteral("plain-file"));
    ASSERT_TRUE(writeFile(notAFolder, "x"));
    sampleManifest(notAFolder).write(notAFolder);
    EXPECT_EQ(readFile(notAFolder), QByteArray("x"));
    const QString missing = dir.filePath(QStringLiteral("gone"));
    sampleManifest(missing).write(missing);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// New entries go to the end, and older ones with the same link path are dropped: {first, second}
// plus {newer, fresh} gives {second, newer, fresh}. The replacement therefore does not take over
// the old position. The date of the manifest becomes the time passed in.
TEST(ManifestEntries, AddingReplacesEntriesOfTheSameLinkPath) {
    ArchiveManifest m = sampleManifest(QStringLiteral("/arch"));
    const ManifestEntry first = m.entries[0];
    const ManifestEntry second = m.entries[1];
    ManifestEntry newer = first;
    newer.hash = QStringLiteral("ab");
    newer.size = 5;
    ManifestEntry fresh;
    fresh.linkPath = QStringLiteral("/l/new.mov");
    fresh.archivePath = QStringLiteral("/arch/new.mov");
    const QDateTime now(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC);
    m.addEntries({newer, fresh}, now);
    EXPECT_EQ(m.entries, (QList<ManifestEntry>{second, newer, fresh}));
    EXPECT_EQ(m.date, now);
    // Different entries may share a hash value in general, so this holds for this pair only, which
    // differs in hash and size. The next line is the real rule: equal entries must hash alike to
    // work in a QSet or QHash.
    EXPECT_NE(qHash(newer), qHash(first));
    EXPECT_EQ(qHash(first), qHash(ManifestEntry(first)));
}

// The recorded path is the library path stored in the manifest, the current one is where the
// library lies now.
struct RebaseCase {
    QString linkPath, recorded, current, expected;
};

TEST(ManifestEntries, RebasesLinkPathsOfAMovedLibrary) {
    const QString oldPath = QStringLiteral("/Volumes/A/Lib.fcpbundle");
    const QString newPath = QStringLiteral("/media/u/B/Jobs/Lib.fcpbundle");
    // The recorded path is swapped for the current one only where it is followed by a slash. So
    // "Lib.fcpbundlex/a.mov" stays as it is although its text begins with the old path, and so
    // does the library path on its own. An empty recorded path must match nothing: taken as a
    // prefix, it would fit "/a.mov" and any other absolute path.
    const QList<RebaseCase> cases = {
        {oldPath + "/E/Original Media/a.mov", oldPath, newPath,
         newPath + "/E/Original Media/a.mov"},
        {"/elsewhere/a.mov", oldPath, newPath, "/elsewhere/a.mov"},
        {oldPath + "x/a.mov", oldPath, newPath, oldPath + "x/a.mov"},
        {oldPath, oldPath, newPath, oldPath},
        {"/a.mov", QString(), newPath, "/a.mov"},
    };
    for (const RebaseCase& c : cases) {
        EXPECT_EQ(ArchiveManifest::rebasedLinkPath(c.linkPath, c.recorded, c.current), c.expected)
            << c.linkPath.toStdString();
    }

    ArchiveManifest m = sampleManifest(QStringLiteral("/arch"));
    m.libraryPath = oldPath;
    m.entries[0].linkPath = oldPath + QStringLiteral("/E/a.mov");
    m.entries[1].linkPath = QStringLiteral("/outside/b.mov");
    const QString name = m.libraryName;
    const QDateTime date = m.date;
    // Applies the same rebasing to the link paths of the entries while replacing id and path. The
    // entry outside the old library keeps its link path, and the name and date do not change,
    // since a move adds nothing to the archive.
    m.moveLibrary(QStringLiteral("B|Jobs/Lib.fcpbundle"), newPath);
    EXPECT_EQ(m.libraryID, QStringLiteral("B|Jobs/Lib.fcpbundle"));
    EXPECT_EQ(m.libraryPath, newPath);
    EXPECT_EQ(m.entries[0].linkPath, newPath + QStringLiteral("/E/a.mov"));
    EXPECT_EQ(m.entries[1].linkPath, QStringLiteral("/outside/b.mov"));
    EXPECT_EQ(m.libraryName, name);
    EXPECT_EQ(m.date, date);
}

// A package and its archive folder on real files, with links that try to lead out of them.
class HostileManifestTest : public ::testing::Test {
  protected:
    // Creates the folders first, then the files, then the links that point at them. A failed
    // assertion here makes GoogleTest skip the test body, so the path checks do not run on half a
    // tree.
    void SetUp() override {
        // The temporary folder may itself be reached through a link. Starting from the resolved
        // path leaves the links made below as the only ones that matter.
        root = QDir(dir.path()).canonicalPath();
        lib = root + QStringLiteral("/Jobs/Lib.fcpbundle");
        arch = root + QStringLiteral("/Disk/Moravela Archive/Lib");
        outside = root + QStringLiteral("/Private");
        ASSERT_TRUE(QDir().mkpath(lib + QStringLiteral("/E/Original Media")));
        ASSERT_TRUE(QDir().mkpath(arch));
        ASSERT_TRUE(QDir().mkpath(outside));
        ASSERT_TRUE(writeFile(outside + QStringLiteral("/secret.mov"), "s"));
        ASSERT_TRUE(writeFile(arch + QStringLiteral("/a.mov"), "a"));
        const QString media = lib + QStringLiteral("/E/Original Media");
        ASSERT_TRUE(QFile::link(outside, media + QStringLiteral("/escape")));
        ASSERT_TRUE(QFile::link(arch + QStringLiteral("/a.mov"), media + QStringLiteral("/a.mov")));
        // A relative target counts from the folder that holds the link: one step up is E, two is
        // Lib.fcpbundle, three is Jobs. The link therefore ends just outside the package.
        ASSERT_TRUE(QFile::link(QStringLiteral("../../.."), media + QStringLiteral("/up")));
        // A link may be created to a target that does not exist, which gives a path that cannot be
        // resolved to the end.
        ASSERT_TRUE(QFile::link(root + QStringLiteral("/nowhere/deeper"),
                                media + QStringLiteral("/dangling")));
        // By its name this lies in the archive folder, by its target it lies outside. The alias
        // made next also is a link, but its target stays in the folder.
        ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.mov"),
                                arch + QStringLiteral("/evil.mov")));
        ASSERT_TRUE(QFile::link(QStringLiteral("a.mov"), arch + QStringLiteral("/alias.mov")));
        // A link to itself, so following it does not reach a file.
        ASSERT_TRUE(QFile::link(arch + QStringLiteral("/loop"), arch + QStringLiteral("/loop")));
        ASSERT_TRUE(
            QFile::link(root + QStringLiteral("/Disk"), root + QStringLiteral("/DiskAlias")));
    }

    QTemporaryDir dir;
    QString root, lib, arch, outside;
};

// The folders on the way to an item are resolved, but not the last part of the path, because the
// item in a package may itself be a link. That is why "escape" is accepted and "escape/secret.mov"
// is not.
TEST_F(HostileManifestTest, LinkPathsMustStayInsideThePackage) {
    const QString media = lib + QStringLiteral("/E/Original Media");
    // Neither the item nor the folders before it have to exist. Dots are worked out before the
    // decision: "/../Lib.fcpbundle/E/x.mov" leaves the package and comes back, so it counts as
    // inside, while "/E/.." ends at the package itself, which is not an item in it. Relative and
    // empty paths are refused.
    const QList<std::pair<QString, bool>> cases = {
        {media + "/clip.mov", true},
        {media + "/a.mov", true},   // a link to the archive: the item itself is inside
        {media + "/escape", true},  // the link itself is inside; it is the item
        {lib + "/../Lib.fcpbundle/E/x.mov", true},
        {media + "/./sub/../clip.mov", true},
        {media + "/../../../Private/secret.mov", false},
        {media + "/escape/secret.mov", false},
        {media + "/up/Private/secret.mov", false},
        {media + "/dangling/x.mov", false},
        {lib, false},
        {lib + "/.", false},
        {lib + "/E/..", false},
        {lib + "x/clip.mov", false},
        {"Jobs/Lib.fcpbundle/E/clip.mov", false},
        {QString(), false},
    };
    for (const auto& [path, inside] : cases) {
        EXPECT_EQ(ArchiveManifest::linkPathIsInside(path, lib), inside) << path.toStdString();
    }
    // The package path may contain dots too, even after a folder such as "x" that does not exist.
    EXPECT_TRUE(ArchiveManifest::linkPathIsInside(root + "/Jobs/./Lib.fcpbundle/E/clip.mov",
                                                  root + "/Jobs/x/../Lib.fcpbundle"));
}

// Here the last part of the path is followed as well, in contrast to link paths, since what counts
// is where the file itself lies. So "evil.mov" is refused and "alias.mov" accepted. A file that
// does not exist yet is accepted, but a link that runs in a circle is not.
TEST_F(HostileManifestTest, ArchivePathsMustStayInsideTheArchiveFolder) {
    // In the path with "sub" the first ".." only cancels "sub"; the next three climb from Lib to
    // Moravela Archive, to Disk and to the root, so it ends at Private/secret.mov. The folder
    // itself is refused with or without a final slash, as is a neighbour whose name merely begins
    // with the same text.
    const QList<std::pair<QString, bool>> cases = {
        {arch + "/a.mov", true},
        {arch + "/not-yet.mov", true},
        {arch + "/alias.mov", true},
        {root + "/DiskAlias/Moravela Archive/Lib/a.mov", true},
        {arch + "/evil.mov", false},
        {arch + "/../Other/a.mov", false},
        {arch + "/sub/../../../../Private/secret.mov", false},
        {arch + "/loop", false},
        {arch, false},
        {arch + "/", false},
        {arch + "x/a.mov", false},
        {"a.mov", false},
    };
    for (const auto& [path, inside] : cases) {
        EXPECT_EQ(ArchiveManifest::archivePathIsInside(path, arch), inside) << path.toStdString();
    }
    EXPECT_TRUE(ArchiveManifest::archivePathIsInside(arch + "/a.mov",
                                                     root + "/DiskAlias/Moravela Archive/Lib"))
        << "the folder may be named through a link too";
}

// Link paths are first rebased from the recorded library path to the current one, then both paths
// of an entry are checked, and an entry that fails either check is left out. The remaining entries
// keep their order and carry the rebased link path.
TEST_F(HostileManifestTest, TrustedEntriesLeaveOutEveryEscape) {
    ArchiveManifest m;
    m.libraryID = QStringLiteral("V|Lib.fcpbundle");
    m.libraryName = QStringLiteral("Lib");
    m.libraryPath = QStringLiteral("/Volumes/Old/Lib.fcpbundle");  // the library moved since
    m.date = QDateTime::currentDateTimeUtc();
    // The source path "/src" lies in neither folder, yet entries with it are kept, so
    // trustedEntries() does not filter by source path.
    auto entry = [](const QString& link, const QString& archive) {
        ManifestEntry e;
        e.linkPath = link;
        e.sourcePath = QStringLiteral("/src");
        e.archivePath = archive;
        return e;
    };
    const QString old = m.libraryPath;
    // Only the a.mov and d.mov entries survive. The second and third leave the package through
    // dots or a link, and the b.mov and c.mov entries leave the archive folder in the same two
    // ways. The sixth does not lie under the old library path, so rebasing leaves it unchanged and
    // the package check refuses it.
    m.entries = {
        entry(old + "/E/Original Media/a.mov", arch + "/a.mov"),
        entry(old + "/E/Original Media/../../../Private/secret.mov", arch + "/a.mov"),
        entry(old + "/E/Original Media/escape/secret.mov", arch + "/a.mov"),
        entry(old + "/E/Original Media/b.mov", arch + "/evil.mov"),
        entry(old + "/E/Original Media/c.mov", arch + "/../../../Private/secret.mov"),
        entry(outside + "/secret.mov", arch + "/a.mov"),
        entry(old + "/E/Original Media/d.mov", arch + "/d.mov"),
    };

    const QList<ManifestEntry> trusted = m.trustedEntries(lib, arch);
    ASSERT_EQ(trusted.size(), 2);
    EXPECT_EQ(trusted[0].linkPath, lib + "/E/Original Media/a.mov");
    EXPECT_EQ(trusted[0].archivePath, arch + "/a.mov");
    EXPECT_EQ(trusted[1].linkPath, lib + "/E/Original Media/d.mov");

    // The archive folder was found elsewhere: copies are looked for there by name, and a
    // name that climbs out is still refused.
    ArchiveManifest moved = m;
    // Only the last part of each recorded archive path is used and joined to the given folder.
    // "a.mov" gives a file there, ".." would give the folder above, and "evil.mov" meets the link
    // of that name that points outside. One entry is left.
    moved.entries = {
        entry(old + "/E/a.mov", "/Volumes/Gone/Moravela Archive/Lib/a.mov"),
        entry(old + "/E/b.mov", "/Volumes/Gone/Moravela Archive/Lib/.."),
        entry(old + "/E/c.mov", "/Volumes/Gone/Moravela Archive/Lib/evil.mov"),
    };
    const QList<ManifestEntry> found =
        moved.trustedEntries(lib, arch, ArchiveManifest::ArchivePlace::found);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].archivePath, arch + "/a.mov");
    EXPECT_EQ(found[0].linkPath, lib + "/E/a.mov");
}

// ---- the archives index ----

class ArchiveIndexTest : public ::testing::Test {
  protected:
    test::TempHome home;
    QString support() const { return Paths::supportFolder(); }
};

// set() takes the folder first and the id second, while the file maps id to folder. The third call
// uses the id of the first, so it replaces that folder and leaves the other entry alone. The keys
// are stored sorted and without spaces, which makes a comparison of the whole text possible.
TEST_F(ArchiveIndexTest, WritesCompactJsonAndKeepsOtherEntries) {
    ArchiveIndex::set(QStringLiteral("/x/Moravela Archive/A"), QStringLiteral("V|a.fcpbundle"));
    ArchiveIndex::set(QStringLiteral("/y/Moravela Archive/B"), QStringLiteral("V|b.fcpbundle"));
    ArchiveIndex::set(QStringLiteral("/z/Moravela Archive/A (2)"), QStringLiteral("V|a.fcpbundle"));

    EXPECT_EQ(ArchiveIndex::path(), support() + QStringLiteral("/archives.json"));
    EXPECT_EQ(readFile(ArchiveIndex::path()),
              QByteArray(R"x({"V|a.fcpbundle":"/z/Moravela Archive/A (2)",)x"
                         R"x("V|b.fcpbundle":"/y/Moravela Archive/B"})x"));
    const QMap<QString, QString> expected = {
        {QStringLiteral("V|a.fcpbundle"), QStringLiteral("/z/Moravela Archive/A (2)")},
        {QStringLiteral("V|b.fcpbundle"), QStringLiteral("/y/Moravela Archive/B")}};
    EXPECT_EQ(ArchiveIndex::entries(), expected);
    EXPECT_EQ(ArchiveIndex::folder(QStringLiteral("V|b.fcpbundle")),
              QStringLiteral("/y/Moravela Archive/B"));
    EXPECT_FALSE(ArchiveIndex::folder(QStringLiteral("V|c.fcpbundle")));
}

// One relative folder makes just that id unknown; the entry beside it still works. This is milder
// than a value that is not text, which makes the whole index unreadable.
TEST_F(ArchiveIndexTest, ReadsEscapedSlashesAndIgnoresRelativeFolders) {
    ASSERT_TRUE(writeFile(ArchiveIndex::path(),
                          R"({"V|a":"\/x\/Moravela Archive\/A","V|b":"relative/B"})"));
    EXPECT_EQ(ArchiveIndex::folder(QStringLiteral("V|a")), QStringLiteral("/x/Moravela Archive/A"));
    EXPECT_FALSE(ArchiveIndex::folder(QStringLiteral("V|b")));
}

TEST_F(ArchiveIndexTest, EveryChangeOfTheFileIsReadEvenAtTheSameSizeAndInstant) {
    // The decoded index is kept between reads: a file rewritten by another writer with the
    // same length, at once, or removed, or made unreadable, is still what the next read gives.
    const struct {
        const char* what;
        std::optional<QByteArray> content;  // none: the file is removed
        QMap<QString, QString> expected;
    } steps[] = {
        {"written",
         QByteArray(R"({"V|a":"/x/Moravela Archive/A"})"),
         {{QStringLiteral("V|a"), QStringLiteral("/x/Moravela Archive/A")}}},
        {"read again unchanged",
         QByteArray(R"({"V|a":"/x/Moravela Archive/A"})"),
         {{QStringLiteral("V|a"), QStringLiteral("/x/Moravela Archive/A")}}},
        {"same size, other folder",
         QByteArray(R"({"V|a":"/x/Moravela Archive/B"})"),
         {{QStringLiteral("V|a"), QStringLiteral("/x/Moravela Archive/B")}}},
        {"removed", std::nullopt, {}},
        {"written again",
         QByteArray(R"({"V|a":"/x/Moravela Archive/B"})"),
         {{QStringLiteral("V|a"), QStringLiteral("/x/Moravela Archive/B")}}},
        {"unreadable", QByteArray(R"({"V|a":)"), {}},
    };
    // The steps share one file and build on each other, so their order matters. Going from folder
    // A to folder B changes one character and not the length, so a cache checked only by size and
    // time could still answer with A.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.content) {
            ASSERT_TRUE(writeFile(ArchiveIndex::path(), *step.content));
        } else {
            // Removing has to succeed, so this step must come after one that wrote the file.
            ASSERT_TRUE(QFile::remove(ArchiveIndex::path()));
        }
        EXPECT_EQ(ArchiveIndex::entries(), step.expected);
    }
    // Only entries() has run since the broken text was written, so it is reading that moved the
    // file away. The set() that follows starts from an empty index, which is why V|c is the only
    // entry afterwards.
    EXPECT_FALSE(QFile::exists(ArchiveIndex::path())) << "the unreadable index is set aside";
    ArchiveIndex::set(QStringLiteral("/y/Moravela Archive/C"), QStringLiteral("V|c"));
    EXPECT_EQ(
        ArchiveIndex::entries(),
        (QMap<QString, QString>{{QStringLiteral("V|c"), QStringLiteral("/y/Moravela Archive/C")}}));
}

// The only manifest at first lies in the folder without "(2)", which the index does not name. The
// lookup goes from id to recorded folder to the manifest in it, and gives nothing when either step
// fails, without trying another folder.
TEST_F(ArchiveIndexTest, ManifestGoesThroughTheIndexOnly) {
    QTemporaryDir disk;
    const QString recorded = disk.filePath(QStringLiteral("Moravela Archive/Lib (2)"));
    const QString computed = disk.filePath(QStringLiteral("Moravela Archive/Lib"));
    ASSERT_TRUE(QDir().mkpath(recorded));
    ASSERT_TRUE(QDir().mkpath(computed));
    ArchiveManifest atComputed = sampleManifest(computed);
    atComputed.write(computed);
    const QString id = atComputed.libraryID;
    EXPECT_FALSE(ArchiveIndex::manifest(id)) << "no index entry, no manifest";

    ArchiveIndex::set(recorded, id);
    EXPECT_FALSE(ArchiveIndex::manifest(id)) << "the recorded folder holds no manifest";

    ArchiveManifest other = sampleManifest(recorded);
    // A manifest with a different id is still returned, so a caller may receive one that belongs
    // to another library.
    other.libraryID = QStringLiteral("someone else");
    other.write(recorded);
    EXPECT_EQ(ArchiveIndex::manifest(id), other) << "the manifest's own id is not checked";
}

TEST_F(ArchiveIndexTest, AnUnreadableIndexIsSetAsideNotOverwritten) {
    struct Case {
        const char* label;
        QByteArray content;
    };
    // In the second case V|a is a good entry, but the number beside it makes the whole index count
    // as unreadable.
    const QList<Case> cases = {
        {"not JSON", "{\"V|a\": \"/x"},
        {"a value that is not text", R"({"V|a":"/x/Moravela Archive/A","V|b":7})"},
        {"not an object", R"(["/x"])"},
    };
    for (const Case& c : cases) {
        // Starts each case with an empty support folder, so that the counts of one and two copies
        // below do not include those of the case before.
        QDir(support()).removeRecursively();
        QDir().mkpath(support());
        ASSERT_TRUE(writeFile(ArchiveIndex::path(), c.content)) << c.label;
        EXPECT_TRUE(ArchiveIndex::entries().isEmpty()) << c.label;
        QStringList aside = asideFiles(support(), QStringLiteral("archives.json"));
        ASSERT_EQ(aside.size(), 1) << c.label;
        EXPECT_EQ(readFile(support() + QLatin1Char('/') + aside[0]), c.content) << c.label;

        // The same content is put back, and this time set() is the first to meet it. Both ways
        // into the index, reading and updating, must therefore set an unreadable file aside.
        ASSERT_TRUE(writeFile(ArchiveIndex::path(), c.content)) << c.label;
        ArchiveIndex::set(QStringLiteral("/n/Moravela Archive/N"), QStringLiteral("V|n"));
        EXPECT_EQ(ArchiveIndex::entries(),
                  (QMap<QString, QString>{{"V|n", "/n/Moravela Archive/N"}}))
            << c.label;
        aside = asideFiles(support(), QStringLiteral("archives.json"));
        EXPECT_EQ(aside.size(), 2) << c.label << ": the second unreadable copy is kept as well";
        for (const QString& name : aside) {
            EXPECT_EQ(readFile(support() + QLatin1Char('/') + name), c.content) << c.label;
        }
    }
}

// An update has to carry over the entries already in the file, so two threads working from the
// same old state would lose one of the two additions. 16 threads with 40 ids each plus the entry
// made beforehand must give 641 entries.
TEST_F(ArchiveIndexTest, ManyThreadsUpdatingAtOnceLoseNothing) {
    constexpr int threads = 16;
    constexpr int perThread = 40;
    // With this entry in place before the threads start, the index is not empty at any point of
    // the run, so an empty read can only mean that a reader missed the content.
    ArchiveIndex::set(QStringLiteral("/old/Moravela Archive/Old"), QStringLiteral("old"));
    std::atomic<bool> start{false};
    std::atomic<int> emptyReads{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the two
        // atomics are shared by reference.
        workers.emplace_back([t, &start, &emptyReads] {
            // Holding the threads here until all of them exist lets their updates overlap.
            // Otherwise the first could be done before the last was created.
            while (!start.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < perThread; ++i) {
                // The pair of thread and counter makes each id unique, for example "T3|L7", so no
                // thread replaces the entry of another and the final count is exact.
                const QString id = QStringLiteral("T%1|L%2").arg(t).arg(i);
                ArchiveIndex::set(QStringLiteral("/d/Moravela Archive/") + id, id);
                if (ArchiveIndex::entries().isEmpty()) {
                    emptyReads.fetch_add(1);
                }
            }
        });
    }
    start.store(true);
    // The threads must have ended before the index is checked, and also before the atomics they
    // refer to go out of scope.
    for (std::thread& w : workers) {
        w.join();
    }
    const QMap<QString, QString> index = ArchiveIndex::entries();
    EXPECT_EQ(index.size(), threads * perThread + 1);
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            const QString id = QStringLiteral("T%1|L%2").arg(t).arg(i);
            EXPECT_EQ(index.value(id), QStringLiteral("/d/Moravela Archive/") + id);
        }
    }
    EXPECT_EQ(index.value(QStringLiteral("old")), QStringLiteral("/old/Moravela Archive/Old"));
    EXPECT_EQ(emptyReads.load(), 0) << "a reader never sees a half-written index";
    EXPECT_TRUE(asideFiles(support(), QStringLiteral("archives.json")).isEmpty());
}

}  // namespace
}  // namespace moravela
