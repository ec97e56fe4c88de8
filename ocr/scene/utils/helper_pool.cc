#include "ocr/scene/utils/helper_pool.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "thread/thread_options.h"

namespace ocr {
namespace scene {
namespace {

// One call's items 1..n-1, taken in turn by the caller and by the helpers it
// was offered to. The caller waits for the items, not for the helpers: a
// helper that comes late finds none left (the job outlives the call for it;
// `item` is only reached while an item is untaken).
struct Job {
  std::atomic<int> next{1};
  int n = 0;
  const std::function<bool(int)>* item = nullptr;
  // The item of a call that does not wait (RunDetachedOnHelper), which the
  // job owns.
  std::function<bool(int)> own_item;
  std::atomic<bool> failed{false};
  // Items taken and finished (or skipped); only the last one wakes the caller.
  std::atomic<int> finished{0};
  std::mutex mutex;
  std::condition_variable all_finished;

  void RunShare() {
    for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      if (!failed.load(std::memory_order_relaxed) && !(*item)(i)) failed.store(true);
      if (finished.fetch_add(1) + 1 == n - 1) {
        // Taken and let go so that a caller that found items unfinished is
        // asleep by now; woken outside it, the caller does not wake only to
        // wait for this thread's lock. Only the caller waits.
        { std::lock_guard<std::mutex> lock(mutex); }
        all_finished.notify_one();
      }
    }
  }

  void WaitForItems() {
    if (finished.load() == n - 1) return;
    std::unique_lock<std::mutex> lock(mutex);
    all_finished.wait(lock, [this] { return finished.load() == n - 1; });
  }
};

// A helper thread. `generation` is the pool's generation it serves: a stop
// moves the pool to the next one, and helpers of an older one end.
struct HelperState {
  pthread_t handle{};
  uint64_t generation = 0;
  bool busy = false;
};

// The stack of the library's other worker threads, which the items were
// written for.
size_t HelperStackSize() {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t page_size = page > 0 ? static_cast<size_t>(page) : 4096;
  size_t size = std::max<size_t>(ThreadOptions::kDefaultStackSize, PTHREAD_STACK_MIN);
  return (size + page_size - 1) / page_size * page_size;
}

// Never destroyed, so that a call made while the library unloads (or a
// helper ending then) touches no freed state; the threads themselves are
// ended and joined by the unload hook below.
class Pool {
 public:
  static Pool& Get() {
    static Pool* pool = new Pool;
    return *pool;
  }

  // Queues `offers` offers of `job`, each for a helper of its own (an idle
  // one or a new one). Fewer helpers when no thread can be had, none once
  // the pool is closed: the caller then runs the items itself.
  //
  // One wake-up an offer, after the lock is let go: waking every idle
  // helper for a call that wants one or two made the rest wake only to find
  // the queue empty (futex wakes were the costliest kernel work of a page),
  // and a helper woken under the lock woke only to wait for it. A helper
  // not asleep reads the queue before it sleeps, so no offer is missed.
  //
  // Returns whether a helper will take each offer: false when the pool is
  // closed, or when fewer helpers are free than offers are queued and no
  // thread could be started for them.
  bool Offer(const std::shared_ptr<Job>& job, int offers) {
    bool served = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return false;
      for (int i = 0; i < offers; ++i) queue_.push_back(job);
      StartHelpersForQueue();
      served = free_ >= static_cast<int64_t>(queue_.size());
    }
    for (int i = 0; i < offers; ++i) wake_.notify_one();
    return served;
  }

  // Drops the offers of `job` that no helper took (its items are all done).
  void Withdraw(const Job* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                [job](const std::shared_ptr<Job>& j) { return j.get() == job; }),
                 queue_.end());
  }

  // Ends the helpers of the current generation: idle ones are joined here;
  // busy ones too when `close` (the library is going away and its code
  // with it), else they are left to end on their own after their item.
  void Stop(bool close) {
    std::vector<pthread_t> to_join;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++generation_;
      free_ = 0;
      closed_ = closed_ || close;
      const pthread_t self = pthread_self();
      for (const std::shared_ptr<HelperState>& helper : helpers_) {
        if (pthread_equal(helper->handle, self)) {
          pthread_detach(helper->handle);
        } else if (close || !helper->busy) {
          to_join.push_back(helper->handle);
        } else {
          pthread_detach(helper->handle);
        }
      }
      helpers_.clear();
      wake_.notify_all();
      // Offers still queued were promised helpers of their own.
      if (!closed_) StartHelpersForQueue();
    }
    for (pthread_t handle : to_join) pthread_join(handle, nullptr);
  }

  int Live() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
  }

 private:
  Pool() = default;

  struct Start {
    Pool* pool;
    std::shared_ptr<HelperState> helper;
  };

  // Under mutex_.
  void StartHelpersForQueue() {
    while (free_ < static_cast<int64_t>(queue_.size()) && StartHelper()) ++free_;
  }

  // Under mutex_. False when no thread could be had.
  bool StartHelper() {
    auto helper = std::make_shared<HelperState>();
    helper->generation = generation_;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    std::unique_ptr<Start> start(new Start{this, helper});
    bool ok = pthread_attr_setstacksize(&attr, HelperStackSize()) == 0 &&
              pthread_create(&helper->handle, &attr, &Pool::Body, start.get()) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) return false;
    start.release();  // the thread's now
    helpers_.push_back(std::move(helper));
    ++live_;
    return true;
  }

  static void* Body(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    start->pool->Serve(start->helper.get());
    return nullptr;
  }

  void Serve(HelperState* helper) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return helper->generation != generation_ || !queue_.empty(); });
      if (helper->generation != generation_) break;
      std::shared_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      --free_;
      helper->busy = true;
      lock.unlock();
      job->RunShare();
      job.reset();
      lock.lock();
      helper->busy = false;
      if (helper->generation != generation_) break;
      ++free_;
    }
    --live_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  // The helpers of the current generation.
  std::vector<std::shared_ptr<HelperState>> helpers_;
  uint64_t generation_ = 0;
  // Helpers of the current generation waiting for an offer or about to.
  int64_t free_ = 0;
  // Helper threads not yet ended, of any generation.
  int live_ = 0;
  bool closed_ = false;
};

// Ends the helpers when the library is unloaded (or the process exits), so
// that no thread runs on in code that is about to be unmapped.
struct UnloadHook {
  ~UnloadHook() { Pool::Get().Stop(/*close=*/true); }
} unload_hook;

// The body of every call: `offers` helpers offered the items 1..n-1.
bool RunOffered(int offers, int n, const std::function<bool(int)>& item) {
  if (offers <= 0 || n <= 1) {
    for (int i = 0; i < n; ++i) {
      if (!item(i)) return false;
    }
    return true;
  }
  auto job = std::make_shared<Job>();
  job->n = n;
  job->item = &item;
  // Offered before the caller starts on item 0, so that the others run
  // beside it.
  Pool& pool = Pool::Get();
  pool.Offer(job, offers);
  if (!item(0)) job->failed.store(true);
  job->RunShare();
  job->WaitForItems();
  pool.Withdraw(job.get());
  return !job->failed.load();
}

}  // namespace

bool RunFallibleOnHelpers(int helpers, int n, const std::function<bool(int)>& item) {
  return RunOffered(std::min(helpers, n - 1), n, item);
}

void RunOnHelpers(int helpers, int n, const std::function<void(int)>& item) {
  RunFallibleOnHelpers(helpers, n, [&item](int i) {
    item(i);
    return true;
  });
}

void RunLongItemsOnHelpers(int helpers, int n, const std::function<void(int)>& item) {
  RunOffered(helpers, n, [&item](int i) {
    item(i);
    return true;
  });
}

void RunDetachedOnHelper(std::function<void()> fn) {
  auto job = std::make_shared<Job>();
  job->n = 2;  // item 1 only, for the one helper offered
  job->own_item = [fn = std::move(fn)](int) {
    fn();
    return true;
  };
  job->item = &job->own_item;
  Pool& pool = Pool::Get();
  if (pool.Offer(job, 1)) return;
  // No helper will come: taken back and run here, unless a helper took it
  // meanwhile (then it is that helper's).
  pool.Withdraw(job.get());
  job->RunShare();
}

void StopHelpers() { Pool::Get().Stop(/*close=*/false); }

int LiveHelpersForTesting() { return Pool::Get().Live(); }

}  // namespace scene
}  // namespace ocr
