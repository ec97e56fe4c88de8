// Contexts whose jobs may still run on the device's job-queue thread: they
// wait in fixed-size stacks until the queue has been seen empty.
#ifndef RUNTIME_IPU_IPU_ASYNC_HELPERS_H_
#define RUNTIME_IPU_IPU_ASYNC_HELPERS_H_

#include <cstdint>

namespace IPU {

class IpuClusterContext;
class IpuPipelineContext;

// A stack of at most `max_num_items` items; overflowing it is fatal.
class DeferredItems {
 public:
  using ReleaseFn = void (*)(void* user_context, void* item);
  DeferredItems(int32_t max_num_items, ReleaseFn release);
  DeferredItems(const DeferredItems&) = delete;
  DeferredItems& operator=(const DeferredItems&) = delete;
  ~DeferredItems();

  void Add(void* user_context, void* item);
  void ReleaseTop(void* user_context);
  // The most recently added first.
  void ReleaseAll(void* user_context);
  int32_t current_index() const { return current_index_; }

 private:
  const int32_t max_num_items_;
  const ReleaseFn release_;
  int32_t current_index_ = -1;
  void** deferred_items_;
};

// The process-wide stacks, made on first use and never freed: 64 cluster
// contexts (a cloned one is destroyed, another only leaves asynchronous
// use), 32 pipeline contexts (destroyed with their clusters).
DeferredItems& deferred_cluster_contexts();
DeferredItems& deferred_pipeline_contexts();

}  // namespace IPU

#endif  // RUNTIME_IPU_IPU_ASYNC_HELPERS_H_
