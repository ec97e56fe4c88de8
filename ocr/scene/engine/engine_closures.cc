#include "ocr/scene/engine/engine_closures.h"

#include <algorithm>
#include <atomic>

#include "thread/thread_pool.h"

namespace ocr {
namespace scene {

void RunOnCallerAndPool(int num_workers, int n, const std::function<void(int)>& item) {
  const int threads = std::min({num_workers, kMaxEngineThreads, n});
  if (threads < 2) {
    for (int i = 0; i < n; ++i) item(i);
    return;
  }
  std::atomic<int> next{1};
  auto share = [&next, n, &item] {
    for (int i = next.fetch_add(1, std::memory_order_relaxed); i < n;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      item(i);
    }
  };
  // The shares are queued before the workers start, so that each begins on
  // one as soon as it exists. A null closure ends a worker, as the pool's
  // destructor's do: queued behind the shares, they let each worker end when
  // its share is done, so that the join finds it gone instead of having to
  // wake it.
  ThreadPool pool(threads - 1);
  for (int w = 1; w < threads; ++w) pool.Add(share);
  for (int w = 1; w < threads; ++w) pool.Add(static_cast<Closure*>(nullptr));
  pool.StartWorkers();
  item(0);
  share();
}

void RunOnEnginePool(int num_workers, const std::vector<Closure*>& items) {
  RunOnCallerAndPool(num_workers, static_cast<int>(items.size()),
                     [&items](int i) { items[i]->Run(); });
}

}  // namespace scene
}  // namespace ocr
