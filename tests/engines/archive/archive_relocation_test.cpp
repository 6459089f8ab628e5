// Archive folders that follow their disks: which found folder is taken for a moved archive,
// how a library is re-based onto it, and how a folder is moved to another disk without ever
// losing a file, whatever breaks on the way.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "engines/archive/ArchiveManifest.h"
#include "engines/archive/ArchivePlaces.h"
#include "engines/archive/ArchiveRelocation.h"
#include "engines/archive/Relinker.h"
#include "engines/copy/RushExporter.h"
#include "engines/trash/MoraTrash.h"
#include "model/Localization.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "support/CrashChild.h"
#include "support/DiskFaults.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"
#include "support/Volumes.h"

namespace moravela {
namespace {

using test::LoopFs;
using test::randomBytes;
using test::sha256Of;
using test::uniqueLabel;
using test::writeFile;

constexpr qint64 MiB = 1024 * 1024;
// The library id shared by the manifest, the index and the calls under test. Helpers and
// assertions use the same constant, so an index lookup with it finds what makeArchive and
// makeMoveScene prepared.
const QString kID = QStringLiteral("disk|Film.fcpbundle");

// A fixed date in UTC keeps the manifests independent of when and in which time zone the tests
// run.
QDateTime manifestDate() {
    return QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC);
}

// A library package with one link per archived file, and its archive folder with manifest.
struct Archive {
    QString library;
    QString folder;
    QStringList names;
    // Filled from the bytes in memory before anything is written, so a later comparison also
    // notices a file that was damaged on disk.
    QMap<QString, QString> sha;  // file name -> SHA-256 of its content

    QString link(const QString& name) const {
        return library + QStringLiteral("/Event/Original Media/") + name;
    }
    // Where the link leads on this machine.
    QString target(const QString& name) const {
        // Reads the link's own text without following it, then turns a /Volumes path into the
        // local one. A missing link or a path without a local form gives an empty string, which
        // matches no expected file.
        const std::optional<QByteArray> text = SafeFs::readLink(link(name));
        return text ? DiskPaths::toLocal(QFile::decodeName(*text)).value_or(QString()) : QString();
    }
};

// `files` files of `size` bytes; only the first `present` are written into the folder.
Archive makeArchive(const QString& libraryRoot, const QString& folder, int files, qint64 size,
                    int present = -1, const QString& libraryID = kID) {
    Archive a;
    a.library = libraryRoot + QStringLiteral("/Film.fcpbundle");
    a.folder = folder;
    QDir().mkpath(folder);
    QDir().mkpath(a.library + QStringLiteral("/Event/Original Media"));
    ArchiveManifest manifest;
    manifest.libraryID = libraryID;
    manifest.libraryName = QStringLiteral("Film");
    manifest.libraryPath = a.library;
    manifest.date = manifestDate();
    // The manifest entry, the hash and the link are made for every file, also for those not
    // written. With 10 files and 9 present, clip9.mov is listed and linked but absent from the
    // folder, which is how a partial copy looks.
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("clip%1.mov").arg(i);
        // The number passed along, i + 1, is different for each file of one archive and the same
        // for equal names in two archives, so copies on several disks can stand for the same
        // footage.
        const QByteArray data = randomBytes(size, static_cast<quint32>(i + 1));
        a.names.append(name);
        a.sha.insert(name, sha256Of(data));
        if (present < 0 || i < present) {
            EXPECT_TRUE(writeFile(folder + QLatin1Char('/') + name, data));
        }
        manifest.entries.append({a.link(name), QStringLiteral("/Footage/") + name,
                                 folder + QLatin1Char('/') + name, a.sha.value(name), size, true,
                                 std::nullopt});
        // The link is made even when its file was left out, and then leads nowhere.
        EXPECT_TRUE(test::symlinkTo(folder + QLatin1Char('/') + name, a.link(name)));
    }
    manifest.write(folder);
    return a;
}

// ---- Detection ------------------------------------------------------------------------

struct DetectionCase {
    const char* name;
    int first;            // present files of 10 in the copy on the first disk; -1: no copy there
    int second;           // the same on the second disk
    bool indexedOnThird;  // the index names a readable folder on the third disk
    bool indexedGone;     // the index names a folder that is gone
    // When false, detection gets a catalogue that holds only another id, so the manifest's library
    // is unknown to it.
    bool catalogued;
    int expectedDisk;  // 0, 1 or none (-1) as the moved folder
    // Tells whether detection itself writes the found folder into the index. This differs from a
    // moved folder, which is only reported and leaves the index as it was.
    bool expectedRegistered;
};

TEST(ArchiveDetection, FindsMovedArchivesOnThreeDisks) {
    MORAVELA_REQUIRE_LOOP_VOLUME(a, LoopFs::ext4, 16, uniqueLabel(QStringLiteral("relA")));
    MORAVELA_REQUIRE_LOOP_VOLUME(b, LoopFs::ext4, 16, uniqueLabel(QStringLiteral("relB")));
    MORAVELA_REQUIRE_LOOP_VOLUME(c, LoopFs::ext4, 16, uniqueLabel(QStringLiteral("relC")));
    test::TempHome home;
    // Kept in the order a, b, c, so that the numbers in the cases and the positions in the sorted
    // roots mean the same disk.
    const QList<test::LoopVolume*> disks{a.get(), b.get(), c.get()};
    // Listed in another order than by name: the roots are sorted.
    QList<MountedVolume> mounted;
    for (test::LoopVolume* disk : {c.get(), a.get(), b.get()}) {
        mounted.append(test::mountedVolume(disk->label(), disk->label(), disk->mountPoint()));
    }
    mounted.append(test::mountedVolume(QStringLiteral("root"), QStringLiteral("System"),
                                       QStringLiteral("/"), true));
    // Three disks give one root each and the system volume gives two, the Movies folder before the
    // home folder, so four volumes become five roots.
    const QStringList roots = ArchiveRelocation::archiveRoots(mounted, QStringLiteral("/"));
    ASSERT_EQ(roots.size(), 5);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(roots.at(i), disks.at(i)->path(QStringLiteral("Moravela Archive")));
    }
    EXPECT_EQ(roots.at(3), Paths::moviesFolder() + QStringLiteral("/Moravela Archive"));
    EXPECT_EQ(roots.at(4), QDir::homePath() + QStringLiteral("/Moravela Archive"));

    // Both copies list ten files, so only the number present can decide. 10 against 10 stays with
    // the first root and 9 against 10 goes to the second. The third case has the same two full
    // copies, but the index names a folder that still reads, so nothing has moved. The fourth has
    // no index entry at all.
    const DetectionCase cases[] = {
        {"ties keep the earlier root", 10, 10, false, true, true, 0, false},
        {"9 present files lose to 10", 9, 10, false, true, true, 1, false},
        {"a registered folder that reads is not moved", 10, 10, true, false, true, -1, false},
        {"an unregistered folder is registered silently", -1, 10, false, false, true, -1, true},
        {"a manifest of an uncatalogued id changes nothing", 10, 10, false, false, false, -1,
         false},
    };
    QTemporaryDir libraries;
    for (const DetectionCase& k : cases) {
        SCOPED_TRACE(k.name);
        // The disks are mounted once for all cases, so whatever the previous case left in the
        // searched roots has to go first.
        for (test::LoopVolume* disk : disks) {
            QDir(disk->path(QStringLiteral("Moravela Archive"))).removeRecursively();
        }
        // An entry of the previous case would decide this one: a folder that reads suppresses the
        // move, and one that is gone prevents the silent registration.
        QFile::remove(ArchiveIndex::path());
        const auto copyOn = [&](int disk, int present) {
            // Counts on through all cases, so each copy gets a library folder of its own and its
            // links never meet those of an earlier copy.
            static int copies = 0;
            return makeArchive(libraries.path() + QStringLiteral("/%1").arg(++copies),
                               disks.at(disk)->path(QStringLiteral("Moravela Archive/Film")), 10,
                               64, present);
        };
        // Two empty strings keep both positions valid when a case has no copy on one of the disks.
        QStringList folders{QString(), QString()};
        if (k.first >= 0) {
            folders[0] = copyOn(0, k.first).folder;
        }
        if (k.second >= 0) {
            folders[1] = copyOn(1, k.second).folder;
        }
        // Outside the usual places: never found, but readable where the index names it.
        const QString third = c->path(QStringLiteral("Chosen/Moravela Archive/Film"));
        if (k.indexedOnThird) {
            makeArchive(libraries.path() + QStringLiteral("/third"), third, 10, 64);
            ArchiveIndex::set(third, kID);
        }
        if (k.indexedGone) {
            ArchiveIndex::set(c->path(QStringLiteral("Gone/Film")), kID);
        }
        // Taken after the case has prepared its index entry, so the comparison below shows only
        // what detection changed.
        const QMap<QString, QString> before = ArchiveIndex::entries();
        const QSet<QString> catalogued =
            k.catalogued ? QSet<QString>{kID} : QSet<QString>{QStringLiteral("other|x")};

        const ArchiveRelocation::Detection found = ArchiveRelocation::detect(roots, catalogued);

        if (k.expectedDisk >= 0) {
            // Compares the whole map, so an additional library reported as moved would fail as
            // well.
            EXPECT_EQ(found.moved, (QHash<QString, QString>{{kID, folders.at(k.expectedDisk)}}));
        } else {
            EXPECT_TRUE(found.moved.isEmpty());
        }
        EXPECT_EQ(found.registered.contains(kID), k.expectedRegistered);
        if (k.expectedRegistered) {
            // The case that registers has no copy on the first disk, so the folder on the second
            // one is the only candidate.
            EXPECT_EQ(ArchiveIndex::entries().value(kID), folders.at(1));
        } else {
            EXPECT_EQ(ArchiveIndex::entries(), before);
        }
        // This folder lies outside the "Moravela Archive" root that is emptied at the start of a
        // case, and the library below has a fixed name, so both are removed here.
        QDir(c->path(QStringLiteral("Chosen"))).removeRecursively();
        QDir(libraries.path() + QStringLiteral("/third")).removeRecursively();
    }
}

// ---- Relink ---------------------------------------------------------------------------

class ArchiveRelink : public ::testing::Test {
  protected:
    // Gives each test its own home folder. Several tests assert that the index has no entry for
    // the library, which holds only if no other test's entry can be seen.
    test::TempHome home;
    QTemporaryDir work;
    QString at(const QString& relative) const { return work.path() + QLatin1Char('/') + relative; }
};

TEST_F(ArchiveRelink, ChecksEveryFileThenRepointsInOneUndoableBatch) {
    // Recorded at the library's former place; the archive was copied elsewhere and the old
    // folder is gone.
    const QString library = at(QStringLiteral("now/Film.fcpbundle"));
    const QString media = library + QStringLiteral("/Event/Original Media/");
    // The manifest names links under this former path, which relink has to map onto the present
    // library: /Volumes/Old/Film.fcpbundle/Event/Original Media/same.mov stands for the same
    // relative file in now/Film.fcpbundle.
    const QString oldLibrary = QStringLiteral("/Volumes/Old/Film.fcpbundle");
    const QString oldFolder = at(QStringLiteral("old/Moravela Archive/Film"));
    const QString folder = at(QStringLiteral("new/Moravela Archive/Film"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ArchiveManifest manifest;
    manifest.libraryID = kID;
    manifest.libraryName = QStringLiteral("Film");
    manifest.libraryPath = oldLibrary;
    manifest.date = manifestDate();
    // One line of the table describes what the manifest records, what really lies in the new
    // folder, and where the library's link leads before the call.
    struct File {
        QString name;
        QByteArray recorded;           // the content the manifest's hash and size describe
        std::optional<qint64> sparse;  // a sparse file of that size instead of content
        bool hashed = true;
        bool written = true;
        QByteArray actual;  // written instead of recorded when not empty (same size)
        bool linkedToNewAlready = false;
    };
    // Each file isolates one rule. "altered!!!!" has the 11 bytes of "recorded!!!", so only the
    // hash can tell them apart. "different" has the 9 bytes of "size only" and passes, because no
    // hash was recorded. The last two differ by one byte in size: at the limit the content is
    // still hashed and fails, one byte beyond it the size alone is enough and the file passes.
    const QList<File> files = {
        {QStringLiteral("same.mov"), "same content", {}, true, true, {}, false},
        {QStringLiteral("changed.mov"), "recorded!!!", {}, true, true, "altered!!!!", false},
        {QStringLiteral("nohash.mov"), "size only", {}, false, true, "different", false},
        {QStringLiteral("absent.mov"), "never copied", {}, true, false, {}, false},
        {QStringLiteral("already.mov"), "already", {}, true, true, {}, true},
        {QStringLiteral("limit.mov"), {}, ArchiveRelocation::contentLimit, true, true, {}, false},
        {QStringLiteral("beyond.mov"),
         {},
         ArchiveRelocation::contentLimit + 1,
         true,
         true,
         {},
         false},
    };
    for (const File& f : files) {
        const QString copy = folder + QLatin1Char('/') + f.name;
        // The manifest gets the sparse size or the length of the recorded content. What is written
        // has the same size, so no file can fail on its size.
        const qint64 size = f.sparse ? *f.sparse : f.recorded.size();
        if (f.written && f.sparse) {
            QFile sparse(copy);
            ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
            // Growing an empty file gives zeros without writing them, so files around the content
            // limit take up hardly any room.
            ASSERT_TRUE(sparse.resize(size));
        } else if (f.written) {
            ASSERT_TRUE(writeFile(copy, f.actual.isEmpty() ? f.recorded : f.actual));
        }
        // The sparse files' recorded hash is that of other content: only a check of the
        // content can tell.
        const QString hash = !f.hashed  ? QString()
                             : f.sparse ? sha256Of("not zeros")
                                        : sha256Of(f.recorded);
        // The manifest lies in the new folder but speaks of the old library and the old folder, as
        // it does after a folder was copied by hand.
        manifest.entries.append({oldLibrary + QStringLiteral("/Event/Original Media/") + f.name,
                                 QStringLiteral("/Footage/") + f.name,
                                 oldFolder + QLatin1Char('/') + f.name, hash, size, true,
                                 std::nullopt});
        // The links dangle, because the old folder does not exist. The exception is already.mov,
        // whose link leads to its new copy from the start.
        ASSERT_TRUE(test::symlinkTo(
            f.linkedToNewAlready ? copy : oldFolder + QLatin1Char('/') + f.name, media + f.name));
    }
    manifest.write(folder);
    // Read back from disk and not taken from memory, so that both sides of the later comparison
    // have passed through the same writing and reading.
    const ArchiveManifest before = *ArchiveManifest::read(folder);

    const ArchiveRelocation::Report report =
        ArchiveRelocation::relink(kID, library, folder, CancelToken{});

    // Six of the seven files are counted. The link of already.mov needs no change, so it is
    // neither relinked nor missing.
    EXPECT_EQ(report.relinked, 3);  // same, nohash, beyond
    EXPECT_EQ(report.missing, 3);   // changed, absent, limit
    // Only files that are there but differ get a line. The file that was never copied raises the
    // missing count without one, so three missing files give two lines.
    EXPECT_EQ(report.errors,
              (QStringList{QStringLiteral("changed.mov: the content differs from the archive's "
                                          "fingerprint."),
                           QStringLiteral("limit.mov: the content differs from the archive's "
                                          "fingerprint.")}));
    EXPECT_EQ(report.newFolder, folder);
    for (const QString& name : {QStringLiteral("same.mov"), QStringLiteral("nohash.mov"),
                                QStringLiteral("beyond.mov"), QStringLiteral("already.mov")}) {
        EXPECT_EQ(QFile::decodeName(*SafeFs::readLink(media + name)),
                  folder + QLatin1Char('/') + name)
            << name.toStdString();
    }
    for (const QString& name : {QStringLiteral("changed.mov"), QStringLiteral("absent.mov"),
                                QStringLiteral("limit.mov")}) {
        EXPECT_EQ(QFile::decodeName(*SafeFs::readLink(media + name)),
                  oldFolder + QLatin1Char('/') + name)
            << name.toStdString();
    }
    // The manifest names the new place for what passed and keeps the rest as recorded.
    const ArchiveManifest after = *ArchiveManifest::read(folder);
    EXPECT_EQ(after.libraryPath, library);
    EXPECT_EQ(after.libraryID, before.libraryID);
    // Relinking keeps the order and number of the entries, so position i in the manifest is still
    // file i of the table.
    for (qsizetype i = 0; i < after.entries.size(); ++i) {
        const QString name = files.at(i).name;
        // already.mov belongs here although it was not counted: its link was right, but its
        // manifest entry still named the old folder and had to be brought up to date.
        const bool passed =
            name == QLatin1String("same.mov") || name == QLatin1String("nohash.mov") ||
            name == QLatin1String("beyond.mov") || name == QLatin1String("already.mov");
        SCOPED_TRACE(name.toStdString());
        if (passed) {
            EXPECT_EQ(after.entries.at(i).archivePath, folder + QLatin1Char('/') + name);
            EXPECT_EQ(after.entries.at(i).linkPath, media + name);
        } else {
            EXPECT_EQ(after.entries.at(i), before.entries.at(i));
        }
    }
    EXPECT_EQ(ArchiveIndex::entries().value(kID), folder);
    // The next detection finds the library where the index says: quiet.
    EXPECT_TRUE(ArchiveRelocation::detect({at(QStringLiteral("new/Moravela Archive"))}, {kID})
                    .moved.isEmpty());

    // One batch, undone by the relinker's own undo.
    const Relinker::UndoResult undone = Relinker::undoLast();
    // The batch holds only links that were really changed, so already.mov is not part of it and
    // keeps leading to the new folder.
    EXPECT_EQ(undone.report.relinked, 3);
    for (const QString& name :
         {QStringLiteral("same.mov"), QStringLiteral("nohash.mov"), QStringLiteral("beyond.mov")}) {
        // The undo restores the link text even though the old folder does not exist: it puts back
        // what was there and does not ask whether the target can be reached.
        EXPECT_EQ(QFile::decodeName(*SafeFs::readLink(media + name)),
                  oldFolder + QLatin1Char('/') + name);
    }
}

TEST_F(ArchiveRelink, WithoutAManifestNothingChanges) {
    // A complete archive that stays in place, so that a link changed by mistake would show.
    const Archive a = makeArchive(at(QStringLiteral("lib")), at(QStringLiteral("a/Film")), 2, 16);
    const QString bare = at(QStringLiteral("bare/Film"));
    ASSERT_TRUE(QDir().mkpath(bare));
    const QString linkBefore = a.target(a.names.first());
    const ArchiveRelocation::Report report =
        ArchiveRelocation::relink(kID, a.library, bare, CancelToken{});
    // The report names the refused folder as its new folder, so the caller has to look at the
    // errors to learn that nothing was adopted.
    EXPECT_EQ(report,
              (ArchiveRelocation::Report{
                  0, 0, {QStringLiteral("No archive manifest in %1.").arg(bare)}, bare, {}}));
    EXPECT_EQ(a.target(a.names.first()), linkBefore);
    // The refusal must leave no trace: a manifest created here would make the next detection take
    // the bare folder for an archive.
    EXPECT_TRUE(test::entries(bare).isEmpty());
    EXPECT_FALSE(ArchiveIndex::entries().contains(kID));
}

TEST_F(ArchiveRelink, ARefusalJustBeforeTheLinksChangeLeavesEverything) {
    const Archive a = makeArchive(at(QStringLiteral("lib")), at(QStringLiteral("a/Film")), 2, 16);
    const QString copy = at(QStringLiteral("b/Film"));
    ASSERT_TRUE(QDir().mkpath(copy));
    // The listing includes the hidden manifest, so the copy is a complete archive that would pass
    // every check. Only the refusal can stop the relink.
    for (const QString& name : test::entries(a.folder)) {
        ASSERT_TRUE(
            QFile::copy(a.folder + QLatin1Char('/') + name, copy + QLatin1Char('/') + name));
    }
    const QByteArray manifestBefore =
        test::readFile(copy + QStringLiteral("/.moravela-manifest.json"));
    // The last argument is asked before the links change. Any text it returns ends the call and
    // becomes the single error, while an empty optional would let it go on.
    const ArchiveRelocation::Report report = ArchiveRelocation::relink(
        kID, a.library, copy, CancelToken{},
        [] { return std::optional<QString>(QStringLiteral("Final Cut Pro is open.")); });
    EXPECT_EQ(report.errors, QStringList{QStringLiteral("Final Cut Pro is open.")});
    EXPECT_EQ(report.relinked, 0);
    EXPECT_EQ(a.target(a.names.first()), a.folder + QLatin1Char('/') + a.names.first());
    // Compared byte for byte, because a manifest that already named the new place beside unchanged
    // links would contradict the library.
    EXPECT_EQ(test::readFile(copy + QStringLiteral("/.moravela-manifest.json")), manifestBefore);
    EXPECT_FALSE(ArchiveIndex::entries().contains(kID));
}

// A parent chosen earlier with "Choose…" no longer holds the folder the library was relinked to:
// the folder rule, which the archive state and the gathering read, names the adopted folder, and
// goes on naming a folder under the new place once the index is gone.
TEST_F(ArchiveRelink, TheFolderRuleNamesTheAdoptedFolderOverAnEarlierChosenParent) {
    const QString chosen = at(QStringLiteral("chosen"));
    const Archive a = makeArchive(at(QStringLiteral("lib")),
                                  chosen + QStringLiteral("/Moravela Archive/Film"), 3, 16);
    // The index and the chosen parent both name the old place, so both are out of date once the
    // folder is renamed below.
    ArchiveIndex::set(a.folder, kID);
    ArchivePlaces::setOverride(chosen, {kID});
    const QString moved = at(QStringLiteral("shuttle/Moravela Archive/Film"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(moved).path()));
    // Renamed behind the application's back: links, index and chosen parent still point to
    // "chosen" when relink is called.
    ASSERT_TRUE(QDir().rename(a.folder, moved));

    const ArchiveRelocation::Report report =
        ArchiveRelocation::relink(kID, a.library, moved, CancelToken{});

    EXPECT_EQ(report, (ArchiveRelocation::Report{3, 0, {}, moved, {}}));
    EXPECT_EQ(ArchivePlaces::folder(kID, QStringLiteral("Film"), a.library), moved);
    // What is stored is the parent of "Moravela Archive", not the archive folder. The folder rule
    // adds "Moravela Archive" and the name itself, so storing more would double them.
    EXPECT_EQ(ArchivePlaces::overrides().value(kID), at(QStringLiteral("shuttle")));
    // A library without a chosen parent keeps none: the index names its folder.
    const QString otherID = QStringLiteral("disk|Other.fcpbundle");
    // The second library has an id of its own and no chosen parent, so the entry just checked for
    // the first one cannot influence it.
    const Archive b =
        makeArchive(at(QStringLiteral("lib2")), at(QStringLiteral("x/Film")), 1, 16, -1, otherID);
    const QString movedB = at(QStringLiteral("y/Moravela Archive/Film"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(movedB).path()));
    ASSERT_TRUE(QDir().rename(b.folder, movedB));
    EXPECT_TRUE(
        ArchiveRelocation::relink(otherID, b.library, movedB, CancelToken{}).errors.isEmpty());
    // Relinking updates a chosen parent but does not introduce one. An entry here would tie the
    // library to a place its user did not choose.
    EXPECT_FALSE(ArchivePlaces::overrides().contains(otherID));
    EXPECT_EQ(ArchivePlaces::folder(otherID, QStringLiteral("Film"), b.library), movedB);
}

TEST(ArchiveRelocationSummary, KeepsThreeErrorLines) {
    // Without errors the summary is one line with both counts, and the full stop stays at its end.
    ArchiveRelocation::Report report{
        4, 1, {}, QStringLiteral("/Volumes/B/Moravela Archive/Film"), {}};
    EXPECT_EQ(ArchiveRelocation::summary(report),
              QStringLiteral("4 rushes relinked to /Volumes/B/Moravela Archive/Film · 1 missing."));
    // Five errors come in and the first three go out, one on each line after the counts. The rest
    // is dropped without a note.
    report.errors = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                     QStringLiteral("4"), QStringLiteral("5")};
    EXPECT_EQ(ArchiveRelocation::summary(report),
              QStringLiteral("4 rushes relinked to /Volumes/B/Moravela Archive/Film · 1 "
                             "missing.\n1\n2\n3"));
}

// ---- Moving a folder -------------------------------------------------------------------

// The library on its disk with its archive folder beside it, and the state to compare with
// after a failure.
struct MoveScene {
    Archive archive;
    // The text as stored in the link and not the resolved path, so that a link rewritten in
    // another form for the same file would also be noticed.
    QMap<QString, QString> links;  // link path -> target text
    QMap<QString, QString> index;
};

MoveScene makeMoveScene(const test::LoopVolume& disk, int files, qint64 size,
                        const QString& folder = QStringLiteral("Moravela Archive/Film")) {
    MoveScene s;
    // Library and archive share one disk, so a move to a second disk leaves the links on the first
    // while their targets change disk.
    s.archive = makeArchive(disk.path(QStringLiteral("Projects")), disk.path(folder), files, size);
    // Registered before the snapshot below, so "as before" means an index that names the old
    // folder.
    ArchiveIndex::set(s.archive.folder, kID);
    for (const QString& name : std::as_const(s.archive.names)) {
        s.links.insert(s.archive.link(name),
                       QFile::decodeName(*SafeFs::readLink(s.archive.link(name))));
    }
    s.index = ArchiveIndex::entries();
    return s;
}

// The old folder holds every file with its content, the links and the index are as before.
// On a disk whose device was cut, the files are only listed: their content cannot be read.
void expectUntouched(const MoveScene& s, bool readable = true) {
    for (const QString& name : s.archive.names) {
        // A cut device may still list names, but reading the content fails, so hashing there would
        // report a loss that the move did not cause.
        if (readable) {
            EXPECT_EQ(test::sha256sum(s.archive.folder + QLatin1Char('/') + name),
                      s.archive.sha.value(name))
                << name.toStdString();
        } else {
            EXPECT_TRUE(SafeFs::lexists(s.archive.folder + QLatin1Char('/') + name));
        }
    }
    EXPECT_TRUE(!readable || ArchiveManifest::read(s.archive.folder).has_value());
    for (auto it = s.links.constBegin(); it != s.links.constEnd(); ++it) {
        // A link that is gone or unreadable becomes an empty text and fails the comparison with
        // the text recorded before.
        EXPECT_EQ(QFile::decodeName(SafeFs::readLink(it.key()).value_or("")), it.value());
    }
    EXPECT_EQ(ArchiveIndex::entries(), s.index);
    // An empty trash shows that the old folder was not released: this may happen only once the new
    // folder is complete and the links follow it.
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

// Every link leads to a file of the recorded content in the new folder.
void expectFollowed(const Archive& a, const QString& newFolder) {
    for (const QString& name : a.names) {
        // The path is compared before the content, because a link still leading to the old folder
        // would also give the right hash.
        EXPECT_EQ(a.target(name), newFolder + QLatin1Char('/') + name) << name.toStdString();
        EXPECT_EQ(test::sha256sum(a.target(name)), a.sha.value(name)) << name.toStdString();
    }
    EXPECT_EQ(ArchiveIndex::entries().value(kID), newFolder);
    // The library reads its archive by the manifest, so the new folder needs one that names the
    // library's present path.
    EXPECT_EQ(ArchiveManifest::read(newFolder)->libraryPath, a.library);
}

class ArchiveMove : public ::testing::Test {
  protected:
    test::TempHome home;
    // Shared by the tests that run to their end. Those that cancel use a token of their own.
    CancelToken token;
    RushProgress progress;
};

TEST_F(ArchiveMove, OnTheSameDiskItIsOneRename) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, uniqueLabel(QStringLiteral("same")));
    const MoveScene s = makeMoveScene(*disk, 3, 1000);
    // The chosen folder does not exist yet; the move has to create it together with "Moravela
    // Archive" inside.
    const QString target = disk->path(QStringLiteral("Elsewhere"));
    const ArchiveRelocation::Report report =
        ArchiveRelocation::move(kID, s.archive.library, s.archive.folder, target, token, progress);
    const QString newFolder = target + QStringLiteral("/Moravela Archive/Film");
    EXPECT_EQ(report, (ArchiveRelocation::Report{3, 0, {}, newFolder, {}}));
    // A rename leaves nothing at the old path and nothing for the trash. A copy on the same disk
    // would have to put the old folder somewhere.
    EXPECT_FALSE(SafeFs::lexists(s.archive.folder));
    expectFollowed(s.archive, newFolder);
    EXPECT_TRUE(MoraTrash::read().isEmpty());
}

TEST_F(ArchiveMove, ToAnotherDiskCopiesRelinksAndTrashesTheOldFolderUnderAFreeName) {
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("src")));
    // Much larger than the 8 MiB to copy, because the space rule wants 500 MB to remain free on
    // the destination.
    MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::ext4, 640, uniqueLabel(QStringLiteral("dst")));
    const MoveScene s = makeMoveScene(*source, 4, 2 * MiB);
    // "Film" and "Film (2)" are taken, even though both are empty, so the archive must land in
    // "Film (3)" and leave these folders alone.
    ASSERT_TRUE(QDir().mkpath(target->path(QStringLiteral("Moravela Archive/Film"))));
    ASSERT_TRUE(QDir().mkpath(target->path(QStringLiteral("Moravela Archive/Film (2)"))));
    // A sub-folder is not carried over; it goes to the trash with the old folder.
    ASSERT_TRUE(writeFile(s.archive.folder + QStringLiteral("/sub/inner.txt"), "x"));

    // Only files directly in the folder are counted: 4 clips of 2 MiB make 8 MiB, plus the
    // manifest. The file in the sub-folder is left out, just as it is left out of the copy.
    const qint64 size = ArchiveRelocation::folderSize(s.archive.folder);
    EXPECT_EQ(size,
              4 * 2 * MiB +
                  QFileInfo(s.archive.folder + QStringLiteral("/.moravela-manifest.json")).size());
    const ArchiveRelocation::Report report = ArchiveRelocation::move(
        kID, s.archive.library, s.archive.folder, target->mountPoint(), token, progress);

    const QString newFolder = target->path(QStringLiteral("Moravela Archive/Film (3)"));
    EXPECT_EQ(report, (ArchiveRelocation::Report{4, 0, {}, newFolder, {}}));
    expectFollowed(s.archive, newFolder);
    EXPECT_FALSE(SafeFs::lexists(newFolder + QStringLiteral("/sub")));
    // The total is twice the folder's size: 16 MiB for the clips plus twice the manifest. A
    // display that took the total for the bytes to copy would be wrong by half.
    EXPECT_EQ(progress.total(), 2 * size);
    const QList<TrashItem> trash = MoraTrash::read();
    // One entry for the whole folder, not one for each file, so the old archive can be put back in
    // a single step.
    ASSERT_EQ(trash.size(), 1);
    EXPECT_EQ(trash.first().originalPath, s.archive.folder);
    EXPECT_EQ(trash.first().reason, QStringLiteral("Archive moved to %1").arg(newFolder));
    // The trash lies on the source disk, so releasing the old folder needs no second copy and no
    // room elsewhere.
    EXPECT_TRUE(trash.first().trashedPath.startsWith(source->mountPoint() + QLatin1Char('/')));
    EXPECT_TRUE(SafeFs::exists(trash.first().trashedPath + QStringLiteral("/sub/inner.txt")));
    // The links name the disk as the editor's machine mounts it.
    EXPECT_TRUE(QFile::decodeName(*SafeFs::readLink(s.archive.link(s.archive.names.first())))
                    .startsWith(QStringLiteral("/Volumes/") + target->label() + QLatin1Char('/')));
}

TEST_F(ArchiveMove, RefusesAPlaceInsideTheArchiveAndAFullTarget) {
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 32, uniqueLabel(QStringLiteral("src")));
    MORAVELA_REQUIRE_LOOP_VOLUME(small, LoopFs::ext4, 16, uniqueLabel(QStringLiteral("small")));
    // The folder is not inside a "Moravela Archive" here, so the refusal below has to come from
    // comparing the paths and not from the usual folder name.
    const MoveScene s = makeMoveScene(*source, 2, 1000, QStringLiteral("Chosen/Film"));

    ArchiveRelocation::Report report =
        ArchiveRelocation::move(kID, s.archive.library, s.archive.folder,
                                s.archive.folder + QStringLiteral("/inner"), token, progress);
    // On a refusal the report keeps the old folder as the archive's place, with no file counted as
    // relinked or missing.
    EXPECT_EQ(report, (ArchiveRelocation::Report{
                          0,
                          0,
                          {QStringLiteral("Choose a disk or folder outside the archive itself.")},
                          s.archive.folder,
                          {}}));
    EXPECT_FALSE(SafeFs::lexists(s.archive.folder + QStringLiteral("/inner")));

    // The clips would fit easily, 2000 bytes on a 16 MB disk, but the 500 MB to keep free do not.
    report = ArchiveRelocation::move(kID, s.archive.library, s.archive.folder, small->mountPoint(),
                                     token, progress);
    ASSERT_EQ(report.errors.size(), 1);
    EXPECT_TRUE(report.errors.first().startsWith(QStringLiteral("Not enough room on ")))
        << report.errors.first().toStdString();
    EXPECT_EQ(test::entries(small->path(QStringLiteral("Moravela Archive"))), QStringList());
    // Refused before anything is created: not even an empty "Moravela Archive".
    EXPECT_FALSE(SafeFs::lexists(small->path(QStringLiteral("Moravela Archive"))));
    // Checked once after both refusals, as neither may have changed anything.
    expectUntouched(s);
}

TEST_F(ArchiveMove, NothingMovesWhenTheArchiveIsAlreadyThere) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 32, uniqueLabel(QStringLiteral("there")));
    const MoveScene s = makeMoveScene(*disk, 2, 1000);
    // The same place named in three ways: the disk, its "Moravela Archive" and the archive folder
    // itself. Each must be recognised as the present place. Otherwise the first two would move the
    // archive to "Film (2)" beside itself, and the third would be refused as lying inside the
    // archive.
    for (const QString& chosen :
         {disk->mountPoint(), disk->path(QStringLiteral("Moravela Archive")), s.archive.folder}) {
        SCOPED_TRACE(chosen.toStdString());
        // No errors and no relinked files: a move to the present place counts as done, not as a
        // failure.
        EXPECT_EQ(ArchiveRelocation::move(kID, s.archive.library, s.archive.folder, chosen, token,
                                          progress),
                  (ArchiveRelocation::Report{0, 0, {}, s.archive.folder, {}}));
        expectUntouched(s);
    }
}

// A write failure, a full disk, a read error or a stop while the files are copied: the old
// folder, the links and the index stay, and the partial copy claims to be no archive.
TEST_F(ArchiveMove, AFailedOrStoppedCopyLosesNothing) {
    struct Fault {
        const char* name;
        enum Kind { fullTarget, stop, unreadableSource } kind;
    };
    for (const Fault fault :
         {Fault{"target full at about 70 %", Fault::fullTarget}, Fault{"stop", Fault::stop},
          Fault{"source disk cut", Fault::unreadableSource}}) {
        SCOPED_TRACE(fault.name);
        // Each fault gets fresh volumes, because a full or cut disk cannot serve the next one.
        MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("src")));
        MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::ext4, 600, uniqueLabel(QStringLiteral("dst")));
        // The index lives in the home folder, which the rounds share, so the entry of the previous
        // round's disk is removed.
        QFile::remove(ArchiveIndex::path());
        const MoveScene s = makeMoveScene(*source, 10, 2 * MiB);
        const qint64 total = 10 * 2 * MiB;
        std::unique_ptr<test::DiskFiller> filler;
        CancelToken stop;
        // Keeps the latest count reported for each temporary file. The sum over all files is then
        // the progress of the whole copy, even if several files are written at the same time.
        QHash<QString, qint64> writtenByFile;
        bool cut = false;
        RushExporter::testing::Hooks hooks;
        hooks.afterPiece = [&](const QString& temporary, qint64 bytes) {
            writtenByFile.insert(temporary, bytes);
            qint64 written = 0;
            for (const qint64 n : std::as_const(writtenByFile)) {
                written += n;
            }
            // The threshold is 14 of 20 MiB, long after the room was checked, so the shortage hits
            // a running copy. The test for an existing filler keeps the later pieces from starting
            // another.
            if (fault.kind == Fault::fullTarget && !filler && written >= total * 7 / 10) {
                filler = std::make_unique<test::DiskFiller>(target->path(QStringLiteral("fill")));
            }
            // At 10 of 20 MiB some files are complete and others are not, so the stop meets a
            // folder that is partly filled.
            if (fault.kind == Fault::stop && written >= total / 2) {
                stop.cancel();
            }
        };
        // Writes the clips out first: the place of a file on the device is settled only then, and
        // the cached pages can be dropped below only once they are no longer dirty.
        if (fault.kind == Fault::unreadableSource) {
            ::sync();
            const std::optional<qint64> at =
                test::physicalOffset(s.archive.folder + QStringLiteral("/clip6.mov"), 0);
            // A file system that cannot tell where the file lies gives no place to cut, so this
            // round is left out.
            if (!at) {
                continue;
            }
            // Drops the cached content. Without this the copy could read all clips from memory and
            // would not notice that the device was cut.
            for (const QString& name : s.archive.names) {
                QFile f(s.archive.folder + QLatin1Char('/') + name);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                ::posix_fadvise(f.handle(), 0, 0, POSIX_FADV_DONTNEED);
            }
            // The cut lies at the start of clip6.mov, so the fault shows up in the middle of the
            // ten files and not at the first read.
            cut = source->cutDeviceAt(*at);
            ASSERT_TRUE(cut);
        }
        const RushExporter::testing::ScopedHooks installed(hooks);
        RushProgress progress2;
        const ArchiveRelocation::Report report = ArchiveRelocation::move(
            kID, s.archive.library, s.archive.folder, target->mountPoint(), stop, progress2);
        // One line for the whole move, however many files were still to come: the first failure
        // ends it.
        ASSERT_EQ(report.errors.size(), 1);
        if (fault.kind == Fault::stop) {
            EXPECT_EQ(report.errors.first(), QStringLiteral("Cancelled."));
        }
        EXPECT_EQ(report.relinked, 0);
        const QString newFolder = target->path(QStringLiteral("Moravela Archive/Film"));
        // The report names the unfinished folder even though the move failed, so the caller can
        // tell where the partial copy lies.
        EXPECT_EQ(report.newFolder, newFolder);
        EXPECT_FALSE(SafeFs::lexists(newFolder + QStringLiteral("/.moravela-manifest.json")));
        filler.reset();
        // After a cut only the names on the source can be checked, since reading the clips back
        // would fail.
        expectUntouched(s, !cut);
    }
}

// Small files are copied to the other disk in groups, made durable together: a byte the
// target disk changed in one copy of a group fails the move with the copy engine's words, leaves
// no temporary file and no manifest in the new folder, and the old folder, the links and the
// index as they were.
TEST_F(ArchiveMove, AByteTheTargetChangedInOneCopyOfAGroupLosesNothing) {
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("src")));
    MORAVELA_REQUIRE_LOOP_VOLUME(target, LoopFs::ext4, 600, uniqueLabel(QStringLiteral("dst")));
    const MoveScene s = makeMoveScene(*source, 6, MiB);
    // Counts the copies about to be read back. The third one is clip2.mov, as the expected message
    // confirms, so the fault meets a group with good copies before and after it.
    int readBack = 0;
    bool flipped = false;
    RushExporter::testing::Hooks hooks;
    hooks.beforeReadBack = [&](const QString& temporary) {
        if (++readBack == 3) {
            // Finds where byte 1000 lies on the device and changes it there, below the file
            // system. The written data was correct, so only a comparison that really reads the
            // disk can notice.
            const std::optional<qint64> at = test::physicalOffset(temporary, 1000);
            flipped = at && target->flipDeviceByte(*at);
        }
    };
    const RushExporter::testing::ScopedHooks installed(hooks);
    const ArchiveRelocation::Report report = ArchiveRelocation::move(
        kID, s.archive.library, s.archive.folder, target->mountPoint(), token, progress);

    // If the byte could not be changed, the copy would be good and the checks below would say
    // nothing about the fault.
    ASSERT_TRUE(flipped);
    const QString newFolder = target->path(QStringLiteral("Moravela Archive/Film"));
    // The line names the file and the folder it was copied to, then says why.
    EXPECT_EQ(
        report.errors,
        QStringList{QStringLiteral("Could not copy clip2.mov to %1: The copy is not identical "
                                   "to the original, so it was removed.")
                        .arg(newFolder)});
    EXPECT_EQ(report.relinked, 0);
    EXPECT_FALSE(SafeFs::lexists(newFolder + QStringLiteral("/.moravela-manifest.json")));
    // Hidden and system files are listed too, as the filter would otherwise pass over temporary
    // files with such attributes.
    EXPECT_TRUE(QDir(newFolder)
                    .entryList({RushExporter::temporaryPrefix() + QLatin1Char('*')},
                               QDir::Files | QDir::Hidden | QDir::System)
                    .isEmpty());
    expectUntouched(s);
}

// ---- Other libraries that use the folder ------------------------------------------------

// A second library whose links lead into the archive folder: a duplicate of the library made
// in the file manager, as editors do before trying something out.
struct Duplicate {
    QString library;
    QStringList links;
    QMap<QString, QString> before;  // link path -> target text
};

Duplicate duplicateOf(const Archive& a, const QString& at) {
    Duplicate d;
    d.library = at + QStringLiteral("/Film copy.fcpbundle");
    for (const QString& name : a.names) {
        const QString link = d.library + QStringLiteral("/Event/Original Media/") + name;
        // Takes over the link text unchanged, as a file manager does when it duplicates a library.
        // Both libraries then lead into the same archive folder while only the first one is in its
        // manifest.
        EXPECT_TRUE(test::symlinkTo(QFile::decodeName(*SafeFs::readLink(a.link(name))), link));
        d.links.append(link);
        // Read back from the new link and not taken from the original, so the undo is compared
        // with what was really stored.
        d.before.insert(link, QFile::decodeName(*SafeFs::readLink(link)));
    }
    return d;
}

// Does for a single link path what Archive::target does for a file name, so the duplicate's links
// can be followed too. An empty result means no link or no local path.
QString localTarget(const QString& link) {
    const std::optional<QByteArray> text = SafeFs::readLink(link);
    return text ? DiskPaths::toLocal(QFile::decodeName(*text)).value_or(QString()) : QString();
}

// Differs from the first library's id, so the undo can name the two libraries separately.
const QString kCopyID = QStringLiteral("disk|Film copy.fcpbundle");

struct SharedCase {
    const char* name;
    LoopFs sourceFs;
    std::optional<LoopFs> targetFs;  // none: the move stays on the source disk
};

TEST_F(ArchiveMove, EveryLibraryThatUsesTheFolderFollowsItAndOneUndoPutsThemBack) {
    const SharedCase cases[] = {
        {"on its disk, ext4", LoopFs::ext4, std::nullopt},
        {"on its disk, btrfs", LoopFs::btrfs, std::nullopt},
        {"ext4 to btrfs", LoopFs::ext4, LoopFs::btrfs},
        {"btrfs to ext4", LoopFs::btrfs, LoopFs::ext4},
    };
    for (const SharedCase& k : cases) {
        SCOPED_TRACE(k.name);
        // 160 MB because btrfs cannot be created on a volume as small as those used for ext4
        // alone.
        MORAVELA_REQUIRE_LOOP_VOLUME(source, k.sourceFs, 160, uniqueLabel(QStringLiteral("shs")));
        std::unique_ptr<test::LoopVolume> other;
        if (k.targetFs) {
            MORAVELA_REQUIRE_LOOP_VOLUME(target, *k.targetFs, 640,
                                         uniqueLabel(QStringLiteral("sht")));
            // The macro declares its variable inside this block. Moving it out keeps the volume
            // mounted for the rest of the round.
            other = std::move(target);
        }
        // Index and relink log are shared by the rounds. Without an empty log, the undo below
        // could meet a batch for disks that are already gone.
        QFile::remove(ArchiveIndex::path());
        QFile::remove(Relinker::logURL());
        const MoveScene s = makeMoveScene(*source, 12, 64 * 1024);
        const Duplicate copy = duplicateOf(s.archive, source->path(QStringLiteral("Copies")));
        const QString place =
            other ? other->mountPoint() : source->path(QStringLiteral("Elsewhere"));
        // The caller has to name the other libraries with id, path and name. The manifest knows
        // only the first one, so it cannot lead to the duplicate.
        const QList<ArchiveRelocation::OtherLibrary> others{
            {kCopyID, copy.library, QStringLiteral("Film copy")}};
        RushProgress progress2;

        const ArchiveRelocation::Report report = ArchiveRelocation::move(
            kID, s.archive.library, s.archive.folder, place, token, progress2, {}, others);

        const QString newFolder = place + QStringLiteral("/Moravela Archive/Film");
        // 12 links in each of the two libraries make 24. The last list names the others that were
        // relinked, without the library being moved.
        EXPECT_EQ(report, (ArchiveRelocation::Report{24, 0, {}, newFolder, {"Film copy"}}));
        expectFollowed(s.archive, newFolder);
        for (const QString& link : copy.links) {
            const QString name = QFileInfo(link).fileName();
            EXPECT_EQ(localTarget(link), newFolder + QLatin1Char('/') + name);
            EXPECT_EQ(test::sha256sum(localTarget(link)), s.archive.sha.value(name));
        }
        EXPECT_EQ(ArchiveRelocation::summary(report),
                  QStringLiteral("24 rushes relinked to %1 · 0 missing.\nOther libraries that use "
                                 "this archive, relinked too: Film copy.")
                      .arg(newFolder));

        // One batch: its undo gives both libraries their links back.
        const Relinker::UndoResult undone = Relinker::undoLast();
        // A single undo returns all 24 links, so the two libraries cannot end up with one
        // following the old folder and the other the new one.
        EXPECT_EQ(undone.report.relinked, 24);
        EXPECT_EQ(undone.libraries, (QSet<QString>{kID, kCopyID}));
        for (auto it = copy.before.constBegin(); it != copy.before.constEnd(); ++it) {
            EXPECT_EQ(QFile::decodeName(SafeFs::readLink(it.key()).value_or("")), it.value());
        }
        for (auto it = s.links.constBegin(); it != s.links.constEnd(); ++it) {
            EXPECT_EQ(QFile::decodeName(SafeFs::readLink(it.key()).value_or("")), it.value());
        }
        // Across disks the old folder waits in the trash of its disk: put back, every link of
        // both libraries leads to its file again.
        if (other) {
            // After the undo all links name the old path, which is empty while the folder is in
            // the trash. Restoring it there is what makes them lead to files again; on the same
            // disk there is nothing to restore.
            const QList<TrashItem> trash = MoraTrash::read();
            ASSERT_EQ(trash.size(), 1);
            ASSERT_TRUE(MoraTrash::restore({trash.first().id}));
            for (const QString& link : copy.links + s.links.keys()) {
                EXPECT_EQ(test::sha256sum(localTarget(link)),
                          s.archive.sha.value(QFileInfo(link).fileName()));
            }
        }
        // The next round expects exactly one entry in the trash, so this round's record must not
        // remain.
        QFile::remove(MoraTrash::indexPath());
    }
}

// ---- A disk pulled out ----------------------------------------------------------------

// The new root holds the archive folder under its own name, and nothing a run left beside it.
void expectOnlyFolderIn(const QString& newRoot, const QString& name) {
    // Comparing the full listing also rules out a second folder such as "Film (2)" and any partial
    // folder under another name.
    EXPECT_EQ(test::entries(newRoot), QStringList{name});
    // The marker belongs to a move in progress. If it stayed, a finished archive would still look
    // like an unfinished run.
    EXPECT_FALSE(SafeFs::lexists(newRoot + QLatin1Char('/') + name + QLatin1Char('/') +
                                 ArchiveRelocation::moveMarkerName()));
}

// The old folder is in the application's trash of its disk, every file byte-identical.
void expectReleased(const MoveScene& s, const QString& newFolder) {
    EXPECT_FALSE(SafeFs::lexists(s.archive.folder));
    const QList<TrashItem> trash = MoraTrash::read();
    // Exactly one entry: a move that was interrupted and repeated must not put the old folder in
    // the trash twice.
    ASSERT_EQ(trash.size(), 1);
    EXPECT_EQ(trash.first().originalPath, s.archive.folder);
    EXPECT_EQ(trash.first().reason, QStringLiteral("Archive moved to %1").arg(newFolder));
    // Hashes the trashed files as well, because until the trash is emptied they are the way back
    // if the new disk fails.
    for (const QString& name : s.archive.names) {
        EXPECT_EQ(test::sha256sum(trash.first().trashedPath + QLatin1Char('/') + name),
                  s.archive.sha.value(name));
    }
}

// A disk pulled out while the copy runs: the move fails naming the disk, writes nothing where
// its mount folder was, loses nothing, and a retry once it is back finishes in the same folder.
TEST_F(ArchiveMove, ADestinationPulledOutMidMoveIsNamedAndARetryFinishes) {
    for (const LoopFs fs : {LoopFs::ext4, LoopFs::btrfs}) {
        SCOPED_TRACE(test::fsName(fs).toStdString());
        MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("src")));
        MORAVELA_REQUIRE_LOOP_VOLUME(target, fs, 640, uniqueLabel(QStringLiteral("pull")));
        QFile::remove(ArchiveIndex::path());
        // expectUntouched wants an empty trash, while the successful retry of the previous round
        // left an entry there.
        QFile::remove(MoraTrash::indexPath());
        const MoveScene s = makeMoveScene(*source, 10, 2 * MiB);
        bool pulled = false;
        RushExporter::testing::Hooks hooks;
        qint64 written = 0;
        hooks.afterPiece = [&](const QString&, qint64 bytes) {
            written += bytes;
            // The disk goes once the reported bytes add up to 8 MiB, before the 20 MiB are
            // complete. If the unmount fails, the flag stays false and the next piece tries again.
            if (!pulled && written >= 8 * MiB) {
                pulled = target->unmount();
            }
        };
        ArchiveRelocation::Report report;
        {
            // The hooks live only in this block, so the retry below runs without anything pulling
            // the disk again.
            const RushExporter::testing::ScopedHooks installed(hooks);
            RushProgress progress2;
            report = ArchiveRelocation::move(kID, s.archive.library, s.archive.folder,
                                             target->mountPoint(), token, progress2);
        }
        ASSERT_TRUE(pulled);
        ASSERT_EQ(report.errors.size(), 1);
        // The error has to carry the disk's label, since a bare write error would not tell the
        // user which disk to plug in again.
        EXPECT_TRUE(report.errors.first().contains(target->label()))
            << report.errors.first().toStdString();
        EXPECT_EQ(report.relinked, 0);
        // Nothing stood in for the disk on the start-up disk.
        EXPECT_FALSE(SafeFs::lexists(target->mountPoint()));
        expectUntouched(s);

        ASSERT_TRUE(target->remount());
        RushProgress progress3;
        report = ArchiveRelocation::move(kID, s.archive.library, s.archive.folder,
                                         target->mountPoint(), token, progress3);
        const QString newFolder = target->path(QStringLiteral("Moravela Archive/Film"));
        // All ten links follow into "Film" itself: the second run takes up the partial folder of
        // the first one. Treating it as foreign would have led to "Film (2)".
        EXPECT_EQ(report, (ArchiveRelocation::Report{10, 0, {}, newFolder, {}}));
        expectFollowed(s.archive, newFolder);
        expectOnlyFolderIn(target->path(QStringLiteral("Moravela Archive")),
                           QStringLiteral("Film"));
        expectReleased(s, newFolder);
    }
}

// ---- Crashes --------------------------------------------------------------------------

TEST(DISABLED_ArchiveMoveChild, Run) {
    // Only a process started by the crash test receives a task here. The DISABLED_ prefix keeps
    // ordinary runs from starting this test, and the skip covers runs that include disabled tests.
    const std::optional<test::CrashChildTask> task = test::enterCrashChild();
    if (!task) {
        GTEST_SKIP() << "runs only as the child of the crash tests";
    }
    // The order is fixed by the list the crash test passes: library, archive folder, target disk,
    // duplicate library. A change on one side needs the same change on the other.
    const QStringList& a = task->arguments;
    CancelToken token;
    RushProgress progress;
    ArchiveRelocation::move(kID, a.at(0), a.at(1), a.at(2), token, progress, {},
                            {{kCopyID, a.at(3), QStringLiteral("Film copy")}});
}

// The crash point, and the target disk's file system (ext4 copies; btrfs could clone).
class ArchiveMoveCrash : public ::testing::TestWithParam<std::tuple<const char*, LoopFs>> {};

// Killed anywhere, the move loses nothing; the next one finishes the same run: the archive
// lands in "Film", not beside a partial copy, both libraries follow it, and the old folder is
// released.
TEST_P(ArchiveMoveCrash, AKilledMoveLosesNothingAndTheNextOneFinishes) {
    MORAVELA_REQUIRE_LOOP_VOLUME(source, LoopFs::ext4, 64, uniqueLabel(QStringLiteral("src")));
    MORAVELA_REQUIRE_LOOP_VOLUME(target, std::get<1>(GetParam()), 600,
                                 uniqueLabel(QStringLiteral("dst")));
    test::TempHome home;
    const MoveScene s = makeMoveScene(*source, 4, MiB);
    const Duplicate copy = duplicateOf(s.archive, source->path(QStringLiteral("Copies")));
    // The child works in this test's home folder, so the index, log and trash it leaves behind are
    // those the second move starts from. The assertion fails if the child was not killed at the
    // named point.
    ASSERT_TRUE(test::runChildKilledAt(
        std::get<0>(GetParam()), QStringLiteral("DISABLED_ArchiveMoveChild.Run"),
        {QStringLiteral("move"),
         home.path(),
         {s.archive.library, s.archive.folder, target->mountPoint(), copy.library}}));
    // Every link leads to a whole file, in the old folder or the new one.
    for (const QString& name : s.archive.names) {
        // Follows the links as they are, since depending on the crash point they still lead to the
        // old folder or already to the new one. The content must be right in both cases.
        EXPECT_EQ(test::sha256sum(s.archive.target(name)), s.archive.sha.value(name));
    }
    for (const QString& link : copy.links) {
        EXPECT_EQ(test::sha256sum(localTarget(link)),
                  s.archive.sha.value(QFileInfo(link).fileName()));
    }

    // Run again from what the index names now.
    const QString registered = ArchiveIndex::entries().value(kID);
    CancelToken token;
    RushProgress progress;
    // The source is what the index names after the crash, which can already be the new folder. The
    // other library is passed again, because its links may not have been changed before the kill.
    const ArchiveRelocation::Report report = ArchiveRelocation::move(
        kID, s.archive.library, registered, target->mountPoint(), token, progress, {},
        {{kCopyID, copy.library, QStringLiteral("Film copy")}});
    // The number of relinked files is not checked: it depends on how many links the killed run had
    // already changed. No errors and nothing missing hold for every crash point.
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(report.missing, 0);
    expectFollowed(s.archive, report.newFolder);
    EXPECT_TRUE(report.newFolder.startsWith(target->mountPoint() + QLatin1Char('/')));
    const QString newFolder = target->path(QStringLiteral("Moravela Archive/Film"));
    // The exact name matters: "Film (2)" would mean that the second run started afresh beside the
    // partial copy.
    EXPECT_EQ(report.newFolder, newFolder);
    for (const QString& link : copy.links) {
        EXPECT_EQ(localTarget(link), newFolder + QLatin1Char('/') + QFileInfo(link).fileName());
    }
    // Also checks that the marker is gone, so a later move will not take this finished folder for
    // one to continue.
    expectOnlyFolderIn(target->path(QStringLiteral("Moravela Archive")), QStringLiteral("Film"));
    // Holds for each crash point, including the last, where the links already follow but the old
    // folder may still be in its place.
    expectReleased(s, newFolder);
}

// Five crash points on two file systems make ten tests. The points go from a copied file to
// relinked libraries, so the kill meets the move before, during and after the links change.
INSTANTIATE_TEST_SUITE_P(Points, ArchiveMoveCrash,
                         ::testing::Combine(::testing::Values("archiveMove.fileCopied",
                                                              "archiveMove.named", "relink.logged",
                                                              "relink.replaced",
                                                              "archiveMove.relinked"),
                                            ::testing::Values(LoopFs::ext4, LoopFs::btrfs)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, LoopFs>>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // dot in the crash point is replaced: "relink.logged" becomes
                             // "relink_logged", followed by an underscore and the file system.
                             return (QString::fromLatin1(std::get<0>(info.param))
                                         .replace(QLatin1Char('.'), QLatin1Char('_')) +
                                     QLatin1Char('_') + test::fsName(std::get<1>(info.param)))
                                 .toStdString();
                         });

}  // namespace
}  // namespace moravela
