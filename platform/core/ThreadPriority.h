#pragma once
// Scheduling of this program's own threads. Recording work (screen grabs, H.264 and AAC
// encoding) runs below the user-interface thread, so that a pen stroke is drawn at once even
// while the encoder keeps both cores busy; the recording still gets every core the interface
// leaves idle.
#include <functional>

namespace trv::platform {

// How far below the interface background work runs, in nice steps: a weight of about 2 : 3.
// Enough, with the batch policy, for a pen stroke to go first; little enough that a recording
// keeps its pictures when other programs keep both cores busy (ten steps left it a tenth of a
// core against two of them, and it dropped two ticks in three).
inline constexpr int kBackgroundNiceSteps = 2;

// Lowers the calling thread's priority by `steps` nice steps from where it is (never raises it,
// which would need a privilege a desktop program does not have) and marks it as batch work: it
// keeps its share of the cores, but waking up it never pushes a running thread off its core (the
// interface's or the X server's). Threads it creates afterwards start the same way. True on
// success; the thread simply keeps its priority when the system refuses.
bool LowerThisThreadPriority(int steps = kBackgroundNiceSteps);

// The same nice steps for a thread that does little but must run the moment it wakes (the
// screen grab at each tick): it stays ordinary work, so that waking it takes a core from a busy
// thread at once. As batch work it waited for the running thread's time slice to end, and on a
// machine whose cores other programs kept busy its pictures came up to two periods late.
bool LowerThisThreadPriorityOnTime(int steps = kBackgroundNiceSteps);

// The calling thread's nice value.
int ThisThreadNice();
// Whether the calling thread runs as batch work (see LowerThisThreadPriority).
bool ThisThreadIsBatch();

// Runs fn on a short-lived thread of lowered priority and waits for it: worker threads that fn
// makes a library start (an encoder's own thread pool) are born at that priority, and the
// caller's priority is left as it was.
void RunWithLowerPriority(const std::function<void()>& fn, int steps = kBackgroundNiceSteps);

// Names the calling thread (at most 15 bytes are kept), as `top -H` and debuggers show it.
void NameThisThread(const char* name);

}  // namespace trv::platform
