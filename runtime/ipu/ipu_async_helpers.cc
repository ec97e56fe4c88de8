/*
 * Keeps the contexts of asynchronous jobs on bounded stacks until they may be released. Add pushes
 * an item, ReleaseTop passes the top one to the stack's release function, and ReleaseAll repeats
 * that until the stack is empty. The two process-wide stacks share this code and differ in size
 * and release function.
 */
#include "runtime/ipu/ipu_async_helpers.h"

#include "runtime/ipu/ipu_pipeline_context.h"
#include "runtime/ipu/ipu_utils.h"

#define IPU_SOURCE_PATH "runtime/ipu/ipu_async_helpers"

namespace IPU {
namespace {

void ReleaseClusterContext(void* user_context, void* item) {
  IpuClusterContext* context = static_cast<IpuClusterContext*>(item);
  IPU_ASSERT(user_context, context->get_in_async_use());
  if (!context->get_cloned()) {
    // Still its pipeline context's member: it only becomes usable again.
    context->in_async_use = false;
    return;
  }
  delete context;
}

void ReleasePipelineContext(void* /*user_context*/, void* item) {
  delete static_cast<IpuPipelineContext*>(item);
}

}  // namespace

DeferredItems::DeferredItems(int32_t max_num_items, ReleaseFn release)
    : max_num_items_(max_num_items),
      release_(release),
      deferred_items_(new void*[max_num_items]()) {}

DeferredItems::~DeferredItems() { delete[] deferred_items_; }

// current_index_ is the top item's index, -1 when empty, so it moves before the store. With 64
// slots the 64th item lands at index 63 and a 65th fails the range assertion.
void DeferredItems::Add(void* user_context, void* item) {
  int32_t& current_index = current_index_;
  const int32_t max_num_items = max_num_items_;
  void** deferred_items = deferred_items_;
  current_index += 1;
  IPU_ASSERT(user_context, current_index >= 0);
  IPU_ASSERT(user_context, current_index < max_num_items);
  IPU_ASSERT(user_context, deferred_items[current_index] == NULL);
  deferred_items[current_index] = item;
}

// The slot is cleared after the release because Add asserts that the slot it fills is null.
// Calling this on an empty stack fails the first assertion.
void DeferredItems::ReleaseTop(void* user_context) {
  int32_t& current_index = current_index_;
  const int32_t max_num_items = max_num_items_;
  void** deferred_items = deferred_items_;
  IPU_ASSERT(user_context, current_index >= 0);
  IPU_ASSERT(user_context, current_index < max_num_items);
  IPU_ASSERT(user_context, deferred_items[current_index] != NULL);
  release_(user_context, deferred_items[current_index]);
  deferred_items[current_index] = nullptr;
  current_index -= 1;
}

void DeferredItems::ReleaseAll(void* user_context) {
  while (current_index_ >= 0) ReleaseTop(user_context);
}

DeferredItems& deferred_cluster_contexts() {
  static DeferredItems* items = new DeferredItems(64, &ReleaseClusterContext);
  return *items;
}

DeferredItems& deferred_pipeline_contexts() {
  static DeferredItems* items = new DeferredItems(32, &ReleasePipelineContext);
  return *items;
}

}  // namespace IPU

#undef IPU_SOURCE_PATH
