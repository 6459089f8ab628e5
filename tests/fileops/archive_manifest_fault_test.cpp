/*
 * Checks that the archive manifest and the archive index survive two kinds of interrupted write: a
 * full disk and a killed process. The first test saves good copies on a tiny tmpfs, fills it,
 * attempts more writes and expects the old bytes back. The second starts this same test binary as
 * a child that updates the index endlessly, kills it at a different point each round and looks for
 * gaps. Both depend on XDG_DATA_HOME or the test home steering the index to a folder the test
 * controls, and the full-disk test skips when it cannot mount its volume.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "fileops/ArchiveManifest.h"
#include "platform/Paths.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    // A missing file and an empty one look the same here, so callers must check for content before
    // using the result as a reference.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A small, real volume that can be filled up: a tmpfs mounted on a temporary folder, always
// unmounted again, even when the test fails.
class SmallVolume final {
  public:
    SmallVolume() {
        if (::geteuid() != 0) {
            reason_ = "mounting a small volume needs root";
            return;
        }
        // 256k holds just 64 chunks of 4096 bytes, so filling it is quick. The mount covers dir_,
        // and path() then leads to the tmpfs.
        if (::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0,
                    "size=256k,mode=0755") != 0) {
            reason_ = std::string("tmpfs could not be mounted: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallVolume() {
        // Runs before dir_ is destroyed, so the temporary folder is uncovered by the time
        // QTemporaryDir removes it. MNT_DETACH works even if a file on the volume is still open.
        if (mounted_) {
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
        }
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool ok() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    QString path() const { return dir_.path(); }

    // Takes every free block with one file.
    void fill() const {
        QFile f(path() + QStringLiteral("/filler"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
            return;
        }
        const QByteArray chunk(4096, 'f');
        // QFile buffers writes, so write() alone can succeed on a full disk; flush() forces each
        // chunk out and makes the lack of space end the loop.
        while (f.write(chunk) == chunk.size() && f.flush()) {
        }
    }

  private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    std::string reason_;
};

// The result depends on the arguments alone, with a fixed UTC date, so manifests can be compared
// with ==. Entry 1, for example, has the archive path folder + "/clip 1.mov" and size 1.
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
    SmallVolume volume;
    if (!volume.ok()) {
        GTEST_SKIP() << volume.reason();
    }
    const QString folder = volume.path() + QStringLiteral("/Moravela Archive/Lib");
    ASSERT_TRUE(QDir().mkpath(folder));
    const ArchiveManifest small = manifestWith(2, folder);
    small.write(folder);
    // Proves the round trip while there is still space, so a later mismatch points to the failed
    // writes.
    ASSERT_EQ(ArchiveManifest::read(folder), small);
    const QByteArray before = readAll(folder + QLatin1Char('/') + ArchiveManifest::fileName);

    // The support folder on the same small disk, with an index in it.
    test::TempHome home;
    // Set after home is constructed, so this value is the one in force and the index lands on the
    // volume about to be filled.
    qputenv("XDG_DATA_HOME", (volume.path() + QStringLiteral("/support")).toUtf8());
    ArchiveIndex::set(folder, small.libraryID);
    const QByteArray indexBefore = readAll(ArchiveIndex::path());
    // Without this, an index that could not be read would compare equal to another unreadable one
    // at the end.
    ASSERT_FALSE(indexBefore.isEmpty());

    volume.fill();
    // The hashes alone come to 2000 × 64 = 128,000 characters, far more than a write buffer holds,
    // so this covers the large case.
    manifestWith(2000, folder).write(folder);
    manifestWith(3, folder).write(folder);  // small enough to sit in a write buffer
    EXPECT_EQ(readAll(folder + QLatin1Char('/') + ArchiveManifest::fileName), before);
    EXPECT_EQ(ArchiveManifest::read(folder), small);

    // Each folder text is repeated 20 times, giving at least 420 characters per entry, so the
    // index would have to grow well beyond its old size if an update got through.
    for (int i = 0; i < 200; ++i) {
        ArchiveIndex::set(QStringLiteral("/x/Moravela Archive/%1").arg(i).repeated(20),
                          QStringLiteral("id %1").arg(i));
    }
    EXPECT_EQ(readAll(ArchiveIndex::path()), indexBefore);
    EXPECT_EQ(ArchiveIndex::folder(small.libraryID), folder);
    EXPECT_EQ(QDir(Paths::supportFolder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("archives.json")})
        << "nothing was set aside: the index never became unreadable";

    // Hidden is included so that a leftover temporary file with a leading dot would show up too.
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList{ArchiveManifest::fileName}) << "no temporary file is left";
}

// Run only as a child of the test below: updates the index without end until it is killed.
TEST(ArchiveIndexWriter, DISABLED_WritesUntilKilled) {
    const QByteArray support = qgetenv("MORAVELA_TEST_WRITER_DATA_HOME");
    // Keeps a manual run with disabled tests enabled from looping forever.
    if (support.isEmpty()) {
        GTEST_SKIP() << "only run by AWriterKilledMidWayLeavesAReadableIndex";
    }
    qputenv("XDG_DATA_HOME", support);
    for (int i = 0;; ++i) {
        ArchiveIndex::set(QStringLiteral("/d/Moravela Archive/L%1").arg(i),
                          QStringLiteral("L%1").arg(i));
    }
}

TEST(ArchiveIndexWriter, AWriterKilledMidWayLeavesAReadableIndex) {
    test::TempHome home;
    for (int round = 0; round < 3; ++round) {
        // Entries from the previous round would otherwise count towards the target before the new
        // child has written anything.
        QFile::remove(ArchiveIndex::path());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child copies this into its own XDG_DATA_HOME, so both processes work on one index.
        env.insert(QStringLiteral("MORAVELA_TEST_WRITER_DATA_HOME"), home.applicationSupport());
        child.setProcessEnvironment(env);
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_also_run_disabled_tests"),
             QStringLiteral("--gtest_filter=ArchiveIndexWriter.DISABLED_WritesUntilKilled")});
        ASSERT_TRUE(child.waitForStarted());
        // Wait until the child has written a while, then kill it wherever it is.
        const int target = 50 + round * 70;
        // Targets are 50, 120 and 190 entries, so the kills come at different index sizes. Each
        // poll also reads the index while the child is writing it.
        while (ArchiveIndex::entries().size() < target) {
            ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardError().data();
            QThread::yieldCurrentThread();
        }
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        // Waits for the child to be gone, so the index no longer changes while it is checked.
        child.waitForFinished();

        const QMap<QString, QString> index = ArchiveIndex::entries();
        ASSERT_GE(index.size(), target);
        // The child adds L0, L1, L2 and so on in order, so an index of n entries must hold exactly
        // L0 to L(n-1). A lost update would show as a missing number.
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
