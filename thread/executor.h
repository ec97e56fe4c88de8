// thread::Executor: the interface through which code hands work to something
// that runs it: now, if possible now, after a delay, or at a time. Every
// accepted closure belongs to the executor.
#ifndef THREAD_EXECUTOR_H_
#define THREAD_EXECUTOR_H_

#include <stdint.h>

#include <functional>

#include "absl/time/time.h"

class Closure;

namespace thread {

class Executor {
 public:
  virtual ~Executor() = default;

  // Runs `closure` (takes ownership).
  virtual void Add(Closure* closure) = 0;
  // Wraps the function with util::functional::ToCallback and adds it.
  virtual void Add(std::function<void()> function);
  // True when accepted; on false the caller keeps the closure.
  virtual bool TryAdd(Closure* closure) = 0;
  // As TryAdd; a refused converted closure is deleted.
  virtual bool TryAdd(std::function<void()> function);
  // Accepted only if it can start at once.
  virtual bool TryAddToIdleWorker(Closure* closure) = 0;
  virtual bool TryAddToIdleWorker(std::function<void()> function);
  // Runs `closure` after `delay_ms` (0 or less: as soon as possible).
  virtual void AddAfter(int32_t delay_ms, Closure* closure) = 0;
  // Runs `function` at `when` (at once when it is past). Times more than
  // about 24.8 days ahead are reached in hops of 0x7FFFFFFF ms.
  virtual void AddAt(absl::Time when, std::function<void()> function);
  // Closures accepted and not yet started.
  virtual int num_pending_closures() const = 0;

  // The delay AddAt uses for `when` seen at `now`: whole milliseconds rounded
  // up, 0 for the past, at most 0x7FFFFFFF.
  static int32_t DelayUntil(absl::Time when, absl::Time now);
};

}  // namespace thread

#endif  // THREAD_EXECUTOR_H_
