#pragma once

namespace moravela::ThreadPriority {

// The nice value background threads run at.
constexpr int kBackgroundNice = 10;

// Gives the calling thread a smaller share of the processors (nice kBackgroundNice), for work
// nobody waits on: when the machine is loaded, the window's thread, and the work the person
// is waiting for, are served first. Qt's thread priorities leave the share as it is on Linux.
// Never raises a thread's priority; a refusal leaves it as it was.
void lowerCurrentThread();

// The calling thread's nice value.
int currentNice();

}  // namespace moravela::ThreadPriority
