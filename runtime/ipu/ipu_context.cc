/*
 * Records what generated code says about a cluster and decides whether its compiled graph can be
 * used again. Cluster begin finds or creates the context in the current pipeline and clears the
 * change marks. The parameter calls then compare new values with the stored ones and set those
 * marks, and a program offered afterwards is kept only if there is no job yet or a mark is set.
 * The order therefore matters: begin, then parameters, then programs.
 */
#include "runtime/ipu/ipu_context.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/ipu_pipeline_context.h"
#include "runtime/ipu/ipu_utils.h"

#define IPU_SOURCE_PATH "runtime/ipu/ipu_context"

namespace IPU {
namespace {

// Sizes the phase-name buffer in halide_ipu_cluster_begin and also bounds the function names
// find_clamped_function accepts, so a change moves both limits.
constexpr size_t kTaskNameSize = 256;

// Leaves the host pointer out, so a buffer at a new address with the same layout counts as equal,
// while a second stride going from 640 to 1024 does not. The dimension counts are compared first,
// which keeps the loop inside both dim arrays.
bool same_buffer_shape(const halide_buffer_t& a, const halide_buffer_t& b) {
  if (a.type.code != b.type.code || a.type.bits != b.type.bits || a.type.lanes != b.type.lanes ||
      a.dimensions != b.dimensions) {
    return false;
  }
  for (int i = 0; i < a.dimensions; ++i) {
    if (a.dim[i].min != b.dim[i].min || a.dim[i].extent != b.dim[i].extent ||
        a.dim[i].stride != b.dim[i].stride) {
      return false;
    }
  }
  return true;
}

IpuClusterContext* cluster_context_of(void* user_context, int cluster_id) {
  IpuPipelineStack* pipeline_stack = IPU::pipeline_stack();
  IPU_ASSERT(user_context, pipeline_stack);
  return pipeline_stack->current(user_context)->get_cluster_context(user_context, cluster_id);
}

}  // namespace

int64_t IpuParameter::buffer_elements() const {
  int64_t product = 1;
  for (int i = 0; i < buffer.dimensions; ++i) product *= dimensions[i].extent;
  return product;
}

// For a const buffer the element count must exceed the limit given at cluster begin: with a limit
// of 256, 300 elements qualify, while 200 or exactly 256 do not.
bool IpuParameter::is_dma_parameter() const {
  if (tag == kTagInout || tag == kTagAccum || tag == kTagHistogram) return true;
  return tag == kTagConst && static_cast<uint64_t>(buffer_elements()) >
                                 static_cast<uint64_t>(context->max_parameter_buffer_elements);
}

// The arrays keep these sizes for the life of the context. A negative count gives an empty array,
// and the loops below then do nothing.
IpuClusterContext::IpuClusterContext(int num_params, int num_clamped_functions,
                                     int compilation_mode, bool enable_striping)
    : compilation_mode(compilation_mode),
      num_params(num_params),
      params(new IpuParameter[num_params > 0 ? num_params : 0]),
      num_clamped_functions(num_clamped_functions),
      clamped_functions(
          new IpuClampedFunction[num_clamped_functions > 0 ? num_clamped_functions : 0]),
      enable_striping(enable_striping) {
  for (int i = 0; i < num_params; ++i) params[i].context = this;
  for (int i = 0; i < num_clamped_functions; ++i) clamped_functions[i].context = this;
}

// The release has to run first because it still writes to params, which is deleted at the end.
// Pointer-valued options are passed to free, so whoever stores one must hand over memory from
// malloc.
IpuClusterContext::~IpuClusterContext() {
  release_compiled_objects(nullptr);
  for (IpuCompileOption& option : options) {
    if (option.set && option.value.type == OSK_OPTION_VALUE_TYPE_POINTER) {
      IPU_ASSERT(nullptr, option.value.p != NULL);
      free(option.value.p);
    }
  }
  delete[] params;
  delete[] clamped_functions;
}

// Job and compiled graph exist together or not at all, which both assertions enforce. With a job,
// the answer rests on the marks set by halide_ipu_set_parameter, so asking before the parameters
// are set misses their changes.
bool IpuClusterContext::needs_recompilation(void* user_context) const {
  if (osk_job == nullptr) {
    IPU_ASSERT(user_context, osk_compiled_graph == NULL);
    return true;
  }
  IPU_ASSERT(user_context, osk_compiled_graph != NULL);
  for (int i = 0; i < num_params; ++i) {
    if (params[i].changed) return true;
  }
  return false;
}

// An option takes its value once. Setting it again is accepted only with the same type and value;
// a conflicting value fails the assertion.
void IpuClusterContext::set_int_option(void* user_context, int index, int64_t value) {
  IPU_ASSERT(user_context, index >= 0 && index < OSK_kMaxCompileGraphOption);
  IpuCompileOption& option = options[index];
  if (option.set) {
    IPU_ASSERT(user_context, option.value.type == OSK_OPTION_VALUE_TYPE_INT64);
    IPU_ASSERT(user_context, value == option.value.i);
    return;
  }
  option.set = true;
  option.value.type = OSK_OPTION_VALUE_TYPE_INT64;
  option.value.i = value;
}

// Drops the suffix by length instead of copying: "input.buffer" has 12 characters, less 7 leaves
// 5, and the first function named by exactly those 5 is returned. With no clamped functions the
// loop does not run, so name goes unchecked and the result is null.
IpuClampedFunction* IpuClusterContext::find_clamped_function(void* user_context, const char* name) {
  const size_t max_length = kTaskNameSize;
  for (int i = 0; i < num_clamped_functions; ++i) {
    IpuClampedFunction& function = clamped_functions[i];
    IPU_ASSERT(user_context, !IPU::ends_with(function.name, ".buffer"));
    IPU_ASSERT(user_context, IPU::ends_with(name, ".buffer"));
    size_t len = strlen(name) - strlen(".buffer");
    IPU_ASSERT(user_context, len < max_length);
    // Without the length test, a lookup of "in.buffer" would compare 2 characters and accept a
    // function named "input".
    if (function.name != nullptr && strlen(function.name) == len &&
        strncmp(function.name, name, len) == 0) {
      return &function;
    }
  }
  return nullptr;
}

int IpuClusterContext::num_early_params() const {
  int n = 0;
  for (int i = 0; i < num_params; ++i) n += params[i].is_early ? 1 : 0;
  return n;
}

int IpuClusterContext::num_dma_params() const {
  int n = 0;
  for (int i = 0; i < num_params; ++i) n += params[i].is_dma_parameter() ? 1 : 0;
  return n;
}

int IpuClusterContext::num_options() const {
  int n = 0;
  for (const IpuCompileOption& option : options) n += option.set ? 1 : 0;
  return n;
}

// A second call deletes nothing, because the handles are set to null and the node count to 0. Job
// and compiled graph both end up null, as needs_recompilation demands. Options and kept programs
// stay as they are.
void IpuClusterContext::release_compiled_objects(void* user_context) {
  if (osk_job != nullptr) {
    IPU_CHECK_CALL(user_context, "OskDeleteJob(osk_job)", OskDeleteJob(osk_job));
    osk_job = nullptr;
  }
  if (osk_compiled_graph != nullptr) {
    IPU_CHECK_CALL(user_context, "OskDeleteCompiledGraph(osk_compiled_graph)",
                   OskDeleteCompiledGraph(osk_compiled_graph));
    osk_compiled_graph = nullptr;
  }
  if (osk_graph != nullptr) {
    IPU_CHECK_CALL(user_context, "OskDeleteGraph(osk_graph)", OskDeleteGraph(osk_graph));
    osk_graph = nullptr;
  }
  for (int i = 0; i < osk_num_nodes; ++i) {
    IPU_CHECK_CALL(user_context, "OskDeleteNode(osk_nodes[i])", OskDeleteNode(osk_nodes[i]));
  }
  delete[] osk_nodes;
  osk_nodes = nullptr;
  osk_num_nodes = 0;
  for (int i = 0; i < num_params; ++i) params[i].node = nullptr;
}

// Supported pairs return from inside the switch, so the code after it handles errors alone, for
// example a 64-bit int or a 16-bit float. The final 0 is reached only if halide_error returns.
OskNumericType get_numeric_type(void* user_context, const IpuParameter& param) {
  char text[128];
  switch (param.type_code) {
    case halide_type_int:
      if (param.type_bits == 8) return OSK_INT8;
      if (param.type_bits == 16) return OSK_INT16;
      if (param.type_bits == 32) return OSK_INT32;
      snprintf(text, sizeof(text), "Invalid bitwidth for int: %d\n", param.type_bits);
      break;
    case halide_type_uint:
      if (param.type_bits == 8) return OSK_UINT8;
      if (param.type_bits == 16) return OSK_UINT16;
      if (param.type_bits == 32) return OSK_UINT32;
      snprintf(text, sizeof(text), "Invalid bitwidth for uint: %d\n", param.type_bits);
      break;
    case halide_type_float:
      if (param.type_bits == 32) return OSK_FLOAT32;
      snprintf(text, sizeof(text), "Invalid bitwidth for float: %d\n", param.type_bits);
      break;
    default:
      snprintf(text, sizeof(text), "Invalid type code: %d\n", param.type_code);
      break;
  }
  halide_error(user_context, text);
  halide_error(user_context, "Shouldn't reach here.\n");
  return static_cast<OskNumericType>(0);
}

// Error messages are built from invalid parameters too, so a null name prints as <NULL>, and a
// kind, type code or tag outside its table is left out.
std::string parameter_text(const IpuParameter& param) {
  static const char* const kKinds[] = {"scalar:", "inbuf:", "outbuf:"};
  static const char* const kTypes[] = {"int", "uint", "float", "handle"};
  static const char* const kTags[] = {":none",  ":inout", ":accum", ":histogram",
                                      ":const", ":lut",   ":block"};
  std::string text = "[" + std::to_string(param.index) + ":" +
                     (param.name != nullptr ? param.name : "<NULL>") + ":";
  if (param.kind >= 0 && param.kind <= 2) text += kKinds[param.kind];
  if (param.type_code >= 0 && param.type_code <= 3) text += kTypes[param.type_code];
  text += std::to_string(param.type_bits) + ":";
  char value[64] = "";
  if (param.is_buffer_parameter() || param.type_code == halide_type_handle) {
    snprintf(value, sizeof(value), "%p", reinterpret_cast<void*>(param.value));
  } else if (param.type_code == halide_type_int) {
    // Narrowing to the declared width brings back the sign, since values are stored zero-extended:
    // an 8-bit -1 is held as 255 and prints as -1.
    int64_t v = param.type_bits == 8    ? static_cast<int8_t>(param.value)
                : param.type_bits == 16 ? static_cast<int16_t>(param.value)
                : param.type_bits == 32 ? static_cast<int32_t>(param.value)
                                        : static_cast<int64_t>(param.value);
    snprintf(value, sizeof(value), "%" PRId64, v);
  } else if (param.type_code == halide_type_uint) {
    uint64_t v = param.type_bits == 8    ? static_cast<uint8_t>(param.value)
                 : param.type_bits == 16 ? static_cast<uint16_t>(param.value)
                 : param.type_bits == 32 ? static_cast<uint32_t>(param.value)
                                         : param.value;
    snprintf(value, sizeof(value), "%" PRIu64, v);
  } else if (param.type_code == halide_type_float && param.type_bits == 32) {
    float f;
    uint32_t bits = static_cast<uint32_t>(param.value);
    memcpy(&f, &bits, sizeof(f));
    snprintf(value, sizeof(value), "%f", f);
  } else if (param.type_code == halide_type_float && param.type_bits == 64) {
    double d;
    memcpy(&d, &param.value, sizeof(d));
    snprintf(value, sizeof(value), "%e", d);
  }
  text += value;
  if (param.tag >= 0 && param.tag <= 6) text += kTags[param.tag];
  text += param.is_early ? ":early" : ":late";
  text += ":stripe_width" + std::to_string(param.stripe_width) + "]";
  return text;
}

}  // namespace IPU

extern "C" {

// An existing context that is not in asynchronous use is taken as it is: the counts and the
// compilation mode passed here are then ignored in favour of those from its creation. The element
// limit and the hardware handle are refreshed on each call.
int halide_ipu_cluster_begin(void* user_context, int cluster_id, int max_parameter_buffer_elements,
                             int num_params, int num_clamped_functions, int compilation_mode,
                             const char* function_list) {
  IPU::IpuPipelineStack* pipeline_stack = IPU::pipeline_stack();
  IPU_ASSERT(user_context, pipeline_stack);
  IPU::IpuPipelineContext* pipeline = pipeline_stack->current(user_context);

  const char* user_task_name = IPU::user_task_name();
  char* profiling_task_name = static_cast<char*>(malloc(IPU::kTaskNameSize));
  // A phase name, not a path: it may be cut to 255 characters.
  snprintf(profiling_task_name, IPU::kTaskNameSize, "%s-%s-%s",
           user_task_name != nullptr ? user_task_name : "", pipeline->name, function_list);
  OskError phase = OskProfilerSetPhaseName(profiling_task_name);
  free(profiling_task_name);
  IPU_CHECK_CALL(user_context, "OskProfilerSetPhaseName(profiling_task_name)", phase);

  IPU_ASSERT(user_context, cluster_id >= 0 && cluster_id < IPU::kMaxNumClusters);
  IPU::IpuClusterContext* context = pipeline->has_cluster_context(user_context, cluster_id);
  if (context == nullptr) {
    context = pipeline->create_cluster_context(user_context, cluster_id, num_params,
                                               num_clamped_functions, compilation_mode, true);
  }
  if (context->get_in_async_use()) {
    // Its job is still queued: this run gets a fresh context, and the
    // deferred stack frees the old one after the queue wait.
    IPU_ASSERT(user_context, pipeline->has_cluster_context(user_context, cluster_id));
    // Emptying the slot takes the old context out of the pipeline's reach and makes room for the
    // new one.
    pipeline->clusters[cluster_id] = nullptr;
    context->cloned = true;
    context = pipeline->create_cluster_context(user_context, cluster_id, num_params,
                                               num_clamped_functions, compilation_mode, true);
  }
  context->max_parameter_buffer_elements = max_parameter_buffer_elements;
  context->ipu_hardware_handle = get_ipu_hardware_handle();
  IPU_ASSERT(user_context, context->ipu_hardware_handle != NULL);
  IPU_ASSERT(user_context, !context->get_in_async_use());
  IPU_ASSERT(user_context, !context->get_cloned());
  // Only the marks are cleared. The values stay, so the parameter calls of this run compare
  // against those of the run before.
  for (int i = 0; i < context->num_params; ++i) context->params[i].changed = false;
  return 0;
}

// Puts back the user's task name, which cluster begin replaced with the joined one; without a user
// name the cluster's phase name stays.
int halide_ipu_cluster_end(void* user_context, int /*cluster_id*/) {
  const char* user_task_name = IPU::user_task_name();
  if (user_task_name != nullptr) {
    IPU_CHECK_CALL(user_context, "OskProfilerSetPhaseName(user_task_name)",
                   OskProfilerSetPhaseName(user_task_name));
  }
  return 0;
}

// Stores one parameter and marks it changed when its shape (buffers) or its value (early scalars)
// differs from the stored one. Late scalars are updated without a mark.
int halide_ipu_set_parameter(void* user_context, int cluster_id, int index, const char* name,
                             int kind, int type_code, int bits, int early, int stripe_width,
                             int tag, uint64_t value) {
  IPU::IpuClusterContext* context = IPU::cluster_context_of(user_context, cluster_id);
  // The generated code stays within the count it gave; anything else would
  // write past the parameter array.
  IPU_ASSERT(user_context, index >= 0 && index < context->num_params);
  IPU::IpuParameter& p = context->params[index];
  p.index = index;
  p.name = name;
  p.kind = kind;
  p.type_code = type_code;
  p.type_bits = bits;
  p.is_early = early != 0;
  p.stripe_width = stripe_width;
  p.tag = tag;
  // Cluster begin cleared the mark, so a parameter that has changed cannot be set a second time
  // before the next begin.
  IPU_ASSERT(user_context, p.changed == false);
  if (kind != IPU::kScalar) {
    const halide_buffer_t* buffer = reinterpret_cast<const halide_buffer_t*>(value);
    IPU_ASSERT(user_context, buffer != NULL);
    // A value of 0 means no buffer was stored yet, as null is refused above, so the first one sets
    // no mark. The comparison must come before p.buffer is overwritten.
    if (p.value != 0 && !IPU::same_buffer_shape(p.buffer, *buffer)) p.changed = true;
    p.value = value;
    IPU_ASSERT(user_context, buffer->dimensions <= 4);
    p.buffer = *buffer;
    for (int i = 0; i < buffer->dimensions; ++i) p.dimensions[i] = buffer->dim[i];
    // The copied struct still points at the caller's dim array. Pointing it at the parameter's own
    // copy keeps the old shape readable for the comparison in the next run.
    p.buffer.dim = p.dimensions;
    return 0;
  }
  uint64_t before = p.value;
  // Cutting to the declared width keeps stray upper bits from counting as a change: 0x1ff with 8
  // bits is stored as 0xff. An unsupported width or type leaves p.value as it was, so no mark
  // follows.
  if (type_code == halide_type_int || type_code == halide_type_uint) {
    if (bits == 32) {
      p.value = static_cast<uint32_t>(value);
    } else if (bits == 16) {
      p.value = static_cast<uint16_t>(value);
    } else if (bits == 8) {
      p.value = static_cast<uint8_t>(value);
    } else {
      std::string text = "Invalid bitwidth " + IPU::parameter_text(p) + "\n";
      halide_error(user_context, text.c_str());
    }
  } else {
    std::string text = "Parameter is not integer type: " + IPU::parameter_text(p) + "\n";
    halide_error(user_context, text.c_str());
  }
  if (p.value != before && p.is_early) p.changed = true;
  return 0;
}

// Keeps the function_name pointer without copying the text, so the string must stay valid for as
// long as find_clamped_function may read it.
int halide_ipu_set_clamping_bounds(void* user_context, int cluster_id, int index,
                                   const char* function_name, int padding_type, int padding_value,
                                   int left, int right, int top, int bottom) {
  IPU::IpuClusterContext* context = IPU::cluster_context_of(user_context, cluster_id);
  IPU_ASSERT(user_context, index >= 0 && index < context->num_clamped_functions);
  IPU::IpuClampedFunction& f = context->clamped_functions[index];
  f.index = index;
  f.name = function_name;
  f.padding_type = padding_type;
  f.padding_value = padding_value;
  f.left = left;
  f.right = right;
  f.top = top;
  f.bottom = bottom;
  using IPU::kIpuNocBlockHeight;
  using IPU::kIpuNocBlockWidth;
  // Negative bounds work with the remainder test: -56 % 4 is 0, while -57 % 4 is -1 and fails. The
  // right and bottom bounds are not checked, so 639 is accepted.
  IPU_ASSERT(user_context, left % kIpuNocBlockWidth == 0 && "Clamping bound is not aligned.");
  IPU_ASSERT(user_context, top % kIpuNocBlockHeight == 0 && "Clamping bound is not aligned.");
  return 0;
}

// Returns 0 without keeping the program when the existing compiled graph still fits, so it has to
// follow the parameter calls whose marks decide that. The program is held by pointer and must stay
// valid until it is used.
int halide_ipu_add_pipeline_ir(void* user_context, int cluster_id, int device_hash,
                               const void* pipeline_ir, int size) {
  bool simulator_options_dirty = IPU::simulator_options_dirty();
  IPU_ASSERT(user_context, !simulator_options_dirty);
  IPU::IpuClusterContext* context = IPU::cluster_context_of(user_context, cluster_id);
  if (!context->needs_recompilation(user_context)) return 0;
  int32_t num_pipeline_ir_objects = context->num_pipeline_ir_objects;
  using IPU::kMaxPipelineIrObjects;
  IPU_ASSERT(user_context, num_pipeline_ir_objects < kMaxPipelineIrObjects);
  IPU::IpuPipelineIrObject& object = context->pipeline_ir_objects[num_pipeline_ir_objects];
  object.device_hash = device_hash;
  object.data = pipeline_ir;
  object.size = size;
  context->num_pipeline_ir_objects += 1;
  return 0;
}

}  // extern "C"

#undef IPU_SOURCE_PATH
