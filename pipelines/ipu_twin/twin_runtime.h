// The one seam between the IPU twins and the runtimes they call: the Halide
// IPU runtime's pipeline and cluster entries, and the Halide runtime's
// device, copy and memory calls with the IPU device interface. The twins
// reach these only through CurrentTwinRuntime(), so a test can put a
// recorder in its place and see every call in order.
#ifndef PIPELINES_IPU_TWIN_TWIN_RUNTIME_H_
#define PIPELINES_IPU_TWIN_TWIN_RUNTIME_H_

#include <cstddef>
#include <cstdint>

#include "HalideRuntime.h"

namespace ipu_twin {

class TwinRuntime {
 public:
  virtual ~TwinRuntime() = default;

  virtual int PipelineBegin(void* user_context, const char* pipeline_name) = 0;
  virtual int PipelineEnd(void* user_context) = 0;
  virtual int ClusterBegin(void* user_context, int cluster_id, int constant_buffer_limit,
                           int parameters, int clamping_records, int compilation_mode,
                           const char* function_list) = 0;
  virtual int SetParameter(void* user_context, int cluster_id, int index, const char* name,
                           int kind, int type_code, int bits, int early, int stripe_width,
                           int usage, uint64_t value) = 0;
  virtual int SetClampingBounds(void* user_context, int cluster_id, int index, const char* name,
                                int padding_type, int constant, int left, int right, int top,
                                int bottom) = 0;
  virtual int AddPipelineIr(void* user_context, int cluster_id, int device_hash,
                            const void* program, int size) = 0;
  virtual int CreateClusterJob(void* user_context, int cluster_id, const char* cluster_name) = 0;
  virtual int RunCluster(void* user_context, int cluster_id) = 0;
  virtual int ClusterEnd(void* user_context, int cluster_id) = 0;

  // The IPU's device interface, handed to every device call below.
  virtual const halide_device_interface_t* DeviceInterface() = 0;
  virtual int CopyToDevice(void* user_context, halide_buffer_t* buffer,
                           const halide_device_interface_t* interface) = 0;
  virtual int CopyToHost(void* user_context, halide_buffer_t* buffer) = 0;
  virtual int DeviceAndHostMalloc(void* user_context, halide_buffer_t* buffer,
                                  const halide_device_interface_t* interface) = 0;
  virtual int DeviceAndHostFree(void* user_context, halide_buffer_t* buffer) = 0;
  virtual int DeviceMalloc(void* user_context, halide_buffer_t* buffer,
                           const halide_device_interface_t* interface) = 0;
  virtual int DeviceFree(void* user_context, halide_buffer_t* buffer) = 0;
  // halide_ipu_set_packed_type: the layout of the buffer's IPU memory (2:
  // 12-bit rows, see packed12.h).
  virtual int SetPackedType(void* user_context, halide_buffer_t* buffer, int packed_type) = 0;
  // A view of part of `buffer`'s IPU memory: `view`, whose type and shape
  // the caller has set and which has no device side yet, takes `buffer`'s
  // device buffer from `byte_offset` on (for a cluster that reads only some
  // columns of an image, packed ones included) and, as its host pointer,
  // the memory as far into `buffer`'s mapping. The view owns nothing:
  // release it with ReleaseDeviceView before `buffer` is freed. Returns 0,
  // or an error code when the view does not fit or the runtime has none.
  virtual int DeviceView(void* user_context, halide_buffer_t* buffer, int64_t byte_offset,
                         halide_buffer_t* view) {
    return halide_error_code_device_crop_unsupported;
  }
  virtual int ReleaseDeviceView(void* user_context, halide_buffer_t* view) { return 0; }
  virtual void* Malloc(void* user_context, size_t bytes) = 0;
  virtual void Free(void* user_context, void* memory) = 0;
};

// The runtime the twins call. Stops the process when none was installed:
// a program that links twins links the runtime binding too.
TwinRuntime& CurrentTwinRuntime();

// Whether a runtime is installed: a caller that may run in a program without
// one can refuse the IPU road instead of stopping in the first twin.
bool HasTwinRuntime();

// Installs `runtime` (not owned; it must outlive every twin call) and
// returns the one it replaces, possibly null. The runtime binding installs
// itself before main; tests install a recorder and put the old one back.
TwinRuntime* SetTwinRuntime(TwinRuntime* runtime);

}  // namespace ipu_twin

#endif  // PIPELINES_IPU_TWIN_TWIN_RUNTIME_H_
