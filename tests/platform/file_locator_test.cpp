/*
 * These tests check the search for files by name through an external locate program. PlocateTest
 * builds a real database of a small folder and compares what the locator finds and covers; it is
 * skipped where plocate is not installed. The other tests use small shell scripts, or a program
 * that does not exist, to check the exact arguments, the time limit and the result of a failure.
 * In the failure cases run gives nullopt, covers gives false and find gives an empty list.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>

#include "platform/FileLocator.h"
#include "support/Files.h"

namespace moravela {
namespace {
using test::readFile;
using test::writeFile;

// Polls for at most 500 times 20 ms, about 10 seconds, because a killed process does not vanish at
// once.
bool isGone(qint64 pid) {
    // A killed child reparented to an init that does not reap stays a zombie: gone as well.
    for (int i = 0; i < 500; ++i) {
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // The name in parentheses may itself contain blanks or parentheses, so the last one is the
        // reliable mark. In "12 (sh) Z 1" it is at index 5, and the state letter follows two
        // places later, at 7.
        const qsizetype close = stat.lastIndexOf(')');
        // An empty text means the process has no entry in /proc any more.
        if (stat.isEmpty() || (close > 0 && stat.mid(close + 2, 1) == "Z")) {
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

// The files of a disk as a real plocate database lists them: the database is built by
// updatedb for that folder alone, with nothing pruned.
class PlocateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        program = QStandardPaths::findExecutable(QStringLiteral("plocate"));
        // The second search names the sbin folders, which are often absent from an ordinary user's
        // PATH.
        const QString updatedb =
            QStandardPaths::findExecutable(QStringLiteral("updatedb.plocate"),
                                           {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (program.isEmpty() || updatedb.isEmpty()) {
            GTEST_SKIP()
                << "plocate is not installed (it is optional: scripts/setup.sh installs it "
                   "with MORAVELA_WITH_PLOCATE=1)";
        }
        root = disk.filePath(QStringLiteral("Rushes"));
        for (const char* name : kFiles) {
            ASSERT_TRUE(writeFile(root + QLatin1Char('/') + QString::fromUtf8(name), "x")) << name;
        }
        database = disk.filePath(QStringLiteral("plocate.db"));
        QProcess build;
        // The empty prune lists replace those of the system's configuration, which could leave out
        // the temporary folder. The visibility option keeps the parent folders' permissions from
        // affecting the results.
        build.start(updatedb,
                    {QStringLiteral("--output"), database, QStringLiteral("--database-root"), root,
                     QStringLiteral("--prunepaths"), QString(), QStringLiteral("--prunefs"),
                     QString(), QStringLiteral("--prunenames"), QString(),
                     QStringLiteral("--require-visibility"), QStringLiteral("no")});
        // The database must be complete before the locator is used, so set-up waits up to a minute
        // for it.
        ASSERT_TRUE(build.waitForFinished(60000));
        ASSERT_EQ(build.exitCode(), 0) << build.readAllStandardError().toStdString();
        locator = std::make_unique<LocateFileLocator>(
            LocateFileLocator::Options{program, database, std::chrono::seconds(30)});
    }

    // Several names are near misses that match if a character acts as a pattern: "clipXmov" for
    // the dot in "clip.mov", "starX.mov" for the star, and "take 2.mov" for parentheses read as a
    // group. The quote, backslash, line feed and accents test how names are passed and read back.
    static constexpr const char* kFiles[] = {
        "a/Clip.MOV",           "a/b/clip.mov", "a/b/myclip.mov",     "a/b/clipXmov",
        "q/we\"ird*\\name.mov", "q/star*.mov",  "q/starX.mov",        "q/(take 2).mov",
        "q/take 2.mov",         "q/été.WAV",    "disk[1]/inside.mov", "line\nfeed.mov",
    };

    // Runs a search and returns the paths relative to root. A set makes the comparison independent
    // of the order of the results, but it would hide repeats, hence the check of the sizes.
    QSet<QString> found(const QStringList& names) {
        const QStringList paths = locator->find(names);
        QSet<QString> relative;
        for (const QString& path : paths) {
            EXPECT_TRUE(path.startsWith(root + QLatin1Char('/'))) << path.toStdString();
            // The extra 1 skips the slash after root.
            relative.insert(path.mid(root.size() + 1));
        }
        EXPECT_EQ(relative.size(), paths.size()) << "a path came twice";
        return relative;
    }

    QTemporaryDir disk;
    QString program;
    QString root;
    QString database;
    std::unique_ptr<LocateFileLocator> locator;
};

TEST_F(PlocateTest, FindsWholeNamesIgnoringCaseWithNoCharacterActingAsAPattern) {
    struct Case {
        QStringList names;
        QSet<QString> expected;
    };
    // A name must match the whole last component of a path: "clip" and ".mov" find nothing
    // although both are parts of listed names. Several names in one search give the union of their
    // matches, names without a match add nothing, and an empty list finds nothing.
    const Case cases[] = {
        {{"clip.mov"}, {"a/Clip.MOV", "a/b/clip.mov"}},
        {{"CLIP.MOV"}, {"a/Clip.MOV", "a/b/clip.mov"}},
        {{"star*.mov"}, {"q/star*.mov"}},
        {{"we\"ird*\\name.mov"}, {"q/we\"ird*\\name.mov"}},
        {{"(take 2).mov"}, {"q/(take 2).mov"}},
        {{"take 2.mov"}, {"q/take 2.mov"}},
        {{"ÉTÉ.wav"}, {"q/été.WAV"}},
        {{"line\nfeed.mov"}, {"line\nfeed.mov"}},
        {{"disk[1]"}, {"disk[1]"}},  // folders have names too
        {{"clip.mov", "inside.mov", "nothing.mov"},
         {"a/Clip.MOV", "a/b/clip.mov", "disk[1]/inside.mov"}},
        {{"clip"}, {}},
        {{".mov"}, {}},
        {{"*"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(found(c.names), c.expected) << c.names.join(QLatin1Char('|')).toStdString();
    }
}

// The database is not rebuilt after the removal and still lists the file, so the locator has to
// compare the results with the disk.
TEST_F(PlocateTest, FilesDeletedSinceTheDatabaseWasBuiltAreNotReturned) {
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/a/Clip.MOV")));
    EXPECT_EQ(found({QStringLiteral("clip.mov")}), QSet<QString>{QStringLiteral("a/b/clip.mov")});
}

TEST_F(PlocateTest, CoversTheFoldersItsDatabaseLists) {
    struct Case {
        QString mountPath;
        bool covered;
    };
    // A folder is covered when the database lists something below it, with or without a slash at
    // the end of the path. The shortened root ends in "Rushe": it is a prefix of the listed paths
    // as text, but not a folder above them.
    const Case cases[] = {
        {root, true},
        {root + QLatin1Char('/'), true},
        {root + QStringLiteral("/disk[1]"), true},  // wildcard characters in the mount path
        {root + QStringLiteral("/a/b"), true},
        {root + QStringLiteral("/q/star*.mov"), false},  // a file, not a folder with files
        {root.chopped(1), false},                        // only a prefix of the listed folder
        {disk.filePath(QStringLiteral("Other")), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(locator->covers(c.mountPath), c.covered) << c.mountPath.toStdString();
    }

    // A database that does not exist covers nothing and finds nothing.
    LocateFileLocator missing(
        {program, disk.filePath(QStringLiteral("none.db")), std::chrono::seconds(30)});
    // The program itself starts here; it is the database that is missing, and the answers are the
    // same as for no match.
    EXPECT_FALSE(missing.covers(root));
    EXPECT_TRUE(missing.find({QStringLiteral("clip.mov")}).isEmpty());
}

TEST(LocateFileLocatorTest, ProgramThatCannotStartIsNotIndexed) {
    LocateFileLocator locator(
        {QStringLiteral("/nonexistent/bin/plocate"), {}, std::chrono::seconds(5)});
    // The nullopt keeps "could not run" apart from a run that printed nothing.
    EXPECT_FALSE(locator.run({QStringLiteral("x")}).has_value());
    EXPECT_FALSE(locator.covers(QStringLiteral("/media/u/Rushes")));
    EXPECT_TRUE(locator.find({QStringLiteral("clip.mov")}).isEmpty());
}

// A NUL follows every argument in the script's output, so splitting leaves one empty part at the
// end: "a", NUL, "b", NUL gives "a", "b" and "". Just that one is dropped, so a real empty last
// argument would remain visible.
QStringList splitNul(const QByteArray& data) {
    QStringList parts = QString::fromUtf8(data).split(QChar(0));
    if (!parts.isEmpty() && parts.last().isEmpty()) {
        parts.removeLast();
    }
    return parts;
}

TEST(LocateFileLocatorTest, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("locate"));
    const QString argsFile = folder.filePath(QStringLiteral("args"));
    // The script writes its arguments to a file beside itself and prints nothing. Each run
    // replaces the file, so it has to be read before the next call to the locator.
    ASSERT_TRUE(writeFile(program,
                          "#!/bin/sh\n"
                          "for a in \"$@\"; do printf '%s\\0' \"$a\"; done "
                          "> \"$(dirname \"$0\")/args\"\n"));
    // A newly written file is not executable, and the locator could not start it.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    LocateFileLocator locator({program, QStringLiteral("/tmp/my db"), std::chrono::seconds(30)});

    // A shell would run the commands in this name and create a file called "pwned".
    const QString hostile = QStringLiteral("$(touch pwned) `touch pwned`; 'q' \"d\".mov");
    EXPECT_TRUE(
        locator.find({QStringLiteral("a.mov"), hostile, QStringLiteral("A.MOV")}).isEmpty());
    // The names become one anchored regular expression with the alternatives in parentheses.
    // "A.MOV" adds no alternative, because it differs from "a.mov" just in case and the search
    // ignores case. The database path stays one argument despite its blank.
    EXPECT_EQ(splitNul(readFile(argsFile)),
              (QStringList{QStringLiteral("--database"), QStringLiteral("/tmp/my db"),
                           QStringLiteral("--null"), QStringLiteral("--ignore-case"),
                           QStringLiteral("--basename"), QStringLiteral("--regex"),
                           QStringLiteral("^(a\\.mov|\\$\\(touch pwned\\) `touch pwned`; 'q' "
                                          "\"d\"\\.mov)$")}));
    // A command run by a shell could have left its file in the working folder or beside the
    // script, so both are checked.
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("pwned"))));

    // Without wildcard characters the mount path is passed as plain text after "--", and its final
    // slash is not doubled.
    EXPECT_FALSE(locator.covers(QStringLiteral("/media/u/Rushes/")));
    EXPECT_EQ(
        splitNul(readFile(argsFile)),
        (QStringList{QStringLiteral("--database"), QStringLiteral("/tmp/my db"),
                     QStringLiteral("--null"), QStringLiteral("--limit"), QStringLiteral("64"),
                     QStringLiteral("--"), QStringLiteral("/media/u/Rushes/")}));
    // Brackets would act as a wildcard in a plain pattern, so this path goes as an anchored
    // regular expression, escaped and with a slash added. The first three arguments are the same
    // as above and are skipped.
    EXPECT_FALSE(locator.covers(QStringLiteral("/media/u/Disk [2]")));
    EXPECT_EQ(splitNul(readFile(argsFile)).mid(3),
              (QStringList{QStringLiteral("--limit"), QStringLiteral("64"),
                           QStringLiteral("--regex"), QStringLiteral("^/media/u/Disk \\[2\\]/")}));
}

TEST(LocateFileLocatorTest, ChildPastItsTimeLimitIsKilledWithWhatItStarted) {
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("locate"));
    // The script notes its own process number, prints a path, starts a long sleep in the
    // background, notes that number too and waits. It thus leaves partial output and a second
    // process to deal with.
    ASSERT_TRUE(writeFile(program,
                          "#!/bin/sh\n"
                          "echo $$ > \"$(dirname \"$0\")/pid\"\n"
                          "echo /media/u/Rushes/clip.mov\n"
                          "sleep 600 &\n"
                          "echo $! > \"$(dirname \"$0\")/child\"\n"
                          "wait\n"));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The limit has to leave the script time to write both numbers. The three calls below each run
    // into it, so the test takes at least 4.5 seconds.
    LocateFileLocator locator({program, {}, std::chrono::milliseconds(1500)});

    // The path printed before the limit must not count as a result.
    EXPECT_FALSE(locator.run({QStringLiteral("x")}).has_value());
    EXPECT_FALSE(locator.covers(QStringLiteral("/media/u/Rushes")));
    EXPECT_TRUE(locator.find({QStringLiteral("clip.mov")}).isEmpty());

    // Each run overwrites the two files, so these are the numbers from the last call, the one to
    // find.
    const qint64 pid = readFile(folder.filePath(QStringLiteral("pid"))).trimmed().toLongLong();
    const qint64 child = readFile(folder.filePath(QStringLiteral("child"))).trimmed().toLongLong();
    // Had the file been missing, the number would be 0, for which isGone finds no entry and
    // reports success. The check prevents such an empty pass.
    ASSERT_GT(pid, 0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(isGone(pid));
    EXPECT_TRUE(isGone(child));
}

// A backslash goes before each character that has a meaning in a regular expression, including the
// backslash itself, so one becomes two. Quotes, blanks and accented letters stay as they are.
TEST(LocateFileLocatorTest, RegexEscapesEveryCharacterWithAMeaning) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        {"clip.mov", "clip\\.mov"},
        {"a*b?c+d", "a\\*b\\?c\\+d"},
        {"(x)[y]{z}", "\\(x\\)\\[y\\]\\{z\\}"},
        {"^a|b$", "\\^a\\|b\\$"},
        {"back\\slash", "back\\\\slash"},
        {"quote\"d é", "quote\"d é"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocateFileLocator::escapeRegex(QString::fromUtf8(c.text)),
                  QString::fromUtf8(c.escaped))
            << c.text;
    }
}

}  // namespace
}  // namespace moravela
