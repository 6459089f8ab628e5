/*
 * Puts archive manifests and the archives index through a full disk and through a writer killed
 * part way, then reads back what is left. The disk test first stores a small manifest and one
 * index entry on a small ext4 volume, then fills the volume and repeats the writes, so there is
 * known content to compare with. The kill test starts this same test binary again as a child
 * process, which runs the disabled writer test. An environment variable tells the child where to
 * write, and the two processes then meet only in the index file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "engines/archive/ArchiveManifest.h"
#include "platform/Paths.h"
#include "support/DiskFaults.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

// The result depends on the arguments alone, so equal arguments give equal manifests and a
// different count gives an unequal one; the disk test relies on this to tell which write survived.
// With entries = 2 the list holds "clip 0.mov" of size 0 and "clip 1.mov" of size 1. The date has
// whole seconds because writing drops fractions, which would spoil the comparison after reading
// back.
ArchiveManifest manifestWith(int entries, const QString& folder) {
    ArchiveManifest m;
    m.libraryID = QStringLiteral("V|Lib.fcpbundle");
    m.libraryName = QStringLiteral("Lib");
    m.libraryPath = QStringLiteral("/media/u/V/Lib.fcpbundle");
    m.date = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    for (int i = 0; i < entries; ++i) {
        ManifestEntry e;
        e.linkPath = m.libraryPath + QStringLiteral("/E/Original Media/clip %1.mov").arg(i);
        e.sourcePath = QStringLiteral("/cards/clip %1.mov").arg(i);
        e.archivePath = folder + QStringLiteral("/clip %1.mov").arg(i);
        e.hash = QString(64, QLatin1Char('a'));
        e.size = i;
        m.entries.push_back(e);
    }
    return m;
}

TEST(ArchiveFilesOnAFullDisk, AFailedWriteKeepsThePreviousFiles) {
    MORAVELA_REQUIRE_LOOP_VOLUME(volume, test::LoopFs::ext4, 16, test::uniqueLabel("Full"));
    const QString folder = volume->path(QStringLiteral("Moravela Archive/Lib"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const ArchiveManifest small = manifestWith(2, folder);
    small.write(folder);
    ASSERT_EQ(ArchiveManifest::read(folder), small);

    // The support folder on the same small disk, with an index in it.
    test::TempHome home;
    // Set after TempHome is built, so that this value is in force when the index is used. Index
    // and manifest then compete for the same small disk.
    qputenv("XDG_DATA_HOME", volume->path(QStringLiteral("support")).toUtf8());
    ArchiveIndex::set(folder, small.libraryID);
    ASSERT_EQ(ArchiveIndex::folder(small.libraryID), folder);

    // Must come after the manifest and the index entry are stored: those are the previous files
    // that the failed writes have to leave intact.
    test::DiskFiller filler(volume->path(QStringLiteral("filler")));
    ASSERT_TRUE(filler.ok());
    // Whatever the disk still manages to take (a replaced file frees its blocks), every
    // manifest on it is whole: the old one or one of the new ones, never a cut one.
    const ArchiveManifest big = manifestWith(2000, folder);
    const ArchiveManifest three = manifestWith(3, folder);  // fits in a write buffer
    // The outcome of these two writes is judged by reading the folder afterwards. Either may fail,
    // but whatever is in place must decode as a complete manifest.
    big.write(folder);
    three.write(folder);
    const std::optional<ArchiveManifest> now = ArchiveManifest::read(folder);
    ASSERT_TRUE(now) << "the manifest must stay readable";
    EXPECT_TRUE(*now == small || *now == three) << "the large one cannot fit";
    EXPECT_NE(*now, big);

    const int attempts = 200;
    for (int i = 0; i < attempts; ++i) {
        // The whole text is repeated, not just the number: for i = 0 it has 21 characters and
        // becomes 420, for i = 199 it has 23 and becomes 460. All 200 folders together come to
        // 89800 characters, so the index would have to grow a good deal.
        ArchiveIndex::set(QStringLiteral("/x/Moravela Archive/%1").arg(i).repeated(20),
                          QStringLiteral("id %1").arg(i));
    }
    const QMap<QString, QString> index = ArchiveIndex::entries();
    EXPECT_EQ(index.value(small.libraryID), folder) << "the first entry is never lost";
    // 200 attempts plus the first entry make 201, so 201 entries would mean that no update had
    // failed.
    EXPECT_LT(index.size(), attempts + 1) << "the disk was not full: nothing was tested";
    // An entry may be missing, since its update can fail, but one that is present must carry its
    // complete folder text.
    for (int i = 0; i < attempts; ++i) {
        const QString id = QStringLiteral("id %1").arg(i);
        if (index.contains(id)) {
            EXPECT_EQ(index.value(id),
                      QStringLiteral("/x/Moravela Archive/%1").arg(i).repeated(20));
        }
    }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would also
    // break this comparison.
    EXPECT_EQ(QDir(Paths::supportFolder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("archives.json")})
        << "nothing was set aside: the index never became unreadable";

    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList{ArchiveManifest::fileName}) << "no temporary file is left";
}

// Run only as a child of the test below: updates the index without end until it is killed.
TEST(ArchiveIndexWriter, DISABLED_WritesUntilKilled) {
    const QByteArray support = qgetenv("MORAVELA_TEST_WRITER_DATA_HOME");
    // Without the variable the endless loop below is not entered, even in a run that enables
    // disabled tests.
    if (support.isEmpty()) {
        GTEST_SKIP() << "only run by AWriterKilledMidWayLeavesAReadableIndex";
    }
    qputenv("XDG_DATA_HOME", support);
    // The loop has no exit of its own. Numbering from 0 without gaps lets the parent work out
    // which keys must exist from the size of the index alone.
    for (int i = 0;; ++i) {
        ArchiveIndex::set(QStringLiteral("/d/Moravela Archive/L%1").arg(i),
                          QStringLiteral("L%1").arg(i));
    }
}

TEST(ArchiveIndexWriter, AWriterKilledMidWayLeavesAReadableIndex) {
    test::TempHome home;
    for (int round = 0; round < 3; ++round) {
        // The entries of the last round would otherwise reach the target before the new child had
        // written anything.
        QFile::remove(ArchiveIndex::path());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MORAVELA_TEST_WRITER_DATA_HOME"), home.applicationSupport());
        child.setProcessEnvironment(env);
        // Both flags are needed: a DISABLED_ test does not run without the first, and the filter
        // keeps the child from running the test it was started by, which would start further
        // children.
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_also_run_disabled_tests"),
             QStringLiteral("--gtest_filter=ArchiveIndexWriter.DISABLED_WritesUntilKilled")});
        ASSERT_TRUE(child.waitForStarted());
        // Wait until the child has written a while, then kill it wherever it is.
        const int target = 50 + round * 70;
        // The targets are 50, 120 and 190 for rounds 0 to 2, so the kill meets an index of a
        // different size each time.
        while (ArchiveIndex::entries().size() < target) {
            ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardError().data();
            QThread::yieldCurrentThread();
        }
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        // The child must be gone before the index is read, or its last update could still be
        // landing.
        child.waitForFinished();

        const QMap<QString, QString> index = ArchiveIndex::entries();
        ASSERT_GE(index.size(), target);
        // Keys were added in order, so an index of 53 entries must hold exactly L0 to L52. A gap
        // would mean that a later update had lost an earlier one.
        for (int i = 0; i < index.size(); ++i) {
            EXPECT_EQ(index.value(QStringLiteral("L%1").arg(i)),
                      QStringLiteral("/d/Moravela Archive/L%1").arg(i))
                << "every update before the kill is kept";
        }
        EXPECT_TRUE(QDir(Paths::supportFolder())
                        .entryList({QStringLiteral("archives.json.unreadable-*")}, QDir::Files)
                        .isEmpty());
    }
}

}  // namespace
}  // namespace moravela
