// Timed calls: one process-wide timer thread, "timedcall", keeps a heap of
// calls ordered by deadline and runs each on itself when it is due.
#ifndef THREAD_TIMED_CALL_H_
#define THREAD_TIMED_CALL_H_

#include "thread/executor.h"

namespace thread {

// Schedules `function(arg)` once at `deadline` (seconds since the epoch;
// must be > 0, fatal otherwise) on the timer thread.
void ScheduleTimedCall(void (*function)(void*), void* arg, double deadline);

// The process-wide executor whose closures run on the timer thread:
// Add/TryAdd are AddAfter(0), TryAddToIdleWorker refuses, nothing is pending.
Executor* TimedCallExecutor();

}  // namespace thread

#endif  // THREAD_TIMED_CALL_H_
