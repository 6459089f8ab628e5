// The export run on real files in temporary folders: one copy per content, copies already in
// place, name clashes, stops, repeated runs, manifests, the inventory CSV and its reader.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "model/Localization.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/MediaFiles.h"
#include "support/RushExportFixture.h"
#include "support/TestEnvironment.h"

using namespace moravela;
using namespace moravela::test::exportrun;
using moravela::test::sha256Of;
using moravela::test::sha256sum;
using moravela::test::TempHome;
using moravela::test::fcp::Fill;
using moravela::test::fcp::LibraryFixture;

namespace {

// The reason expected after the file name when a copy reads back differently. It is compared
// whole, so a change of wording breaks the test.
const QString kMismatch = "The copy is not identical to the original, so it was removed.";

// The content a seed and a size stand for, as the library fixture writes it.
QString hashOf(const QString& path) {
    // Reads the whole file into memory and hashes it on the test's side, so expected fingerprints
    // do not come from the exporter being tested.
    return sha256Of(test::readFile(path));
}

// Each test gets a fresh home and a fresh folder holding its libraries, the external footage and
// the archive disk. The tests build libraries below dir, run the export, and compare its result
// with what lies on disk.
class ExportRunTest : public ::testing::Test {
  protected:
    // The archive disk's root exists, as a connected disk's does: an export never makes it.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(path("Archive Disk")));
    }

    QString path(const QString& relative) const { return dir.filePath(relative); }
    // A library's folder below "Moravela Archive", which SetUp does not make. An empty name gives
    // the parent of all of them, which tests remove to start a case without any copies.
    QString archive(const QString& name) const {
        return path("Archive Disk/Moravela Archive/" + name);
    }
    // An external file a library links to.
    QString external(const QString& relative, qint64 size, quint64 seed) const {
        // Size and seed decide the content: a file with the same pair as another is its duplicate,
        // and a different seed makes it another content.
        return test::fcp::writeFile(path("Footage/" + relative), size, Fill::data, seed);
    }

    TempHome home;
    QTemporaryDir dir;
};

// ---- One copy per content -----------------------------------------------------------------

TEST_F(ExportRunTest, ThreeRushesOfOneContentGiveOneCopy) {
    LibraryFixture lib(path("Lib.fcpbundle"));
    lib.event("E");
    const QString kept = lib.storedMedia("E", "A001.mov", 3000, Fill::data, 1);
    lib.storedMedia("E", "A001 copy.mov", 3000, Fill::data, 1);
    // The link is called L.mov but its target is "A001 (1).mov", with the size and seed of the
    // kept file. It is therefore a third rush of the same content that lies outside the library.
    lib.mediaLink("E", "L.mov", external("A001 (1).mov", 3000, 1));
    const QString folder = archive("Lib");
    Request request = req({rushesOf("L", lib.path())}, {{"L", folder}});

    struct Case {
        const char* name;
        bool keptFirst;
        QString duplicates;
    };
    const Case cases[] = {
        {"duplicates met before the kept file", false, "A001 (1).mov / A001 copy.mov"},
        {"kept file first", true, "A001 copy.mov / A001 (1).mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second case would find the first one's copy and report it as already
        // archived.
        QDir(archive("")).removeRecursively();
        // Planning and exporting are run separately here so that the records can be put in another
        // order in between.
        RushExporter::Plan plan = planOf(request);
        QList<RushExporter::Planned>& records = plan["L"];
        ASSERT_EQ(records.size(), 3);
        if (c.keptFirst) {
            std::reverse(records.begin(), records.end());
        }
        // Makes sure the two cases really differ: the plan's own order has to begin with a
        // duplicate, and the reversed one with the kept file.
        ASSERT_EQ(records.first().item.sourcePath == kept, c.keptFirst);
        for (const RushExporter::Planned& p : records) {
            // Each record, the kept file's own included, names the same source and the same copy
            // name. The export can thus make the right copy whichever record it meets first.
            EXPECT_EQ(p.keptSource, kept);
            EXPECT_EQ(p.keptName, "A001.mov");
        }
        RushProgress progress;
        CancelToken token;
        const RushExportResult r = exportPlan(request, plan, progress, token);
        EXPECT_EQ(r.copied, 1);
        EXPECT_EQ(r.copiedBytes, 3000);
        EXPECT_EQ(r.duplicatesSkipped, 2);
        EXPECT_EQ(r.alreadyArchived, 0);
        // The two files stored in the library count 3000 bytes each. The linked one lies outside
        // and adds nothing.
        EXPECT_EQ(r.insideBytes, 6000);
        EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join("\n").toStdString();
        EXPECT_EQ(r.folders, QStringList{folder});
        EXPECT_EQ(r.manifests, (QHash<QString, QString>{{"L", folder}}));
        EXPECT_EQ(progress.done(), progress.total());
        // One content of 3000 bytes counts twice, once for the copying and once for the reading
        // back. The two duplicates add no work.
        EXPECT_EQ(progress.total(), 6000);

        EXPECT_EQ(copiesIn(folder), QStringList{"A001.mov"});
        const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
        ASSERT_TRUE(manifest.has_value());
        // The manifest has an entry for each of the three rushes, all naming the one copy, while
        // the inventory below has one row for each copy.
        ASSERT_EQ(manifest->entries.size(), 3);
        for (const ManifestEntry& e : manifest->entries) {
            EXPECT_EQ(e.archivePath, folder + "/A001.mov");
            EXPECT_EQ(e.hash, hashOf(kept));
            EXPECT_FALSE(e.moveFrom.has_value());
        }
        EXPECT_EQ(ArchiveIndex::folder("L"), folder);
        const QHash<QString, QStringList> rows = inventoryRows(folder);
        ASSERT_EQ(rows.size(), 1);
        // Duplicates are listed in the order they were met, so reversing the plan swaps them. The
        // external one appears under its file name and not under its link name L.mov.
        EXPECT_EQ(rows["A001.mov"].value(7), c.duplicates);
        EXPECT_EQ(rows["A001.mov"].value(3), hashOf(kept));
    }
}

TEST_F(ExportRunTest, WhatAlreadyLiesAtTheKeptName) {
    // As long as the source, so that size alone cannot tell the two apart and the content has to
    // be compared.
    const QByteArray other(5000, 'o');
    struct Case {
        const char* name;
        // Sets up the archive folder; `same` is the source's content.
        std::function<void(const QString& folder, const QString& source)> before;
        QString copyName;
        int alreadyArchived;
        qint64 done;  // a same-size file costs a read of the source, a copy twice its size
    };
    const auto put = [](const QString& at, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(at).path());
        ASSERT_TRUE(test::writeFile(at, bytes));
    };
    // Progress shows which work was done for the 5000-byte source. A file of another size is
    // passed over unread, which leaves 10000 for the copy. A same-size file costs 5000 for reading
    // the source, and if it differs the copy follows, 15000 in all. An identical one ends the work
    // at 5000.
    const QList<Case> cases = {
        {"nothing", [](const QString&, const QString&) {}, "A001.mov", 0, 10000},
        {"an identical copy",
         [&](const QString& f, const QString& s) { put(f + "/A001.mov", test::readFile(s)); },
         "A001.mov", 1, 5000},
        {"the same size, another content",
         [&](const QString& f, const QString&) { put(f + "/A001.mov", other); }, "A001 (2).mov", 0,
         15000},
        {"another size", [&](const QString& f, const QString&) { put(f + "/A001.mov", "x"); },
         "A001 (2).mov", 0, 10000},
        {"the first two numbers taken by other contents",
         [&](const QString& f, const QString&) {
             // The first name is taken by a file of the same size and the second by a shorter one,
             // so both ways of ruling a file out occur before number 3 is used.
             put(f + "/A001.mov", other);
             put(f + "/A001 (2).mov", "x");
         },
         "A001 (3).mov", 0, 15000},
        {"an identical copy under the second number",
         [&](const QString& f, const QString& s) {
             // The source is compared with two files of its size, yet the expected progress is
             // 5000: one read of the source serves both comparisons.
             put(f + "/A001.mov", other);
             put(f + "/A001 (2).mov", test::readFile(s));
         },
         "A001 (2).mov", 1, 5000},
        {"a link to an identical file is no copy",
         [&](const QString& f, const QString& s) {
             // The link leads to the source itself and would look identical if it were followed.
             // Counting it as a copy would leave the archive depending on the library, so the next
             // number is used.
             QDir().mkpath(f);
             ASSERT_TRUE(QFile::link(s, f + "/A001.mov"));
         },
         "A001 (2).mov", 0, 10000},
        {"a folder of that name",
         [&](const QString& f, const QString&) { QDir().mkpath(f + "/A001.mov"); }, "A001 (2).mov",
         0, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(path("Lib.fcpbundle")).removeRecursively();
        QDir(archive("")).removeRecursively();
        LibraryFixture lib(path("Lib.fcpbundle"));
        lib.event("E");
        const QString source = lib.storedMedia("E", "A001.mov", 5000, Fill::data, 7);
        const QString folder = archive("Lib");
        // Runs after the source was written, since some cases copy it or link to it.
        c.before(folder, source);
        QHash<QString, QByteArray> before;
        // Remembers what lay in the folder before the export, to show below that a file in the way
        // is neither overwritten nor removed. Folders are not listed.
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System)) {
            before.insert(name, test::readFile(folder + "/" + name));
        }

        RushProgress progress;
        CancelToken token;
        const Outcome o =
            exportAll(req({rushesOf("L", lib.path())}, {{"L", folder}}), progress, token);
        EXPECT_TRUE(o.result.errors.isEmpty()) << o.result.errors.join("\n").toStdString();
        EXPECT_EQ(o.result.alreadyArchived, c.alreadyArchived);
        // There is one rush, so it is either copied or found, and the two counts add up to 1.
        EXPECT_EQ(o.result.copied, 1 - c.alreadyArchived);
        EXPECT_EQ(progress.done(), c.done);
        const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
        ASSERT_TRUE(manifest.has_value());
        ASSERT_EQ(manifest->entries.size(), 1);
        EXPECT_EQ(manifest->entries[0].archivePath, folder + "/" + c.copyName);
        EXPECT_EQ(test::readFile(folder + "/" + c.copyName), test::readFile(source));
        EXPECT_TRUE(QFileInfo(folder + "/" + c.copyName).isFile());
        for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
            EXPECT_EQ(test::readFile(folder + "/" + it.key()), it.value()) << "left as it was";
        }
        EXPECT_TRUE(inventoryRows(folder).contains(c.copyName));
        // No half-made copy is left under a temporary name.
        EXPECT_TRUE(partialsIn(folder).isEmpty());
    }
}

TEST_F(ExportRunTest, NamesClashWithinOneRunWhateverTheirCase) {
    LibraryFixture lib(path("Lib.fcpbundle"));
    lib.event("Day 1");
    lib.event("Day 2");
    // The names differ only in case, and the sizes and seeds differ too, so these are two contents
    // that need two names. On a disk that ignores case, clip.mov and Clip.mov would be the same
    // file.
    lib.storedMedia("Day 1", "clip.mov", 100, Fill::data, 1);
    lib.storedMedia("Day 2", "Clip.mov", 200, Fill::data, 2);
    lib.storedMedia("Day 1", "README", 10, Fill::data, 3);
    // Clashes with the stored README because the copy takes the name of the linked file and not
    // the link's name "notes".
    lib.mediaLink("Day 2", "notes", external("Other/README", 20, 4));
    const QString folder = archive("Lib");
    const Outcome o = exportAll(req({rushesOf("L", lib.path())}, {{"L", folder}}));
    EXPECT_TRUE(o.result.errors.isEmpty()) << o.result.errors.join("\n").toStdString();
    EXPECT_EQ(o.result.copied, 4);
    // Lower-cased because the test leaves open which of the two files keeps the plain name. The
    // number goes before the extension, as in "clip (2).mov", and at the end where there is none,
    // as in "README (2)".
    QStringList lower;
    for (const QString& name : copiesIn(folder)) {
        lower.append(name.toLower());
    }
    lower.sort();
    EXPECT_EQ(lower, (QStringList{"clip (2).mov", "clip.mov", "readme", "readme (2)"}));
    // Every entry's copy holds its rush's content.
    const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
    ASSERT_TRUE(manifest.has_value());
    ASSERT_EQ(manifest->entries.size(), 4);
    for (const ManifestEntry& e : manifest->entries) {
        // Names alone could be right with the contents swapped, so each copy is compared with the
        // source its entry names.
        EXPECT_EQ(hashOf(e.archivePath), hashOf(e.sourcePath)) << e.archivePath.toStdString();
        EXPECT_EQ(e.hash, hashOf(e.sourcePath));
    }
}

// ---- Stops, failures, repeated runs ---------------------------------------------------------

TEST_F(ExportRunTest, StopDuringTheThirdOfFiveLibraries) {
    Request request;
    for (int i = 1; i <= 5; ++i) {
        const QString name = QString("Lib %1").arg(i);
        LibraryFixture lib(path(name + ".fcpbundle"));
        lib.event("E");
        // Size and seed differ for all fifteen files, so none is skipped as a duplicate and the
        // counts below are exact.
        lib.storedMedia("E", "A.mov", 1000 + i, Fill::data, 10 * i);
        lib.storedMedia("E", "B.mov", 2000 + i, Fill::data, 10 * i + 1);
        lib.storedMedia("E", "C.mov", 3000 + i, Fill::data, 10 * i + 2);
        request.libraries.append(rushesOf(name, lib.path()));
        request.folders.insert(name, archive(name));
    }
    QStringList calls;
    request.writeFCPXML = true;
    request.fcpxml = [&](const ArchiveManifest& m, const QHash<QString, RushKind>&,
                         const QString&) { calls.append(m.libraryID); };

    RushProgress progress;
    CancelToken token;
    // The stop comes while the third library's second file is being copied (or cloned) and
    // is about to be read back.
    RushExporter::testing::Hooks hooks;
    hooks.beforeReadBack = [&](const QString& temporary) {
        // Both conditions are needed, since each library has a B.mov and the stop must fall in the
        // third one only.
        if (temporary.startsWith(archive("Lib 3/")) && progress.current() == "B.mov") {
            token.cancel();
        }
    };
    RushExporter::testing::ScopedHooks scoped(hooks);
    const Outcome o = exportAll(request, progress, token);

    EXPECT_TRUE(o.result.cancelled);
    EXPECT_TRUE(o.result.errors.isEmpty()) << o.result.errors.join("\n").toStdString();
    // Three copies each from Lib 1 and Lib 2, and A.mov from Lib 3. B.mov was stopped before it
    // was read back, so it does not count.
    EXPECT_EQ(o.result.copied, 7);
    EXPECT_EQ(o.result.manifests.keys().size(), 2);
    // The FCPXML step comes after a library's manifest, so the library that was stopped does not
    // reach it.
    EXPECT_EQ(calls, (QStringList{"Lib 1", "Lib 2"}));
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        const QString folder = archive(QString("Lib %1").arg(i));
        // A manifest and an index entry mean that a library is complete. Lib 3 gets neither, even
        // though one of its files was copied.
        EXPECT_EQ(ArchiveManifest::read(folder).has_value(), i <= 2);
        EXPECT_EQ(ArchiveIndex::folder(QString("Lib %1").arg(i)).has_value(), i <= 2);
        const QHash<QString, QStringList> rows = inventoryRows(folder);
        if (i <= 2) {
            EXPECT_EQ(rows.keys().size(), 3);
        } else if (i == 3) {
            // The inventory is still written for the stopped library, so the verified copy of
            // A.mov is accounted for while B.mov leaves neither a row nor a partial file.
            EXPECT_EQ(rows.keys(), QStringList{"A.mov"}) << "the copy made before the stop";
            EXPECT_EQ(copiesIn(folder), QStringList{"A.mov"});
            EXPECT_TRUE(partialsIn(folder).isEmpty());
        } else {
            // Libraries 4 and 5 were not begun, so not even their folders exist.
            EXPECT_FALSE(QFileInfo::exists(folder));
        }
    }
    // Lib 3 is among the folders because it received a copy, although it has no manifest.
    EXPECT_EQ(o.result.folders,
              (QStringList{archive("Lib 1"), archive("Lib 2"), archive("Lib 3")}));
}

TEST_F(ExportRunTest, StopBeforeTheFirstRecordCopiesNothing) {
    LibraryFixture lib(path("Lib.fcpbundle"));
    lib.event("E");
    lib.storedMedia("E", "A.mov", 100, Fill::data, 1);
    RushProgress progress;
    CancelToken token;
    // Cancelled before the run starts. The export must look at the token before it makes the
    // archive folder, or an empty folder would be left behind.
    token.cancel();
    const Outcome o =
        exportAll(req({rushesOf("L", lib.path())}, {{"L", archive("Lib")}}), progress, token);
    EXPECT_TRUE(o.result.cancelled);
    EXPECT_EQ(o.result.copied, 0);
    EXPECT_TRUE(o.result.folders.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(archive("Lib")));
}

TEST_F(ExportRunTest, AFailedCopyIsOneErrorLineAndTheRunGoesOn) {
    LibraryFixture lib(path("Lib.fcpbundle"));
    lib.event("E");
    const QString a = lib.storedMedia("E", "A.mov", 4000, Fill::data, 1);
    lib.storedMedia("E", "B.mov", 4000, Fill::data, 2);
    lib.mediaLink("E", "C.mov", external("C.mov", 10, 3));
    const QString folder = archive("Lib");
    Outcome o;
    {
        // The disk gives back another byte than was written for A.mov.
        RushExporter::testing::Hooks hooks;
        hooks.beforeReadBack = [&](const QString& temporary) {
            // The temporary file is recognised by its content, so the hook does not depend on how
            // temporary files are named. B.mov has the same size but another seed and is left
            // alone.
            if (test::readFile(temporary) == test::readFile(a)) {
                QFile f(temporary);
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                // Overwrites one byte in place, so the size stays 4000 and only comparing the
                // content can show the damage. The file is closed when f goes out of scope, before
                // the exporter reads it back.
                f.seek(1234);
                f.write("!");
            }
        };
        RushExporter::testing::ScopedHooks scoped(hooks);
        o = exportAll(req({rushesOf("L", lib.path())}, {{"L", folder}}));
    }
    // One bad copy gives one line. The run is not cancelled and still copies B.mov and C.mov.
    EXPECT_EQ(o.result.errors, QStringList{"A.mov: " + kMismatch});
    EXPECT_FALSE(o.result.cancelled);
    EXPECT_EQ(o.result.copied, 2);
    EXPECT_EQ(copiesIn(folder), (QStringList{"B.mov", "C.mov"}));
    EXPECT_TRUE(partialsIn(folder).isEmpty());
    const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->entries.size(), 2) << "a failed record gets no entry";
    EXPECT_FALSE(inventoryRows(folder).contains("A.mov"));

    // The next run tries again; the name given out to the failed try is free once more.
    const Outcome again = exportAll(req({rushesOf("L", lib.path())}, {{"L", folder}}));
    EXPECT_TRUE(again.result.errors.isEmpty());
    // The hooks ended with their scope, so this run is undisturbed. A.mov is copied under its
    // plain name and not as "A (2).mov", while the other two are recognised.
    EXPECT_EQ(again.result.copied, 1);
    EXPECT_EQ(again.result.alreadyArchived, 2);
    EXPECT_EQ(copiesIn(folder), (QStringList{"A.mov", "B.mov", "C.mov"}));
}

TEST_F(ExportRunTest, SecondRunArchivesNothingNew) {
    Request request;
    // Raised for each library, so the stills get seeds 11 and 12 and differ. The files with seeds
    // 1 and 3 are the same in both libraries and count as shared.
    quint64 seed = 10;
    for (const QString& name : {QString("Wedding"), QString("Trip, day 1")}) {
        LibraryFixture lib(path(name + ".fcpbundle"));
        lib.event("E");
        lib.storedMedia("E", "A001.mov", 3000, Fill::data, 1);
        lib.storedMedia("E", "A001 copy.mov", 3000, Fill::data, 1);
        lib.storedMedia("E", "still.dng", 700, Fill::data, ++seed);
        lib.mediaLink("E", "shared.mov", external("Shared \"take\".mov", 900, 3));
        // The linked file does not exist. It gives one skipped rush for each library, which makes
        // the 2 expected below, and no error.
        lib.mediaLink("E", "gone.mov", path("Footage/nothing here.mov"));
        request.libraries.append(rushesOf(name, lib.path()));
        request.folders.insert(name, archive(name));
    }
    request.inPhotos = {path("Footage/Shared \"take\".mov")};
    const Outcome first = exportAll(request);
    // Three contents for each library: A001.mov, the still and the shared take. Content that both
    // libraries hold is copied into both folders, so that each archive is complete on its own.
    EXPECT_EQ(first.result.copied, 6);
    EXPECT_EQ(first.result.skipped, 2);
    EXPECT_EQ(first.result.shared, 4) << "A001.mov and the shared take, in both folders";

    QHash<QString, QByteArray> inventories;
    QHash<QString, QList<ManifestEntry>> entries;
    QHash<QString, QStringList> listings;
    // Keeps the state after the first run, because the second one writes to the same folders.
    for (const QString& folder : first.result.folders) {
        inventories.insert(folder, test::readFile(folder + "/Inventory.csv"));
        entries.insert(folder, ArchiveManifest::read(folder)->entries);
        listings.insert(folder, copiesIn(folder));
    }
    RushProgress progress;
    CancelToken token;
    const Outcome second = exportAll(request, progress, token);
    EXPECT_EQ(second.result.copied, 0);
    EXPECT_EQ(second.result.alreadyArchived, 6);
    EXPECT_EQ(second.result.duplicatesSkipped, 2);
    EXPECT_EQ(second.result.skipped, 2);
    // A run that only compares counts each content once, unlike a copy, which counts twice.
    EXPECT_EQ(progress.done(), RushExporter::bytes(second.plan)) << "each content read once";
    EXPECT_EQ(second.result.folders, first.result.folders);
    EXPECT_EQ(second.result.manifests, first.result.manifests);
    for (const QString& folder : first.result.folders) {
        SCOPED_TRACE(folder.toStdString());
        // Equal bytes mean that the rows come in a fixed order and hold nothing that changes from
        // run to run.
        EXPECT_EQ(test::readFile(folder + "/Inventory.csv"), inventories[folder]);
        EXPECT_EQ(ArchiveManifest::read(folder)->entries, entries[folder]);
        EXPECT_EQ(copiesIn(folder), listings[folder]);
    }
    const QHash<QString, QStringList> rows = inventoryRows(archive("Wedding"));
    // Column 8 tells whether the file is also in Photos, column 6 which other archive folders hold
    // the content, and column 4 where the rush came from. The "Photos" in column 1 is only the
    // kind of file. The comma in the folder name and the quotes in the file name also have to
    // survive the CSV.
    EXPECT_EQ(rows["Shared \"take\".mov"].value(8), "Yes");
    EXPECT_EQ(rows["Shared \"take\".mov"].value(6), archive("Trip, day 1"));
    EXPECT_EQ(rows["still.dng"].value(1), "Photos");
    EXPECT_EQ(rows["still.dng"].value(4), "Inside the library");
    EXPECT_EQ(rows["Shared \"take\".mov"].value(4), "Linked");
}

TEST_F(ExportRunTest, AStopWhileCopiesAreComparedEndsTheRunAndChangesNothing) {
    LibraryFixture lib(path("Lib.fcpbundle"));
    lib.event("E");
    // Twenty-four files of a little over 4 MiB give the comparing enough to read for the stop to
    // land before the end. The added i makes each size different.
    for (int i = 0; i < 24; ++i) {
        lib.storedMedia("E", QString("A%1.mov").arg(i, 2, 10, QChar('0')), 4 * 1024 * 1024 + i,
                        Fill::data, 100 + i);
    }
    const QString folder = archive("Lib");
    const Request request = req({rushesOf("L", lib.path())}, {{"L", folder}});
    ASSERT_EQ(exportAll(request).result.copied, 24);
    // The finished first run is the state that the stopped run must leave untouched.
    const QByteArray manifest = test::readFile(folder + "/" + ArchiveManifest::fileName);
    const QStringList copies = copiesIn(folder);

    // The stop comes as soon as the comparing has begun, on another thread like the Stop
    // button's.
    RushProgress progress;
    CancelToken token;
    // Lets the stopper leave its loop if the export ends without any progress. Otherwise the join
    // would wait for ever.
    std::atomic<bool> over{false};
    std::thread stopper([&] {
        while (!over && progress.done() == 0) {
            std::this_thread::yield();
        }
        token.cancel();
    });
    const Outcome o = exportAll(request, progress, token);
    over = true;
    stopper.join();
    EXPECT_TRUE(o.result.cancelled);
    EXPECT_TRUE(o.result.errors.isEmpty()) << o.result.errors.join("\n").toStdString();
    EXPECT_EQ(o.result.copied, 0);
    // How far the comparing got depends on timing, so the test only asks that it did not get
    // through all the files.
    EXPECT_LT(o.result.alreadyArchived, 24);
    EXPECT_TRUE(o.result.manifests.isEmpty());
    // A stopped run must not replace a complete manifest with one that covers only the files it
    // reached.
    EXPECT_EQ(test::readFile(folder + "/" + ArchiveManifest::fileName), manifest);
    EXPECT_EQ(copiesIn(folder), copies);
    EXPECT_TRUE(partialsIn(folder).isEmpty());
}

TEST_F(ExportRunTest, OldManifestEntriesStayWhileTheirCopiesExist) {
    LibraryFixture lib(path("Lib.fcpbundle"));
    lib.event("E");
    const QString a = lib.storedMedia("E", "A.mov", 100, Fill::data, 1);
    const QString b = lib.storedMedia("E", "B.mov", 200, Fill::data, 2);
    const QString folder = archive("Lib");
    Request request = req({rushesOf("L", lib.path())}, {{"L", folder}});
    exportAll(request);
    // Reads the manifest from disk on each call and lists the link paths in their stored order.
    // Without a manifest the list is empty.
    const auto linkPaths = [&] {
        QStringList out;
        const std::optional<ArchiveManifest> manifest = ArchiveManifest::read(folder);
        for (const ManifestEntry& e : manifest ? manifest->entries : QList<ManifestEntry>()) {
            out.append(e.linkPath);
        }
        return out;
    };
    ASSERT_EQ(linkPaths(), (QStringList{a, b}));

    // B is no longer planned: its entry stays behind the new ones while its copy exists.
    request.exclude = {b};
    exportAll(request);
    // In the list the kept entry of B comes first and the entry made by this run follows it.
    EXPECT_EQ(linkPaths(), (QStringList{b, a}));
    EXPECT_EQ(inventoryRows(folder).keys(), QStringList{"A.mov"}) << "this run's copies only";

    ASSERT_TRUE(QFile::remove(folder + "/B.mov"));
    exportAll(request);
    // With its copy deleted and B still excluded, the old entry has nothing left to describe and
    // is dropped.
    EXPECT_EQ(linkPaths(), QStringList{a});
}

// ---- The FCPXML step -------------------------------------------------------------------------

TEST_F(ExportRunTest, TheFcpxmlWriterGetsTheManifestJustWritten) {
    LibraryFixture lib(path("Lib.fcpbundle"));
    lib.event("E");
    lib.storedMedia("E", "A.mov", 100, Fill::data, 1);
    lib.storedMedia("E", "A copy.mov", 100, Fill::data, 1);
    lib.storedMedia("E", "B.wav", 50, Fill::data, 2);
    const QString folder = archive("Lib");
    struct Call {
        ArchiveManifest manifest;
        QHash<QString, RushKind> kinds;
        QString folder;
    };
    QList<Call> calls;
    Request request = req({rushesOf("L", lib.path())}, {{"L", folder}});
    request.fcpxml = [&](const ArchiveManifest& m, const QHash<QString, RushKind>& k,
                         const QString& f) {
        calls.append({m, k, f});
    };

    // The writer is set but writeFCPXML is not, and the switch decides.
    exportAll(request);
    EXPECT_TRUE(calls.isEmpty()) << "not asked for";

    request.writeFCPXML = true;
    // The files are already in the archive from the run before, yet the writer is still called: it
    // depends on the manifest being written and not on new copies.
    exportAll(request);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].folder, folder);
    // The writer gets the manifest exactly as it reads back from the folder, so the FCPXML cannot
    // describe anything that was not recorded.
    EXPECT_EQ(ArchiveManifest::read(folder), calls[0].manifest);
    // Kinds are looked up by link path and cover every rush of the library, including the
    // duplicate that received no copy of its own.
    QHash<QString, RushKind> kinds;
    for (const RushItem& item : request.libraries[0].items) {
        kinds.insert(item.linkPath, item.kind);
    }
    EXPECT_EQ(calls[0].kinds, kinds);
}

TEST_F(ExportRunTest, APhotosOnlyLibraryGetsNoFcpxml) {
    LibraryFixture lib(path("Lib.fcpbundle"));
    lib.event("E");
    lib.storedMedia("E", "IMG_0001.dng", 100, Fill::data, 1);
    lib.storedMedia("E", "IMG_0002.heic", 100, Fill::data, 2);
    const QString folder = archive("Lib");
    Request request = req({rushesOf("L", lib.path())}, {{"L", folder}});
    request.writeFCPXML = true;
    const Outcome o = exportAll(request);
    EXPECT_EQ(o.result.copied, 2);
    EXPECT_EQ(o.result.manifests.keys(), QStringList{"L"});
    // The photos are copied and recorded as usual; only the FCPXML is left out, as it would have
    // no clip to list.
    EXPECT_TRUE(QDir(folder).entryList({"*.fcpxml"}, QDir::Files).isEmpty());
}

TEST_F(ExportRunTest, SecondRunWritesTheSameFcpxml) {
    if (!test::ffmpegProgram()) {
        GTEST_SKIP() << "ffmpeg is needed to make the media files";
    }
    LibraryFixture lib(path("Lib.fcpbundle"));
    lib.event("E");
    const QString media = lib.path() + "/E/Original Media/";
    QString error;
    ASSERT_TRUE(test::makeMedia(test::MediaSample::movieWithSound, media + "clip & co.mov", &error))
        << error.toStdString();
    // A byte-for-byte copy, so the movie counts as one content. With the sound file and the still
    // that makes the three copies expected below.
    ASSERT_TRUE(QFile::copy(media + "clip & co.mov", media + "clip copy.mov"));
    ASSERT_TRUE(test::makeMedia(test::MediaSample::sound, path("Footage/take 1.wav"), &error))
        << error.toStdString();
    lib.mediaLink("E", "take.wav", path("Footage/take 1.wav"));
    lib.storedMedia("E", "still.dng", 100, Fill::data, 1);
    const QString folder = archive("Lib");
    Request request = req({rushesOf("L", lib.path())}, {{"L", folder}});
    // The name holds a colon and a slash, which must not end up in a file name. Each becomes a
    // hyphen, so "Lib: A/B" gives "Lib- A-B.fcpxml".
    request.libraries[0].libraryName = "Lib: A/B";
    request.writeFCPXML = true;
    const Outcome first = exportAll(request);
    EXPECT_TRUE(first.result.errors.isEmpty()) << first.result.errors.join("\n").toStdString();
    EXPECT_EQ(first.result.copied, 3);
    const QStringList files = QDir(folder).entryList({"*.fcpxml"}, QDir::Files);
    ASSERT_EQ(files, QStringList{"Lib- A-B.fcpxml"});
    const QByteArray document = test::readFile(folder + "/Lib- A-B.fcpxml");
    // The two copies of the movie are one archived file, listed once; the still is left out.
    EXPECT_EQ(document.count("<asset "), 2);
    // The ampersand in the file name has to be escaped, or the document would not be valid XML.
    EXPECT_TRUE(document.contains("clip &amp; co")) << document.toStdString();
    EXPECT_TRUE(document.contains("take 1"));
    EXPECT_FALSE(document.contains("still"));

    const Outcome again = exportAll(request);
    EXPECT_EQ(again.result.alreadyArchived, 3);
    // Byte for byte the same, so the document may hold no time of writing and no random
    // identifier.
    EXPECT_EQ(test::readFile(folder + "/Lib- A-B.fcpxml"), document);
}

// A file to be moved is read for its fingerprint before it is recorded. A stop during that
// read records nothing: no manifest names the file to be moved, no inventory lists it, and
// the file stays in the library as it was.
TEST(ExportRunOnDisk, AStopWhileAFileToMoveIsReadRecordsNothing) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, test::LoopFs::ext4, 256, test::uniqueLabel("rsread"));
    TempHome home;
    LibraryFixture lib(disk->path("Lib.fcpbundle"));
    lib.event("E");
    // Created empty to give the library its entry. The real content is written over it below and
    // kept in memory for the final comparison.
    const QString big = lib.storedMedia("E", "Big.mov", 0, Fill::data, 1);
    // 96 MiB, large enough for the stop to arrive while the file is still being read.
    const QByteArray content = test::randomBytes(96 << 20, 7);
    ASSERT_TRUE(test::writeFile(big, content));
    const QString folder = disk->path("Moravela Archive/Lib");
    Request request = req({rushesOf("L", lib.path())}, {{"L", folder}});
    // Marks the file as one to move instead of copy.
    request.movable = {big};
    const RushExporter::Plan plan = planOf(request);
    RushProgress progress;
    CancelToken token;
    // Ends the waiting loop below if the export returns before it reports enough progress.
    std::atomic<bool> finished{false};
    RushExportResult result;
    std::thread run([&] {
        result = exportPlan(request, plan, progress, token);
        finished = true;
    });
    // Stop once a sixth of the file is read.
    while (!finished && progress.done() < (16 << 20)) {
        std::this_thread::yield();
    }
    token.cancel();
    // result is written by the other thread, so it may be read only after the join.
    run.join();
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.moved, 0);
    EXPECT_TRUE(result.errors.isEmpty()) << result.errors.join("\n").toStdString();
    EXPECT_TRUE(result.manifests.isEmpty());
    EXPECT_FALSE(ArchiveManifest::read(folder).has_value());
    EXPECT_TRUE(inventoryRows(folder).isEmpty());
    EXPECT_TRUE(copiesIn(folder).isEmpty());
    // The file still lies at its place in the library with its content unchanged.
    EXPECT_EQ(test::readFile(big), content);
}

// A take-out moves files after the export wrote its FCPXML, and its undo moves them back: the
// file written again names each one where it lies then.
TEST_F(ExportRunTest, TheFcpxmlWrittenAgainNamesEachFileWhereItLies) {
    struct Case {
        const char* name;
        bool inArchive;
        bool atSource;
        bool recordedToMove;
        bool expectSource;  // else the archive path
    };
    // The source is named only when three things hold together: the file is not in the archive, it
    // is at its source, and the manifest recorded it as one to move. In every other case the
    // archive path stays, also when the file is in both places or in neither. A copy gone from the
    // archive does not fall back to its source.
    const Case cases[] = {
        {"moved into the archive", true, false, true, false},
        {"not moved yet", false, true, true, true},
        {"moved back by an undo", false, true, true, true},
        {"in the archive and at its source", true, true, true, false},
        {"in neither place", false, false, true, false},
        {"a copy, gone from the archive", false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own archive folder and library path, so files from an earlier case
        // cannot affect where a file is found.
        const QString folder = archive(QString::fromUtf8(c.name));
        const QString source = path(QStringLiteral("Lib %1.fcpbundle/E/Original Media/A.mov")
                                        .arg(QString::fromUtf8(c.name)));
        const QString copy = folder + "/A.mov";
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.inArchive) {
            test::fcp::writeFile(copy, 100, Fill::data, 1);
        }
        if (c.atSource) {
            test::fcp::writeFile(source, 100, Fill::data, 1);
        }
        // The manifest is written by hand and no export is run, which lets each case combine the
        // recorded state with any state of the disk.
        ArchiveManifest manifest;
        manifest.libraryID = "L";
        manifest.libraryName = "Lib";
        manifest.date = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        manifest.libraryPath = QFileInfo(QFileInfo(source).path()).path();
        ManifestEntry entry;
        entry.linkPath = source;
        entry.sourcePath = source;
        entry.archivePath = copy;
        entry.size = 100;
        entry.inside = true;
        if (c.recordedToMove) {
            // moveFrom is what tells a file to be moved from a plain copy. Without it the last
            // case must keep the archive path.
            entry.moveFrom = source;
        }
        manifest.entries = {entry};
        manifest.write(folder);
        ASSERT_TRUE(ArchiveManifest::read(folder));

        QList<ArchiveManifest> written;
        const QHash<QString, RushKind> kinds = {{source, RushKind::video}};
        RushExporter::rewriteFcpxml(
            folder, kinds,
            [&](const ArchiveManifest& m, const QHash<QString, RushKind>& k, const QString& f) {
                EXPECT_EQ(k, kinds);
                EXPECT_EQ(f, folder);
                written.append(m);
            });
        ASSERT_EQ(written.size(), 1);
        ASSERT_EQ(written[0].entries.size(), 1);
        // Only the manifest handed to the writer has its path adjusted to where the file lies.
        EXPECT_EQ(written[0].entries[0].archivePath, c.expectSource ? source : copy);
        // The link path must stay as it was because kinds are keyed by it; a changed one would
        // find no kind.
        EXPECT_EQ(written[0].entries[0].linkPath, source) << "the kinds still apply";
    }
    int calls = 0;
    RushExporter::rewriteFcpxml(
        archive("no manifest"), {},
        [&](const ArchiveManifest&, const QHash<QString, RushKind>&, const QString&) { ++calls; });
    EXPECT_EQ(calls, 0) << "a folder without a manifest gets no file";
}

// ---- Inventory CSV ---------------------------------------------------------------------------

TEST(InventoryCsv, FieldsAreQuotedWhenTheyHoldASeparatorOrALineEnd) {
    struct Case {
        QString field;
        QString written;
    };
    // A comma, semicolon, quote, line feed or carriage return makes the field quoted, and quotes
    // inside are doubled. The semicolon counts because spreadsheets in some regions use it as the
    // separator. Tabs, accented letters and the empty field are written as they are.
    const QList<Case> cases = {
        {"A001.mov", "A001.mov"},
        {"", ""},
        {"Trip, day 1", "\"Trip, day 1\""},
        {"say \"cheese\".mov", "\"say \"\"cheese\"\".mov\""},
        {"a;b.mov", "\"a;b.mov\""},
        {"two\nlines.mov", "\"two\nlines.mov\""},
        {"carriage\rreturn.mov", "\"carriage\rreturn.mov\""},
        {"both\r\nends", "\"both\r\nends\""},
        {"tab\there", "tab\there"},
        {"Ünïcödé 日本.mov", "Ünïcödé 日本.mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        EXPECT_EQ(RushExporter::escapeCSV(c.field), c.written);
        // Every field reads back as it was, alone and between two others.
        EXPECT_EQ(RushExporter::parseCSV(c.written + "\n"), (QList<QStringList>{{c.field}}));
        // Between two neighbours an unquoted separator or line end would shift the columns. This
        // line ends with a carriage return and line feed, the one before with a line feed alone.
        EXPECT_EQ(RushExporter::parseCSV("x," + c.written + ",y\r\n"),
                  (QList<QStringList>{{"x", c.field, "y"}}));
    }
}

TEST(InventoryCsv, ParseRules) {
    struct Case {
        const char* name;
        QString text;
        QList<QStringList> rows;
    };
    // A quote switches quoting on or off wherever it stands, so ab"c,d"e is the single field
    // abc,de. An empty text has no rows, while an empty line between others is a row with one
    // empty field. Input that ends early, without a line end or with a quote still open, keeps
    // what was read so far.
    const QList<Case> cases = {
        {"empty text", "", {}},
        {"title and one row", "Name,Type\nA.mov,Video\n", {{"Name", "Type"}, {"A.mov", "Video"}}},
        {"carriage return and line feed",
         "Name,Type\r\nA.mov,Video\r\n",
         {{"Name", "Type"}, {"A.mov", "Video"}}},
        {"no final line end", "a,b\nc", {{"a", "b"}, {"c"}}},
        {"an empty line", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
        {"empty fields", ",\n", {{"", ""}}},
        {"a line feed inside quotes", "\"x\ny\",z\n", {{"x\ny", "z"}}},
        {"a lone carriage return outside quotes is dropped", "a\rb,c\n", {{"ab", "c"}}},
        {"a carriage return inside quotes stays", "\"a\rb\",c\n", {{"a\rb", "c"}}},
        {"doubled quotes", "\"say \"\"hi\"\"\"\n", {{"say \"hi\""}}},
        {"a quote in the middle starts quoting", "ab\"c,d\"e,f\n", {{"abc,de", "f"}}},
        {"a closing quote then other text", "\"ab\"cd,e\n", {{"abcd", "e"}}},
        {"a quote at the very end", "\"ab\"", {{"ab"}}},
        {"an unclosed quote keeps the rest", "\"ab,c\nd", {{"ab,c\nd"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RushExporter::parseCSV(c.text), c.rows);
    }
}

TEST(InventoryCsv, TheWrittenFileReadsBack) {
    QTemporaryDir dir;
    TempHome home;
    const QString folder = dir.filePath("Lib");
    QDir().mkpath(folder);
    // As long as a SHA-256 fingerprint in hexadecimal digits.
    const QString h1 = QString(64, 'a');
    const QString h2 = QString(64, 'b');
    // Deliberately out of order. The expected file has b.cr2 first, then Clip 2 before Clip 10, so
    // the sorting ignores case and compares numbers by value.
    const QList<RushExporter::InventoryRow> rows = {
        {"Clip 10.mov", RushKind::video, 10, h1, true, "/lib/Clip 10.mov", {}, false},
        {"Clip 2.mov",
         RushKind::audio,
         2,
         h2,
         false,
         "/ext/Trip, day 1/Clip 2.mov",
         {"Clip 2 copy.mov", "x;y.mov"},
         true},
        {"odd\r\nname \"1\".mov", RushKind::other, 0, "", false, "/ext/odd", {}, false},
        {"b.cr2", RushKind::photo, 1, h1, true, "/lib/b.cr2", {}, false},
    };
    // The folder being written is in both sets and must not appear in its own "Also in" column. h1
    // keeps the two others in sorted order, and h2 is left with an empty field.
    const QHash<QString, QSet<QString>> byHash = {
        {h1, {folder, "/z/Other", "/a/Another"}},
        {h2, {folder}},
    };
    ASSERT_TRUE(RushExporter::writeInventory(rows, folder, folder, byHash));
    const QByteArray bytes = test::readFile(folder + "/Inventory.csv");
    // The file starts directly with the titles, without a byte order mark, and ends with exactly
    // one line feed. A second one would read back as an extra empty row.
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.endsWith("\n"));
    EXPECT_FALSE(bytes.endsWith("\n\n"));
    const QList<QStringList> read = RushExporter::parseCSV(QString::fromUtf8(bytes));
    // The name with a line end and quotes comes back whole as one field, and the row without a
    // fingerprint has an empty one.
    const QList<QStringList> expected = {
        {"Name", "Type", "Size (bytes)", "SHA-256 fingerprint", "Origin", "Original path",
         "Also in", "Duplicates not copied", "Also in Photos"},
        {"b.cr2", "Photos", "1", h1, "Inside the library", "/lib/b.cr2", "/a/Another / /z/Other",
         "", ""},
        {"Clip 2.mov", "Audio", "2", h2, "Linked", "/ext/Trip, day 1/Clip 2.mov", "",
         "Clip 2 copy.mov / x;y.mov", "Yes"},
        {"Clip 10.mov", "Video", "10", h1, "Inside the library", "/lib/Clip 10.mov",
         "/a/Another / /z/Other", "", ""},
        {"odd\r\nname \"1\".mov", "Motion and other files", "0", "", "Linked", "/ext/odd", "", "",
         ""},
    };
    EXPECT_EQ(read, expected);
}

TEST_F(ExportRunTest, TheInventoryFollowsTheLanguageAndAFailedWriteKeepsTheOldOne) {
    // The language is shared by the whole process. The destructor puts it back also when an ASSERT
    // leaves the test early, so later tests are not run in French.
    struct LanguageReset {
        ~LanguageReset() {
            Lang::shared().setLanguage(AppLanguage::system);
            Lang::shared().resetSystemEnvironment();
        }
    } reset;
    Lang::shared().setSystemEnvironment({"en"}, QLocale("en_US"));
    LibraryFixture lib(path("Lib.fcpbundle"));
    lib.event("E");
    lib.storedMedia("E", "A.mov", 100, Fill::data, 1);
    const QString folder = archive("Lib");
    const Request request = req({rushesOf("L", lib.path())}, {{"L", folder}});

    Lang::shared().setLanguage(AppLanguage::en);
    exportAll(request);
    const QByteArray english = test::readFile(folder + "/Inventory.csv");
    ASSERT_FALSE(english.isEmpty());

    // The French inventory cannot be written: a folder stands in its way.
    Lang::shared().setLanguage(AppLanguage::fr);
    ASSERT_TRUE(QDir().mkpath(folder + "/Inventaire.csv"));
    exportAll(request);
    // The inventory in the former language may go only once its replacement is written; here that
    // write failed.
    EXPECT_EQ(test::readFile(folder + "/Inventory.csv"), english) << "the old inventory stays";

    ASSERT_TRUE(QDir(folder + "/Inventaire.csv").removeRecursively());
    exportAll(request);
    // With the way clear the French file is written, and the English one is then removed so that
    // the folder does not hold two inventories.
    EXPECT_FALSE(QFileInfo::exists(folder + "/Inventory.csv"));
    const QList<QStringList> french = inventoryOf(folder);
    ASSERT_EQ(french.size(), 2);
    EXPECT_EQ(french[0].value(0), "Nom");
    EXPECT_EQ(french[1].value(4), "Dans la bibliothèque");

    // Spanish and Italian use the same file name. Going from one to the other must therefore not
    // delete the file just written as if it were a leftover.
    for (const auto& [language, name] :
         {std::pair{AppLanguage::de, "Inventar.csv"}, std::pair{AppLanguage::es, "Inventario.csv"},
          std::pair{AppLanguage::it, "Inventario.csv"},
          std::pair{AppLanguage::en, "Inventory.csv"}}) {
        Lang::shared().setLanguage(language);
        exportAll(request);
        // Exactly one inventory remains after each change of language.
        EXPECT_EQ(QDir(folder).entryList({"*.csv"}, QDir::Files), QStringList{name});
    }
}

TEST_F(ExportRunTest, UnavailableRushesAreOnlyCounted) {
    LibraryFixture lib(path("Lib.fcpbundle"));
    lib.event("E");
    lib.storedMedia("E", "A.mov", 100, Fill::data, 1);
    lib.mediaLink("E", "broken.mov", path("Footage/none.mov"));
    // The link leads to something that exists but is a folder, so it cannot be exported as a file
    // and counts as unavailable, like the broken link.
    QDir().mkpath(path("Footage/a folder.mov"));
    lib.mediaLink("E", "folder.mov", path("Footage/a folder.mov"));
    lib.storedMedia("E", "song.wav", 10, Fill::data, 2);
    Request request = req({rushesOf("L", lib.path())}, {{"L", archive("Lib")}});
    request.kinds = {RushKind::video};
    const Outcome o = exportAll(request);
    // The broken link and the link to a folder. song.wav is available and was only left out by the
    // choice of kinds, so it is not counted as skipped.
    EXPECT_EQ(o.result.skipped, 2);
    EXPECT_EQ(o.result.copied, 1) << "the audio file was not chosen";
    EXPECT_TRUE(o.result.errors.isEmpty());
}

}  // namespace
