/*
 * Runs timed calls one after another on a single thread started by the first Schedule, so a slow
 * function delays those due after it. Callers and the timer loop share a binary min-heap of
 * deadlines under one mutex, which the loop releases while a function runs so that the function
 * can call back in. Threads that must not overtake a running call wait on a second condition
 * variable. One-shot calls and the executor sit on top, using heap records that free themselves
 * after running.
 */
#include "thread/timed_call.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "absl/time/clock.h"
#include "base/logging.h"
#include "thread/callback.h"
#include "thread/thread.h"

namespace thread {

// Holds calls by pointer without owning them. A call's heap_index_ is its slot in heap_, or -1
// when it is not there, and its when_ doubles as its state.
class TimedCallTimer {
 public:
  void* Schedule(TimedCall* call, void (*function)(void*), void* arg, double deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    if (thread_ == nullptr) {
      ThreadOptions options;
      options.set_stack_size(65536);
      thread_ = new ClosureThread(options, "timedcall",
                                  NewPermanentCallback(this, &TimedCallTimer::Loop));
      thread_->Start();
    }
    // Must come before when_ changes: a new deadline on a call still in the heap would break the
    // heap order.
    UnscheduleLocked(call, lock);
    void* previous = call->arg_;
    call->function_ = function;
    call->arg_ = arg;
    call->when_ = deadline;
    call->active_.store(1, std::memory_order_release);
    Push(call);
    // Only a new earliest deadline shortens the timer's sleep. If it sleeps until 100, a call for
    // 105 can wait its turn, but one for 95 must wake it.
    if (call->heap_index_ == 0) wake_.notify_one();
    return previous;
  }

  void Unschedule(TimedCall* call) {
    std::unique_lock<std::mutex> lock(mu_);
    UnscheduleLocked(call, lock);
  }

  void Stop(TimedCall* call) {
    if (call->active_.load(std::memory_order_acquire) == 0) return;
    std::unique_lock<std::mutex> lock(mu_);
    UnscheduleLocked(call, lock);
    if (running_ == call) {
      // Stopped from its own function: the timer thread forgets it, so it
      // would otherwise stay marked as running for good.
      running_ = nullptr;
      // With running_ null, Loop's test after the function returns stops before reading the call,
      // which may be freed by then.
      call->when_ = -2.0;
      call->active_.store(0, std::memory_order_release);
    }
  }

 private:
  void UnscheduleLocked(TimedCall* call, std::unique_lock<std::mutex>& lock) {
    // New, finished and unscheduled calls have nothing to undo. This also lets the very first
    // Schedule return without waiting for the thread to start.
    if (call->when_ < 0) return;
    // timer_thread_ holds no thread id until Loop has set started_.
    waiters_.wait(lock, [this] { return started_; });
    // The timer thread must not wait for itself: a call may unschedule or
    // reschedule itself (or another running call) from its own function.
    if (!pthread_equal(pthread_self(), timer_thread_)) {
      waiters_.wait(lock, [this, call] { return running_ != call; });
    }
    // A running call has already left the heap, so it is found here only if its function
    // rescheduled it; that new schedule is cancelled too.
    if (call->heap_index_ >= 0) {
      Remove(call->heap_index_);
      call->when_ = -2.0;
      call->active_.store(0, std::memory_order_release);
    }
  }

  static bool Less(const TimedCall* a, const TimedCall* b) { return a->when_ < b->when_; }

  // Every move within the heap goes through here, so heap_index_ stays right and Remove needs no
  // search.
  void Place(int i, TimedCall* c) {
    heap_[i] = c;
    c->heap_index_ = i;
  }
  // Returns where `i`'s element came to rest.
  int SiftUp(int i) {
    TimedCall* c = heap_[i];
    while (i > 0) {
      const int parent = (i - 1) / 2;
      if (!Less(c, heap_[parent])) break;
      Place(i, heap_[parent]);
      i = parent;
    }
    Place(i, c);
    return i;
  }
  void SiftDown(int i) {
    TimedCall* c = heap_[i];
    const int n = static_cast<int>(heap_.size());
    for (;;) {
      int child = 2 * i + 1;
      if (child >= n) break;
      // The smaller child must rise, or it would end up below its larger sibling.
      if (child + 1 < n && Less(heap_[child + 1], heap_[child])) ++child;
      if (!Less(heap_[child], c)) break;
      Place(i, heap_[child]);
      i = child;
    }
    Place(i, c);
  }
  void Push(TimedCall* c) {
    heap_.push_back(c);
    SiftUp(static_cast<int>(heap_.size()) - 1);
  }
  // Removes the element at `i`: the last one takes its slot and moves up or
  // down to where it belongs.
  void Remove(int i) {
    heap_[i]->heap_index_ = -1;
    TimedCall* last = heap_.back();
    heap_.pop_back();
    if (i == static_cast<int>(heap_.size())) return;
    Place(i, last);
    // The last element may come from another branch and be smaller than its new parent. In 1, 10,
    // 2, 11, 12, 3, 4, removing 11 puts 4 under 10, so it moves up; only an element that stayed
    // put can need to go down.
    if (SiftUp(i) == i) SiftDown(i);
  }

  static double NowSeconds() { return absl::ToDoubleSeconds(absl::Now() - absl::UnixEpoch()); }

  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    timer_thread_ = pthread_self();
    started_ = true;
    waiters_.notify_all();
    for (;;) {
      double now = NowSeconds();
      // Applies only while the heap is empty; otherwise the earliest deadline replaces it.
      double wake_at = now + 10;
      while (!heap_.empty()) {
        TimedCall* top = heap_[0];
        if (top->when_ > now) {
          wake_at = top->when_;
          break;
        }
        running_ = top;
        top->when_ = 0;
        Remove(0);
        lock.unlock();
        top->function_(top->arg_);
        lock.lock();
        // A call that was stopped (and perhaps freed) or rescheduled from its
        // own function is no longer ours to mark.
        if (running_ == top && top->when_ == 0) {
          top->when_ = -1.0;
          top->active_.store(0, std::memory_order_release);
        }
        running_ = nullptr;
        waiters_.notify_all();
        // The function may have taken long, so calls that came due meanwhile run before the next
        // sleep.
        now = NowSeconds();
      }
      const double wait = wake_at - NowSeconds();
      if (wait > 0) {
        wake_.wait_for(lock, std::chrono::duration<double>(wait));
      }
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;     // wakes the timer thread
  std::condition_variable waiters_;  // after each call, and when the thread starts
  std::vector<TimedCall*> heap_;
  TimedCall* running_ = nullptr;
  bool started_ = false;
  pthread_t timer_thread_{};
  ClosureThread* thread_ = nullptr;  // runs until the process ends
};

namespace {

// Never deleted, because the timer thread uses its mutex and heap until the process ends.
TimedCallTimer& GetTimer() {
  static TimedCallTimer* timer = new TimedCallTimer;
  return *timer;
}

struct Trampoline {
  TimedCall call;
  void (*user_function)(void*);
  void* user_arg;
};

void RunTrampoline(void* arg) {
  Trampoline* t = static_cast<Trampoline*>(arg);
  t->user_function(t->user_arg);
  // Makes the timer loop forget the call, which the next line frees along with its record.
  t->call.Stop();
  delete t;
}

void RunClosure(void* arg) { static_cast<Closure*>(arg)->Run(); }

class TimedCallExecutorImpl : public Executor {
 public:
  void Add(Closure* closure) override { AddAfter(0, closure); }
  bool TryAdd(Closure* closure) override {
    AddAfter(0, closure);
    return true;
  }
  bool TryAddToIdleWorker(Closure*) override { return false; }
  void AddAfter(int32_t delay_ms, Closure* closure) override {
    const double now = absl::ToDoubleSeconds(absl::Now() - absl::UnixEpoch());
    // Negative delays count as zero; 250 ms adds 0.25 s.
    ScheduleTimedCall(&RunClosure, closure, now + (delay_ms > 0 ? delay_ms : 0) / 1000.0);
  }
  int num_pending_closures() const override { return 0; }
  using Executor::Add;
  using Executor::TryAdd;
  using Executor::TryAddToIdleWorker;
};

}  // namespace

void* TimedCall::Schedule(void (*function)(void*), void* arg, double deadline) {
  // Zero and negative when_ values mark running and idle calls, so a deadline must be positive to
  // be told from them.
  CHECK(deadline > 0);
  return GetTimer().Schedule(this, function, arg, deadline);
}

void TimedCall::Unschedule() { GetTimer().Unschedule(this); }

void TimedCall::Stop() { GetTimer().Stop(this); }

void ScheduleTimedCall(void (*function)(void*), void* arg, double deadline) {
  CHECK(deadline > 0);
  Trampoline* t = new Trampoline;
  t->user_function = function;
  t->user_arg = arg;
  // No handle reaches the caller, so a call scheduled this way cannot be withdrawn.
  t->call.Schedule(&RunTrampoline, t, deadline);
}

Executor* TimedCallExecutor() {
  static Executor* executor = new TimedCallExecutorImpl;
  return executor;
}

}  // namespace thread
