// The twins' runtime in a program: the Halide IPU runtime and the Halide
// runtime's device calls with the IPU's device interface. Linked as an
// object, it installs itself before main.
#include <cstdint>

#include "HalideRuntime.h"
#include "pipelines/ipu_twin/twin_runtime.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_cluster_job.h"
#include "runtime/ipu/ipu_device.h"

// Entries of the Halide runtime that its header does not declare.
extern "C" int halide_device_and_host_malloc(void* user_context, struct halide_buffer_t* buf,
                                             const struct halide_device_interface_t* interface);
// C linkage puts no parameter types in the symbol, so a signature that differs from the runtime's
// would still link and then misbehave when called.
extern "C" int halide_device_and_host_free(void* user_context, struct halide_buffer_t* buf);

namespace ipu_twin {
namespace {

// Keeps no state of its own: calls go straight to the Halide runtime with the caller's user
// context, and its result comes back unchanged. Only the two device view methods add logic.
class HalideIpuTwinRuntime : public TwinRuntime {
 public:
  int PipelineBegin(void* uc, const char* name) override {
    return halide_ipu_pipeline_begin(uc, name);
  }
  int PipelineEnd(void* uc) override { return halide_ipu_pipeline_end(uc); }
  int ClusterBegin(void* uc, int id, int limit, int parameters, int clamps, int mode,
                   const char* functions) override {
    return halide_ipu_cluster_begin(uc, id, limit, parameters, clamps, mode, functions);
  }
  int SetParameter(void* uc, int id, int index, const char* name, int kind, int type_code,
                   int bits, int early, int stripe_width, int usage, uint64_t value) override {
    return halide_ipu_set_parameter(uc, id, index, name, kind, type_code, bits, early,
                                    stripe_width, usage, value);
  }
  int SetClampingBounds(void* uc, int id, int index, const char* name, int padding, int constant,
                        int left, int right, int top, int bottom) override {
    return halide_ipu_set_clamping_bounds(uc, id, index, name, padding, constant, left, right,
                                          top, bottom);
  }
  int AddPipelineIr(void* uc, int id, int hash, const void* program, int size) override {
    return halide_ipu_add_pipeline_ir(uc, id, hash, program, size);
  }
  int CreateClusterJob(void* uc, int id, const char* name) override {
    return halide_ipu_create_cluster_job(uc, id, name);
  }
  int RunCluster(void* uc, int id) override { return halide_ipu_run_cluster(uc, id); }
  int ClusterEnd(void* uc, int id) override { return halide_ipu_cluster_end(uc, id); }
  const halide_device_interface_t* DeviceInterface() override {
    return halide_ipu_device_interface();
  }
  // Copies only when the buffer is marked host-dirty, so code that writes host memory has to set
  // that flag first.
  int CopyToDevice(void* uc, halide_buffer_t* b, const halide_device_interface_t* i) override {
    return halide_copy_to_device(uc, b, i);
  }
  // Does nothing unless the buffer is marked device-dirty.
  int CopyToHost(void* uc, halide_buffer_t* b) override { return halide_copy_to_host(uc, b); }
  int DeviceAndHostMalloc(void* uc, halide_buffer_t* b,
                          const halide_device_interface_t* i) override {
    return halide_device_and_host_malloc(uc, b, i);
  }
  // Counterpart of DeviceAndHostMalloc; a buffer allocated by DeviceMalloc goes to DeviceFree
  // instead.
  int DeviceAndHostFree(void* uc, halide_buffer_t* b) override {
    return halide_device_and_host_free(uc, b);
  }
  int DeviceMalloc(void* uc, halide_buffer_t* b, const halide_device_interface_t* i) override {
    return halide_device_malloc(uc, b, i);
  }
  // Copies nothing back, so results still wanted on the host need CopyToHost first.
  int DeviceFree(void* uc, halide_buffer_t* b) override { return halide_device_free(uc, b); }
  int SetPackedType(void* uc, halide_buffer_t* b, int packed_type) override {
    return halide_ipu_set_packed_type(uc, b, packed_type);
  }
  // Makes `view` refer to the device memory of `b` from `byte_offset` on, without allocating. The
  // view's dimensions are not set here, and every failure, the wrap's own included, comes back as
  // the crop error code.
  int DeviceView(void* uc, halide_buffer_t* b, int64_t byte_offset,
                 halide_buffer_t* view) override {
    OskDeviceBufferHandle handle = halide_ipu_get_device_handle(uc, b);
    // A view that already has a device handle is refused, since wrapping would overwrite it. The
    // offset is passed on as an int, so 2147483648 is rejected rather than truncated. A refusal
    // here leaves the view untouched.
    if (handle == nullptr || view->device != 0 || byte_offset < 0 || byte_offset > INT32_MAX) {
      return halide_error_code_device_crop_failed;
    }
    view->host = nullptr;  // the mapping, from the offset
    return halide_ipu_wrap_device_handle(uc, view, handle, static_cast<int>(byte_offset)) == 0
               ? 0
               : halide_error_code_device_crop_failed;
  }
  // Detaches instead of freeing, because the memory belongs to the buffer the view was made from.
  // A view with no device handle gives 0, and the host pointer is cleared even if detaching fails.
  int ReleaseDeviceView(void* uc, halide_buffer_t* view) override {
    const int e = view->device != 0 ? halide_device_detach_native(uc, view) : 0;
    view->host = nullptr;
    return e;
  }
  void* Malloc(void* uc, size_t bytes) override { return halide_malloc(uc, bytes); }
  // Takes only pointers from Malloc above: halide_malloc may return an aligned address inside a
  // larger block, which plain free() could not release.
  void Free(void* uc, void* memory) override { halide_free(uc, memory); }
};

// Defined before g_installed because globals in one source file are initialised from top to
// bottom; static storage keeps the registered pointer valid while the program runs.
HalideIpuTwinRuntime g_halide_ipu_runtime;
// The comma expression makes the call and then yields true, merely to have a value to initialise
// with. No other code refers to this object, so a linker taking it from a static archive could
// drop it, and the registration with it.
const bool g_installed = (SetTwinRuntime(&g_halide_ipu_runtime), true);

}  // namespace
}  // namespace ipu_twin
