// Cluster jobs: what a generated IPU pipeline calls once it has described a
// cluster (runtime/ipu/ipu.h): create the job (transfer and padding nodes,
// early parameters, the compiled graph, the job), then run it (bind the
// buffers and late values, re-fit the graph to the image sizes, execute).
// Every failure ends the process (runtime/ipu/ipu_utils.h).
#ifndef RUNTIME_IPU_IPU_CLUSTER_JOB_H_
#define RUNTIME_IPU_IPU_CLUSTER_JOB_H_

#include <cstdint>

#include "HalideRuntime.h"
#include "host_sw/api/osk_api.h"

extern "C" {

// Creates the job of cluster `cluster_id` of the current pipeline, unless
// the cluster already has one and no parameter changed in a way that
// shapes it. `job_name` ("<pipeline>_cluster<id>") keys dynamic graphs.
// Every buffer of a transfer must have its IPU device side. Returns 0.
int halide_ipu_create_cluster_job(void* user_context, int cluster_id, const char* job_name);
// Runs the cluster's job with the current buffers and late values:
// synchronously (with the default time-out when one is set), or queued in
// asynchronous mode. Returns 0.
int halide_ipu_run_cluster(void* user_context, int cluster_id);

}  // extern "C"

namespace IPU {

class IpuClusterContext;
struct IpuParameter;

// "__" and `name` without a final ".buffer"; malloc'ed, the caller frees.
char* node_name_for(const char* name);
// OSK_LAYOUT_PLANAR when dimension 0 is dense (stride 1), OSK_LAYOUT_LINEAR
// for interleaved channels (dimension 2 of stride 1); reports buffers whose
// rows overlap.
OskLayout get_osk_layout(void* user_context, const halide_buffer_t* buffer);
// Planar and without gaps.
bool is_buffer_tightly_packed(void* user_context, const halide_buffer_t* buffer);
// Whether dimension `k` follows the previous one without a gap.
bool is_dense_dimension(void* user_context, const halide_buffer_t* buffer, int k);

void fill_parameter_type(void* user_context, const IpuParameter& param, OskParameterType* type);
void fill_flattened_parameter_type(void* user_context, const IpuParameter& param,
                                   OskParameterType* type);
// A histogram: 1 x 1 x n with n a multiple of 256.
void check_tiled_buffer(void* user_context, const IpuParameter& param);

}  // namespace IPU

#endif  // RUNTIME_IPU_IPU_CLUSTER_JOB_H_
