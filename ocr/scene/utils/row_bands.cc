#include "ocr/scene/utils/row_bands.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ocr {
namespace scene {

namespace {

constexpr int64_t kBandsPerThread = 8;

// The processors this process may run on (its affinity, which a pinned
// process narrows), at least 1.
int64_t UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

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
  // Many more bands than threads, taken in turn: on a busy machine a thread
  // that starts late takes fewer. The caller waits for the bands, not for
  // the threads: one that starts after the last band was taken finds none
  // and ends by itself (the shared counters outlive the call for it).
  struct Shared {
    std::atomic<int64_t> next{0};
    int64_t done = 0;
    std::mutex mutex;
    std::condition_variable all_done;
  };
  auto shared = std::make_shared<Shared>();
  const int64_t bands = std::min<int64_t>(rows, workers * kBandsPerThread);
  const auto* job = &fn;
  auto run = [shared, bands, rows, job] {
    for (int64_t b = shared->next++; b < bands; b = shared->next++) {
      (*job)(rows * b / bands, rows * (b + 1) / bands);
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (++shared->done == bands) shared->all_done.notify_all();
    }
  };
  for (int64_t t = 1; t < workers; ++t) {
    try {
      std::thread(run).detach();
    } catch (const std::system_error&) {
      // No more threads to be had: those started and the caller share the bands.
      break;
    }
  }
  run();
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->all_done.wait(lock, [&] { return shared->done == bands; });
}

}  // namespace scene
}  // namespace ocr
