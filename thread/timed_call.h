// Timed calls: one process-wide timer thread, "timedcall", keeps a heap of
// calls ordered by deadline and runs each on itself when it is due.
#ifndef THREAD_TIMED_CALL_H_
#define THREAD_TIMED_CALL_H_

#include <atomic>
#include <cstdint>

#include "thread/executor.h"

namespace thread {

// A call that its owner schedules, unschedules and stops. It is new (or
// unscheduled), scheduled, running on the timer thread, or has run; it is
// active while scheduled or running. The owner deletes it, never while it is
// scheduled or running: Stop it first (from any thread but the timer thread,
// Stop returns only after a running call has finished).
class TimedCall {
 public:
  TimedCall() = default;
  TimedCall(const TimedCall&) = delete;
  TimedCall& operator=(const TimedCall&) = delete;

  // Schedules `function(arg)` at `deadline` (seconds since the epoch, must be
  // > 0, fatal otherwise), first unscheduling the call if it was scheduled.
  // Starts the timer thread on first use. Returns the argument held before
  // (null for a new call). May be called from the call's own function.
  void* Schedule(void (*function)(void*), void* arg, double deadline);

  // Takes the call out of the heap so that it never runs unless scheduled
  // again. From any thread but the timer thread, waits while the call runs,
  // so that its function has returned when this does; from the timer thread
  // (the call's own function, or another call's) it does not wait.
  void Unschedule();

  // Nothing for an inactive call; otherwise unschedules it and, when it is
  // the call running now, forgets that it runs, so the timer thread does
  // not touch it after its function returns (the function may delete it).
  // The call is inactive afterwards.
  void Stop();

  // True while scheduled or running.
  bool active() const { return active_.load(std::memory_order_acquire) != 0; }

 private:
  friend class TimedCallTimer;

  double when_ = -2.0;  // > 0 scheduled, 0 running, -1 ran, -2 new/unscheduled
  void (*function_)(void*) = nullptr;
  void* arg_ = nullptr;
  int32_t heap_index_ = -1;
  std::atomic<int32_t> active_{0};
};

// Schedules `function(arg)` once at `deadline` (seconds since the epoch;
// must be > 0, fatal otherwise) on the timer thread. The record is freed
// when the call has run.
void ScheduleTimedCall(void (*function)(void*), void* arg, double deadline);

// The process-wide executor whose closures run on the timer thread:
// Add/TryAdd are AddAfter(0), TryAddToIdleWorker refuses, nothing is pending.
Executor* TimedCallExecutor();

}  // namespace thread

#endif  // THREAD_TIMED_CALL_H_
