/*
 * Exercises the naming, locking and removal of items that a run has not finished yet. An item is
 * recognised by its name and counted as live by a lock, so the two answers are tested apart first
 * and then together in the removal of leftovers. Creating a file or folder hands back its path
 * with the lock already held. The lock has to outlive the write descriptor, and releasing it is
 * what turns the item into a leftover.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <cerrno>

#include "platform/PartialItems.h"
#include "platform/SafeFs.h"
#include "support/Files.h"

using namespace moravela;

TEST(PartialItemsTest, NamesAreThePrefixAndAUuidOnly) {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    struct Case {
        QString name;
        bool partial;
    };
    // The UUID may be in capitals or in the braces that QUuid::toString() adds by default. Text
    // after it, such as an extension, makes the name a user's own.
    const Case cases[] = {
        {PartialItems::prefix() + uuid, true},
        {PartialItems::prefix() + uuid.toUpper(), true},
        {PartialItems::prefix() + QUuid::createUuid().toString(), true},
        {PartialItems::prefix() + uuid + QStringLiteral(".mov"), false},
        {PartialItems::prefix() + QStringLiteral("not-a-uuid"), false},
        {QStringLiteral("A001.mov"), false},
        {QStringLiteral("moravela-partial-") + uuid, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(PartialItems::isPartialName(c.name), c.partial);
    }
}

// The lock is what tells a live run's item from a killed run's leftover, within one process too.
TEST(PartialItemsTest, AnItemIsInUseExactlyWhileItsLockIsHeld) {
    QTemporaryDir dir;
    const QString file = dir.filePath(PartialItems::prefix() + QUuid::createUuid().toString());
    const QString folder = dir.filePath(PartialItems::prefix() + QUuid::createUuid().toString());
    ASSERT_TRUE(test::writeFile(file, QByteArray("partial")));
    ASSERT_TRUE(QDir().mkdir(folder));
    // Files and folders go through the same steps, because both kinds of item can be locked.
    for (const QString& path : {file, folder}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(PartialItems::isInUse(path));
        {
            PartialLock lock = PartialLock::hold(path);
            ASSERT_TRUE(lock.held());
            EXPECT_TRUE(PartialItems::isInUse(path));
            // A second hold on the same path fails even within this process. Its temporary object
            // dies at the end of the line, and that must not free the first lock, as the check
            // after the move shows.
            EXPECT_FALSE(PartialLock::hold(path).held());
            // Moving hands the lock over. Both objects end at the closing brace, and only after
            // that may the item count as free.
            PartialLock moved = std::move(lock);
            EXPECT_TRUE(PartialItems::isInUse(path));
        }
        EXPECT_FALSE(PartialItems::isInUse(path));
    }
    // A path with nothing at it is simply not in use; it is not reported as an error.
    EXPECT_FALSE(PartialItems::isInUse(dir.filePath(QStringLiteral("missing"))));
}

// A copy closes its write descriptor before it reads the copy back: the lock must stay.
TEST(PartialItemsTest, CreatedItemsStayLockedUntilTheRunLetsGo) {
    QTemporaryDir dir;
    Result<PartialItems::CreatedFile> file = PartialItems::createFile(dir.path());
    ASSERT_TRUE(file.ok()) << file.failure().message().toStdString();
    EXPECT_TRUE(PartialItems::isPartialName(QFileInfo(file->path).fileName()));
    EXPECT_EQ(QFileInfo(file->path).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    // The call answers 0 on success, like the error numbers used elsewhere in these tests.
    EXPECT_EQ(file.value().fd.writeAll("abc", 3), 0);
    EXPECT_TRUE(PartialItems::isInUse(file->path));
    file.value().fd.reset();
    EXPECT_TRUE(PartialItems::isInUse(file->path));
    EXPECT_EQ(test::readFile(file->path), QByteArray("abc"));
    file.value().lock.release();
    EXPECT_FALSE(PartialItems::isInUse(file->path));

    Result<PartialItems::CreatedFolder> folder = PartialItems::createFolder(dir.path());
    ASSERT_TRUE(folder.ok()) << folder.failure().message().toStdString();
    EXPECT_TRUE(QFileInfo(folder->path).isDir());
    EXPECT_TRUE(PartialItems::isPartialName(QFileInfo(folder->path).fileName()));
    EXPECT_TRUE(PartialItems::isInUse(folder->path));
    folder.value().lock.release();
    EXPECT_FALSE(PartialItems::isInUse(folder->path));

    // The failure keeps the system's own error number, so a caller can tell a missing parent
    // folder from other causes.
    const Result<PartialItems::CreatedFile> nowhere =
        PartialItems::createFile(dir.filePath(QStringLiteral("missing")));
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.failure().systemError(), ENOENT);
}

TEST(PartialItemsTest, ALeftoverIsRemovedOnlyWhenItIsOneAndNoRunHoldsIt) {
    QTemporaryDir dir;
    // This lies beside the scanned folder, so it can serve as a link target without adding to the
    // listings at the end.
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(test::writeFile(outside + QStringLiteral("/clip.mov"), "kept"));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    enum class Kind { file, folder, link, missing };
    struct Case {
        const char* what;
        Kind kind;
        bool partialName;
        bool held;
        int expected;
    };
    // The expected value is an errno, with 0 for removed. EBUSY stands for a held item, EINVAL for
    // a name that is not a partial one and ENOENT for an item that is not there.
    const Case cases[] = {
        {"a leftover file", Kind::file, true, false, 0},
        {"a file a run holds", Kind::file, true, true, EBUSY},
        {"a leftover folder with a link out of it", Kind::folder, true, false, 0},
        {"a folder a run holds", Kind::folder, true, true, EBUSY},
        {"a link named like one", Kind::link, true, false, 0},
        {"a user's file", Kind::file, false, false, EINVAL},
        {"nothing", Kind::missing, true, false, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The user's file gets the prefix too, followed by "notes.txt" in place of a UUID. The
        // prefix alone must not be enough to have a file deleted.
        const QString name = c.partialName ? PartialItems::freshName()
                                           : PartialItems::prefix() + QStringLiteral("notes.txt");
        const QString path = folder + QLatin1Char('/') + name;
        switch (c.kind) {
            case Kind::file:
                ASSERT_TRUE(test::writeFile(path, "unverified"));
                break;
            case Kind::folder:
                ASSERT_TRUE(test::writeFile(path + QStringLiteral("/Day/a.mov"), "half"));
                ASSERT_TRUE(test::symlinkTo(outside, path + QStringLiteral("/out")));
                break;
            case Kind::link:
                ASSERT_TRUE(test::symlinkTo(outside + QStringLiteral("/clip.mov"), path));
                break;
            case Kind::missing:
                break;
        }
        // Declared outside the if so that a held lock lasts through the removal attempt. It ends
        // with the iteration, and the item itself stays on disk.
        PartialLock lock;
        if (c.held) {
            lock = PartialLock::hold(path);
            ASSERT_TRUE(lock.held());
        }
        EXPECT_EQ(PartialItems::removeLeftover(folder, name), c.expected);
        // The item must survive each refusal: EBUSY expects it there, 0 expects it gone. ENOENT is
        // the exception, since that case never made anything.
        EXPECT_EQ(SafeFs::lexists(path), c.expected != 0 && c.kind != Kind::missing);
        // Checked after every case, because both the folder case and the link case point at this
        // file or its folder.
        EXPECT_EQ(test::readFile(outside + QStringLiteral("/clip.mov")), QByteArray("kept"));
    }
    // One listing names exactly the partial items left: the two held ones.
    const Result<QStringList> names = PartialItems::namesIn(folder);
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(names->size(), 2);
    for (const QString& name : *names) {
        EXPECT_TRUE(PartialItems::isPartialName(name));
    }
    // Of seven cases three are removed and one never existed, which leaves three entries: the two
    // held items and notes.txt.
    EXPECT_EQ(test::entries(folder).size(), 3);
}
