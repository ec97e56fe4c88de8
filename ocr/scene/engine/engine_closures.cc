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
  // Destroying the pool waits for every queued item.
  ThreadPool pool(std::min(num_workers, kMaxEngineThreads));
  pool.StartWorkers();
  for (Closure* item : items) pool.Add(item);
}

}  // namespace scene
}  // namespace ocr
