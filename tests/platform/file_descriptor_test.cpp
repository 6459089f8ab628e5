/*
 * These tests check that reads and writes through FileDescriptor finish despite signals, and that
 * the descriptor is closed when its object goes. In the two signal tests the main thread blocks on
 * a pipe while a helper thread interrupts it repeatedly and then supplies or drains the data. The
 * atomic flag tells the helper when the blocking call is about to start. The last test uses a real
 * file to check closing, the close-on-exec flag and a failed open.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "platform/FileDescriptor.h"
#include "support/Files.h"

namespace moravela {
namespace {

// A signal whose handler does nothing and, without SA_RESTART, interrupts a blocked read or
// write with EINTR, as any signal the application receives would.
class InterruptingSignal {
  public:
    // The action for a signal belongs to the whole process, so the former one is kept and put back
    // by the destructor.
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR1, &action, &previous_);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }

  private:
    struct sigaction previous_ {};
};

// Interrupts the thread with signals while it blocks, then lets it go on by calling release.
void interruptThenRelease(pthread_t target, const std::atomic<bool>& blocked,
                          const std::function<void()>& release) {
    // The flag is set just before the blocking call, not inside it. Twenty signals 2 ms apart,
    // about 40 ms in all, leave time for the call to block and be interrupted several times.
    while (!blocked.load()) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 20; ++i) {
        ::pthread_kill(target, SIGUSR1);
        ::usleep(2000);
    }
    release();
}

TEST(FileDescriptorTest, AReadInterruptedBySignalsGoesOnToTheEnd) {
    InterruptingSignal signal;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    FileDescriptor reading(ends[0]);
    FileDescriptor writing(ends[1]);
    std::atomic<bool> blocked{false};
    // pthread_self is evaluated here, on the test's thread, so the signals reach the thread that
    // reads and not the helper.
    std::thread writer(interruptThenRelease, ::pthread_self(), std::ref(blocked),
                       std::function<void()>([&] {
                           ASSERT_EQ(writing.writeAll("frames", 6), 0);
                           // Without this the read would go on waiting, as 6 bytes do not fill the
                           // buffer of 16.
                           writing.reset();  // the end of the data
                       }));
    char buffer[16] = {};
    blocked = true;
    const ssize_t n = reading.readFull(buffer, sizeof buffer);
    writer.join();
    EXPECT_EQ(n, 6) << "errno " << errno;
    EXPECT_EQ(QByteArray(buffer, 6), "frames");
}

TEST(FileDescriptorTest, AWriteInterruptedBySignalsWritesEveryByte) {
    InterruptingSignal signal;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    FileDescriptor reading(ends[0]);
    FileDescriptor writing(ends[1]);
    // More than the pipe holds, so the write blocks until the reader drains it.
    const QByteArray data = test::randomBytes(4 << 20, 7);
    QByteArray received;
    std::atomic<bool> blocked{false};
    std::thread reader(interruptThenRelease, ::pthread_self(), std::ref(blocked),
                       std::function<void()>([&] {
                           char piece[65536];
                           ssize_t n = 0;
                           // Zero means the writing end is closed; an error gives a negative count
                           // and the loop tries again.
                           while ((n = ::read(reading.get(), piece, sizeof piece)) != 0) {
                               if (n > 0) {
                                   received.append(piece, n);
                               }
                           }
                       }));
    blocked = true;
    const int error = writing.writeAll(data.constData(), static_cast<size_t>(data.size()));
    EXPECT_EQ(error, 0);
    // Closing must come before the join: the helper reads until the end of the data, which it sees
    // once this end is closed.
    EXPECT_EQ(writing.close(), 0);
    reader.join();
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

TEST(FileDescriptorTest, ClosesOnEveryWayOutAndOpensWithCloseOnExec) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/clip.mov");
    ASSERT_TRUE(test::writeFile(path, "take"));
    // The bare number outlives the object, so the test can ask the system about it afterwards.
    int number = -1;
    {
        const FileDescriptor fd = FileDescriptor::open(path, O_RDONLY);
        ASSERT_TRUE(fd.valid());
        number = fd.get();
        EXPECT_NE(::fcntl(number, F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_EQ(::fcntl(number, F_GETFD), -1) << "closed when the object went";
    EXPECT_FALSE(FileDescriptor::open(dir.path() + QStringLiteral("/none"), O_RDONLY).valid());
    // The reason for the failed open must still be in errno after the temporary invalid object is
    // destroyed.
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace moravela
