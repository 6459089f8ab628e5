/*
 * Runs the opening and revealing of files on Linux through external programs, and checks both the
 * argument lists that are planned and the outcome that is reported back. The fallback command and
 * the reveal plan are plain lists, compared without starting anything. The other checks start real
 * child processes: small shell scripts in a temporary folder write down their arguments, and the
 * test reads them back. FakePrograms points the PATH of the whole process at such a folder and
 * restores it when destroyed, so tests that use it must not run at the same time in one process.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "platform/FileViewer.h"
#include "platform/RunningApplications.h"
#include "platform/Workspace.h"

namespace moravela {
namespace {

const QString kFinalCut = QString::fromLatin1(kFinalCutBundleID);

TEST(WorkspaceTest, NoApplicationWithABundleIdentifierIsInstalledOnLinux) {
    LinuxWorkspace workspace;
    EXPECT_FALSE(workspace.applicationPath(kFinalCut).has_value());
    EXPECT_FALSE(workspace.activate(kFinalCut));
}

TEST(WorkspaceTest, AnApplicationGivenByPathIsStartedWithTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A tiny application that records what it was asked to open.
    const QString app = dir.filePath(QStringLiteral("editor.sh"));
    const QString record = dir.filePath(QStringLiteral("opened.txt"));
    {
        // The block closes the file before it is started: the contents are then on disk, and Linux
        // can refuse to execute a file that is still open for writing.
        QFile f(app);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The record is written under a .tmp name and then renamed, because the wait below looks
        // only at existence and could otherwise see a file that is still empty. Every %1 becomes
        // the record's path; %s has no digit, so it is left for printf.
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                    .arg(record)
                    .toUtf8());
    }
    QFile::setPermissions(app, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The space and the comma would show up in the record if the path were split on its way to the
    // program.
    const QString library = dir.filePath(QStringLiteral("My Film, final.fcpbundle"));

    LinuxWorkspace workspace;
    // An empty optional means that no error occurred. The script may still be running then, so its
    // record is awaited for up to 20 seconds.
    EXPECT_FALSE(workspace.open(library, app).has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(record); }, 20000));
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), library);
}

TEST(WorkspaceTest, AnApplicationThatCannotStartGivesItsError) {
    LinuxWorkspace workspace;
    const std::optional<WorkspaceError> error =
        workspace.open(QStringLiteral("/tmp/x.fcpbundle"), QStringLiteral("/nonexistent/editor"));
    ASSERT_TRUE(error.has_value());
    // The domain names the source of the code, here the numeric value of QProcess's own error
    // enum.
    EXPECT_EQ(error->domain, QStringLiteral("QProcess"));
    EXPECT_EQ(error->code, static_cast<int>(QProcess::FailedToStart));
    EXPECT_FALSE(error->description.isEmpty());
}

TEST(WorkspaceTest, TheFallbackHandsThePathAloneToXdgOpen) {
    // The list has exactly two entries, so the semicolon and the spaces stay part of one file name
    // instead of being read as shell syntax.
    const QString path = QStringLiteral("/media/x/My Film; rm -rf.fcpbundle");
    EXPECT_EQ(LinuxWorkspace::fallbackCommand(path),
              (QStringList{QStringLiteral("xdg-open"), path}));
}

// ---- File viewer ------------------------------------------------------------------------

TEST(FileViewerTest, ShowItemsIsAskedWithEveryItemThenEachParentFolderIsOpened) {
    // Two items share a folder and the third has its own, which gives three addresses in a single
    // request but two folders to open.
    const QStringList paths{QStringLiteral("/media/Rushes, B/Wedding.fcpbundle"),
                            QStringLiteral("/media/Rushes, B/It's Ours.fcpbundle"),
                            QStringLiteral("/home/ed/Movies/Trip.fcpbundle")};
    const LinuxFileViewer::Plan plan = LinuxFileViewer::plan(paths);

    ASSERT_EQ(plan.showItems.size(), 2);
    const QStringList& dbusSend = plan.showItems[0];
    // dbus-send separates array elements with commas, so the comma of "Rushes, B" must be sent as
    // %2C or the first address would break in two.
    EXPECT_EQ(dbusSend, (QStringList{QStringLiteral("dbus-send"), QStringLiteral("--session"),
                                     QStringLiteral("--print-reply"),
                                     QStringLiteral("--dest=org.freedesktop.FileManager1"),
                                     QStringLiteral("--type=method_call"),
                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                     QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
                                     QStringLiteral("array:string:file:///media/Rushes%2C%20B/"
                                                    "Wedding.fcpbundle,file:///media/Rushes%2C%20B/"
                                                    "It's%20Ours.fcpbundle,file:///home/ed/Movies/"
                                                    "Trip.fcpbundle"),
                                     QStringLiteral("string:")}));
    const QStringList& gdbus = plan.showItems[1];
    ASSERT_GE(gdbus.size(), 2);
    EXPECT_EQ(gdbus.first(), QStringLiteral("gdbus"));
    // The addresses are the last argument but one. gdbus reads them as quoted text, so the
    // apostrophe of "It's" needs a backslash in front of it.
    EXPECT_EQ(gdbus[gdbus.size() - 2],
              QStringLiteral("['file:///media/Rushes%2C%20B/Wedding.fcpbundle', "
                             "'file:///media/Rushes%2C%20B/It\\'s%20Ours.fcpbundle', "
                             "'file:///home/ed/Movies/Trip.fcpbundle']"));
    // Folders are given as plain paths, not as addresses, in the order they first appear and
    // without repeats.
    EXPECT_EQ(
        plan.openFolders,
        (QList<QStringList>{{QStringLiteral("xdg-open"), QStringLiteral("/media/Rushes, B")},
                            {QStringLiteral("xdg-open"), QStringLiteral("/home/ed/Movies")}}));
}

// Stand-ins for the desktop's programs on PATH, each recording its arguments, one per line.
class FakePrograms {
  public:
    FakePrograms() : oldPath_(qgetenv("PATH")) {}
    ~FakePrograms() { qputenv("PATH", oldPath_); }

    // Writes an executable script that logs its arguments and leaves with the given exit code. The
    // ASSERT inside ends this helper but not the calling test.
    void add(const QString& name, int exitCode) {
        const QString script = dir_.filePath(name);
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The separator follows the arguments of a call, so calls() can split on it. Both values
        // are filled in by one arg call, so a percent sign in the log's path is not taken for a
        // placeholder.
        f.write(
            QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '%1'\n"
                           "echo ---- >> '%1'\nexit %2\n")
                .arg(log(), QString::number(exitCode))
                .toUtf8());
        f.close();
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // PATH is replaced and not extended, so a program that was not added cannot be found, even
        // if the machine has it. The scripts still work because they use an absolute /bin/sh and
        // the shell's built-in commands.
        qputenv("PATH", dir_.path().toUtf8());
    }
    QString log() const { return dir_.filePath(QStringLiteral("calls.log")); }
    // Gives one string per logged call, across all the programs in the order they ran. A log of
    // "a\nb\n----\n" gives the single entry "a\nb\n"; the empty piece after the last separator is
    // dropped. No log yet means no calls.
    QStringList calls() const {
        QFile f(log());
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList out = QString::fromUtf8(f.readAll()).split(QStringLiteral("----\n"));
        out.removeAll(QString());
        return out;
    }

  private:
    QTemporaryDir dir_;
    QByteArray oldPath_;
};

TEST(FileViewerTest, TheFileManagerIsAskedFirstAndTheFoldersOpenedWhenItCannotBeReached) {
    const QStringList paths{QStringLiteral("/media/A/One.fcpbundle"),
                            QStringLiteral("/media/A/Two.fcpbundle")};
    {
        FakePrograms programs;
        programs.add(QStringLiteral("dbus-send"), 0);
        programs.add(QStringLiteral("xdg-open"), 0);
        EXPECT_TRUE(LinuxFileViewer().reveal(paths));
        const QStringList calls = programs.calls();
        ASSERT_EQ(calls.size(), 1);
        EXPECT_TRUE(calls[0].contains(QStringLiteral("org.freedesktop.FileManager1.ShowItems")));
    }
    {
        // Both ways to reach the file manager fail, then the shared folder is opened once: 2 + 1 =
        // 3 calls.
        FakePrograms programs;
        programs.add(QStringLiteral("dbus-send"), 1);
        programs.add(QStringLiteral("gdbus"), 1);
        programs.add(QStringLiteral("xdg-open"), 0);
        EXPECT_TRUE(LinuxFileViewer().reveal(paths));
        const QStringList calls = programs.calls();
        ASSERT_EQ(calls.size(), 3);
        EXPECT_EQ(calls[2], QStringLiteral("/media/A\n"));
    }
    {
        FakePrograms programs;  // nothing on PATH answers
        programs.add(QStringLiteral("xdg-open"), 4);
        EXPECT_FALSE(LinuxFileViewer().reveal(paths));
    }
}

TEST(WorkspaceTest, TheFallbackSucceedsOnlyWhenTheOpenerExitsWithZero) {
    const QString path = QStringLiteral("/media/A/Trip, 2024.fcpbundle");
    for (const int code : {0, 3}) {
        FakePrograms programs;
        programs.add(QStringLiteral("xdg-open"), code);
        EXPECT_EQ(LinuxWorkspace().openByBundleID(path, kFinalCut), code == 0);
        EXPECT_EQ(programs.calls(), QStringList{path + QLatin1Char('\n')});
    }
    // Adds no program; it is here to put PATH back after the line below changes it.
    FakePrograms none;
    qputenv("PATH", QByteArray("/nonexistent"));
    EXPECT_FALSE(LinuxWorkspace().openByBundleID(path, kFinalCut));
}

// An empty request counts as success, although nothing is started for it.
TEST(FileViewerTest, NothingToShowAsksNothing) {
    const LinuxFileViewer::Plan plan = LinuxFileViewer::plan({});
    EXPECT_TRUE(plan.showItems.isEmpty());
    EXPECT_TRUE(plan.openFolders.isEmpty());
    LinuxFileViewer viewer;
    EXPECT_TRUE(viewer.reveal({}));
}

}  // namespace
}  // namespace moravela
