/*
 * Tests how running applications are found by the name of their executable. The first tests start
 * real processes under chosen names and look for their ids, the matching rules are then checked as
 * a table without processes, and the last test covers the replaceable lookup behind the static
 * query.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "platform/RunningApplications.h"
#include "support/FakePlatform.h"

namespace moravela {
namespace {

const QString kFinalCut = QString::fromLatin1(kFinalCutBundleID);

// A real process whose executable carries the given name: a copy of sleep.
class NamedProcess {
  public:
    // A constructor cannot use GoogleTest's fatal assertions, so each failed step leaves the path
    // empty and the test asserts started().
    explicit NamedProcess(const QString& name) {
        const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        if (sleep.isEmpty() || !dir_.isValid()) {
            return;
        }
        path_ = dir_.filePath(name);
        if (!QFile::copy(sleep, path_)) {
            path_.clear();
            return;
        }
        // The copy has to be executable by its owner, or the start below would fail.
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Sleeps for 600 seconds, long enough to outlast a test; the destructor or stop() ends it
        // sooner.
        process_.start(path_, {QStringLiteral("600")});
        if (!process_.waitForStarted()) {
            path_.clear();
        }
    }
    ~NamedProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    bool started() const { return !path_.isEmpty(); }
    qint64 pid() const { return process_.processId(); }
    void stop() {
        process_.kill();
        // Waiting also collects the ended child. Without that it would stay in the process table
        // as a zombie with its id.
        process_.waitForFinished();
    }

  private:
    // Declared before the process and so destroyed after it, which keeps the executable in place
    // for the child's lifetime.
    QTemporaryDir dir_;
    QString path_;
    QProcess process_;
};

TEST(RunningApplicationsTest, FindsARunningProcessOfTheEditorsNameAndForgetsItOnceEnded) {
    NamedProcess editor(QStringLiteral("Final Cut Pro"));
    ASSERT_TRUE(editor.started());
    LinuxRunningApplications lookup;

    EXPECT_TRUE(lookup.running(kFinalCut).contains(editor.pid()));
    EXPECT_TRUE(lookup.isRunning(kFinalCut));
    EXPECT_FALSE(lookup.isRunning(QStringLiteral("com.apple.iMovieApp")));

    editor.stop();
    EXPECT_FALSE(lookup.running(kFinalCut).contains(editor.pid()));
}

TEST(RunningApplicationsTest, ALongNameIsFoundThoughTheKernelCutsTheCommandName) {
    NamedProcess helper(QStringLiteral("Final Cut Pro Renderer"));
    ASSERT_TRUE(helper.started());
    // The table passed in maps an identifier to the executable names that count for it.
    LinuxRunningApplications lookup(
        {{QStringLiteral("org.example.renderer"), {QStringLiteral("Final Cut Pro Renderer")}}});
    EXPECT_TRUE(lookup.running(QStringLiteral("org.example.renderer")).contains(helper.pid()));
}

TEST(RunningApplicationsTest, OtherProcessesAreNotTheEditor) {
    // The name is the beginning of the editor's name, so a match by prefix would wrongly find it.
    NamedProcess other(QStringLiteral("Final Cut"));
    ASSERT_TRUE(other.started());
    LinuxRunningApplications lookup;
    EXPECT_FALSE(lookup.running(kFinalCut).contains(other.pid()));
}

TEST(RunningApplicationsTest, MatchingRules) {
    const QStringList names{QStringLiteral("Final Cut Pro")};
    const QStringList longNames{QStringLiteral("Final Cut Pro Renderer")};
    struct Case {
        const char* comm;
        const char* exe;
        // A reference, so the two lists above must outlive the table.
        const QStringList& names;
        bool match;
    };
    // Either source may match: the command name, or the last part of the executable's path, as in
    // the wine case. The kernel keeps 15 bytes, so "Final Cut Pro Renderer" appears as "Final Cut
    // Pro R". The 13 bytes of "Final Cut Pro" are no such cut and do not match the long name.
    const Case cases[] = {
        {"Final Cut Pro", "", names, true},
        {"", "/Applications/Final Cut Pro.app/Contents/MacOS/Final Cut Pro", names, true},
        {"wine64-preload", "/opt/fcp/Final Cut Pro", names, true},
        {"final cut pro", "", names, false},  // names are compared exactly
        {"Final Cut Pro X", "/usr/bin/Final Cut Pro X", names, false},
        {"Final Cut Pro R", "", longNames, true},  // the kernel's 15 bytes
        {"Final Cut Pro", "", longNames, false},
        {"", "", names, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinuxRunningApplications::matches(QString::fromUtf8(c.comm),
                                                    QString::fromUtf8(c.exe), c.names),
                  c.match)
            << c.comm << " / " << c.exe;
    }
}

TEST(RunningApplicationsTest, TheFakeDecidesWhatTheLookupSays) {
    test::FakeRunningApplications fake;
    test::Installed<RunningApplications> installed(&fake);
    EXPECT_FALSE(RunningApplications::finalCutRunning());
    fake.setFinalCutRunning(true);
    EXPECT_TRUE(RunningApplications::finalCutRunning());
    // The number is relative to the queries already made: the next one is +1 and still says no,
    // the one after is +2 and says yes. This also overrides the running state set before.
    fake.startFinalCutAtQuery(fake.queries() + 2);
    EXPECT_FALSE(RunningApplications::finalCutRunning());
    EXPECT_TRUE(RunningApplications::finalCutRunning());
}

}  // namespace
}  // namespace moravela
