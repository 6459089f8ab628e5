#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "engines/copy/RushAnalyzer.h"
#include "model/Localization.h"
#include "support/Files.h"

using namespace moravela;
using namespace moravela::test;

namespace {

constexpr qint64 MiB = 1024 * 1024;

RushItem rush(const QString& library, const QString& source, qint64 size,
              const QString& linkName = QString(), bool available = true) {
    const QString name = source.section('/', -1);
    const QString link = QStringLiteral("/libs/") + library + QStringLiteral(".fcpbundle/") +
                         (linkName.isEmpty() ? name : linkName);
    return RushItem{library, link, name, source, size, rushKindOf(name), false, available};
}

// The quick fingerprint built byte by byte from its definition, as a reference.
QString referenceQuick(const QByteArray& data) {
    const quint64 size = static_cast<quint64>(data.size());
    QByteArray layout;
    for (int i = 0; i < 8; ++i) {
        layout.append(static_cast<char>((size >> (8 * i)) & 0xff));
    }
    const qsizetype sample = MiB;
    layout.append(data.mid(0, sample));
    layout.append(data.mid(data.size() / 2, sample));
    layout.append(data.mid(data.size() < sample ? 0 : data.size() - sample, sample));
    return sha256Of(layout);
}

class Files {
  public:
    QString put(const QString& name, const QByteArray& data) {
        const QString path = dir_.path() + QLatin1Char('/') + name;
        QDir().mkpath(path.section('/', 0, -2));
        EXPECT_TRUE(writeFile(path, data));
        return path;
    }
    QString path(const QString& name) const { return dir_.path() + QLatin1Char('/') + name; }

  private:
    QTemporaryDir dir_;
};

QStringList ids(const QList<RushGroup>& groups) {
    QStringList result;
    for (const RushGroup& g : groups) {
        result.append(g.id);
    }
    return result;
}

// --- quick fingerprint ---

TEST(RushQuickFingerprint, FollowsTheByteLayout) {
    // Under one sample, exactly one, just over, between two and three samples, well over.
    for (qint64 size : {qint64(0), qint64(10), MiB - 1, MiB, MiB + 1, 2 * MiB + 7, 5 * MiB}) {
        SCOPED_TRACE(size);
        Files f;
        const QByteArray data = randomBytes(size, 100 + static_cast<quint32>(size % 97));
        const std::optional<QString> quick = RushAnalyzer::quickFingerprint(f.put("x.mov", data));
        ASSERT_TRUE(quick.has_value());
        EXPECT_EQ(*quick, referenceQuick(data));
        EXPECT_EQ(quick->size(), 64);
    }
    Files f;
    EXPECT_FALSE(RushAnalyzer::quickFingerprint(f.path("missing.mov")).has_value());
}

TEST(RushQuickFingerprint, SeesOnlyItsSamples) {
    Files f;
    const QByteArray base = randomBytes(5 * MiB, 3);
    QByteArray middle = base;  // a byte inside the middle sample
    middle[base.size() / 2 + 10] = static_cast<char>(middle[base.size() / 2 + 10] ^ 1);
    QByteArray between = base;  // a byte no sample covers
    between[static_cast<qsizetype>(1.5 * MiB)] =
        static_cast<char>(between[static_cast<qsizetype>(1.5 * MiB)] ^ 1);
    const auto q = [&](const char* name, const QByteArray& d) {
        return *RushAnalyzer::quickFingerprint(f.put(name, d));
    };
    EXPECT_NE(q("base", base), q("middle", middle));
    EXPECT_EQ(q("base", base), q("between", between));
}

// --- grouping ---

TEST(RushGrouping, SpecialCases) {
    Files f;
    const QByteArray content = randomBytes(300000, 1);
    const QString a = f.put("a/A001.mov", content);
    const QString b = f.put("b/A001 copy.mov", content);
    const QString lone = f.put("lone.mov", randomBytes(777, 2));
    CancelToken token;

    RushProgress progress;
    progress.setDone(5);
    EXPECT_TRUE(RushAnalyzer::groups({}, token, &progress).isEmpty());
    EXPECT_EQ(progress.done(), 0);
    EXPECT_EQ(progress.total(), 1);

    // Unavailable rushes never appear.
    EXPECT_TRUE(
        RushAnalyzer::groups(
            {rush("L1", a, content.size()), rush("L1", b, content.size(), {}, false)}, token)
            .isEmpty());
    // A size no other rush shares.
    EXPECT_TRUE(RushAnalyzer::groups({rush("L1", lone, 777)}, token).isEmpty());

    // A cancelled run returns nothing.
    CancelToken stopped;
    stopped.cancel();
    EXPECT_TRUE(RushAnalyzer::groups({rush("L1", a, content.size()), rush("L1", b, content.size())},
                                     stopped)
                    .isEmpty());
}

TEST(RushGrouping, OneExternalFileLinkedByTwoLibrariesIsNotRead) {
    // The file does not even exist: a shared source path is enough, nothing is read.
    const QList<RushGroup> groups = RushAnalyzer::groups(
        {rush("L1", "/Volumes/Disk/Day1.mov", 5000), rush("L2", "/Volumes/Disk/Day1.mov", 5000)},
        CancelToken());
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].id, "path:/Volumes/Disk/Day1.mov");
    // Nothing to read, so a stop is never looked at.
    CancelToken stopped;
    stopped.cancel();
    EXPECT_EQ(RushAnalyzer::groups({groups[0].members}, stopped), groups);
    EXPECT_EQ(groups[0].members.size(), 2);
    EXPECT_EQ(groups[0].libraryIDs(), (QSet<QString>{"L1", "L2"}));
    EXPECT_FALSE(groups[0].hasDuplicates());
    EXPECT_EQ(groups[0].savedBytes(), 0);
}

TEST(RushGrouping, ZeroByteFilesAreNeverHashed) {
    Files f;
    const QString e1 = f.put("e1.mov", {});
    const QString e2 = f.put("e2.mov", {});
    CancelToken token;
    // Two empty files have the same (empty) content, but they are never read, so never grouped.
    EXPECT_TRUE(RushAnalyzer::groups({rush("L1", e1, 0), rush("L1", e2, 0)}, token).isEmpty());
    // Only a shared source path groups them.
    const QList<RushGroup> linked =
        RushAnalyzer::groups({rush("L1", e1, 0), rush("L2", e1, 0), rush("L2", e2, 0)}, token);
    EXPECT_EQ(ids(linked), QStringList{"path:" + e1});
}

TEST(RushGrouping, QuickFingerprintAloneNeverGroups) {
    // Same size; the first pair differs in the middle sample, the second only where no sample
    // looks. X is linked by two libraries so that it forms a group whatever happens: its
    // identity tells whether its content was read.
    Files f;
    const QByteArray base = randomBytes(5 * MiB, 8);
    QByteArray middle = base;
    middle[base.size() / 2] = static_cast<char>(middle[base.size() / 2] ^ 0x10);
    QByteArray between = base;
    between[MiB + MiB / 2] = static_cast<char>(between[MiB + MiB / 2] ^ 0x10);
    const QString x = f.put("x.mov", base);
    const QString m = f.put("m.mov", middle);
    CancelToken token;

    QList<RushGroup> groups = RushAnalyzer::groups(
        {rush("L1", x, base.size()), rush("L2", x, base.size()), rush("L1", m, base.size())},
        token);
    EXPECT_EQ(ids(groups), QStringList{"path:" + x})
        << "different quick fingerprints: no full read";

    const QString b = f.put("b.mov", between);
    groups = RushAnalyzer::groups(
        {rush("L1", x, base.size()), rush("L2", x, base.size()), rush("L1", b, base.size())},
        token);
    // Equal quick fingerprints lead to the full hash, which tells them apart.
    EXPECT_EQ(ids(groups), QStringList{sha256sum(x)});
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].sources(), QStringList{x});
}

TEST(RushGrouping, IdenticalContentIsGroupedByItsHash) {
    // Small files (compared whole) and large ones (compared by samples, then whole).
    for (qint64 size : {qint64(1), qint64(4096), qint64(4097), 2 * MiB, 2 * MiB + 1, 9 * MiB}) {
        SCOPED_TRACE(size);
        Files f;
        const QByteArray content = randomBytes(size, 17);
        QByteArray other = content;
        other[size - 1] = static_cast<char>(other[size - 1] ^ 0x44);
        const QString a = f.put("lib/A001.mov", content);
        const QString b = f.put("lib/A001 (1).mov", content);
        const QString c = f.put("lib/C.mov", other);
        RushProgress progress;
        const QList<RushGroup> groups =
            RushAnalyzer::groups({rush("L1", a, size), rush("L1", b, size), rush("L1", c, size)},
                                 CancelToken(), &progress);
        ASSERT_EQ(groups.size(), 1);
        EXPECT_EQ(groups[0].id, sha256sum(a));
        EXPECT_EQ(groups[0].sources(), (QStringList{b, a}));
        EXPECT_TRUE(groups[0].hasDuplicates());
        EXPECT_EQ(groups[0].savedBytes(), size);
        EXPECT_EQ(groups[0].names(), (QStringList{"A001.mov", "A001 (1).mov"}));
        EXPECT_EQ(progress.total(), 3);
        EXPECT_EQ(progress.done(), 3);
    }
}

TEST(RushGrouping, SameContentInThreeLibraries) {
    Files f;
    const QByteArray content = randomBytes(3 * MiB, 23);
    const QString x = f.put("X/Dog.mov", content);
    const QString y = f.put("Y/dog_1.mov", content);
    const QString z1 = f.put("Z/Dog.mov", content);
    const QString z2 = f.put("Z/Dog copy.mov", content);
    const QString big = f.put("big.mov", randomBytes(4 * MiB, 2));
    const QString big2 = f.put("big2.mov", readFile(big));
    const qint64 size = content.size();
    const QList<RushGroup> groups = RushAnalyzer::groups(
        {rush("X", x, size), rush("Y", y, size), rush("Z", z1, size), rush("Z", z2, size),
         rush("Z", x, size, "link.mov"), rush("X", big, 4 * MiB), rush("X", big2, 4 * MiB)},
        CancelToken());
    ASSERT_EQ(groups.size(), 2);
    // Largest content first.
    EXPECT_EQ(groups[0].id, sha256sum(big));
    const RushGroup& g = groups[1];
    EXPECT_EQ(g.id, sha256sum(x));
    EXPECT_EQ(g.libraryIDs(), (QSet<QString>{"X", "Y", "Z"}));
    EXPECT_TRUE(g.hasDuplicates());
    // Z holds the content three times (two files and a link to X's): it saves two copies.
    EXPECT_EQ(g.savedBytes(), 2 * size);
    // Members by source path, then in list order.
    QStringList memberSources;
    for (const RushItem& m : g.members) {
        memberSources.append(m.sourcePath);
    }
    EXPECT_EQ(memberSources, (QStringList{x, x, y, z2, z1}));
    EXPECT_EQ(g.members[0].libraryID, "X");
    EXPECT_EQ(g.members[1].libraryID, "Z");
    EXPECT_EQ(g.names(), (QStringList{"Dog.mov", "dog_1.mov", "Dog copy.mov"}));
}

TEST(RushGrouping, UnreadableSourcesTakeNoPartInTheComparison) {
    // Two folders standing in for sources that open but cannot be read, in the same size class
    // as two identical files: the files still group, the folders stay apart.
    Files f;
    const QByteArray content = randomBytes(4096, 5);
    const QString a = f.put("a.mov", content);
    const QString b = f.put("b.mov", content);
    QDir().mkpath(f.path("d1"));
    QDir().mkpath(f.path("d2"));
    const QList<RushGroup> groups = RushAnalyzer::groups(
        {rush("L1", a, 4096), rush("L1", b, 4096), rush("L1", f.path("d1"), 4096),
         rush("L1", f.path("d2"), 4096), rush("L1", f.path("missing.mov"), 4096)},
        CancelToken());
    EXPECT_EQ(ids(groups), QStringList{sha256sum(a)});
}

TEST(RushGrouping, ManyFilesOfEqualSizes) {
    // A crowd of same-size files where only some pairs match, in several size classes.
    Files f;
    QList<RushItem> items;
    QMap<QString, QStringList> expected;  // hash -> sources
    for (int cls = 0; cls < 4; ++cls) {
        const qint64 size = 5000 + cls * 1000000;
        for (int i = 0; i < 12; ++i) {
            // Every third file repeats the content of the previous one.
            const quint32 seed = static_cast<quint32>(cls * 100 + (i % 3 == 2 ? i - 1 : i));
            const QByteArray data = randomBytes(size, seed);
            const QString path =
                f.put(QStringLiteral("c%1/f%2.mov").arg(cls).arg(i, 2, 10, QLatin1Char('0')), data);
            items.append(rush("L1", path, size));
            if (i % 3 != 0) {
                expected[sha256Of(data)].append(path);
            }
        }
    }
    const QList<RushGroup> groups = RushAnalyzer::groups(items, CancelToken());
    QMap<QString, QStringList> found;
    for (const RushGroup& g : groups) {
        found[g.id] = g.sources();
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(groups.size(), 16);
}

TEST(RushGrouping, FilesThatShareTheirFirstBytes) {
    // Same size and same first bytes, different further on: each is compared in full. With
    // few of them they are compared side by side; with many, by their quick fingerprints.
    for (const int differing : {3, 40}) {
        SCOPED_TRACE(differing);
        for (const qint64 size : {qint64(300000), 3 * MiB}) {
            SCOPED_TRACE(size);
            Files f;
            const QByteArray base = randomBytes(size, 99);
            QList<RushItem> items;
            for (int i = 0; i < differing; ++i) {
                QByteArray data = base;
                // The last sample differs, so quick fingerprints tell them apart too.
                data[size - 1 - i] = static_cast<char>(data[size - 1 - i] ^ 0x77);
                items.append(rush("L1", f.put(QStringLiteral("near%1.mov").arg(i), data), size));
            }
            const QString a = f.put("same-a.mov", base);
            const QString b = f.put("same-b.mov", base);
            items.append(rush("L1", a, size));
            items.append(rush("L2", b, size));
            RushProgress progress;
            const QList<RushGroup> groups = RushAnalyzer::groups(items, CancelToken(), &progress);
            ASSERT_EQ(groups.size(), 1);
            EXPECT_EQ(groups[0].id, sha256sum(a));
            EXPECT_EQ(groups[0].sources(), (QStringList{a, b}));
            EXPECT_FALSE(groups[0].hasDuplicates());
            EXPECT_EQ(progress.done(), differing + 2);
            EXPECT_EQ(progress.total(), differing + 2);
        }
    }
}

// --- RushGroup properties ---

TEST(RushGroupValue, EmptyGroup) {
    const RushGroup g;
    EXPECT_EQ(g.savedBytes(), 0);
    EXPECT_FALSE(g.hasDuplicates());
    EXPECT_TRUE(g.names().isEmpty());
}

// --- names ---

TEST(RushNamesRules, Penalty) {
    const QList<std::pair<QString, int>> cases = {
        {"A001.mov", 0},       {"A001 copy.mov", 1},    {"A001 Copie 2.mov", 2},
        {"A001 (1).mov", 1},   {"A001-2.mov", 1},       {"A001 - Copia.mov", 1},
        {"A001 Kopie.mov", 1}, {"A0012.mov", 0},        {"A001 COPY 12.mov", 1},
        {"A001_3", 1},         {"clip copy.tar.gz", 0}, {"Copie.mov", 1},
    };
    for (const auto& [name, penalty] : cases) {
        EXPECT_EQ(RushNames::penalty(name), penalty) << name.toStdString();
    }
    EXPECT_EQ(RushNames::noise().size(), 6);
}

TEST(RushNamesRules, NameOrder) {
    struct Case {
        QStringList names;
        QString first;
    };
    const QList<Case> cases = {
        {{"A001 copy.mov", "A001 (1).mov", "A001.mov"}, "A001.mov"},
        {{"b.mov", "a.mov"}, "a.mov"},
        {{"clip2.mov", "clip.mov"}, "clip.mov"},
        {{"Clip 10.mov", "Clip 09.mov"}, "Clip 09.mov"},
        {{"clip9.mov", "clip10.mov"}, "clip9.mov"},
        {{"B.mov", "a.mov"}, "a.mov"},
    };
    for (const Case& c : cases) {
        QList<RushItem> members;
        for (const QString& n : c.names) {
            members.append(rush("L1", "/d/" + n, 10));
        }
        const RushGroup group{QStringLiteral("h"), members};
        EXPECT_EQ(group.names().first(), c.first) << c.names.join('|').toStdString();
    }
    EXPECT_FALSE(RushNames::isSimpler("a.mov", "a.mov"));
    EXPECT_LT(RushNames::finderCompare("Clip 2.mov", "Clip 10.mov"), 0);
    // Names that differ only in case still come in one order.
    EXPECT_NE(RushNames::finderCompare("A.mov", "a.mov"), 0);
    EXPECT_EQ(RushNames::isSimpler("A.mov", "a.mov"), !RushNames::isSimpler("a.mov", "A.mov"));
}

TEST(RushNamesRules, Reason) {
    struct Case {
        QString kept;
        QStringList names;
        bool chosen;
        QString reason;
    };
    const QList<Case> cases = {
        {"A001.mov", {"A001.mov"}, false, "Same name everywhere."},
        {"A001.mov",
         {"A001.mov", "A001 copy.mov"},
         false,
         "The other names look like copies (“copy”, “(1)”, “-2”…)."},
        {"clip.mov", {"clip.mov", "clip22.mov"}, false, "It is the shortest name."},
        {"a.mov", {"a.mov", "b.mov"}, false, "First name in alphabetical order."},
        {"b.mov", {"a.mov", "b.mov"}, true, "You chose this name."},
        // Not lower than every other penalty, not shorter than every other name.
        {"A001.mov",
         {"A001.mov", "A001 copy.mov", "B001.mov"},
         false,
         "First name in alphabetical order."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RushNames::reason(c.kept, c.names, c.chosen), c.reason)
            << c.names.join('|').toStdString();
    }
}

}  // namespace
