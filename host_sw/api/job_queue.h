// The job queue of a device: a first-in, first-out queue of units of work
// that one worker thread runs in order. It carries asynchronous job
// execution and asynchronous freeing of device buffers, so that a buffer is
// freed only after the jobs queued before it.
//
// The worker starts with the first item, runs at the highest SCHED_RR
// priority (when the process may raise it), and ends when the queue is
// stopped, when an item fails, or when no item arrives within the time-out;
// the next Enqueue starts a new one. After a failed item every later worker
// stops at once: the failure is never reset, and the items behind it never
// run.
#ifndef HOST_SW_API_JOB_QUEUE_H_
#define HOST_SW_API_JOB_QUEUE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>

#include "absl/time/time.h"
#include "host_sw/api/osk_api.h"

class JobQueue;

// 0 for an item that was never enqueued.
enum class JobQueueItemState : int32_t { kEnqueued = 1, kCurrent = 2, kCompleted = 3 };
std::ostream& operator<<(std::ostream& os, JobQueueItemState state);

// One unit of work. Items are values: the queue stores and hands out copies.
class JobQueueItem {
 public:
  // The work; it receives the item itself and returns the item's result.
  using Function = std::function<OskError(JobQueueItem*)>;

  JobQueueItem() = default;
  explicit JobQueueItem(Function function) : function_(std::move(function)) {}
  virtual ~JobQueueItem() = default;
  JobQueueItem(const JobQueueItem&) = default;
  JobQueueItem& operator=(const JobQueueItem&) = default;
  JobQueueItem(JobQueueItem&&) = default;
  JobQueueItem& operator=(JobQueueItem&&) = default;

  bool is_completed() const { return state_ == JobQueueItemState::kCompleted; }
  // The function's result; fatal unless the item has completed.
  OskError result() const;
  JobQueueItemState state() const { return state_; }

  // Runs the function on the worker; fatal unless the item is enqueued.
  void Run();

 private:
  friend class JobQueue;
  void MarkCompleted();

  JobQueueItemState state_ = JobQueueItemState{0};
  JobQueue* queue_ = nullptr;
  Function function_;
  // The value before the function has run.
  OskError result_ = OSK_INVALID_ARGUMENT;
};

class JobQueue {
 public:
  JobQueue() = default;
  // Stops the worker; items still pending are destroyed unrun.
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Queues a copy of `item` and starts a worker when none runs. Always
  // OSK_SUCCESS. Must not be called during WaitForQueueEmpty, which then
  // stops the process.
  OskError Enqueue(const JobQueueItem& item);
  // Waits for the oldest completed item, moves it into `item` and returns its
  // result. 1 when nothing is pending or completed, the earlier failure once
  // an item has failed, 5 after the time-out.
  OskError WaitForCompletion(JobQueueItem* item);
  // Discards the items completed before the call and waits for every item
  // pending at the call; 0, or the first failure.
  OskError WaitForQueueEmpty();
  // 0, or 1 when a thread is already held or cannot be made.
  OskError InitThread();
  // Joins the worker; always 0.
  OskError StopThread();

  // Bounds each wait of the worker for new work and each wait of a caller
  // for a completion. The device sets it to its platform's job-queue
  // time-out.
  void set_timeout(absl::Duration timeout);
  absl::Duration timeout();

  // Whether a worker thread is running (test access).
  bool worker_running();

 private:
  void ThreadLoop();
  // Both queues empty; call with mutex_ held.
  bool IsQueueEmpty() const { return pending_.empty() && completed_.empty(); }

  std::thread job_queue_thread_;
  bool stop_ = false;
  OskError last_error_ = OSK_SUCCESS;
  std::deque<JobQueueItem> pending_;
  std::deque<JobQueueItem> completed_;
  std::mutex mutex_;
  std::condition_variable pending_condition_;
  std::condition_variable completed_condition_;
  // The device's own time-out until a device sets another.
  absl::Duration timeout_ = absl::Seconds(2);
  // Set while a worker runs ThreadLoop; cleared (under mutex_) as it ends.
  bool worker_running_ = false;
  // Serialises starting and joining the worker.
  std::mutex thread_mutex_;
};

#endif  // HOST_SW_API_JOB_QUEUE_H_
