/*
 * Checks a lock that only one holder can have at a time, first between two objects in one process,
 * then against a forked child. The child reports over a pipe whether it got the lock and then
 * sleeps until it is killed, so its lock is left as a crash would leave it. The parent reads that
 * report before it tries the lock itself, which keeps the order of the two attempts fixed.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>

#include "platform/SingleInstance.h"
#include "support/TestEnvironment.h"

namespace moravela {
namespace {

TEST(SingleInstance, ASecondLockFailsWhileTheFirstIsHeld) {
    test::TempHome home;
    SingleInstance first;
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(first.acquire()) << "taking a lock already held is not a failure";
    EXPECT_TRUE(QFileInfo::exists(SingleInstance::defaultLockPath()));

    SingleInstance second;
    EXPECT_FALSE(second.acquire());
    EXPECT_FALSE(second.isHeld());

    first.release();
    EXPECT_TRUE(second.acquire());
}

TEST(SingleInstance, TheMessageOfASecondLaunch) {
    EXPECT_EQ(SingleInstance::alreadyRunningMessage(),
              QStringLiteral("Moravela is already running."));
}

// Another process takes the lock and is then killed, so it cannot give the lock back.
class OtherProcess final {
  public:
    explicit OtherProcess(const QString& lockPath) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            // The child never leaves this constructor: the loop below keeps the lock object alive,
            // so its destructor doesn't run and the child doesn't go on to run the test itself.
            SingleInstance lock(lockPath);
            const char answer = lock.acquire() ? 'y' : 'n';
            [[maybe_unused]] const auto written = ::write(ready[1], &answer, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char answer = 0;
        // The read blocks until the child has answered. The parent's write end is closed by then,
        // so a child that dies early gives end of file, not an endless wait. After a failed fork
        // pid_ is -1 and the read is skipped.
        holds_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~OtherProcess() { kill(); }

    bool holdsLock() const { return holds_; }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            // The destructor calls kill() again after the test has done so; -1 makes that second
            // call do nothing, as the old number may belong to another process by then.
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    bool holds_ = false;
};

TEST(SingleInstance, ALockOfALiveProcessHoldsHoweverOldAndIsTakenOverWhenItDies) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Moravela.lock"));
    OtherProcess other(path);
    ASSERT_TRUE(other.holdsLock());

    // A long-running copy's lock is old; age alone must not make it stale.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-2),
                                 QFileDevice::FileModificationTime));
    file.close();
    SingleInstance second(path);
    EXPECT_FALSE(second.acquire());

    other.kill();
    EXPECT_TRUE(second.acquire());
    EXPECT_TRUE(second.isHeld());
}

}  // namespace
}  // namespace moravela
