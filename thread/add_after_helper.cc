/*
 * Wraps each delayed closure in a CancellableClosure shared by the timer and pending_, keyed by
 * sequence number. Whichever side runs the wrapper first reaches RunAfter, which passes the
 * closure to the adder. The side that takes the entry out of pending_, RunAfter or Shutdown, drops
 * the owner's reference. The adder and the timer executor are called with mu_ released.
 */
#include "thread/add_after_helper.h"

#include <utility>

#include "base/logging.h"
#include "thread/timed_call.h"

namespace thread {

AddAfterHelper::AddAfterHelper(Executor* timer_executor, Callback1<Closure*>* adder)
    : timer_executor_(timer_executor != nullptr ? timer_executor : TimedCallExecutor()),
      adder_(adder) {
  adder_->CheckRepeatable();
}

AddAfterHelper::~AddAfterHelper() {
  bool done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    done = shut_down_;
  }
  if (!done) Shutdown();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!pending_.empty()) {
      LOG(ERROR) << "Something got through"
                 << " AddAfterHelper::ScheduleAddAfter()"
                 << " after executor shut down.";
    }
  }
  delete adder_;
}

void AddAfterHelper::ScheduleAddAfter(int32_t delay_ms, Closure* closure) {
  util::callback::CancellableClosure* cancellable;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shut_down_) {
      if (closure != nullptr && !closure->IsRepeatable()) delete closure;
      return;
    }
    const int64_t sequence = ++sequence_;
    cancellable = new util::callback::CancellableClosure(
        NewCallback(this, &AddAfterHelper::RunAfter, sequence, closure));
    auto inserted = pending_.emplace(sequence, cancellable);
    if (!inserted.second) {
      inserted.first->second = cancellable;
      LOG(ERROR) << "Sequence number re-used. AddAfterHelper may"
                 << " crash if it's deleted too soon after this.";
    }
  }
  // Shutdown may already have run and released this entry; the timer's own reference keeps the
  // wrapper alive until its Run.
  timer_executor_->AddAfter(delay_ms, cancellable);
}

void AddAfterHelper::RunAfter(int64_t sequence, Closure* closure) {
  adder_->Run(closure);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = pending_.find(sequence);
  if (it != pending_.end()) {
    it->second->Unref();
    pending_.erase(it);
  }
}

void AddAfterHelper::Shutdown() {
  std::map<int64_t, util::callback::CancellableClosure*> pending;
  {
    std::lock_guard<std::mutex> lock(mu_);
    shut_down_ = true;
    // Emptying pending_ under the lock leaves RunAfter no entry to find, so the owner's reference
    // is dropped once, below. The lock must be free by then, because WaitUntil can call RunAfter
    // on this thread.
    pending.swap(pending_);
  }
  for (auto& entry : pending) {
    entry.second->WaitUntil(util::callback::CancellableClosure::kNoDeadline, true);
    entry.second->Unref();
  }
}

}  // namespace thread
