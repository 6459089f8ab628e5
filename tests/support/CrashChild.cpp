/*
 * Runs one test of this same program in a second process and reports whether that process died
 * abnormally. runChildKilledAt() passes the task through environment variables, and
 * enterCrashChild() reads them back in the child, so both must agree on the names and on the
 * newline between arguments.
 */
#include "support/CrashChild.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

namespace moravela::test {

namespace {
const char* const kOperation = "MORAVELA_CRASH_CHILD_OPERATION";
const char* const kHome = "MORAVELA_CRASH_CHILD_HOME";
const char* const kArguments = "MORAVELA_CRASH_CHILD_ARGUMENTS";
}  // namespace

bool runChildKilledAt(const char* point, const QString& childTest, const CrashChildTask& task,
                      int timeLimitMs) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MORAVELA_TEST_CRASH_AT"), QLatin1String(point));
    environment.insert(QLatin1String(kOperation), task.operation);
    environment.insert(QLatin1String(kHome), task.home);
    // An argument must not contain a newline: it would arrive as two.
    environment.insert(QLatin1String(kArguments), task.arguments.join(QLatin1Char('\n')));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + childTest,
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    if (!child.waitForFinished(timeLimitMs)) {
        // Must return here: a child killed for running late would also count as a crash exit
        // below.
        child.kill();
        child.waitForFinished();
        return false;
    }
    return child.exitStatus() == QProcess::CrashExit;
}

std::optional<CrashChildTask> enterCrashChild() {
    CrashChildTask task{qEnvironmentVariable(kOperation), qEnvironmentVariable(kHome),
                        qEnvironmentVariable(kArguments).split(QLatin1Char('\n'))};
    if (task.operation.isEmpty() || task.home.isEmpty()) {
        return std::nullopt;
    }
    // Work in the parent's folders; the child's own temporary home is not needed.
    const QString ownHome = qEnvironmentVariable("HOME");
    // Removes a home only if it lies under the temporary folder and is not the parent's, so a real
    // home folder is left alone.
    if (ownHome != task.home && ownHome.startsWith(QDir::tempPath() + QLatin1Char('/'))) {
        QDir(ownHome).removeRecursively();
    }
    qputenv("HOME", task.home.toUtf8());
    // Set along with HOME because inherited XDG values would take precedence over it.
    qputenv("XDG_DATA_HOME", (task.home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (task.home + QStringLiteral("/.config")).toUtf8());
    return task;
}

}  // namespace moravela::test
