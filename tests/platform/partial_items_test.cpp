#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

#include "platform/PartialItems.h"
#include "support/Files.h"

using namespace moravela;

TEST(PartialItemsTest, NamesAreThePrefixAndAUuidOnly) {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    struct Case {
        QString name;
        bool partial;
    };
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
    for (const QString& path : {file, folder}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(PartialItems::isInUse(path));
        {
            PartialLock lock = PartialLock::hold(path);
            ASSERT_TRUE(lock.held());
            EXPECT_TRUE(PartialItems::isInUse(path));
            EXPECT_FALSE(PartialLock::hold(path).held());
            PartialLock moved = std::move(lock);
            EXPECT_TRUE(PartialItems::isInUse(path));
        }
        EXPECT_FALSE(PartialItems::isInUse(path));
    }
    EXPECT_FALSE(PartialItems::isInUse(dir.filePath(QStringLiteral("missing"))));
}
