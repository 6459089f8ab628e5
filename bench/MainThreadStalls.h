#pragma once

// The longest stall of the main thread while a bench runs, and where it stood meanwhile.
//
// A 10 ms timer on the main thread measures the gaps between its ticks (the stall a person
// would feel). A watcher thread that sees no tick for longer than a threshold interrupts the
// main thread with a signal whose handler takes its stack, every few milliseconds until the
// next tick, so a bench can print what the main thread was doing during its longest stalls:
// a stack in our code names the cause; one in the kernel's wait or the event loop's poll with
// the machine loaded says the thread was waiting for a processor.

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace moravela::bench {

class MainThreadStalls final {
  public:
    static constexpr int kDepth = 48;

    // Call on the main thread; stacks are taken of stalls longer than sampleOverMs.
    explicit MainThreadStalls(qint64 sampleOverMs = 30) : sampleOver_(sampleOverMs) {
        main_ = pthread_self();
        mainTid_ = gettid();
        void* warm[4];
        backtrace(warm, 4);  // loads the unwinder now, not in the signal handler
        struct sigaction action {};
        action.sa_handler = &MainThreadStalls::onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGUSR2, &action, nullptr);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    ~MainThreadStalls() { stop(); }
    MainThreadStalls(const MainThreadStalls&) = delete;
    MainThreadStalls& operator=(const MainThreadStalls&) = delete;

    void start() {
        since_.start();
        lastTick_.store(since_.nsecsElapsed());
        lastDelay_ = runDelay();
        timer_.start();
        watching_.store(true);
        watcher_ = std::thread([this] { watch(); });
    }

    // Ends the measure; the gap up to now counts as a last one.
    void stop() {
        if (!watching_.exchange(false)) {
            return;
        }
        tick();
        timer_.stop();
        watcher_.join();
    }

    qint64 longestMs() const { return longest_; }
    // Of the longest stall, the time the main thread was ready to run but got no processor
    // (the machine's load, not our work).
    qint64 longestWaitedMs() const { return longestWaited_; }
    // Seconds from start() to the end of the longest stall.
    double longestEndedAt() const { return longestEnd_; }

    // The longest stalls with the stacks taken during them, most frequent stack first.
    void print(std::FILE* out, int stalls = 3) const {
        std::lock_guard lock(mutex_);
        std::vector<const Stall*> sorted;
        for (const Stall& stall : done_) {
            sorted.push_back(&stall);
        }
        std::sort(sorted.begin(), sorted.end(),
                  [](const Stall* a, const Stall* b) { return a->ms > b->ms; });
        for (int i = 0; i < stalls && i < int(sorted.size()); ++i) {
            const Stall& stall = *sorted[size_t(i)];
            std::fprintf(out,
                         "stall of %lld ms (%lld ms waiting for a processor) ending %.2f s in, %d "
                         "asked, %zu stack(s):\n",
                         (long long)stall.ms, (long long)stall.waitedMs, stall.endedAt, stall.asked,
                         stall.stacks.size() + stall.kernelStacks.size());
            std::map<std::string, int> kernel;
            for (const std::string& stack : stall.kernelStacks) {
                ++kernel[stack];
            }
            for (const auto& [stack, count] : kernel) {
                std::fprintf(out, "  in the kernel, seen %d time(s):\n%s", count, stack.c_str());
            }
            std::map<std::vector<void*>, int> counted;
            for (const std::vector<void*>& stack : stall.stacks) {
                ++counted[stack];
            }
            std::vector<std::pair<int, const std::vector<void*>*>> byCount;
            for (const auto& [stack, count] : counted) {
                byCount.push_back({count, &stack});
            }
            std::sort(byCount.begin(), byCount.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
            for (size_t s = 0; s < byCount.size() && s < 3; ++s) {
                std::fprintf(out, "  seen %d time(s):\n", byCount[s].first);
                for (void* frame : *byCount[s].second) {
                    std::fprintf(out, "    %s\n", describe(frame).c_str());
                }
            }
        }
    }

  private:
    struct Stall {
        qint64 ms = 0;
        double endedAt = 0;
        int asked = 0;        // signals sent
        qint64 waitedMs = 0;  // of the stall, time the thread was ready but not running
        std::vector<std::vector<void*>> stacks;
        // The kernel's stack of the thread when it could not take the signal (a wait in the
        // kernel that signals do not interrupt).
        std::vector<std::string> kernelStacks;
    };

    // The handler's one slot: the watcher asks, waits for it to be filled, then reads it.
    static inline void* frames_[kDepth];
    static inline std::atomic<int> depth_{-1};

    static void onSignal(int) { depth_.store(backtrace(frames_, kDepth)); }

    // Nanoseconds the main thread has spent ready to run but waiting for a processor.
    qint64 runDelay() const {
        QFile stat(QStringLiteral("/proc/self/task/%1/schedstat").arg(mainTid_));
        if (!stat.open(QIODevice::ReadOnly)) {
            return 0;
        }
        const QList<QByteArray> fields = stat.readAll().split(' ');
        return fields.size() > 1 ? fields[1].toLongLong() : 0;
    }

    void tick() {
        const qint64 now = since_.nsecsElapsed();
        const qint64 gapMs = (now - lastTick_.load()) / 1000000;
        lastTick_.store(now);
        const qint64 delay = runDelay();
        const qint64 waited = (delay - lastDelay_) / 1000000;
        lastDelay_ = delay;
        std::lock_guard lock(mutex_);
        if (gapMs > longest_) {
            longestWaited_ = waited;
        }
        if (gapMs > longest_) {
            longest_ = gapMs;
            longestEnd_ = double(now) / 1e9;
        }
        if (gapMs > sampleOver_) {
            current_.ms = gapMs;
            current_.waitedMs = waited;
            current_.endedAt = double(now) / 1e9;
            done_.push_back(std::move(current_));
        }
        current_ = Stall{};
    }

    void watch() {
        while (watching_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const qint64 quiet = (since_.nsecsElapsed() - lastTick_.load()) / 1000000;
            if (quiet <= sampleOver_) {
                continue;
            }
            depth_.store(-1);
            {
                std::lock_guard lock(mutex_);
                ++current_.asked;
            }
            pthread_kill(main_, SIGUSR2);
            for (int waited = 0; depth_.load() < 0 && waited < 200; ++waited) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            const int depth = depth_.load();
            if (depth > 0) {
                std::lock_guard lock(mutex_);
                current_.stacks.emplace_back(frames_ + 2, frames_ + depth);  // past the handler
            } else {
                QFile stack(QStringLiteral("/proc/self/task/%1/stack").arg(mainTid_));
                if (stack.open(QIODevice::ReadOnly)) {
                    const std::string text = stack.readAll().toStdString();
                    std::lock_guard lock(mutex_);
                    current_.kernelStacks.push_back(text);
                }
            }
        }
    }

    // "function (file)" of a return address, through addr2line for our own program.
    static std::string describe(void* frame) {
        Dl_info info{};
        if (dladdr(frame, &info) == 0 || !info.dli_fname) {
            return "?";
        }
        const std::string file = info.dli_fname;
        const auto offset =
            reinterpret_cast<char*>(frame) - reinterpret_cast<char*>(info.dli_fbase);
        if (file.find(".so") == std::string::npos || !info.dli_sname) {
            QProcess addr2line;
            addr2line.start(QStringLiteral("addr2line"),
                            {QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"),
                             QString::fromStdString(file), QString::number(offset - 1, 16)});
            if (addr2line.waitForFinished(5000)) {
                const QStringList lines =
                    QString::fromUtf8(addr2line.readAllStandardOutput()).split(QLatin1Char('\n'));
                if (lines.size() >= 2 && lines[0] != QLatin1String("??")) {
                    return (lines[0] + QStringLiteral("  ") +
                            lines[1].section(QLatin1Char('/'), -2))
                        .toStdString();
                }
            }
        }
        std::string name = info.dli_sname ? info.dli_sname : "?";
        int status = 0;
        if (char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status)) {
            name = plain;
            std::free(plain);
        }
        return name + "  (" + file.substr(file.rfind('/') + 1) + ")";
    }

    qint64 sampleOver_;
    pthread_t main_;
    pid_t mainTid_ = 0;
    QTimer timer_;
    QElapsedTimer since_;
    std::atomic<qint64> lastTick_{0};
    std::atomic<bool> watching_{false};
    std::thread watcher_;
    mutable std::mutex mutex_;
    qint64 longest_ = 0;
    qint64 longestWaited_ = 0;
    double longestEnd_ = 0;
    qint64 lastDelay_ = 0;
    Stall current_;
    std::vector<Stall> done_;
};

}  // namespace moravela::bench
