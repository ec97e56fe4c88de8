#include "thread/timed_call.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "absl/time/clock.h"
#include "base/logging.h"
#include "thread/callback.h"
#include "thread/thread.h"

namespace thread {
namespace {

struct TimedCall {
  double when = -2.0;  // > 0 scheduled, 0 running, -1 ran, -2 new/unscheduled
  void (*function)(void*) = nullptr;
  void* arg = nullptr;
  int heap_index = -1;
};

class Timer {
 public:
  void Schedule(TimedCall* call) {
    std::lock_guard<std::mutex> lock(mu_);
    if (thread_ == nullptr) {
      ThreadOptions options;
      options.set_stack_size(65536);
      thread_ = new ClosureThread(options, "timedcall", NewPermanentCallback(this, &Timer::Loop));
      thread_->Start();
    }
    Push(call);
    if (call->heap_index == 0) wake_.notify_one();
  }

 private:
  static bool Less(const TimedCall* a, const TimedCall* b) { return a->when < b->when; }

  void Place(int i, TimedCall* c) {
    heap_[i] = c;
    c->heap_index = i;
  }
  void SiftUp(int i) {
    TimedCall* c = heap_[i];
    while (i > 0) {
      const int parent = (i - 1) / 2;
      if (!Less(c, heap_[parent])) break;
      Place(i, heap_[parent]);
      i = parent;
    }
    Place(i, c);
  }
  void SiftDown(int i) {
    TimedCall* c = heap_[i];
    const int n = static_cast<int>(heap_.size());
    for (;;) {
      int child = 2 * i + 1;
      if (child >= n) break;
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
  void PopTop() {
    TimedCall* top = heap_[0];
    top->heap_index = -1;
    TimedCall* last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) {
      Place(0, last);
      SiftDown(0);
    }
  }

  static double NowSeconds() { return absl::ToDoubleSeconds(absl::Now() - absl::UnixEpoch()); }

  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      double now = NowSeconds();
      double wake_at = now + 10;
      while (!heap_.empty()) {
        TimedCall* top = heap_[0];
        if (top->when > now) {
          wake_at = top->when;
          break;
        }
        top->when = 0;
        PopTop();
        lock.unlock();
        // The trampoline frees the record.
        top->function(top->arg);
        lock.lock();
        now = NowSeconds();
      }
      const double wait = wake_at - NowSeconds();
      if (wait > 0) {
        wake_.wait_for(lock, std::chrono::duration<double>(wait));
      }
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<TimedCall*> heap_;
  ClosureThread* thread_ = nullptr;  // runs until the process ends
};

Timer& GetTimer() {
  static Timer* timer = new Timer;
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
    ScheduleTimedCall(&RunClosure, closure, now + (delay_ms > 0 ? delay_ms : 0) / 1000.0);
  }
  int num_pending_closures() const override { return 0; }
  using Executor::Add;
  using Executor::TryAdd;
  using Executor::TryAddToIdleWorker;
};

}  // namespace

void ScheduleTimedCall(void (*function)(void*), void* arg, double deadline) {
  CHECK(deadline > 0);
  Trampoline* t = new Trampoline;
  t->user_function = function;
  t->user_arg = arg;
  t->call.function = &RunTrampoline;
  t->call.arg = t;
  t->call.when = deadline;
  GetTimer().Schedule(&t->call);
}

Executor* TimedCallExecutor() {
  static Executor* executor = new TimedCallExecutorImpl;
  return executor;
}

}  // namespace thread
