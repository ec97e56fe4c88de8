#include "ocr/scene/utils/row_bands.h"

#include <sched.h>

#include <algorithm>

#include "ocr/scene/utils/helper_pool.h"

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
  const int64_t bands = std::min<int64_t>(rows, workers * kBandsPerThread);
  RunOnHelpers(static_cast<int>(workers - 1), static_cast<int>(bands),
               [rows, bands, &fn](int b) { fn(rows * b / bands, rows * (b + 1) / bands); });
}

}  // namespace scene
}  // namespace ocr
