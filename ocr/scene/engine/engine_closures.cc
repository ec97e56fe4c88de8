#include "ocr/scene/engine/engine_closures.h"

#include <algorithm>

#include "thread/thread_pool.h"

namespace ocr {
namespace scene {

void RunOnEnginePool(int num_workers, const std::vector<Closure*>& items) {
  if (num_workers < 2) {
    for (Closure* item : items) item->Run();
    return;
  }
  // Destroying the pool waits for every queued item. The items are queued
  // before the workers start, so that each worker begins on one as soon as
  // it exists; a worker beyond the item count would only start and stop.
  const int workers =
      std::min({num_workers, kMaxEngineThreads, std::max(static_cast<int>(items.size()), 1)});
  ThreadPool pool(workers);
  for (Closure* item : items) pool.Add(item);
  pool.StartWorkers();
}

}  // namespace scene
}  // namespace ocr
