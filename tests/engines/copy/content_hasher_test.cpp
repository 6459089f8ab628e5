#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "engines/copy/ContentHasher.h"
#include "support/Files.h"

using namespace moravela;
using namespace moravela::test;

namespace {

constexpr qint64 MiB = 1024 * 1024;

TEST(ContentHasher, HashesEveryFileInOrder) {
    // Empty, tiny, around one 8 MiB piece and several pieces, with files that cannot be read in
    // between: each answer stays with its own path.
    QTemporaryDir dir;
    QStringList paths;
    QList<std::optional<QString>> expected;
    const QList<qint64> sizes = {0, 1, 8 * MiB - 1, 8 * MiB, 8 * MiB + 1, 21 * MiB, 4096};
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const QString path = dir.path() + QStringLiteral("/f%1").arg(i);
        ASSERT_TRUE(writeFile(path, randomBytes(sizes[i], static_cast<quint32>(i))));
        paths.append(path);
        expected.append(sha256sum(path));
        if (i % 3 == 1) {
            paths.append(dir.path() + QStringLiteral("/missing%1").arg(i));
            expected.append(std::nullopt);
        }
    }
    paths.append(dir.path());  // a folder opens but cannot be read
    expected.append(std::nullopt);

    const auto hashed = ContentHasher::hashAll(paths, CancelToken());
    ASSERT_TRUE(hashed.has_value());
    ASSERT_EQ(hashed->size(), paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        ASSERT_EQ((*hashed)[i].has_value(), expected[i].has_value());
        if (expected[i]) {
            EXPECT_EQ((*hashed)[i]->hash, *expected[i]);
            EXPECT_EQ((*hashed)[i]->bytes, QFileInfo(paths[i]).size());
        }
    }
}

TEST(ContentHasher, AStopBeforeAFileAnswersNothing) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/a");
    ASSERT_TRUE(writeFile(path, "abc"));
    CancelToken token;
    token.cancel();
    EXPECT_FALSE(ContentHasher::hashAll({path}, token).has_value());
    // Nothing to hash: nothing to stop.
    const auto none = ContentHasher::hashAll({}, token);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
}

}  // namespace
