// Row-parallel loops for the cluster models. A model stands in for a cluster
// that runs its pixels in parallel on the IPU, and the CPU pipelines it is
// compared with run theirs on every core; a model whose loop ran on one
// thread made the emulated road several times slower than the CPU road for
// no reason of its own. Every element a model writes depends only on what
// it reads, so blocks of rows can run on their own threads and give the
// same bytes.
#ifndef PIPELINES_IPU_TWIN_PARALLEL_ROWS_H_
#define PIPELINES_IPU_TWIN_PARALLEL_ROWS_H_

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "HalideBuffer.h"

namespace ipu_twin {

// The processors this process may run on (at least 1).
inline int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

// Calls `block(first_row, rows)` over consecutive blocks that together cover
// rows [y_min, y_min + extent), each block on a thread of its own, and
// returns when all are done. `block` must be safe to run for disjoint blocks
// at once. Small loops (below `min_rows_per_block` rows per thread) use
// fewer threads, down to the calling one alone.
template <typename Block>
void ParallelRows(int y_min, int extent, Block&& block, int min_rows_per_block = 16) {
  if (extent <= 0) return;
  static const int processors = UsableProcessors();
  const int threads = std::max(1, std::min(processors, extent / std::max(min_rows_per_block, 1)));
  if (threads == 1) {
    block(y_min, extent);
    return;
  }
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  const int64_t per = (int64_t{extent} + threads - 1) / threads;
  for (int t = 1; t < threads; ++t) {
    const int64_t first = t * per;
    if (first >= extent) break;
    const int rows = static_cast<int>(std::min<int64_t>(per, extent - first));
    workers.emplace_back(
        [&block, y_min, first, rows] { block(y_min + static_cast<int>(first), rows); });
  }
  block(y_min, static_cast<int>(std::min<int64_t>(per, extent)));
  for (std::thread& w : workers) w.join();
}

// `buffer.for_each_element(f)` with the rows (dimension 1) split into
// blocks that run in parallel; `f` sees the same absolute coordinates and
// must write only the element it is called for.
template <typename T, typename F>
void ForEachElementInParallel(Halide::Runtime::Buffer<T>& buffer, F&& f) {
  if (buffer.dimensions() < 2) {
    buffer.for_each_element(f);
    return;
  }
  ParallelRows(buffer.dim(1).min(), buffer.dim(1).extent(), [&](int first, int rows) {
    Halide::Runtime::Buffer<T> part = buffer.cropped(1, first, rows);
    part.for_each_element(f);
  });
}

}  // namespace ipu_twin

#endif  // PIPELINES_IPU_TWIN_PARALLEL_ROWS_H_
