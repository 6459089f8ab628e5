// The export plan: which rush is copied from which file under which name, and the quick
// tests the rushes sheet shows before a copy.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "engines/copy/RushPlan.h"
#include "support/Files.h"

using namespace moravela;
using moravela::test::writeFile;

namespace {

using RushExporter::Planned;

// The file name comes from the end of `source`, not from `linkName`: a link `dog.mov` to
// `/d/Y/dog_1.mov` yields an item named `dog_1.mov`, and its kind follows that name too. An
// unavailable item gets size 0 whatever `size` says. Fields are filled by position, so a change to
// the order in RushItem must be repeated here.
RushItem link(const QString& library, const QString& linkName, const QString& source,
              qint64 size = 100, bool available = true) {
    const QString name = source.section('/', -1);
    return RushItem{library,
                    "/libs/" + library + ".fcpbundle/E/Original Media/" + linkName,
                    name,
                    source,
                    available ? size : 0,
                    rushKindOf(name),
                    false,
                    available};
}

// Link path and source path are the same string here, because the file itself lies in the library.
// That is why expected records for these items show one path twice.
RushItem stored(const QString& library, const QString& name, qint64 size = 100) {
    const QString path = "/libs/" + library + ".fcpbundle/E/Original Media/" + name;
    return RushItem{library, path, name, path, size, rushKindOf(name), true, true};
}

// `id` also serves as the second field, so one string is enough to look the library up in the
// folder map and in the resulting plan.
LibraryRushes library(const QString& id, const QList<RushItem>& items) {
    return LibraryRushes{id, id, "/libs/" + id + ".fcpbundle", items};
}

RushGroup group(const QString& id, const QList<RushItem>& members) {
    return RushGroup{id, members};
}

// Passed wherever kinds are not under test, so that no item drops out of a plan because of its
// kind.
const QSet<RushKind> allKinds = {RushKind::video, RushKind::photo, RushKind::audio,
                                 RushKind::other};

// One expected record: the link path, the kept source and the kept name.
struct Expected {
    QString linkPath;
    QString keptSource;
    QString keptName;
};

// Leaves the folder out, since it is the same for a whole library and the plan test checks it
// separately. Record order is kept and therefore compared.
QList<Expected> summary(const QList<Planned>& records) {
    QList<Expected> out;
    for (const Planned& p : records) {
        out.append({p.item.linkPath, p.keptSource, p.keptName});
    }
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Expected. Without it a failure would print raw bytes instead of the paths.
void PrintTo(const Expected& e, std::ostream* os) {
    *os << "{" << e.linkPath.toStdString() << ", " << e.keptSource.toStdString() << ", "
        << e.keptName.toStdString() << "}";
}
// EXPECT_EQ on two lists of Expected compares them element by element through this operator.
bool operator==(const Expected& a, const Expected& b) {
    return a.linkPath == b.linkPath && a.keptSource == b.keptSource && a.keptName == b.keptName;
}

TEST(RushPlan, SelectedKeepsAvailableItemsOfTheChosenKindsInOrder) {
    const QList<RushItem> items = {
        link("L", "b.mov", "/d/b.mov"), link("L", "gone.mov", "/d/gone.mov", 100, false),
        stored("L", "still.dng"),       stored("L", "song.wav"),
        stored("L", "a.mov"),
    };
    // `gone.mov` is a video too, but unavailable. The two that remain come in input order, b
    // before a, which a sorted result would break.
    const QList<RushItem> videos = RushExporter::selected(items, {RushKind::video});
    // Fatal on purpose: the next lines index into the list.
    ASSERT_EQ(videos.size(), 2);
    EXPECT_EQ(videos[0].fileName, "b.mov");
    EXPECT_EQ(videos[1].fileName, "a.mov");
    EXPECT_EQ(RushExporter::selected(items, {RushKind::photo, RushKind::audio}).size(), 2);
    // An empty set of kinds selects nothing; it does not mean "no filter".
    EXPECT_TRUE(RushExporter::selected(items, {}).isEmpty());
}

TEST(RushPlan, KeptSourceAndNameForEachRecord) {
    // Content shared inside one library and across libraries.
    const RushItem a = link("X", "1.mov", "/d/A001.mov");
    const RushItem aCopy = link("X", "2.mov", "/d/A001 copy.mov");
    const RushItem dog = link("X", "dog.mov", "/d/X/Dog.mov");
    const RushItem dogY = link("Y", "dog.mov", "/d/Y/dog_1.mov");
    const RushItem img = stored("X", "IMG_0001.mov");
    const RushItem beach = stored("X", "Beach.mov");
    const RushItem single = stored("X", "alone.mov");
    // Members of one library whose names are equally simple: the first in member order wins.
    const RushItem b1 = link("Z", "b1.mov", "/d/z/clip.mov");
    // Same file name as b1 but another folder, so only the kept source tells which of the two won.
    const RushItem b2 = link("Z", "b2.mov", "/d/z2/clip.mov");
    const RushItem bCopy = link("Z", "b0.mov", "/d/z0/clip copy.mov");
    // Belongs to a group but to no library in the cases, which gives a chosen name that no file of
    // library Z bears.
    const RushItem chosenElsewhere = link("W", "w.mov", "/d/w/Chosen.mov");

    struct Case {
        const char* name;
        QList<LibraryRushes> libraries;
        QList<RushGroup> groups;
        // Group id to the file name the user chose for that group.
        QHash<QString, QString> keep;
        // Library id to target folder. A library without an entry here gets no entry in the plan.
        QHash<QString, QString> folders;
        // Source paths, matched against an item's own source and not its kept one: with
        // `/d/A001.mov` excluded, `A001 copy.mov` still gets a record, and that record still has
        // `/d/A001.mov` as its kept source.
        QSet<QString> exclude;
        // Library id to the expected records, in the order of the library's items.
        QHash<QString, QList<Expected>> plan;
    };
    // In the case of equally simple names, the library lists b1 before b2 but the group lists b2
    // before b1. The expected source is that of b2, so group order decides. bCopy comes first in
    // both lists and still loses, because its name is a copy name.
    const QList<Case> cases = {
        {"a library without a folder is left out; one with a folder and nothing selected is in",
         {library("X", {link("X", "gone.mov", "/d/gone.mov", 100, false)}), library("Y", {dogY})},
         {},
         {},
         {{"X", "/arch/X"}},
         {},
         {{"X", {}}}},
        {"a trailing slash of the folder is not kept",
         {library("X", {single})},
         {},
         {},
         {{"X", "/arch/X/"}},
         {},
         {{"X", {{single.linkPath, single.sourcePath, "alone.mov"}}}}},
        {"copy names give way to the plain name, no choice made",
         {library("X", {a, aCopy})},
         {group("h1", {a, aCopy})},
         {},
         {{"X", "/arch/X"}},
         {},
         {{"X",
           {{a.linkPath, a.sourcePath, "A001.mov"}, {aCopy.linkPath, a.sourcePath, "A001.mov"}}}}},
        {"each library keeps its own name when the simplest is not one of its files",
         {library("X", {dog}), library("Y", {dogY})},
         {group("h2", {dog, dogY})},
         {},
         {{"X", "/arch/X"}, {"Y", "/arch/Y"}},
         {},
         {{"X", {{dog.linkPath, dog.sourcePath, "Dog.mov"}}},
          {"Y", {{dogY.linkPath, dogY.sourcePath, "dog_1.mov"}}}}},
        {"the user's choice applies where a file bears the name",
         {library("X", {beach, img}), library("Y", {dogY})},
         {group("h3", {beach, img}), group("h4", {dogY, dog})},
         {{"h3", "Beach.mov"}, {"h4", "Dog.mov"}},
         {{"X", "/arch/X"}, {"Y", "/arch/Y"}},
         {},
         {{"X",
           {{beach.linkPath, beach.sourcePath, "Beach.mov"},
            {img.linkPath, beach.sourcePath, "Beach.mov"}}},
          {"Y", {{dogY.linkPath, dogY.sourcePath, "dog_1.mov"}}}}},
        {"of equally simple names the first member wins",
         {library("Z", {bCopy, b1, b2})},
         {group("h5", {bCopy, b2, b1, chosenElsewhere})},
         {{"h5", "Chosen.mov"}},
         {{"Z", "/arch/Z"}},
         {},
         {{"Z",
           {{bCopy.linkPath, b2.sourcePath, "clip.mov"},
            {b1.linkPath, b2.sourcePath, "clip.mov"},
            {b2.linkPath, b2.sourcePath, "clip.mov"}}}}},
        {"an excluded source is left out in every library, its duplicates stay",
         {library("X", {a, aCopy, dog}), library("Y", {dogY, link("Y", "a.mov", "/d/A001.mov")})},
         {group("h1", {a, aCopy})},
         {},
         {{"X", "/arch/X"}, {"Y", "/arch/Y"}},
         {"/d/A001.mov"},
         {{"X",
           {{aCopy.linkPath, a.sourcePath, "A001.mov"}, {dog.linkPath, dog.sourcePath, "Dog.mov"}}},
          {"Y", {{dogY.linkPath, dogY.sourcePath, "dog_1.mov"}}}}},
        {"a source listed by two groups belongs to the later one",
         {library("X", {a})},
         {group("first", {a, dog}), group("later", {a, aCopy})},
         {{"first", "Dog.mov"}},
         {{"X", "/arch/X"}},
         {},
         {{"X", {{a.linkPath, a.sourcePath, "A001.mov"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RushExporter::Plan plan =
            RushExporter::plan(c.libraries, allKinds, c.groups, c.keep, c.folders, c.exclude);
        // The loop below only visits expected libraries; this count catches a library that should
        // not be in the plan.
        EXPECT_EQ(plan.keys().size(), c.plan.size());
        for (auto it = c.plan.constBegin(); it != c.plan.constEnd(); ++it) {
            // `value()` returns an empty list for an absent key, which would equal the expected
            // empty list of the first case. Only this check tells "planned with nothing" from "not
            // planned".
            ASSERT_TRUE(plan.contains(it.key())) << it.key().toStdString();
            EXPECT_EQ(summary(plan.value(it.key())), it.value());
            for (const Planned& p : plan.value(it.key())) {
                // Also covers the case given as `/arch/X/`, which must come out as `/arch/X`.
                EXPECT_EQ(p.folder, "/arch/" + it.key());
            }
        }
    }
}

TEST(RushPlan, DuplicatesCountOnceInTheTotals) {
    const RushItem a = link("X", "1.mov", "/d/A001.mov", 1000);
    const RushItem aCopy = link("X", "2.mov", "/d/A001 copy.mov", 1000);
    const RushItem other = stored("X", "B.mov", 7);
    const RushExporter::Plan plan =
        RushExporter::plan({library("X", {a, aCopy, other})}, allKinds, {group("h", {a, aCopy})},
                           {}, {{"X", "/arch/X"}}, {});
    // Both A001 records share one kept source and folder, so they count once: 1000 + 7, not 2007.
    EXPECT_EQ(RushExporter::bytes(plan), 1007);
    EXPECT_EQ(RushExporter::toCopy(plan, {}), (RushExporter::CopyCount{2, 1007}));
    // The key joins target folder and kept source, so both A001 records have this same key.
    const QString keyA = plan.value("X")[0].copyKey();
    EXPECT_EQ(keyA, "/arch/X|/d/A001.mov");
    // One archived key takes both A001 records out, leaving only B.mov with its 7 bytes.
    EXPECT_EQ(RushExporter::toCopy(plan, {keyA}), (RushExporter::CopyCount{1, 7}));
}

TEST(RushPlan, AlreadyArchivedLooksForARegularFileOfTheSize) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("Moravela Archive/Lib");
    QDir().mkpath(folder);
    const QString elsewhere = dir.filePath("elsewhere.mov");
    // Ten bytes, exactly the size the records state: a check that followed the symlink below would
    // wrongly accept `linked.mov`.
    ASSERT_TRUE(writeFile(elsewhere, QByteArray(10, 'e')));
    ASSERT_TRUE(writeFile(folder + "/same.mov", QByteArray(10, 's')));
    ASSERT_TRUE(writeFile(folder + "/bigger.mov", QByteArray(11, 'b')));
    ASSERT_TRUE(QFile::link(elsewhere, folder + "/linked.mov"));
    QDir().mkpath(folder + "/folder.mov");

    struct Case {
        const char* keptName;
        bool archived;
    };
    const Case cases[] = {
        {"same.mov", true},    {"bigger.mov", false}, {"missing.mov", false},
        {"linked.mov", false}, {"folder.mov", false},
    };
    RushExporter::Plan plan;
    QHash<QString, bool> expected;
    for (const Case& c : cases) {
        // Nothing is created under `src`, so the expected answers rest on the target folder and
        // the recorded size alone.
        const QString source = dir.filePath(QString("src/") + c.keptName);
        RushItem item = link("L", c.keptName, source, 10);
        plan["L"].append(Planned{item, folder, source, c.keptName});
        // A later record of the same key is not looked at.
        RushItem again = link("L", QString("again ") + c.keptName, source, 10);
        plan["L"].append(Planned{again, folder, source, c.keptName});
        // Spelled out in the same form as `copyKey()`, folder, bar, kept source, so it can be
        // looked up in the returned set.
        expected.insert(folder + "|" + source, c.archived);
    }
    const QSet<QString> archived = RushExporter::alreadyArchived(plan);
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        EXPECT_EQ(archived.contains(it.key()), it.value()) << it.key().toStdString();
    }
    // Ten records make five keys; `same.mov` is archived, so four copies of 10 bytes remain.
    EXPECT_EQ(RushExporter::toCopy(plan, archived), (RushExporter::CopyCount{4, 40}));
}

}  // namespace
