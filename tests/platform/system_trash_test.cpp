#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include "platform/SystemTrash.h"
#include "support/LoopVolume.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

using test::LoopFs;

QString uniqueLabel(const QString& base) {
    return base + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(6);
}

bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString diskTrash(const test::LoopVolume& disk) {
    return disk.mountPoint() + QStringLiteral("/.Trash-") + QString::number(::getuid());
}

// An item on another disk goes to that disk's own trash, with its info record, and keeps
// its content: the move is a rename on the disk, never a copy to the home folder.
TEST(SystemTrashTest, ItemsOfAnotherDiskGoToThatDisksTrash) {
    test::TempHome home;
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, uniqueLabel("Trash"));
    const QString folder = disk->path(QStringLiteral("Lib.fcpbundle/Event/Render Files/Clip"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/frame.bin"), QByteArray(5000, 'r')));
    const QString file = disk->path(QStringLiteral("loose.txt"));
    ASSERT_TRUE(writeFile(file, "loose"));

    LinuxSystemTrash trash;
    QString error;
    ASSERT_TRUE(trash.moveToTrash(folder, &error)) << error.toStdString();
    ASSERT_TRUE(trash.moveToTrash(file, &error)) << error.toStdString();

    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(QFileInfo::exists(file));
    const QString files = diskTrash(*disk) + QStringLiteral("/files");
    EXPECT_EQ(readFile(files + QStringLiteral("/Clip/frame.bin")), QByteArray(5000, 'r'));
    EXPECT_EQ(readFile(files + QStringLiteral("/loose.txt")), QByteArray("loose"));
    const QByteArray info = readFile(diskTrash(*disk) + QStringLiteral("/info/Clip.trashinfo"));
    EXPECT_TRUE(info.contains("[Trash Info]")) << info.toStdString();
    EXPECT_TRUE(info.contains("Render%20Files/Clip") || info.contains("Render Files/Clip"))
        << info.toStdString();
    // Nothing reached the home trash.
    EXPECT_FALSE(
        QFileInfo::exists(home.applicationSupport() + QStringLiteral("/Trash/files/Clip")));
}

// On the disk of the home folder the home trash is used.
TEST(SystemTrashTest, ItemsOfTheHomeDiskGoToTheHomeTrash) {
    test::TempHome home;
    const QString item = home.path() + QStringLiteral("/Movies/Lib.fcpbundle/E/Render Files/R");
    ASSERT_TRUE(writeFile(item + QStringLiteral("/a.bin"), "render"));

    LinuxSystemTrash trash;
    QString error;
    ASSERT_TRUE(trash.moveToTrash(item, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(item));
    EXPECT_EQ(readFile(home.applicationSupport() + QStringLiteral("/Trash/files/R/a.bin")),
              QByteArray("render"));
}

TEST(SystemTrashTest, TwoItemsOfTheSameNameAreBothKept) {
    test::TempHome home;
    const QString a = home.path() + QStringLiteral("/one/Peaks Data");
    const QString b = home.path() + QStringLiteral("/two/Peaks Data");
    ASSERT_TRUE(writeFile(a + QStringLiteral("/x"), "first"));
    ASSERT_TRUE(writeFile(b + QStringLiteral("/x"), "second"));

    LinuxSystemTrash trash;
    ASSERT_TRUE(trash.moveToTrash(a, nullptr));
    ASSERT_TRUE(trash.moveToTrash(b, nullptr));
    const QDir files(home.applicationSupport() + QStringLiteral("/Trash/files"));
    QStringList contents;
    for (const QString& name : files.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        contents.push_back(
            QString::fromUtf8(readFile(files.filePath(name) + QStringLiteral("/x"))));
    }
    contents.sort();
    EXPECT_EQ(contents, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

TEST(SystemTrashTest, ALinkIsTrashedItselfAndItsTargetStays) {
    test::TempHome home;
    const QString target = home.path() + QStringLiteral("/real/Proxy");
    ASSERT_TRUE(writeFile(target + QStringLiteral("/p.mov"), "proxy"));
    const QString link = home.path() + QStringLiteral("/lib/Proxy Media");
    QDir().mkpath(QFileInfo(link).absolutePath());
    ASSERT_TRUE(QFile::link(target, link));

    LinuxSystemTrash trash;
    QString error;
    ASSERT_TRUE(trash.moveToTrash(link, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(target + QStringLiteral("/p.mov")), QByteArray("proxy"));
}

TEST(SystemTrashTest, AMissingItemFailsWithAReason) {
    test::TempHome home;
    LinuxSystemTrash trash;
    QString error;
    EXPECT_FALSE(trash.moveToTrash(home.path() + QStringLiteral("/nothing here"), &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace moravela
