/*
 * Runs queued items one at a time on a worker thread and hands the finished ones back in the order
 * they were queued. Enqueue appends to pending_ and starts a worker when none runs; ThreadLoop
 * runs the front item without mutex_, then copies it to completed_, where WaitForCompletion picks
 * it up. mutex_ guards both queues, the flags, the time-out and last_error_; Enqueue takes
 * thread_mutex_ before mutex_ when it has to join or start a worker. An item goes from enqueued to
 * current to completed, and a step out of that order stops the process.
 */
#include "host_sw/api/job_queue.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <system_error>

#include "base/logging.h"
#include "base/time_helpers.h"
#include "hardware/profiler/profiler.h"

std::ostream& operator<<(std::ostream& os, JobQueueItemState state) {
  return os << static_cast<int32_t>(state);
}

OskError JobQueueItem::result() const {
  // The failure message quotes this local name: an item never enqueued gives "kCompleted == state_
  // (3 vs. 0)".
  constexpr JobQueueItemState kCompleted = JobQueueItemState::kCompleted;
  CHECK_EQ(kCompleted, state_);
  return result_;
}

// ThreadLoop calls this without mutex_. The state changes before the call, so the function sees
// itself as current; completion is marked separately, once the lock is held again.
void JobQueueItem::Run() {
  CHECK_EQ(JobQueueItemState::kEnqueued, state_);
  state_ = JobQueueItemState::kCurrent;
  result_ = function_(this);
}

void JobQueueItem::MarkCompleted() {
  CHECK_EQ(JobQueueItemState::kCurrent, state_);
  state_ = JobQueueItemState::kCompleted;
}

JobQueue::~JobQueue() {
  // A worker that ended by itself stays joinable, and destroying a joinable std::thread terminates
  // the process.
  if (job_queue_thread_.joinable()) StopThread();
}

void JobQueue::set_timeout(absl::Duration timeout) {
  // A wait already under way keeps the time-out it read; the new value counts from the next wait.
  std::lock_guard<std::mutex> lock(mutex_);
  timeout_ = timeout;
}

absl::Duration JobQueue::timeout() {
  std::lock_guard<std::mutex> lock(mutex_);
  return timeout_;
}

bool JobQueue::worker_running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return worker_running_;
}

OskError JobQueue::Enqueue(const JobQueueItem& item) {
  bool running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The queue pointer and the state are set on the stored copy; the caller's item keeps its own.
    pending_.push_back(item);
    pending_.back().queue_ = this;
    pending_.back().state_ = JobQueueItemState::kEnqueued;
    // Read under the same lock as the push. An idle worker decides to end and clears the flag
    // without releasing mutex_, so true means it will still look at pending_.
    running = worker_running_;
  }
  if (running) {
    pending_condition_.notify_one();
    return OSK_SUCCESS;
  }
  // Two callers may both have seen no worker; without this lock both would join and assign the
  // thread.
  std::lock_guard<std::mutex> thread_lock(thread_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Another Enqueue may have started a worker meanwhile.
    if (worker_running_) {
      pending_condition_.notify_one();
      return OSK_SUCCESS;
    }
  }
  // A worker that ended by itself (idle time-out, failed item) would never
  // see the new item: join it and start a new one.
  if (job_queue_thread_.joinable()) job_queue_thread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }
  InitThread();
  return OSK_SUCCESS;
}

OskError JobQueue::InitThread() {
  // A worker that ended by itself still counts as held until it is joined.
  if (job_queue_thread_.joinable()) {
    LOG(ERROR) << "Job Queue thread is already inited";
    return OSK_FAILURE;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the thread exists: a worker that ends quickly could otherwise clear the flag
    // first and leave it stuck at true.
    worker_running_ = true;
  }
  try {
    job_queue_thread_ = std::thread(&JobQueue::ThreadLoop, this);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mutex_);
    worker_running_ = false;
    LOG(ERROR) << "Could not create Job Queue thread";
    return OSK_FAILURE;
  }
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_RR);
  if (pthread_setschedparam(job_queue_thread_.native_handle(), SCHED_RR, &param) != 0) {
    LOG(ERROR) << "Failed to set Thread scheduling : "
               << "\n";
  }
  LOG(INFO) << "Job queue thread id: " << job_queue_thread_.get_id();
  sched_yield();
  return OSK_SUCCESS;
}

OskError JobQueue::StopThread() {
  bool stop;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop = stop_;
    if (!stop) stop_ = true;
  }
  if (!stop) {
    // Fatal when no worker was ever started, which the destructor tests for first.
    CHECK(job_queue_thread_.joinable());
    pending_condition_.notify_all();
    job_queue_thread_.join();
  }
  LOG(INFO) << "IPU Runtime: job queue thread stopped";
  return OSK_SUCCESS;
}

void JobQueue::ThreadLoop() {
  LOG(INFO) << "IPU Runtime: job queue thread started";
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (stop_ || last_error_ != OSK_SUCCESS) break;
    bool timed_out = false;
    while (pending_.empty()) {
      const absl::Duration timeout = timeout_;
      if (timeout <= absl::ZeroDuration()) {
        timed_out = true;
      } else {
        // An item may arrive between the expiry and the relocking, so the time-out counts only if
        // pending_ is still empty.
        timed_out = pending_condition_.wait_for(lock, absl::ToChronoNanoseconds(timeout)) ==
                        std::cv_status::timeout &&
                    pending_.empty();
      }
      if (stop_) break;
      if (timed_out) {
        LOG(ERROR) << "Timeout in thread wait for a pending job!";
        break;
      }
    }
    if (stop_ || timed_out) break;
    // Enqueue appends at the back, which leaves this reference valid while
    // the item runs without the mutex.
    JobQueueItem& item = pending_.front();
    // Callers can enqueue and collect during the run, and the function itself may call Enqueue.
    lock.unlock();
    item.Run();
    lock.lock();
    item.MarkCompleted();
    // The error and the change of queue share one critical section, so a waiter never finds the
    // item in neither queue. A failed item is handed out too, with its own result.
    last_error_ = item.result_;
    completed_.push_back(item);
    pending_.pop_front();
    lock.unlock();
    completed_condition_.notify_all();
    lock.lock();
  }
  worker_running_ = false;
}

OskError JobQueue::WaitForCompletion(JobQueueItem* item) {
  // One timer per wait: several callers may wait at once.
  Timer timer;
  timer.Start();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const absl::Duration timeout = timeout_;
    // Fixed once, so that spurious wake-ups, or items taken by another waiter, do not prolong the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + absl::ToChronoNanoseconds(timeout);
    while (completed_.empty()) {
      if (pending_.empty()) {
        LOG(ERROR) << "JobQueue: Pending and Completed queues are empty";
        return OSK_FAILURE;
      }
      // The items still pending behind a failure will not run, so waiting for them would be in
      // vain.
      if (last_error_ != OSK_SUCCESS) {
        LOG(ERROR) << "JobQueue::WaitForCompletion: A previous job was not "
                   << " successful! Osk error code: " << last_error_;
        return last_error_;
      }
      if (timeout <= absl::ZeroDuration() ||
          (completed_condition_.wait_until(lock, deadline) == std::cv_status::timeout &&
           completed_.empty())) {
        LOG(ERROR) << "Timeout in thread wait for a completed job!";
        return OSK_TIMEOUT;
      }
    }
    *item = std::move(completed_.front());
    completed_.pop_front();
    CHECK(item->is_completed());
  }
  timer.Stop(profiler::MosaroTimeslice::ASYNC_TASK, "One job queue item async wait completed",
             "JobQueue: ", true);
  return item->result();
}

OskError JobQueue::WaitForQueueEmpty() {
  Timer timer;
  timer.Start();
  size_t pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (last_error_ != OSK_SUCCESS) {
      LOG(ERROR) << "JobQueue::WaitForQueueEmpty: A previous job was not "
                 << " successful! Osk error code: " << last_error_;
      return last_error_;
    }
    // Clearing and counting under one lock fixes the set to wait for; a running item is still in
    // pending_ and is counted.
    completed_.clear();
    pending = pending_.size();
  }
  JobQueueItem item([](JobQueueItem*) { return OSK_SUCCESS; });
  for (size_t i = 0; i < pending; ++i) {
    const OskError err = WaitForCompletion(&item);
    if (err != OSK_SUCCESS) return err;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    CHECK(IsQueueEmpty()) << "A JobQueueItem was enqueued while waiting for JobQueueEmpty! Please "
                             "ensure Enqueue is not called during this wait";
  }
  timer.Stop(profiler::MosaroTimeslice::ASYNC_TASK, "Async wait completed", "JobQueue", true);
  return OSK_SUCCESS;
}
