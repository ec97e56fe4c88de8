// A cluster context: what the generated code described of one IPU cluster
// (parameters, clamped functions, offered programs, compile options) and the
// compiled objects made from it. It lives as long as its pipeline context;
// a later begin of the same cluster reuses its compiled graph and job while
// no parameter changed in a way that shapes them.
#ifndef RUNTIME_IPU_IPU_CONTEXT_H_
#define RUNTIME_IPU_IPU_CONTEXT_H_

#include <cstdint>
#include <string>

#include "HalideRuntime.h"
#include "host_sw/api/osk_api.h"

namespace IPU {

constexpr int kMaxNumClusters = 16;
constexpr int kMaxPipelineIrObjects = 64;
constexpr int kIpuNocBlockWidth = 4;
constexpr int kIpuNocBlockHeight = 4;
constexpr int OSK_kMaxCompileGraphOption = 7;

enum ParameterKind : int32_t { kScalar = 0, kInputBuffer = 1, kOutputBuffer = 2 };
enum ParameterTag : int32_t {
  kTagNone = 0,
  kTagInout = 1,
  kTagAccum = 2,
  kTagHistogram = 3,
  kTagConst = 4,
  kTagLut = 5,
  kTagBlock = 6,
};

class IpuClusterContext;

struct IpuParameter {
  bool is_buffer_parameter() const { return kind != kScalar; }
  bool is_scalar_parameter() const { return kind == kScalar; }
  // Gets a transfer node: streamed buffers, and const buffers too large to
  // travel as parameters.
  bool is_dma_parameter() const;
  bool needs_flattening() const { return tag == kTagConst || tag == kTagLut; }
  bool needs_tiling() const { return tag == kTagHistogram; }
  // Product of the stored buffer's extents (1 for no dimensions).
  int64_t buffer_elements() const;

  IpuClusterContext* context = nullptr;
  int32_t index = -1;
  const char* name = nullptr;  // Not owned.
  int32_t kind = 0;
  int32_t type_code = 0;
  int32_t type_bits = 0;
  bool is_early = false;
  int32_t tag = 0;
  int32_t stripe_width = 0;
  OskNodeHandle node = nullptr;
  bool changed = false;
  uint64_t value = 0;
  halide_buffer_t buffer{};
  halide_dimension_t dimensions[4]{};
};

struct IpuClampedFunction {
  IpuClusterContext* context = nullptr;
  int32_t index = -1;
  const char* name = nullptr;  // Not owned; no ".buffer" suffix.
  int32_t padding_type = 0;    // 0 repeat the edge, 1 constant.
  int32_t padding_value = 0;
  int32_t left = 0, right = 0, top = 0, bottom = 0;
};

struct IpuCompileOption {
  bool set = false;
  OskOptionValue value{};
};

struct IpuPipelineIrObject {
  int32_t device_hash = 0;
  const void* data = nullptr;
  int32_t size = 0;
};

class IpuClusterContext {
 public:
  IpuClusterContext(int num_params, int num_clamped_functions, int compilation_mode,
                    bool enable_striping);
  IpuClusterContext(const IpuClusterContext&) = delete;
  IpuClusterContext& operator=(const IpuClusterContext&) = delete;
  // Releases the compiled objects and frees pointer-valued options.
  ~IpuClusterContext();

  bool get_in_async_use() const { return in_async_use; }
  bool get_cloned() const { return cloned; }

  // Without a job: true (and no compiled graph may exist). With one: whether
  // a parameter changed since the cluster began.
  bool needs_recompilation(void* user_context) const;
  void set_int_option(void* user_context, int index, int64_t value);
  // The clamped function that the buffer parameter `name` ("<f>.buffer")
  // belongs to, or null.
  IpuClampedFunction* find_clamped_function(void* user_context, const char* name);
  int num_early_params() const;
  int num_dma_params() const;
  int num_options() const;
  // Deletes job, compiled graph (a prepared one is only unbound), graph and
  // nodes, and clears every parameter's node.
  void release_compiled_objects(void* user_context);

  bool in_async_use = false;
  bool cloned = false;
  int32_t compilation_mode = 0;
  int32_t num_params = 0;
  IpuParameter* params = nullptr;  // Owned, num_params entries.
  int32_t num_clamped_functions = 0;
  IpuClampedFunction* clamped_functions = nullptr;  // Owned.
  int32_t max_parameter_buffer_elements = 0;
  bool enable_striping = false;
  IpuCompileOption options[OSK_kMaxCompileGraphOption];
  OskDeviceHandle ipu_hardware_handle = nullptr;
  OskJobHandle osk_job = nullptr;
  OskGraphHandle osk_graph = nullptr;
  OskCompiledGraphHandle osk_compiled_graph = nullptr;
  int32_t osk_num_nodes = 0;
  OskNodeHandle* osk_nodes = nullptr;  // Owned array.
  int32_t num_pipeline_ir_objects = 0;
  IpuPipelineIrObject pipeline_ir_objects[kMaxPipelineIrObjects];
};

// The numeric type of a parameter; an unknown type or width reports an
// error and gives 0.
OskNumericType get_numeric_type(void* user_context, const IpuParameter& param);
// "[index:name:kind:typebits:value:tag:early|late:stripe_width<n>]", the
// form the runtime's error messages use.
std::string parameter_text(const IpuParameter& param);

}  // namespace IPU

#endif  // RUNTIME_IPU_IPU_CONTEXT_H_
