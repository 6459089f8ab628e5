// The archive check on real folders: an archive the export run wrote, hand-made inventories
// with their odd rows, names that lead out of the folder, files that cannot be read, and stops.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <limits>
#include <thread>

#include "engines/archive/ArchiveManifest.h"
#include "engines/checks/ArchiveVerifier.h"
#include "support/DiskFaults.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/RushExportFixture.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using State = VerifyResult::State;
using test::LoopFs;
using test::fcp::Fill;
using test::fcp::LibraryFixture;

constexpr qint64 MiB = 1024 * 1024;

struct Listed {
    QString name;
    QByteArray data;  // written into the folder unless absent is set
    bool absent = false;
};

// An inventory as the export writes it (name, kept source, size, fingerprint, …) with the
// files it lists.
void writeArchive(const QString& folder, const QList<Listed>& files,
                  const QString& inventory = QStringLiteral("Inventory.csv")) {
    ASSERT_TRUE(QDir().mkpath(folder));
    QByteArray csv = "File,Original,Size,SHA-256,Kind\n";
    for (const Listed& f : files) {
        csv += f.name.toUtf8() + ",/src/" + f.name.toUtf8() + "," +
               QByteArray::number(f.data.size()) + "," + test::sha256Of(f.data).toUtf8() +
               ",video\n";
        if (!f.absent) {
            ASSERT_TRUE(test::writeFile(folder + "/" + f.name, f.data));
        }
    }
    ASSERT_TRUE(test::writeFile(folder + "/" + inventory, csv));
}

QList<VerifyResult> verify(const QString& root) {
    CancelToken token;
    RushProgress progress;
    return ArchiveVerifier::verify(root, token, progress);
}

class ArchiveVerifierTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& relative) const { return dir.filePath(relative); }

    test::TempHome home;
    QTemporaryDir dir;
};

TEST_F(ArchiveVerifierTest, AnArchiveTheExportWroteIsIntactThenOneChangedByteIsDamaged) {
    LibraryFixture lib(path("Trip.fcpbundle"));
    lib.event("Day 1");
    lib.storedMedia("Day 1", "A001.mov", 3000, Fill::data, 1);
    lib.storedMedia("Day 1", "A002.mov", 5000, Fill::data, 2);
    lib.storedMedia("Day 1", "still.jpg", 700, Fill::data, 3);
    // The disk's root exists: an export never makes the folder above "Moravela Archive".
    ASSERT_TRUE(QDir().mkpath(path("Disk")));
    const QString archive = path("Disk/Moravela Archive/Trip");
    const auto outcome = test::exportrun::exportAll(test::exportrun::req(
        {test::exportrun::rushesOf("disk|Trip", lib.path())}, {{"disk|Trip", archive}}));
    ASSERT_TRUE(outcome.result.errors.isEmpty());

    CancelToken token;
    RushProgress progress;
    QList<VerifyResult> results = ArchiveVerifier::verify(path("Disk"), token, progress);
    ASSERT_EQ(results.size(), 3);
    for (const VerifyResult& r : results) {
        EXPECT_EQ(r.state, State::ok) << r.name.toStdString();
        EXPECT_EQ(r.folder, "Trip");
    }
    EXPECT_EQ(progress.total(), 8700);
    EXPECT_EQ(progress.done(), 8700);

    QByteArray changed = test::readFile(archive + "/A002.mov");
    changed[100] = char(changed[100] ^ 1);
    ASSERT_TRUE(test::writeFile(archive + "/A002.mov", changed));
    results = verify(archive);
    ASSERT_EQ(results.size(), 3);
    for (const VerifyResult& r : results) {
        EXPECT_EQ(r.state, r.name == "A002.mov" ? State::damaged : State::ok)
            << r.name.toStdString();
    }
}

TEST_F(ArchiveVerifierTest, ThreeLibrariesOfOneArchiveFolderOneAfterTheOther) {
    const QString top = path("Moravela Archive");
    writeArchive(top + "/Alpha", {{"a.mov", "aaaa"}});
    writeArchive(top + "/Beta", {{"b.mov", "bbbb"}, {"c.mov", "cc"}});
    writeArchive(top + "/.hidden/Gamma", {{"g.mov", "g"}});
    writeArchive(top + "/Other.fcpbundle/Inside", {{"p.mov", "p"}});  // never entered
    writeArchive(top + "/Photos Library.photoslibrary", {{"q.mov", "q"}});
    QList<VerifyResult> results = verify(top);
    QStringList ids;
    for (const VerifyResult& r : results) {
        ids << r.id();
        EXPECT_EQ(r.state, State::ok);
    }
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"Alpha/a.mov", "Beta/b.mov", "Beta/c.mov", "Gamma/g.mov"}));
}

TEST_F(ArchiveVerifierTest, NothingToCheck) {
    struct Case {
        const char* what;
        QByteArray inventory;  // empty: no inventory at all
    };
    const Case cases[] = {
        {"no inventory", {}},
        {"header only", "File,Original,Size,SHA-256\n"},
        {"rows of three fields", "File,Original,Size,SHA-256\na.mov,/x,4\n"},
        {"not UTF-8", "File,Original,Size,SHA-256\n\xff\xfe,/x,4,abc\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        ASSERT_TRUE(test::writeFile(root.filePath("a.mov"), "abcd"));
        if (!QByteArray(c.what).startsWith("no ")) {
            ASSERT_TRUE(test::writeFile(root.filePath("Inventar.csv"), c.inventory));
        }
        EXPECT_TRUE(verify(root.path()).isEmpty());
    }
}

TEST_F(ArchiveVerifierTest, EachListedFileMissingDamagedOrOk) {
    const QString folder = path("Lib");
    writeArchive(folder, {{"ok.mov", "fine"},
                          {"gone.mov", "was here", true},
                          {"changed.mov", "original"},
                          {"upper.mov", "upper"},
                          {"a folder", "x"}});
    ASSERT_TRUE(test::writeFile(folder + "/changed.mov", "0riginal"));
    // A fingerprint written in capitals is not the fingerprint.
    QByteArray csv = test::readFile(folder + "/Inventory.csv");
    const QByteArray upperHash = test::sha256Of("upper").toUtf8();
    csv.replace(upperHash, upperHash.toUpper());
    ASSERT_TRUE(test::writeFile(folder + "/Inventory.csv", csv));
    ASSERT_TRUE(QFile::remove(folder + "/a folder"));
    ASSERT_TRUE(QDir().mkpath(folder + "/a folder"));

    const QList<VerifyResult> results = verify(folder);
    QHash<QString, State> states;
    for (const VerifyResult& r : results) {
        states.insert(r.name, r.state);
    }
    EXPECT_EQ(results.size(), 5);
    EXPECT_EQ(states.value("ok.mov"), State::ok);
    EXPECT_EQ(states.value("gone.mov"), State::missing);
    EXPECT_EQ(states.value("changed.mov"), State::damaged);
    EXPECT_EQ(states.value("upper.mov"), State::damaged);
    EXPECT_EQ(states.value("a folder"), State::damaged);
}

// A take-out on the archive's own disk moves files into the archive folder and its undo moves
// them back, leaving the inventory as it was. Such a file is moved back, not missing, only
// while the folder's manifest says where it came from and the file there is the one listed.
TEST_F(ArchiveVerifierTest, AFileMovedBackOutOfTheArchiveIsNotMissing) {
    enum class There { same, changed, fifo, nothing };
    struct Case {
        const char* name;
        There there;       // what lies where the file was moved from
        bool recorded;     // the manifest says it was moved from there
        bool inside;       // from inside the library
        bool emptyListed;  // the inventory lists no fingerprint for it
        State state;
    };
    const Case cases[] = {
        {"back in the library", There::same, true, true, false, State::movedBack},
        {"back at its place outside", There::same, true, false, false, State::movedBack},
        {"changed since", There::changed, true, true, false, State::missing},
        {"a FIFO there, never read", There::fifo, true, true, false, State::missing},
        {"nothing there", There::nothing, true, true, false, State::missing},
        {"a copy, not moved", There::same, false, true, false, State::missing},
        {"no fingerprint listed", There::same, true, true, true, State::missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        const QString folder = path("Archive/" + name);
        const QString from = path("Lib " + name + ".fcpbundle/E/Original Media/A.mov");
        const QByteArray data = "the moved file";
        writeArchive(folder, {{"A.mov", data, true}, {"kept.mov", "a copy"}});
        if (c.emptyListed) {
            QByteArray csv = test::readFile(folder + "/Inventory.csv");
            csv.replace(test::sha256Of(data).toUtf8(), "");
            ASSERT_TRUE(test::writeFile(folder + "/Inventory.csv", csv));
        }
        ASSERT_TRUE(QDir().mkpath(QFileInfo(from).path()));
        switch (c.there) {
            case There::same:
                ASSERT_TRUE(test::writeFile(from, data));
                break;
            case There::changed:
                ASSERT_TRUE(test::writeFile(from, "the moved fil3"));
                break;
            case There::fifo:
                ASSERT_EQ(::mkfifo(QFile::encodeName(from).constData(), 0644), 0);
                break;
            case There::nothing:
                break;
        }
        ArchiveManifest manifest;
        manifest.libraryID = "L";
        manifest.libraryName = "Lib";
        manifest.date = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        manifest.libraryPath = QFileInfo(QFileInfo(QFileInfo(from).path()).path()).path();
        ManifestEntry moved;
        moved.linkPath = from;
        moved.sourcePath = from;
        moved.archivePath = folder + "/A.mov";
        moved.size = data.size();
        moved.inside = c.inside;
        if (c.recorded) {
            moved.moveFrom = from;
        }
        manifest.entries = {moved};
        manifest.write(folder);
        ASSERT_TRUE(ArchiveManifest::read(folder));

        const QList<VerifyResult> results = verify(folder);
        ASSERT_EQ(results.size(), 2);
        EXPECT_EQ(results[0].name, "A.mov");
        EXPECT_EQ(results[0].state, c.state);
        EXPECT_EQ(results[0].inLibrary, c.state == State::movedBack && c.inside);
        EXPECT_EQ(results[1].state, State::ok);
        EXPECT_EQ(ArchiveVerifier::stateText(results[0]),
                  c.state == State::missing ? QString("Missing")
                  : c.inside                ? QString("Moved back into the library")
                                            : QString("Moved back to its former place"));
    }
}

TEST_F(ArchiveVerifierTest, TwoInventoriesOfOneFolderAreBothRead) {
    const QString folder = path("Lib");
    writeArchive(folder, {{"a.mov", "aa"}}, "Inventory.csv");
    writeArchive(folder, {{"a.mov", "aa"}}, "Inventaire.csv");
    const QList<VerifyResult> results = verify(folder);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(ArchiveVerifierTest, SizesThatAreNotNumbersOrOverflowKeepTheBarSane) {
    const QString folder = path("Lib");
    QByteArray csv = "File,Original,Size,SHA-256\n";
    csv += "a.mov,/a,abc," + test::sha256Of("aaa").toUtf8() + "\n";
    csv += "b.mov,/b,9223372036854775807," + test::sha256Of("bb").toUtf8() + "\n";
    csv += "c.mov,/c,9223372036854775807," + test::sha256Of("c").toUtf8() + "\n";
    csv += "d.mov,/d,+5," + test::sha256Of("d").toUtf8() + "\n";
    ASSERT_TRUE(test::writeFile(folder + "/a.mov", "aaa"));
    ASSERT_TRUE(test::writeFile(folder + "/b.mov", "bb"));
    ASSERT_TRUE(test::writeFile(folder + "/c.mov", "c"));
    ASSERT_TRUE(test::writeFile(folder + "/d.mov", "d"));
    ASSERT_TRUE(test::writeFile(folder + "/Inventory.csv", csv));
    CancelToken token;
    RushProgress progress;
    const QList<VerifyResult> results = ArchiveVerifier::verify(folder, token, progress);
    ASSERT_EQ(results.size(), 4);
    for (const VerifyResult& r : results) {
        EXPECT_EQ(r.state, State::ok) << r.name.toStdString();  // examined all the same
    }
    EXPECT_EQ(progress.total(), std::numeric_limits<qint64>::max());

    // Letters alone leave the total below 2: it reads 1.
    QTemporaryDir small;
    ASSERT_TRUE(test::writeFile(small.filePath("a.mov"), "aaa"));
    ASSERT_TRUE(test::writeFile(
        small.filePath("Inventory.csv"),
        "File,Original,Size,SHA-256\na.mov,/a,x," + test::sha256Of("aaa").toUtf8() + "\n"));
    RushProgress second;
    EXPECT_EQ(ArchiveVerifier::verify(small.path(), token, second).size(), 1);
    EXPECT_EQ(second.total(), 1);
}

// Names from a hand-made inventory that would lead out of its folder, and files that are not
// files: each is damaged, none is opened or waited for, and the check goes on to the end.
TEST_F(ArchiveVerifierTest, NamesThatLeaveTheFolderAndFifosAreDamagedAndTheCheckEnds) {
    const QString folder = path("Archive/Lib");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(test::writeFile(path("Archive/x.mov"), "secret"));
    ASSERT_TRUE(test::writeFile(folder + "/a/b.mov", "inner"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/pipe.mov").constData(), 0644), 0);
    ASSERT_TRUE(test::writeFile(folder + "/last.mov", "last"));
    QByteArray csv = "File,Original,Size,SHA-256\n";
    for (const QByteArray& name : {QByteArray("../x.mov"), QByteArray("a/b.mov"), QByteArray(".."),
                                   QByteArray(""), QByteArray("pipe.mov")}) {
        const QByteArray content = name == "../x.mov" ? "secret" : name == "a/b.mov" ? "inner" : "";
        csv += name + ",/s,1," + test::sha256Of(content).toUtf8() + "\n";
    }
    csv += "last.mov,/s,4," + test::sha256Of("last").toUtf8() + "\n";
    ASSERT_TRUE(test::writeFile(folder + "/Inventory.csv", csv));

    std::atomic<bool> finished{false};
    QList<VerifyResult> results;
    std::thread check([&] {
        results = verify(folder);
        finished = true;
    });
    for (int i = 0; i < 500 && !finished; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!finished) {
        // Unblock a hung open so the test ends and reports instead of hanging.
        const int fd =
            ::open(QFile::encodeName(folder + "/pipe.mov").constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    check.join();
    ASSERT_TRUE(finished);
    ASSERT_EQ(results.size(), 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(results[i].state, State::damaged) << results[i].name.toStdString();
    }
    EXPECT_EQ(results[5].state, State::ok);
}

TEST_F(ArchiveVerifierTest, AStopDuringTheThirdOfFiveFilesGivesTwoResults) {
    const QString folder = path("Lib");
    QList<Listed> files;
    for (const char* name : {"a.mov", "b.mov", "c.mov", "d.mov", "e.mov"}) {
        const qint64 size = QByteArray(name) == "c.mov" ? 96 * MiB : 1000;
        files.push_back({name, test::randomBytes(size, quint32(name[0]))});
    }
    writeArchive(folder, files);
    CancelToken token;
    RushProgress progress;
    std::atomic<bool> finished{false};
    QList<VerifyResult> results;
    std::thread check([&] {
        results = ArchiveVerifier::verify(folder, token, progress);
        finished = true;
    });
    // Once the third file's first piece is read, stop.
    while (!finished && !(progress.current() == "c.mov" && progress.done() > 2000)) {
        std::this_thread::yield();
    }
    token.cancel();
    check.join();
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].name, "a.mov");
    EXPECT_EQ(results[1].name, "b.mov");
}

// Several files are hashed at once; whatever finishes first, the results come in the order
// listed, each with its own state.
TEST_F(ArchiveVerifierTest, ResultsKeepTheListedOrderWhileSmallFilesPassALargeOne) {
    const QString folder = path("Lib");
    QList<Listed> files{{"large.mov", test::randomBytes(80 * MiB, 1)}};
    for (int i = 0; i < 40; ++i) {
        files.push_back({QStringLiteral("s%1.mov").arg(i, 2, 10, QChar('0')),
                         test::randomBytes(1000 + i * 997, quint32(i + 2)), i % 7 == 3});
    }
    writeArchive(folder, files);
    ASSERT_TRUE(test::writeFile(folder + "/s05.mov", "changed"));
    ASSERT_TRUE(test::writeFile(folder + "/s29.mov", "changed too"));

    const QList<VerifyResult> results = verify(folder);
    ASSERT_EQ(results.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name.toStdString());
        EXPECT_EQ(results[i].name, files[i].name);
        const State expected = files[i].absent ? State::missing
                               : files[i].name == "s05.mov" || files[i].name == "s29.mov"
                                   ? State::damaged
                                   : State::ok;
        EXPECT_EQ(results[i].state, expected);
    }
}

// A stop while several files are being read: the results are the files before the first one
// not read to its end, in order, and none of the files read at the same time is listed.
TEST_F(ArchiveVerifierTest, AStopWhileSeveralFilesAreHashedListsOnlyTheFilesBeforeTheFirstCut) {
    const QString folder = path("Lib");
    QList<Listed> files{{"a.mov", "small"}};
    for (const char* name : {"b.mov", "c.mov", "d.mov", "e.mov", "f.mov"}) {
        files.push_back({name, test::randomBytes(32 * MiB, quint32(name[0]))});
    }
    writeArchive(folder, files);
    CancelToken token;
    RushProgress progress;
    std::atomic<bool> finished{false};
    QList<VerifyResult> results;
    std::thread check([&] {
        results = ArchiveVerifier::verify(folder, token, progress);
        finished = true;
    });
    // Stop once half a large file's worth is read, wherever it came from.
    while (!finished && progress.done() < 16 * MiB) {
        std::this_thread::yield();
    }
    token.cancel();
    check.join();
    ASSERT_LT(results.size(), files.size());
    ASSERT_GE(results.size(), 1);  // the small first file was read before the stop
    for (qsizetype i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].name, files[i].name);
        EXPECT_EQ(results[i].state, State::ok);
    }
    // The bar names the first file the results wait for.
    EXPECT_EQ(progress.current(), files[results.size()].name);
}

TEST_F(ArchiveVerifierTest, AStopDuringTheSearchChecksNothing) {
    writeArchive(path("Lib"), {{"a.mov", "a"}});
    CancelToken token;
    token.cancel();
    RushProgress progress;
    EXPECT_TRUE(ArchiveVerifier::verify(path("Lib"), token, progress).isEmpty());
}

// A file whose data the disk cannot give back (bad sectors) is damaged, and the check goes on.
TEST(ArchiveVerifierDisk, AFileTheDiskCannotReadIsDamaged) {
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 64, QString());
    ASSERT_TRUE(test::writeFile(disk->path("pad"), QByteArray(4 * MiB, 'p')));
    const QString folder = disk->path("Moravela Archive/Lib");
    writeArchive(folder, {{"ok.mov", "fine"}, {"bad.mov", test::randomBytes(20 * MiB, 5)}});
    ::sync();
    const QString bad = folder + "/bad.mov";
    const std::optional<qint64> cut = test::physicalOffset(bad, 9 * MiB);
    if (!cut) {
        GTEST_SKIP() << "the file system does not tell where the file lies";
    }
    {
        const int fd = ::open(QFile::encodeName(bad).constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    // The inventory and the small file lie before the cut, read already or cached.
    ASSERT_TRUE(test::readFile(folder + "/Inventory.csv").size() > 0);
    ASSERT_TRUE(disk->cutDeviceAt(*cut));
    const QList<VerifyResult> results = verify(disk->mountPoint());
    ASSERT_EQ(results.size(), 2);
    for (const VerifyResult& r : results) {
        EXPECT_EQ(r.state, r.name == "bad.mov" ? State::damaged : State::ok)
            << r.name.toStdString();
    }
}

// A take-out leaves links in the library, never in the archive: a link found where the
// inventory lists a copy leads to a file the archive does not hold (the library's own file, a
// file on another disk), so it is reported as a link whatever that file's content, and the
// file it leads to is never read.
TEST(ArchiveVerifierDisk, ALinkInTheArchiveIsReportedAsALinkNeverAsIntact) {
    MORAVELA_REQUIRE_LOOP_VOLUME(archive, LoopFs::ext4, 64, QString());
    MORAVELA_REQUIRE_LOOP_VOLUME(other, LoopFs::ext4, 64, QString());
    const QString folder = archive->path("Moravela Archive/Lib");
    const QByteArray content = test::randomBytes(2 * MiB, 9);
    writeArchive(folder, {{"elsewhere.mov", content},
                          {"relative.mov", "same disk"},
                          {"dangling.mov", "gone"},
                          {"copy.mov", "a real copy"}});
    // The listed content lies elsewhere, byte for byte; the archive keeps only links to it.
    const QString outside = other->path("Footage/elsewhere.mov");
    ASSERT_TRUE(QDir().mkpath(other->path("Footage")));
    ASSERT_TRUE(test::writeFile(outside, content));
    ASSERT_TRUE(test::writeFile(archive->path("relative.mov"), "same disk"));
    struct Case {
        const char* name;
        QString target;
    };
    const std::vector<Case> links = {{"elsewhere.mov", outside},
                                     {"relative.mov", QStringLiteral("../../relative.mov")},
                                     {"dangling.mov", other->path("Footage/none.mov")}};
    for (const Case& c : links) {
        const QString at = folder + "/" + c.name;
        ASSERT_TRUE(QFile::remove(at));
        ASSERT_EQ(
            ::symlink(QFile::encodeName(c.target).constData(), QFile::encodeName(at).constData()),
            0);
    }

    CancelToken token;
    RushProgress progress;
    const QList<VerifyResult> results = ArchiveVerifier::verify(folder, token, progress);
    ASSERT_EQ(results.size(), 4);
    QHash<QString, State> states;
    for (const VerifyResult& r : results) {
        states.insert(r.name, r.state);
    }
    for (const Case& c : links) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(states.value(c.name), State::link);
        const VerifyResult shown{c.name, QStringLiteral("Lib"), State::link};
        EXPECT_EQ(ArchiveVerifier::stateText(shown),
                  QStringLiteral("A link, not a copy: the archive does not hold this file"));
    }
    EXPECT_EQ(states.value("copy.mov"), State::ok);
    // Only the real copy was read: the 2 MiB behind the first link were not.
    EXPECT_LT(progress.done(), MiB);
}

}  // namespace
}  // namespace moravela
