/*
 * Tracks the pipelines in progress as a stack of contexts, each owning its cluster contexts.
 * Beginning a pipeline creates the process-wide stack if there is none and pushes a context;
 * ending one pops it and disposes of it, and the last end removes the stack. Begin and end calls
 * therefore have to be balanced and nested. An empty stack has index -1.
 */
#include "runtime/ipu/ipu_pipeline_context.h"

#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_async_helpers.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/ipu_utils.h"

#define IPU_SOURCE_PATH "runtime/ipu/ipu_pipeline_context"

namespace IPU {

IpuPipelineContext::~IpuPipelineContext() {
  for (IpuClusterContext*& cluster : clusters) {
    delete cluster;
    cluster = nullptr;
  }
}

// Returns the context itself, or null if the cluster has none; an id out of range fails the
// assertion.
IpuClusterContext* IpuPipelineContext::has_cluster_context(void* user_context,
                                                           int cluster_id) const {
  IPU_ASSERT(user_context, cluster_id >= 0 && cluster_id < kMaxNumClusters);
  return clusters[cluster_id];
}

IpuClusterContext* IpuPipelineContext::get_cluster_context(void* user_context,
                                                           int cluster_id) const {
  IPU_ASSERT(user_context, cluster_id >= 0 && cluster_id < kMaxNumClusters);
  IPU_ASSERT(user_context, has_cluster_context(user_context, cluster_id));
  return clusters[cluster_id];
}

// A cluster id can be used once per pipeline. The lookup in the assertion also checks the range
// before the array is written. The pipeline context keeps ownership of the result.
IpuClusterContext* IpuPipelineContext::create_cluster_context(void* user_context, int cluster_id,
                                                              int num_params,
                                                              int num_clamped_functions,
                                                              int compilation_mode,
                                                              bool enable_striping) {
  IPU_ASSERT(user_context, has_cluster_context(user_context, cluster_id) == NULL);
  clusters[cluster_id] =
      new IpuClusterContext(num_params, num_clamped_functions, compilation_mode, enable_striping);
  return clusters[cluster_id];
}

IpuPipelineContext* IpuPipelineStack::current(void* user_context) const {
  IPU_ASSERT(user_context, current_index >= 0 && current_index < kMaxNumPipelines);
  IPU_ASSERT(user_context, pipeline_list[current_index] != NULL);
  return pipeline_list[current_index];
}

// The index moves first, so the first push goes from -1 to 0. The slot has to be null, or a
// context still in use would be lost.
void IpuPipelineStack::push(void* user_context, IpuPipelineContext* context) {
  current_index += 1;
  IPU_ASSERT(user_context, current_index >= 0 && current_index < kMaxNumPipelines);
  IPU_ASSERT(user_context, pipeline_list[current_index] == NULL);
  pipeline_list[current_index] = context;
}

// Ownership passes to the caller. Clearing the slot keeps the condition that push and the final
// check in halide_ipu_pipeline_end rely on.
IpuPipelineContext* IpuPipelineStack::pop(void* user_context) {
  IpuPipelineContext* context = current(user_context);
  pipeline_list[current_index] = nullptr;
  current_index -= 1;
  return context;
}

}  // namespace IPU

extern "C" {

int halide_ipu_pipeline_begin(void* user_context, const char* pipeline_name) {
  IPU::IpuPipelineStack*& stack = IPU::pipeline_stack();
  // Only the outermost pipeline acquires the device and checks the simulator options; nested ones
  // find the stack in place.
  if (stack == nullptr) {
    IPU::acquire_ipu_hardware(user_context, false);
    IPU_ASSERT(user_context, get_ipu_hardware_handle());
    bool simulator_options_dirty = IPU::simulator_options_dirty();
    IPU_ASSERT(user_context, simulator_options_dirty == false &&
                                 "Simulator options are changed after the IPU hardware resource"
                                 " was created. The IPU hardware resource needs to be "
                                 "recreated.");
    stack = new IPU::IpuPipelineStack;
  }
  stack->push(user_context, new IPU::IpuPipelineContext(pipeline_name));
  return 0;
}

int halide_ipu_pipeline_end(void* user_context) {
  IPU::IpuPipelineStack*& pipeline_stack = IPU::pipeline_stack();
  IPU_ASSERT(user_context, pipeline_stack);
  IPU::IpuPipelineContext* context = pipeline_stack->pop(user_context);
  if (IPU::use_async_execution()) {
    // In asynchronous mode the context goes to the deferred list instead of being deleted here.
    IPU::deferred_pipeline_contexts().Add(user_context, context);
  } else {
    delete context;
  }
  // The outermost pipeline has ended. Resetting the shared pointer makes the next begin acquire
  // the device and check the options again.
  if (pipeline_stack->current_index < 0) {
    int32_t current_index = pipeline_stack->current_index;
    IPU_ASSERT(user_context, current_index == -1);
    for (int i = 0; i < IPU::kMaxNumPipelines; ++i) {
      IPU::IpuPipelineContext* const* pipeline_list = pipeline_stack->pipeline_list;
      IPU_ASSERT(user_context, pipeline_list[i] == NULL);
    }
    delete pipeline_stack;
    pipeline_stack = nullptr;
  }
  return 0;
}

}  // extern "C"

#undef IPU_SOURCE_PATH
