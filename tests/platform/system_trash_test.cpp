#include <gtest/gtest.h>
#include <unistd.h>
#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include "platform/SystemTrash.h"
#include "support/Files.h"
#include "support/LoopVolume.h"
#include "support/ResultChecks.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {
using test::LoopFs;
using test::readFile;
using test::uniqueLabel;
using test::writeFile;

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
    ASSERT_TRUE(test::succeeded(trash.moveToTrash(folder)));
    ASSERT_TRUE(test::succeeded(trash.moveToTrash(file)));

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
    ASSERT_TRUE(test::succeeded(trash.moveToTrash(item)));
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
    ASSERT_TRUE(test::succeeded(trash.moveToTrash(a)));
    ASSERT_TRUE(test::succeeded(trash.moveToTrash(b)));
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
    ASSERT_TRUE(test::succeeded(trash.moveToTrash(link)));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(target + QStringLiteral("/p.mov")), QByteArray("proxy"));
}

// A link goes to the trash of the disk that holds the link, whether what it points to is on
// another disk or gone.
TEST(SystemTrashTest, LinksGoToTheTrashOfTheirOwnDisk) {
    test::TempHome home;
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, uniqueLabel("Links"));
    const QString target = home.path() + QStringLiteral("/Proxies");
    ASSERT_TRUE(writeFile(target + QStringLiteral("/p.mov"), "proxy"));
    const QString media = disk->path(QStringLiteral("Lib.fcpbundle/E/Transcoded Media"));
    ASSERT_TRUE(QDir().mkpath(media));
    const QString toHome = media + QStringLiteral("/Proxy Media");
    const QString dangling = media + QStringLiteral("/High Quality Media");
    ASSERT_TRUE(QFile::link(target, toHome));
    ASSERT_TRUE(QFile::link(QStringLiteral("/Volumes/Gone/Optimized"), dangling));

    LinuxSystemTrash trash;
    ASSERT_TRUE(test::succeeded(trash.moveToTrash(toHome)));
    ASSERT_TRUE(test::succeeded(trash.moveToTrash(dangling)));

    const QString files = diskTrash(*disk) + QStringLiteral("/files");
    EXPECT_EQ(QFileInfo(files + QStringLiteral("/Proxy Media")).symLinkTarget(), target);
    EXPECT_TRUE(QFileInfo(files + QStringLiteral("/High Quality Media")).isSymLink());
    EXPECT_FALSE(QFileInfo(toHome).isSymLink());
    EXPECT_FALSE(QFileInfo(dangling).isSymLink());
    EXPECT_EQ(readFile(target + QStringLiteral("/p.mov")), QByteArray("proxy"));
    const QByteArray info =
        readFile(diskTrash(*disk) + QStringLiteral("/info/Proxy Media.trashinfo"));
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=")) << info.toStdString();
    EXPECT_TRUE(info.contains("/Transcoded%20Media/Proxy%20Media\n")) << info.toStdString();
    EXPECT_TRUE(info.contains("DeletionDate=")) << info.toStdString();

    // A second link of the same name gets a name of its own in the trash.
    ASSERT_TRUE(QFile::link(target, toHome));
    ASSERT_TRUE(test::succeeded(trash.moveToTrash(toHome)));
    EXPECT_EQ(QDir(files).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(),
              3);
}

TEST(SystemTrashTest, AMissingItemFailsWithAReason) {
    test::TempHome home;
    LinuxSystemTrash trash;
    const Result<Done> moved = trash.moveToTrash(home.path() + QStringLiteral("/nothing here"));
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.failure().systemError(), ENOENT);
    EXPECT_FALSE(moved.failure().message().isEmpty());
}

}  // namespace
}  // namespace moravela

namespace moravela {
namespace {

// The original path a ".trashinfo" names, by the freedesktop rules: the "Path" key of the
// "[Trash Info]" group, percent-decoded; relative paths are relative to the trash's disk.
QByteArray infoPath(const QString& infoFile, const QString& topdir) {
    const QList<QByteArray> lines = test::readFile(infoFile).split('\n');
    if (lines.isEmpty() || lines.first() != "[Trash Info]") {
        return QByteArray();
    }
    for (const QByteArray& line : lines) {
        if (line.startsWith("Path=")) {
            const QByteArray path = QByteArray::fromPercentEncoding(line.mid(5));
            return path.startsWith('/') ? path : QFile::encodeName(topdir) + '/' + path;
        }
    }
    return QByteArray();
}

// Names long enough that the name and ".trashinfo" no longer fit 255 bytes, twice each, on
// another disk and on the home disk: each item lands under a short unique name and its info
// file gives back the full path.
TEST(SystemTrashTest, LongNamesAreShortenedAndKeepTheirFullPath) {
    test::TempHome home;
    MORAVELA_REQUIRE_LOOP_VOLUME(disk, LoopFs::ext4, 16, uniqueLabel("Trash"));
    QString cjk;
    for (int i = 0; i < 80; ++i) {
        cjk += QChar(0x6620 + i % 20);
    }
    const QString names[] = {
        cjk + QStringLiteral(".mov"),                             // 244 bytes
        QString(237, QLatin1Char('x')),                           // 237 bytes, no extension
        QString(242, QLatin1Char('y')) + QStringLiteral(".mov"),  // 246 bytes
        QString(251, QLatin1Char('z')) + QStringLiteral(".mov"),  // 255 bytes
    };
    struct Place {
        QString folder;
        QString trash;
        QString topdir;
    } places[] = {
        {disk->path(QStringLiteral("Rushes")), diskTrash(*disk), disk->mountPoint()},
        {home.path() + QStringLiteral("/Movies"),
         home.applicationSupport() + QStringLiteral("/Trash"), QString()},
    };
    LinuxSystemTrash trash;
    for (const Place& place : places) {
        for (const QString& name : names) {
            SCOPED_TRACE(name.toStdString());
            QStringList originals;
            for (const QString& sub : {QStringLiteral("/a/"), QStringLiteral("/b/")}) {
                originals << place.folder + sub + name;
                ASSERT_TRUE(writeFile(originals.last(), originals.last().toUtf8()));
                ASSERT_TRUE(test::succeeded(trash.moveToTrash(originals.last())));
                EXPECT_FALSE(QFileInfo::exists(originals.last()));
            }
            // Every info file names one of the originals, and its item holds that content.
            int found = 0;
            const QDir infos(place.trash + QStringLiteral("/info"));
            for (const QString& info : infos.entryList(QDir::Files)) {
                EXPECT_LE(QFile::encodeName(info).size(), 255);
                const QByteArray path = infoPath(infos.filePath(info), place.topdir);
                const QString original = QString::fromUtf8(path);
                if (!originals.contains(original)) {
                    continue;
                }
                ++found;
                const QString item =
                    place.trash + QStringLiteral("/files/") + info.left(info.size() - 10);
                EXPECT_EQ(readFile(item), path);
            }
            EXPECT_EQ(found, 2);
        }
    }
}

}  // namespace
}  // namespace moravela
