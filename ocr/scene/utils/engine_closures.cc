/*
 * Turns a requested worker count into a number of helpers, capped and less one for the calling
 * thread, and passes the items to the helper pool.
 */
#include "ocr/scene/utils/engine_closures.h"

#include <algorithm>

#include "ocr/scene/utils/helper_pool.h"

namespace ocr {
namespace scene {

void RunOnCallerAndPool(int num_workers, int n, const std::function<void(int)>& item) {
  // With 8 workers and 2 items this gives 2 threads, hence one helper.
  const int threads = std::min({num_workers, kMaxEngineThreads, n});
  if (threads < 2) {
    for (int i = 0; i < n; ++i) item(i);
    return;
  }
  RunOnHelpers(threads - 1, n, item);
}

void RunOnEnginePool(int num_workers, const std::vector<Closure*>& items) {
  // Capturing `items` by reference works because the call returns only after the last item.
  RunOnCallerAndPool(num_workers, static_cast<int>(items.size()),
                     [&items](int i) { items[i]->Run(); });
}

void RunLongItemsOnEnginePool(int num_workers, const std::vector<Closure*>& items) {
  // Without helpers, or with one item, the items run here in order.
  RunLongItemsOnHelpers(std::min(num_workers, kMaxEngineThreads) - 1,
                        static_cast<int>(items.size()), [&items](int i) { items[i]->Run(); });
}

}  // namespace scene
}  // namespace ocr
