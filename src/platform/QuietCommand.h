#pragma once

#include <QStringList>

namespace moravela {

// Runs a program found on PATH with an argument list (never through a shell), with no input
// and its output discarded. True when it exited normally with status 0 within the time
// limit; a program that is missing, fails to start or overruns (it is killed) gives false.
bool runQuietly(const QStringList& command, int timeoutMs);

}  // namespace moravela
