// The 4:2:0 row-pair conversions (RGB to YUV and back) walk a frame two rows
// at a time, one chroma row a pair, and hand the pairs to Halide's thread
// pool in tasks.
#ifndef IMAGE_YUV_ROW_PAIR_TASKS_H_
#define IMAGE_YUV_ROW_PAIR_TASKS_H_

#include <algorithm>
#include <cstdint>

#include "HalideRuntime.h"

namespace tavik {
namespace row_pairs {

// Row pairs a task: at least the pipeline's band of 8 rows, and at least
// kMinTaskPixels, so that a small frame (a preview's, say) is one task on the
// calling thread: handing tasks of a few microseconds to other threads took
// longer than the tasks.
constexpr int64_t kMinPairsPerTask = 4;
constexpr int64_t kMinTaskPixels = int64_t{1} << 17;

// The closure of a task: which frame, and how many of its row pairs a task
// converts. `Frame` has `width` and `height` members.
template <typename Frame>
struct Task {
  const Frame* frame;
  int64_t pairs_per_task;

  // Row pairs [Begin(task), End(task)) are task `task`'s.
  int64_t Begin(int task) const { return task * pairs_per_task; }
  int64_t End(int task) const {
    return std::min<int64_t>(frame->height / 2, (task + 1) * pairs_per_task);
  }
};

// The Task<Frame> a halide_task_t is handed as its closure.
template <typename Frame>
const Task<Frame>& TaskAt(const uint8_t* closure) {
  return *reinterpret_cast<const Task<Frame>*>(closure);
}

// Runs `convert` over every row pair of `frame`: on the calling thread when
// the frame is one task, else as tasks on Halide's pool. `convert` is given
// a Task<Frame> as its closure (see TaskAt) and returns 0.
template <typename Frame>
void Run(const Frame& frame, halide_task_t convert) {
  const int64_t pairs = frame.height / 2, pair_pixels = 2 * int64_t{frame.width};
  Task<Frame> task{&frame,
                   std::max(kMinPairsPerTask, (kMinTaskPixels + pair_pixels - 1) / pair_pixels)};
  const int tasks = static_cast<int>((pairs + task.pairs_per_task - 1) / task.pairs_per_task);
  uint8_t* closure = reinterpret_cast<uint8_t*>(&task);
  if (tasks == 1) {
    convert(nullptr, 0, closure);
  } else {
    halide_do_par_for(nullptr, convert, 0, tasks, closure);
  }
}

}  // namespace row_pairs
}  // namespace tavik

#endif  // IMAGE_YUV_ROW_PAIR_TASKS_H_
