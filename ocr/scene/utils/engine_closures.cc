#include "ocr/scene/utils/engine_closures.h"

#include <algorithm>

#include "ocr/scene/utils/helper_pool.h"

namespace ocr {
namespace scene {

void RunOnCallerAndPool(int num_workers, int n, const std::function<void(int)>& item) {
  const int threads = std::min({num_workers, kMaxEngineThreads, n});
  if (threads < 2) {
    for (int i = 0; i < n; ++i) item(i);
    return;
  }
  RunOnHelpers(threads - 1, n, item);
}

void RunOnEnginePool(int num_workers, const std::vector<Closure*>& items) {
  RunOnCallerAndPool(num_workers, static_cast<int>(items.size()),
                     [&items](int i) { items[i]->Run(); });
}

void RunLongItemsOnEnginePool(int num_workers, const std::vector<Closure*>& items) {
  const int n = static_cast<int>(items.size());
  const int threads = std::min(num_workers, kMaxEngineThreads);
  if (threads < 2 || n < 2) {
    for (Closure* item : items) item->Run();
    return;
  }
  RunLongItemsOnHelpers(threads - 1, n, [&items](int i) { items[i]->Run(); });
}

}  // namespace scene
}  // namespace ocr
