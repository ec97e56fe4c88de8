// thread::AddAfterHelper: turns "run this closure on my executor after N ms"
// into a timed call that, when due, hands the closure to the executor through
// `adder`; and lets the executor's owner shut pending delayed work down: each
// delayed closure is handed over exactly once, by the timer or by Shutdown,
// whichever comes first.
#ifndef THREAD_ADD_AFTER_HELPER_H_
#define THREAD_ADD_AFTER_HELPER_H_

#include <stdint.h>

#include <map>
#include <mutex>

#include "thread/callback.h"
#include "thread/cancellable_closure.h"
#include "thread/executor.h"

namespace thread {

class AddAfterHelper {
 public:
  // `timer_executor` (not owned; null: the process-wide timed-call executor)
  // runs the delayed hand-overs. Takes ownership of `adder`, which must be
  // repeatable (fatal otherwise).
  AddAfterHelper(Executor* timer_executor, Callback1<Closure*>* adder);
  // Shutdown unless done; deletes the adder.
  ~AddAfterHelper();
  AddAfterHelper(const AddAfterHelper&) = delete;
  AddAfterHelper& operator=(const AddAfterHelper&) = delete;

  // Hands `closure` to the adder after `delay_ms`. After Shutdown a one-shot
  // closure is deleted and a repeatable one left to its owner.
  void ScheduleAddAfter(int32_t delay_ms, Closure* closure);

  // Hands every pending closure to the adder now, on this thread (or waits
  // for a hand-over the timer is doing), and refuses later ones.
  void Shutdown();

 private:
  void RunAfter(int64_t sequence, Closure* closure);

  std::mutex mu_;
  Executor* timer_executor_;
  Callback1<Closure*>* adder_;
  int64_t sequence_ = 0;
  bool shut_down_ = false;
  std::map<int64_t, util::callback::CancellableClosure*> pending_;
};

}  // namespace thread

#endif  // THREAD_ADD_AFTER_HELPER_H_
