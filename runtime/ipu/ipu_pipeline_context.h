// Pipeline contexts: one per running IPU pipeline, on a stack because a
// pipeline's CPU stage may run another IPU pipeline. Each holds up to 16
// cluster contexts by cluster id.
#ifndef RUNTIME_IPU_IPU_PIPELINE_CONTEXT_H_
#define RUNTIME_IPU_IPU_PIPELINE_CONTEXT_H_

#include "runtime/ipu/ipu_context.h"

namespace IPU {

constexpr int kMaxNumPipelines = 32;

class IpuPipelineContext {
 public:
  explicit IpuPipelineContext(const char* pipeline_name) : name(pipeline_name) {}
  IpuPipelineContext(const IpuPipelineContext&) = delete;
  IpuPipelineContext& operator=(const IpuPipelineContext&) = delete;
  // Destroys every cluster context.
  ~IpuPipelineContext();

  // The context of `cluster_id` or null; the id must be in range.
  IpuClusterContext* has_cluster_context(void* user_context, int cluster_id) const;
  // The context of `cluster_id`, which must exist.
  IpuClusterContext* get_cluster_context(void* user_context, int cluster_id) const;
  // Makes the context of an empty slot.
  IpuClusterContext* create_cluster_context(void* user_context, int cluster_id, int num_params,
                                            int num_clamped_functions, int compilation_mode,
                                            bool enable_striping);

  const char* name;  // Not owned.
  IpuClusterContext* clusters[kMaxNumClusters] = {};
};

struct IpuPipelineStack {
  IpuPipelineContext* current(void* user_context) const;
  void push(void* user_context, IpuPipelineContext* context);
  // Removes the current context and returns it.
  IpuPipelineContext* pop(void* user_context);

  int32_t current_index = -1;
  IpuPipelineContext* pipeline_list[kMaxNumPipelines] = {};
};

}  // namespace IPU

#endif  // RUNTIME_IPU_IPU_PIPELINE_CONTEXT_H_
