/*
 * Runs closures on a fixed set of joinable threads that share one queue. Construction builds the
 * workers without starting them, so settings can still change until StartWorkers; closures added
 * earlier wait in the queue. Each worker copied the pool's options when built, so setters update
 * both the pool and its workers. Destruction sends one null closure per worker as a stop marker
 * and joins them all.
 */
#include "thread/thread_pool.h"

#include "base/logging.h"
#include "thread/live_thread.h"
#include "thread/timed_call.h"
#include "thread/watchdog.h"

namespace {

void ForwardExpiry(Callback1<WatchDog*>* pool_callback, WatchDog* dog) { pool_callback->Run(dog); }

void RunSharedClosure(std::shared_ptr<Closure> closure, WatchDog*) { closure->Run(); }

}  // namespace

ThreadPoolWorker::ThreadPoolWorker(ThreadPool* pool, const ThreadOptions& options,
                                   const std::string& prefix)
    : Thread(options, prefix), pool_(pool) {}

// Loops until it takes a null closure, so adding a null one to a running pool ends a worker. A
// watchdog exists only when the timeout is at least 1.
void ThreadPoolWorker::Run() {
  std::unique_ptr<WatchDog> dog;
  std::unique_ptr<Callback1<WatchDog*>> forward;
  if (pool_->watchdog_timeout_ >= 1) {
    const thread::internal::LiveThread* self = thread::internal::CurrentLiveThread();
    dog = std::make_unique<WatchDog>(
        std::string("ThreadPool worker ") + (self != nullptr ? self->name : ""),
        pool_->watchdog_timeout_);
    if (pool_->watchdog_callback_ != nullptr) {
      // Every worker wraps the same callback by raw pointer; the pool keeps ownership, so it must
      // outlive the workers.
      dog->SetCallback(NewPermanentCallback(&ForwardExpiry, pool_->watchdog_callback_.get()));
    }
  }
  for (;;) {
    // Marked idle before waiting and alive again before running, so time spent waiting for work is
    // kept apart from time spent in a closure.
    if (dog != nullptr) dog->SetIdle();
    Closure* closure = queue_->Get();
    if (closure == nullptr) break;
    if (dog != nullptr) dog->Alive();
    closure->Run();
  }
}

ThreadPool::ThreadPool(int num_threads) { Init(num_threads); }

ThreadPool::ThreadPool(const std::string& name_prefix, int num_threads)
    : name_prefix_(name_prefix) {
  Init(num_threads);
}

void ThreadPool::Init(int num_threads) {
  options_.set_stack_size(ThreadOptions::kDefaultStackSize);
  // 0 is raised to 1, while a negative count is fatal.
  if (num_threads == 0) num_threads = 1;
  CHECK(num_threads > 0);
  const int32_t queue_capacity = ProducerConsumerQueue::kUnbounded;
  CHECK(queue_capacity > 0);
  queue_ = std::make_unique<ProducerConsumerQueue>(queue_capacity);
  // Has to precede the loop below, because each worker copies options_ and the destructor joins
  // them.
  options_.set_joinable(true);
  add_after_helper_ = std::make_unique<thread::AddAfterHelper>(
      thread::TimedCallExecutor(), NewPermanentCallback(this, &ThreadPool::PutWithoutLimit));
  for (int i = 0; i < num_threads; ++i) {
    workers_.push_back(std::make_unique<ThreadPoolWorker>(this, options_, name_prefix_));
  }
}

ThreadPool::~ThreadPool() {
  if (started_) {
    // Delayed work goes into the queue first, so that it runs before the
    // workers see their stop markers.
    add_after_helper_->Shutdown();
    // A worker leaves its loop at the first null, so it takes exactly one: three workers need
    // three.
    for (size_t i = 0; i < workers_.size(); ++i) queue_->PutWithoutLimit(nullptr);
    for (auto& worker : workers_) worker->Join();
  }
  // Workers hold a raw pointer to the queue and the helper's callback puts into it, so the queue
  // goes last.
  workers_.clear();
  // Never-started pools leave closures in the queue; the queue deletes them.
  add_after_helper_.reset();
  queue_.reset();
}

void ThreadPool::StartWorkers() {
  CHECK(!started_);
  started_ = true;
  for (auto& worker : workers_) {
    // Must come before Start, since Run uses the queue at once.
    worker->set_queue(queue_.get());
    worker->Start();
  }
}

void ThreadPool::Add(Closure* closure) { queue_->Put(closure); }
bool ThreadPool::TryAdd(Closure* closure) { return queue_->TryPut(closure); }
bool ThreadPool::TryAddToIdleWorker(Closure* closure) { return queue_->TryPutIfWaiter(closure); }
void ThreadPool::AddAfter(int32_t delay_ms, Closure* closure) {
  add_after_helper_->ScheduleAddAfter(delay_ms, closure);
}
int ThreadPool::num_pending_closures() const { return queue_->count(); }

// Workers read this through the pool when they start, so there is no copy to update.
void ThreadPool::SetWatchdogTimeout(int64_t seconds) {
  CHECK(!started_);
  watchdog_timeout_ = seconds;
}

void ThreadPool::SetWatchdogCallback(Callback1<WatchDog*>* callback) {
  CHECK(!started_);
  // One callback serves all workers and may run more than once, so a one-shot closure is refused.
  CHECK(callback == NULL || callback->IsRepeatable());
  watchdog_callback_.reset(callback);
}

void ThreadPool::SetWatchdogCallback(Closure* closure) {
  CHECK(!started_);
  Closure* callback = closure;
  CHECK(callback == NULL || callback->IsRepeatable());
  if (closure == nullptr) return;
  // Shared ownership ties the closure's life to the callback that holds it by value.
  std::shared_ptr<Closure> shared(closure);
  SetWatchdogCallback(NewPermanentCallback(&RunSharedClosure, shared));
}

// options_ alone would not reach the workers, which already have their own copies.
void ThreadPool::SetStackSize(int64_t bytes) {
  CHECK(!started_);
  options_.set_stack_size(bytes);
  for (auto& w : workers_) w->SetStackSize(bytes);
}

void ThreadPool::SetFIFOScheduling() {
  CHECK(!started_);
  options_.set_priority(ThreadOptions::kRealtimePriority);
  for (auto& w : workers_) w->SetPriority(ThreadOptions::kRealtimePriority);
}

void ThreadPool::SetNiceLevel(int32_t level) {
  CHECK(!started_);
  options_.set_nice_level(level);
  for (auto& w : workers_) w->SetNiceLevel(level);
}

// Unlike the constructor, this is fatal for an invalid prefix, through each worker's
// SetNamePrefix.
void ThreadPool::SetThreadNamePrefix(const std::string& prefix) {
  CHECK(!started_);
  name_prefix_ = prefix;
  for (auto& w : workers_) w->SetNamePrefix(prefix);
}
