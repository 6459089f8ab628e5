/*
 * Tests the include checker first on the real source tree, then on small trees written to a
 * temporary folder. FixtureTree creates the files and runs the checker on them, and includes()
 * writes the include lines they hold. Expected results are compared as whole lists, so an extra
 * line fails a test just as a missing one does. The wording and order of the checker's messages
 * are therefore part of what is tested.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "layers/IncludeLayers.h"

namespace moravela::test {
namespace {

// The real source tree keeps every rule; a failure lists each file and include that breaks one.
TEST(IncludeLayers, SourceTreeIncludesOnlyDownward) {
    // The macro must expand to a string literal, since it is joined to "/src" at compile time.
    const QString root = QStringLiteral(MORAVELA_SOURCE_DIR "/src");
    // A path that does not exist would give the checker no files and so no violations; this keeps
    // the test from passing on nothing.
    ASSERT_TRUE(QFileInfo(root).isDir()) << root.toStdString();
    const QStringList violations = includeLayerViolations(root);
    EXPECT_TRUE(violations.isEmpty()) << violations.join(QLatin1Char('\n')).toStdString();
}

// A tiny tree per case, written file by file ("path" -> content).
class FixtureTree {
  public:
    // Makes the parent folders first, because opening a file for writing does not create them. A
    // failed ASSERT here returns from add() only; the calling test runs on.
    void add(const QString& path, const QString& content = {}) {
        const QString full = dir_.filePath(path);
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
    }
    QStringList violations() const { return includeLayerViolations(dir_.path()); }

  private:
    // Removes the tree from disk when the fixture goes out of scope, so each case starts from an
    // empty root.
    QTemporaryDir dir_;
};

QString includes(const QString& header) {
    return QStringLiteral("#include \"%1\"\n").arg(header);
}

TEST(IncludeLayers, DownwardAndSameLayerIncludesPass) {
    FixtureTree tree;
    tree.add(QStringLiteral("model/Record.h"));
    tree.add(QStringLiteral("platform/Disk.h"), includes(QStringLiteral("model/Record.h")));
    tree.add(QStringLiteral("engines/scanning/Walk.h"),
             includes(QStringLiteral("platform/Disk.h")));
    // Besides the allowed include, this holds two the checker must pass over: one in angle
    // brackets, which its pattern does not match, and "Copy.moc", which names no file below the
    // root.
    tree.add(QStringLiteral("engines/copy/Copy.cpp"),
             includes(QStringLiteral("engines/scanning/Walk.h")) +
                 QStringLiteral("#include <QString>\n#include \"Copy.moc\"\n"));
    tree.add(QStringLiteral("engines/archive/Take.cpp"),
             includes(QStringLiteral("engines/copy/Copy.cpp")));
    tree.add(QStringLiteral("store/Store.h"), includes(QStringLiteral("engines/archive/Take.cpp")));
    tree.add(QStringLiteral("views/Window.cpp"), includes(QStringLiteral("store/Store.h")));
    tree.add(QStringLiteral("app/main.cpp"), includes(QStringLiteral("views/Window.cpp")));
    EXPECT_EQ(tree.violations(), QStringList());
}

TEST(IncludeLayers, AnIncludeThatPointsUpIsNamedWithItsFileAndLine) {
    struct Case {
        const char* file;
        const char* header;
        const char* expected;
    };
    const Case cases[] = {
        {"model/Record.cpp", "platform/Disk.h",
         "model/Record.cpp:2 includes \"platform/Disk.h\", which points up from model to platform"},
        {"platform/Disk.cpp", "engines/scanning/Walk.h",
         "platform/Disk.cpp:2 includes \"engines/scanning/Walk.h\", which points up from platform "
         "to engines/scanning"},
        {"engines/scanning/Walk.cpp", "store/Store.h",
         "engines/scanning/Walk.cpp:2 includes \"store/Store.h\", which points up from "
         "engines/scanning to store"},
        {"store/Store.cpp", "views/Window.h",
         "store/Store.cpp:2 includes \"views/Window.h\", which points up from store to views"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        FixtureTree tree;
        // The headers exist in each case because the checker skips an include whose target is not
        // in the tree; without them nothing would be reported.
        tree.add(QStringLiteral("platform/Disk.h"));
        tree.add(QStringLiteral("engines/scanning/Walk.h"));
        tree.add(QStringLiteral("store/Store.h"));
        tree.add(QStringLiteral("views/Window.h"));
        tree.add(QString::fromUtf8(c.file),
                 QStringLiteral("// first line\n") + includes(QString::fromUtf8(c.header)));
        EXPECT_EQ(tree.violations(), QStringList{QString::fromUtf8(c.expected)});
    }
}

// Each engine folder uses only the folders before it: the copy engine never reaches into the
// archive operations built on it.
TEST(IncludeLayers, AnEngineFolderThatIncludesALaterOneIsNamed) {
    FixtureTree tree;
    // This direction is allowed, as copy comes before archive. Together the two headers form a
    // cycle, and only the include that points up is reported.
    tree.add(QStringLiteral("engines/archive/Take.h"),
             includes(QStringLiteral("engines/copy/Copy.h")));
    tree.add(
        QStringLiteral("engines/copy/Copy.h"),
        QStringLiteral("// first line\n") + includes(QStringLiteral("engines/archive/Take.h")));
    EXPECT_EQ(tree.violations(),
              QStringList{QStringLiteral(
                  "engines/copy/Copy.h:2 includes \"engines/archive/Take.h\", which points up from "
                  "engines/copy to engines/archive in the order of the engine folders")});
}

// A new engine folder must be given its place before anything can be checked against it.
TEST(IncludeLayers, AnEngineFolderOutsideTheOrderIsNamed) {
    FixtureTree tree;
    tree.add(QStringLiteral("engines/fileops/Copy.h"));
    // Two files lie in the unplaced folder, yet one line is expected: the folder is named once,
    // and an include within it adds nothing.
    tree.add(QStringLiteral("engines/fileops/Copy.cpp"),
             includes(QStringLiteral("engines/fileops/Copy.h")));
    EXPECT_EQ(
        tree.violations(),
        QStringList{QStringLiteral("engines/fileops: an engine folder the order does not place")});
}

TEST(IncludeLayers, FilesOutsideEveryLayerAreNamed) {
    FixtureTree tree;
    tree.add(QStringLiteral("core/Old.h"));
    // The include is on the first line here, hence ":1" in the message. A file outside the layers
    // is reported both for itself and where a placed file includes it.
    tree.add(QStringLiteral("model/Record.h"), includes(QStringLiteral("core/Old.h")));
    // The files are checked in sorted order, so core/ comes before model/. The extra parentheses
    // keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(tree.violations(),
              (QStringList{QStringLiteral("core/Old.h: lies in no layer"),
                           QStringLiteral("model/Record.h:1 includes \"core/Old.h\", which lies in "
                                          "no layer")}));
}

}  // namespace
}  // namespace moravela::test
