/*
 * Checks the lookup of files a process holds open, first against the test's own process and then
 * against ids that name no process. The first test needs its descriptors open during the lookup,
 * so it closes them only after taking the set.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/OpenFiles.h"
#include "support/Files.h"

namespace moravela {
namespace {

TEST(OpenFilesTest, NamesTheFilesThisProcessHoldsOpenButNotDeletedOnes) {
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("Lib.fcpbundle/Event/Render Files/x/r.bin"));
    const QString deleted = dir.filePath(QStringLiteral("gone.bin"));
    ASSERT_TRUE(test::writeFile(kept, "r"));
    ASSERT_TRUE(test::writeFile(deleted, "g"));
    const int keptFd = ::open(QFile::encodeName(kept).constData(), O_RDONLY);
    const int deletedFd = ::open(QFile::encodeName(deleted).constData(), O_RDONLY);
    ASSERT_GE(keptFd, 0);
    ASSERT_GE(deletedFd, 0);
    // Removing the name while the descriptor is open leaves a file without a path, which Linux
    // shows with a " (deleted)" suffix.
    ASSERT_TRUE(QFile::remove(deleted));

    const QSet<QString> open = LinuxOpenFiles().openBy(::getpid());
    ::close(keptFd);
    ::close(deletedFd);

    EXPECT_TRUE(open.contains(kept));
    EXPECT_FALSE(open.contains(deleted));
    // The set also holds whatever else the test process has open, so only general rules can be
    // checked.
    for (const QString& path : open) {
        EXPECT_TRUE(path.startsWith(QLatin1Char('/'))) << path.toStdString();
        EXPECT_FALSE(path.endsWith(QStringLiteral(" (deleted)"))) << path.toStdString();
    }
}

TEST(OpenFilesTest, AProcessThatIsGoneOrMadeUpHoldsNothing) {
    EXPECT_TRUE(LinuxOpenFiles().openBy(0).isEmpty());
    EXPECT_TRUE(LinuxOpenFiles().openBy(-3).isEmpty());
    // Beyond the kernel's highest process id.
    EXPECT_TRUE(LinuxOpenFiles().openBy(4'194'305).isEmpty());
}

}  // namespace
}  // namespace moravela
