#pragma once

// Small pieces the benchmarks share: their options, their clocks and the programs they compare
// themselves with.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <fstream>

namespace moravela::bench {

// The number given as "--name=N" among the arguments, else fallback.
inline int option(const QStringList& args, const QString& name, int fallback) {
    for (const QString& arg : args) {
        if (arg.startsWith(QStringLiteral("--") + name + QLatin1Char('='))) {
            return arg.section(QLatin1Char('='), 1).toInt();
        }
    }
    return fallback;
}

inline double seconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Runs a program to its end with its output thrown away, in workingFolder when one is given;
// true when it exited with 0.
inline bool runQuiet(const QString& program, const QStringList& arguments,
                     const QString& workingFolder = {}) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!workingFolder.isEmpty()) {
        process.setWorkingDirectory(workingFolder);
    }
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The value of an environment variable, as the baseline scripts hand over their prepared files.
inline QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// Writes out what is dirty and, with MORAVELA_BENCH_COLD=1 (as root), empties the page cache,
// so the next round reads from the disk.
inline void emptyPageCache() {
    ::sync();
    if (qgetenv("MORAVELA_BENCH_COLD") == "1") {
        std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
    }
}

}  // namespace moravela::bench
