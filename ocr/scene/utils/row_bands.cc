#include "ocr/scene/utils/row_bands.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ocr {
namespace scene {

namespace {

constexpr int64_t kBandsPerThread = 32;

// The processors this process may run on (its affinity, which a pinned
// process narrows), at least 1.
int64_t UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// One call's bands, taken in turn by the caller and by whichever helpers
// pick it up. The caller waits for the bands, not for the helpers: a helper
// that comes late finds none left (the counters outlive the call for it,
// the function is only reached while a band is untaken).
struct BandJob {
  std::atomic<int64_t> next{0};
  int64_t bands = 0;
  int64_t rows = 0;
  const std::function<void(int64_t, int64_t)>* fn = nullptr;
  // Counted without the lock: only the last band's end wakes the caller.
  std::atomic<int64_t> done{0};
  std::mutex mutex;
  std::condition_variable all_done;

  void RunBands() {
    for (int64_t b = next++; b < bands; b = next++) {
      (*fn)(rows * b / bands, rows * (b + 1) / bands);
      if (done.fetch_add(1) + 1 == bands) {
        std::lock_guard<std::mutex> lock(mutex);
        all_done.notify_all();
      }
    }
  }

  void WaitForBands() {
    if (done.load() == bands) return;
    std::unique_lock<std::mutex> lock(mutex);
    all_done.wait(lock, [this] { return done.load() == bands; });
  }
};

// Helper threads kept for the life of the process: starting a thread for
// each call cost a frame's grey conversion a fifth of its time on two
// processors, the new thread starting late and often beside the caller.
// The pool is never destroyed, so that helpers still waiting at exit touch
// no freed state. Every caller works its own bands too, so a call nested
// in a band, or one made while all helpers are busy, still completes.
class BandHelpers {
 public:
  static BandHelpers& Get() {
    static BandHelpers* helpers = new BandHelpers;
    return *helpers;
  }

  // Offers `job` to up to `helpers` threads, starting threads up to that
  // many; returns how many offers were queued.
  int Offer(const std::shared_ptr<BandJob>& job, int helpers) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (threads_ < helpers) {
      try {
        std::thread([this] { Serve(); }).detach();
      } catch (const std::system_error&) {
        break;  // no more threads to be had: those running and the caller share the bands
      }
      ++threads_;
    }
    const int offers = std::min(helpers, threads_);
    for (int i = 0; i < offers; ++i) queue_.push_back(job);
    if (offers == 1) {
      wake_.notify_one();
    } else if (offers > 1) {
      wake_.notify_all();
    }
    return offers;
  }

  // Drops the offers of `job` that no helper took (its bands are all done).
  void Withdraw(const BandJob* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.erase(
        std::remove_if(queue_.begin(), queue_.end(),
                       [job](const std::shared_ptr<BandJob>& j) { return j.get() == job; }),
        queue_.end());
  }

 private:
  BandHelpers() = default;

  void Serve() {
    for (;;) {
      std::shared_ptr<BandJob> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job->RunBands();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<BandJob>> queue_;
  int threads_ = 0;
};

}  // namespace

void ForEachRowBand(int64_t rows, int64_t work, int64_t min_work_per_band,
                    const std::function<void(int64_t begin, int64_t end)>& fn) {
  if (rows <= 0) return;
  int64_t workers = std::min<int64_t>(rows, min_work_per_band > 0 ? work / min_work_per_band : 1);
  workers = std::min<int64_t>(workers, kMaxRowBands);
  if (workers > 1) workers = std::min(workers, UsableProcessors());
  if (workers <= 1) {
    fn(0, rows);
    return;
  }
  // Many more bands than threads, taken in turn: on a busy machine a helper
  // that starts late takes fewer.
  auto job = std::make_shared<BandJob>();
  job->bands = std::min<int64_t>(rows, workers * kBandsPerThread);
  job->rows = rows;
  job->fn = &fn;
  BandHelpers& helpers = BandHelpers::Get();
  const int offers = helpers.Offer(job, static_cast<int>(workers - 1));
  job->RunBands();
  job->WaitForBands();
  if (offers > 0) helpers.Withdraw(job.get());
}

}  // namespace scene
}  // namespace ocr
