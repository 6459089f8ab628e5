#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace moravela::test {

// What a crash test asks of its child: one operation with its arguments, run in the parent's
// home folder.
struct CrashChildTask {
    QString operation;
    QString home;
    QStringList arguments;
};

// Runs the disabled test `childTest` ("DISABLED_Suite.Run") of this test program in a child
// process that is killed at the named crash point, handing it the task. True when the child
// died there; false when it ended otherwise or did not end within the time limit.
bool runChildKilledAt(const char* point, const QString& childTest, const CrashChildTask& task,
                      int timeLimitMs = 120000);

// In the child: the task its parent handed over, with HOME and the XDG folders moved to the
// parent's home (the child's own temporary home is removed). None when the test runs on its
// own, not as a crash test's child.
std::optional<CrashChildTask> enterCrashChild();

}  // namespace moravela::test
