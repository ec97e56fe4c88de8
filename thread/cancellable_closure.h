// util::callback::CancellableClosure: a one-shot wrapper that two parties race
// to run, so that the wrapped closure runs at most once. The scheduling party
// calls Run; the owner calls WaitUntil, which can run it at once or wait for
// it. Created with two references (one per party); each party gives its
// reference up exactly once (Run does so itself, the owner through Unref),
// and the last one deletes the object.
#ifndef THREAD_CANCELLABLE_CLOSURE_H_
#define THREAD_CANCELLABLE_CLOSURE_H_

#include <stdint.h>

#include <condition_variable>
#include <mutex>

#include "thread/callback.h"

namespace util {
namespace callback {

class CancellableClosure : public Closure {
 public:
  static constexpr int64_t kNoDeadline = 0x7FFFFFFFFFFFFFFF;

  // Takes ownership of `closure`, and captures the same execution context.
  explicit CancellableClosure(Closure* closure);

  void CheckRepeatable() const override;
  // Runs the wrapped closure unless it was started already, then drops the
  // scheduling party's reference.
  void Run() override;

  // For the owner. With `run_if_not_started` and the closure not started,
  // runs it now on this thread and returns true. Otherwise waits until it has
  // finished (true) or, with a deadline (absolute milliseconds since the
  // epoch), until the deadline passes (returns whether it finished).
  bool WaitUntil(int64_t deadline_ms, bool run_if_not_started);

  // Drops one reference; the last one deletes the object.
  void Unref();

 private:
  ~CancellableClosure() override = default;
  // Needs mu_ held through `lock`; may release it while running.
  void RunWrappedLocked(std::unique_lock<std::mutex>* lock);

  std::mutex mu_;
  std::condition_variable cv_;
  int32_t refcount_ = 2;
  int32_t state_ = 0;  // 0 not started, 2 running, 3 finished
  Closure* closure_;
};

}  // namespace callback
}  // namespace util

#endif  // THREAD_CANCELLABLE_CLOSURE_H_
