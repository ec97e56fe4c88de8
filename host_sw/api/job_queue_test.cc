/*
 * Exercises the queue with real worker threads and small functions that count their runs, block on
 * a gate or sleep, and judges the outcome by results, run counts and logged messages. The fixture
 * gives each test its own queue and clears the log first, so that message counts start from zero.
 * The death test builds its queue inside the statement expected to die, which runs in a child
 * process.
 */
#include "host_sw/api/job_queue.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "absl/synchronization/notification.h"
#include "gtest/gtest.h"
#include "host_sw/api/testing/log_records.h"
#include "platform/android/log.h"

namespace {

using osk_testing::CountLogged;

// `runs` is kept as a pointer, so the counter must outlive the item's run.
JobQueueItem Returning(OskError result, std::atomic<int>* runs = nullptr) {
  return JobQueueItem([result, runs](JobQueueItem*) {
    if (runs != nullptr) ++*runs;
    return result;
  });
}

class JobQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { android_log::Clear(); }
  // Destroyed after the test body's locals, so an item that captures them by reference must have
  // finished, or be unable to run, when the body returns.
  JobQueue queue_;
};

TEST_F(JobQueueTest, NeverUsedQueueIsEmptyAtOnceWithoutAWorker) {
  EXPECT_EQ(queue_.WaitForQueueEmpty(), OSK_SUCCESS);
  EXPECT_FALSE(queue_.worker_running());
  EXPECT_EQ(CountLogged("IPU Runtime: job queue thread started"), 0);
  JobQueueItem item;
  EXPECT_EQ(queue_.WaitForCompletion(&item), OSK_FAILURE);
  EXPECT_EQ(CountLogged("JobQueue: Pending and Completed queues are empty"), 1);
}

TEST_F(JobQueueTest, AFailedItemStopsTheQueueForGood) {
  std::atomic<int> later_runs{0};
  queue_.Enqueue(Returning(OSK_PARAMETER_MISMATCH));
  queue_.Enqueue(Returning(OSK_SUCCESS, &later_runs));
  queue_.Enqueue(Returning(OSK_SUCCESS, &later_runs));
  EXPECT_EQ(queue_.WaitForQueueEmpty(), OSK_PARAMETER_MISMATCH);
  EXPECT_EQ(queue_.WaitForQueueEmpty(), OSK_PARAMETER_MISMATCH);
  // The first wait logs this only if the failure came before it; otherwise it gets the error from
  // the failed item itself. The second wait logs it in either case, hence at least one.
  EXPECT_GE(CountLogged("JobQueue::WaitForQueueEmpty: A previous job was not  successful! Osk "
                        "error code: 7"),
            1);
  // A new item starts a new worker, which stops at once.
  queue_.Enqueue(Returning(OSK_SUCCESS, &later_runs));
  JobQueueItem item;
  // Either the failed item is still in completed_ and is handed out, or it was collected before
  // and the items still pending lead to last_error_. Both give the same error.
  EXPECT_EQ(queue_.WaitForCompletion(&item), OSK_PARAMETER_MISMATCH);
  EXPECT_EQ(later_runs.load(), 0);
}

TEST_F(JobQueueTest, ItemsCompletedBeforeTheWaitAreDiscarded) {
  std::atomic<int> runs{0};
  queue_.Enqueue(Returning(OSK_SUCCESS, &runs));
  queue_.Enqueue(Returning(OSK_SUCCESS, &runs));
  while (runs.load() < 2) std::this_thread::yield();
  // Joining the worker leaves both items in the completed queue.
  queue_.StopThread();
  // Clears the two items, counts nothing pending and so waits for none. The next wait finds both
  // queues empty and fails at once instead of timing out.
  EXPECT_EQ(queue_.WaitForQueueEmpty(), OSK_SUCCESS);
  JobQueueItem item;
  EXPECT_EQ(queue_.WaitForCompletion(&item), OSK_FAILURE);
  // The queue restarts after the join.
  queue_.Enqueue(Returning(OSK_SUCCESS, &runs));
  EXPECT_EQ(queue_.WaitForQueueEmpty(), OSK_SUCCESS);
  EXPECT_EQ(runs.load(), 3);
}

TEST_F(JobQueueTest, AWaitRunsOutWhileTheItemGoesOn) {
  // The item sleeps 400 ms after the gate opens, so a wait of 200 ms ends first. The worker's own
  // time-out applies only while pending_ is empty and does not cut the item short.
  queue_.set_timeout(absl::Milliseconds(200));
  absl::Notification gate;
  std::atomic<bool> done{false};
  queue_.Enqueue(JobQueueItem([&](JobQueueItem*) {
    gate.WaitForNotification();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    done = true;
    return OSK_SUCCESS;
  }));
  gate.Notify();
  JobQueueItem item;
  EXPECT_EQ(queue_.WaitForCompletion(&item), OSK_TIMEOUT);
  EXPECT_EQ(CountLogged("Timeout in thread wait for a completed job!"), 1);
  // The item still completes and can be collected.
  queue_.set_timeout(absl::Seconds(30));
  EXPECT_EQ(queue_.WaitForCompletion(&item), OSK_SUCCESS);
  EXPECT_TRUE(item.is_completed());
  EXPECT_TRUE(done.load());
}

TEST_F(JobQueueTest, AnIdleWorkerEndsAndTheNextItemStartsAnother) {
  queue_.set_timeout(absl::Milliseconds(20));
  std::atomic<int> runs{0};
  queue_.Enqueue(Returning(OSK_SUCCESS, &runs));
  JobQueueItem item;
  EXPECT_EQ(queue_.WaitForCompletion(&item), OSK_SUCCESS);
  EXPECT_EQ(item.result(), OSK_SUCCESS);
  while (queue_.worker_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The worker logs before it clears its running flag, so the message is there once the loop above
  // ends.
  EXPECT_EQ(CountLogged("Timeout in thread wait for a pending job!"), 1);
  // Without a new worker this item would never run.
  queue_.set_timeout(absl::Seconds(30));
  queue_.Enqueue(Returning(OSK_SUCCESS, &runs));
  EXPECT_EQ(queue_.WaitForCompletion(&item), OSK_SUCCESS);
  EXPECT_EQ(runs.load(), 2);
  // A worker logs its start before it takes an item, so both messages are in by now.
  EXPECT_EQ(CountLogged("IPU Runtime: job queue thread started"), 2);
}

TEST_F(JobQueueTest, ItemsRunInOrderOnTheWorker) {
  std::mutex mutex;
  std::vector<int> order;
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> on_caller{false};
  for (int i = 0; i < 20; ++i) {
    // `i` is copied because the loop moves on while items wait; the other captures are locals that
    // outlive the wait below.
    queue_.Enqueue(JobQueueItem([&, i](JobQueueItem* self) {
      if (std::this_thread::get_id() == caller) on_caller = true;
      EXPECT_EQ(self->state(), JobQueueItemState::kCurrent);
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
      return OSK_SUCCESS;
    }));
  }
  EXPECT_EQ(queue_.WaitForQueueEmpty(), OSK_SUCCESS);
  // The wait has seen the last item complete, so `order` can be read without the mutex.
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(on_caller.load());
}

// The gate holds the first item, so the wait counts two pending items. The second then adds a
// third, which is pending or completed once two have been collected, and the final check on both
// queues fails.
TEST(JobQueueDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(
      {
        JobQueue queue;
        absl::Notification gate;
        // Counted by the wait, then the second enqueues behind its back.
        queue.Enqueue(JobQueueItem([&](JobQueueItem*) {
          gate.WaitForNotification();
          return OSK_SUCCESS;
        }));
        queue.Enqueue(JobQueueItem([&](JobQueueItem*) {
          queue.Enqueue(JobQueueItem([](JobQueueItem*) { return OSK_SUCCESS; }));
          return OSK_SUCCESS;
        }));
        std::thread opener([&] {
          // Gives WaitForQueueEmpty time to take its count before the first item can finish.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          gate.Notify();
        });
        opener.detach();
        queue.WaitForQueueEmpty();
      },
      "Check failed: IsQueueEmpty\\(\\) A JobQueueItem was enqueued while waiting for "
      "JobQueueEmpty! Please ensure Enqueue is not called during this wait");
  // The state of an item never enqueued is 0, so neither its result nor a direct run is allowed.
  EXPECT_DEATH(JobQueueItem().result(), "Check failed: kCompleted == state_ \\(3 vs. 0\\)");
  EXPECT_DEATH(JobQueueItem().Run(), "Check failed: JobQueueItemState::kEnqueued == state_");
}

}  // namespace
