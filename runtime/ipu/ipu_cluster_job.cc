/*
 * Turns the parameters recorded in a cluster context into a device job and runs it. Creating a job
 * builds one node per transfer parameter and clamped function, obtains a compiled graph by the
 * static or dynamic route, and makes the job from it. Running binds the current device buffers and
 * late parameters to that job, updates the image dimensions and executes it, waiting or
 * asynchronously. The cluster context carries the nodes, graph and job between the two calls, so
 * creation has to come first. The layout helpers are shared by both steps, which keeps node shapes
 * and buffer strides in the same dimension order.
 */
#include "runtime/ipu/ipu_cluster_job.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "runtime/ipu/ipu_api_helpers.h"
#include "runtime/ipu/ipu_async_helpers.h"
#include "runtime/ipu/ipu_context.h"
#include "runtime/ipu/ipu_device_internal.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/ipu_pipeline_context.h"
#include "runtime/ipu/ipu_utils.h"

// Handed to AssertFailed with the line number to say where a check failed; undefined again at the
// end of the source.
#define IPU_SOURCE_PATH "runtime/ipu/ipu_cluster_job"

namespace IPU {
namespace {

// Histogram bins travel in tiles of 16 x 16.
constexpr int64_t kHistogramTile = 256;

// Rounds up to whole bytes: 10 bits give 17 / 8 = 2, 8 bits give 15 / 8 = 1.
int32_t element_bytes(const halide_buffer_t* buffer) { return (buffer->type.bits + 7) / 8; }

void report(void* user_context, const std::string& text) {
  halide_error(user_context, text.c_str());
}

// Both entry points find their context here, in the current pipeline. It asserts that no simulator
// option change is pending and that a pipeline is open.
IpuClusterContext* cluster_context_of(void* user_context, int cluster_id) {
  bool simulator_options_dirty = IPU::simulator_options_dirty();
  IPU_ASSERT(user_context, !simulator_options_dirty);
  IpuPipelineStack* pipeline_stack = IPU::pipeline_stack();
  IPU_ASSERT(user_context, pipeline_stack);
  return pipeline_stack->current(user_context)->get_cluster_context(user_context, cluster_id);
}

// The border of a clamped function's padding.
void set_border(void* user_context, const IpuClampedFunction& f, OskBorder* border) {
  // A constant border of 0 goes out as the ZERO mode. For an unknown type the error is reported
  // and the mode stays as the caller had it.
  if (f.padding_type == 0) {
    border->mode = OSK_BORDER_REPEAT_EDGE;
  } else if (f.padding_type == 1) {
    if (f.padding_value == 0) {
      border->mode = OSK_BORDER_ZERO;
    } else {
      border->mode = OSK_BORDER_CONSTANT;
      border->border_value = f.padding_value;
    }
  } else {
    halide_error(user_context, "Unsupported padding type.\n");
  }
}

// In just-in-time compilation the graph is made for the image at hand: a
// buffer reaching outside its clamping region would read past the padding.
void check_padding_bounds(void* user_context, const IpuParameter& param,
                          const IpuClampedFunction& f) {
  const halide_buffer_t* b = &param.buffer;
  // Both ranges are inclusive and computed in 64 bits. With padding x[0, 639], a buffer of min 0
  // and extent 640 ends at 639 and passes; extent 641 ends at 640 and is reported.
  int64_t x0 = b->dim[0].min, x1 = x0 + b->dim[0].extent - 1;
  int64_t y0 = b->dim[1].min, y1 = y0 + b->dim[1].extent - 1;
  if (x0 >= f.left && x1 <= f.right && y0 >= f.top && y1 <= f.bottom) return;
  char text[512];
  snprintf(text, sizeof(text),
           "Padding bounds on input buffer %s are inside the buffer bounds. Padding x[%d, %d] "
           "y[%d, %d]; buffer x[%" PRId64 ", %" PRId64 "] y[%" PRId64 ", %" PRId64 "]. ",
           param.name != nullptr ? param.name : "<NULL>", f.left, f.right, f.top, f.bottom, x0, x1,
           y0, y1);
  halide_error(user_context, text);
}

// Describes one transfer parameter to the host API. parameter_type gets the shape and the
// parameter's numeric type, while storage gets the element type and layout of the buffer, which
// packed formats override. The caller stores the returned node in the context, which keeps it
// after compilation.
OskNodeHandle create_transfer_node(void* user_context, IpuClusterContext* context,
                                   IpuParameter& param) {
  IPU_ASSERT(user_context, param.is_buffer_parameter());
  const halide_buffer_t* buffer = &param.buffer;
  int32_t packed_type = get_packed_type(user_context, buffer);
  OskCreateTransferNodeInfo tni;
  IPU_CHECK_CALL(user_context, "OskDefaultCreateTransferNodeInfo(&tni)",
                 OskDefaultCreateTransferNodeInfo(&tni));
  if (param.needs_flattening()) {
    fill_flattened_parameter_type(user_context, param, &tni.parameter_type);
  } else if (param.needs_tiling()) {
    check_tiled_buffer(user_context, param);
    tni.parameter_type.element_type = get_numeric_type(user_context, param);
    const int64_t n = param.buffer_elements();
    OskShape& shape = tni.parameter_type.shape;
    shape.dimensions = 3;
    // check_tiled_buffer has made sure that the first two extents are 1, so the tile is 16 x 16
    // and the third dimension counts tiles: 1024 bins give (1024 + 255) / 256 = 4.
    shape.dim[0] = {OSK_ACTUAL_SIZE, static_cast<uint64_t>(16 * buffer->dim[0].extent), 0};
    shape.dim[1] = {OSK_ACTUAL_SIZE, static_cast<uint64_t>(16 * buffer->dim[1].extent), 0};
    shape.dim[2] = {OSK_ACTUAL_SIZE,
                    static_cast<uint64_t>((n + kHistogramTile - 1) / kHistogramTile), 0};
  } else {
    fill_parameter_type(user_context, param, &tni.parameter_type);
  }
  tni.storage.element_type = get_numeric_type(user_context, param);
  tni.storage.layout = get_osk_layout(user_context, buffer);
  // Packed formats replace the storage element type chosen above; type 4 also replaces the layout.
  // A packed type without a case, such as 3, fails the assertion.
  switch (packed_type) {
    case 0:
      tni.conversion = OSK_CONVERT_NONE;
      break;
    case 1:
    case 5:
      tni.storage.element_type = OSK_UINT10;
      tni.conversion = OSK_CONVERT_LOWBITS;
      break;
    case 2:
      tni.storage.element_type = OSK_UINT12;
      tni.conversion = OSK_CONVERT_LOWBITS;
      break;
    case 4:
      tni.storage.element_type = OSK_UINT10;
      tni.storage.layout = OSK_LAYOUT_RASTER_RAW10;
      tni.conversion = OSK_CONVERT_LOWBITS;
      break;
    default:
      IPU_ASSERT(user_context, false);
  }
  if (param.kind == kInputBuffer) {
    tni.use = OSK_MEMORY_READ;
    // An input that is also a clamped function takes that function's border; other inputs get a
    // zero border.
    IpuClampedFunction* f = context->find_clamped_function(user_context, param.name);
    if (f != nullptr) {
      // The bounds check reads dimensions 0 and 1, hence the test for at least two. In static mode
      // it is skipped, as the graph is not made for the image at hand.
      if (context->compilation_mode == 0 && buffer->dimensions >= 2) {
        check_padding_bounds(user_context, param, *f);
      }
      set_border(user_context, *f, &tni.border);
    } else {
      tni.border.mode = OSK_BORDER_ZERO;
    }
  } else {
    tni.use = OSK_MEMORY_WRITE;
    tni.border.mode = OSK_BORDER_ZERO;
  }
  // This has to follow the shape set-up above, which would otherwise overwrite the fourth
  // dimension and the count.
  if (packed_type == 5) {
    // The second plane of the packed pairs.
    tni.parameter_type.shape.dim[3] = {OSK_ACTUAL_SIZE, 2, 0};
    tni.parameter_type.shape.dimensions = 4;
  }
  tni.stripe_width = param.stripe_width;
  OskNodeHandle node_handle = nullptr;
  IPU_CHECK_CALL(user_context, "OskCreateTransferNode(&tni, &node_handle)",
                 OskCreateTransferNode(&tni, &node_handle));
  return node_handle;
}

// Builds the node list, the early parameters and the options, then asks for the compiled graph.
// Nodes and names are parallel arrays: transfer parameters in parameter order, then clamped
// functions. The nodes stay with the context, whereas the names, settings and options are freed
// before returning. The context must hold no nodes on entry, so old objects have to be released
// first.
OskCompiledGraphHandle create_nodes_and_compiled_graph(void* user_context, const char* name,
                                                       int cluster_id, const char* pir_ptr,
                                                       int32_t pir_size, IpuClusterContext* context,
                                                       OskGraphHandle* out_graph) {
  const int32_t node_count = context->num_dma_params() + context->num_clamped_functions;
  IPU_ASSERT(user_context, context->osk_num_nodes == 0);
  IPU_ASSERT(user_context, context->osk_nodes == NULL);
  context->osk_num_nodes = node_count;
  context->osk_nodes = new OskNodeHandle[node_count > 0 ? node_count : 1]();
  // Allocating at least one entry keeps a zero count from giving a null array, since calloc may
  // return null for size 0.
  const char** node_names =
      static_cast<const char**>(calloc(node_count > 0 ? node_count : 1, sizeof(char*)));
  const int32_t num_early_params = context->num_early_params();
  OskParameterSetting* early_params = static_cast<OskParameterSetting*>(
      calloc(num_early_params > 0 ? num_early_params : 1, sizeof(OskParameterSetting)));
  OskCompileGraphInfo compile_info = {};
  compile_info.device = context->ipu_hardware_handle;
  compile_info.params = early_params;
  compile_info.params_count = num_early_params;

  int32_t node_index = 0;
  int32_t early_param_index = 0;
  for (int i = 0; i < context->num_params; ++i) {
    IpuParameter& param = context->params[i];
    // Three kinds of parameter meet here. Transfers become nodes and early scalars become
    // compile-time settings; a late parameter matches neither branch and is left for
    // finalize_buffers_and_late_parameters.
    if (param.is_dma_parameter()) {
      OskNodeHandle node = create_transfer_node(user_context, context, param);
      IPU_ASSERT(user_context, node_index < node_count);
      context->osk_nodes[node_index] = node;
      // Remembered in the parameter so that running the cluster can bind the buffer to this node.
      param.node = node;
      node_names[node_index] = node_name_for(param.name);
      ++node_index;
    } else if (param.is_early) {
      IPU_ASSERT(user_context, param.is_scalar_parameter());
      IPU_ASSERT(user_context, early_param_index < num_early_params);
      OskParameterSetting& setting = early_params[early_param_index++];
      setting.node = nullptr;
      setting.parameter_name = node_name_for(param.name);
      fill_parameter_type(user_context, param, &setting.type);
      // Points into the context's own parameter instead of copying, so the parameter array must
      // not move before compilation is done.
      setting.value = &param.value;
    }
  }
  IPU_ASSERT(user_context, num_early_params == early_param_index);

  for (int i = 0; i < context->num_clamped_functions; ++i) {
    const IpuClampedFunction& f = context->clamped_functions[i];
    OskCreatePaddingNodeInfo pni = {};
    pni.padding_region.dimensions = 2;
    // Left and right are both inside the region, hence the + 1: left 0 and right 639 give extent
    // 640. The region's start goes in as the minimum, so it may be negative.
    pni.padding_region.dim[0] = {OSK_MAX_SIZE, static_cast<uint64_t>(f.right - f.left + 1), f.left};
    pni.padding_region.dim[1] = {OSK_MAX_SIZE, static_cast<uint64_t>(f.bottom - f.top + 1), f.top};
    set_border(user_context, f, &pni.border);
    OskNodeHandle node = nullptr;
    IPU_CHECK_CALL(user_context, "OskCreateInternalNode(&pni, &node)",
                   OskCreateInternalNode(&pni, &node));
    IPU_ASSERT(user_context, node_index < node_count);
    context->osk_nodes[node_index] = node;
    node_names[node_index] = node_name_for(f.name);
    ++node_index;
  }
  IPU_ASSERT(user_context, node_count == node_index);

  const int32_t num_options = context->num_options();
  OskCompileGraphOptionSetting* options = static_cast<OskCompileGraphOptionSetting*>(
      calloc(num_options > 0 ? num_options : 1, sizeof(OskCompileGraphOptionSetting)));
  int32_t option_index = 0;
  // context->options is indexed by option number with gaps; the loop packs the set entries
  // together. num_options() has to equal the number of set entries, as it sized the array.
  for (int k = 0; k < OSK_kMaxCompileGraphOption; ++k) {
    if (!context->options[k].set) continue;
    options[option_index].option = static_cast<OskCompileGraphOption>(k);
    options[option_index].value = context->options[k].value;
    ++option_index;
  }
  compile_info.options = options;
  compile_info.options_count = num_options;

  OskCompiledGraphHandle compiled_graph = nullptr;
  // The job name matters to the dynamic route alone, where it becomes part of the graph key; the
  // static route looks its graph up by pipeline and cluster id. For another mode the error is
  // reported and the graph stays null.
  if (context->compilation_mode == 1) {
    compiled_graph =
        get_static_compiled_graph(user_context, compile_info, cluster_id, pir_ptr, pir_size,
                                  node_count, context->osk_nodes, node_names, out_graph);
  } else if (context->compilation_mode == 0) {
    compiled_graph =
        get_dynamic_compiled_graph(user_context, context, name, compile_info, cluster_id, pir_ptr,
                                   pir_size, node_count, context->osk_nodes, node_names, out_graph);
  } else {
    char text[64];
    snprintf(text, sizeof(text), "Unknown compiation mode: %d\n", context->compilation_mode);
    halide_error(user_context, text);
  }

  // The names were allocated one by one by node_name_for, so they are freed one by one before
  // their array.
  for (int i = 0; i < node_count; ++i) free(const_cast<char*>(node_names[i]));
  free(node_names);
  free(options);
  for (int i = 0; i < num_early_params; ++i) {
    free(const_cast<char*>(early_params[i].parameter_name));
  }
  free(early_params);
  return compiled_graph;
}

// Byte stride of dimension k, 0 where the host API takes it as dense or
// the buffer lacks it.
uint64_t byte_stride(const halide_buffer_t* buffer, int k) {
  if (k >= buffer->dimensions) return 0;
  // Widened before multiplying so that a large stride does not overflow 32 bits. A stride of 640
  // elements of 16 bits gives 1280.
  return static_cast<uint64_t>(static_cast<int64_t>(buffer->dim[k].stride) * element_bytes(buffer));
}

void fill_late_strides(void* user_context, const halide_buffer_t* buffer, bool packed,
                       uint64_t strides[4]) {
  const bool planar = get_osk_layout(user_context, buffer) == OSK_LAYOUT_PLANAR;
  // Dense dimensions go as 0, padded ones in bytes. For 16-bit data of width 600, row stride 640
  // and 480 rows, x is dense, y gives 1280, and a plane stride of 480 * 640 counts as dense again.
  if (planar && !packed) {
    for (int k = 0; k < 4; ++k) {
      strides[k] = k < buffer->dimensions && !is_dense_dimension(user_context, buffer, k)
                       ? byte_stride(buffer, k)
                       : 0;
    }
  } else if (planar) {
    // For packed planar data just the row and plane strides are passed on; x and the fourth
    // dimension are left as dense.
    strides[0] = 0;
    strides[1] = byte_stride(buffer, 1);
    strides[2] = byte_stride(buffer, 2);
    strides[3] = 0;
  } else {
    // Interleaved: the channels (dimension 2) go last.
    strides[0] = packed ? 0 : byte_stride(buffer, 0);
    // The order x, y, dimension 3, channels has to match the one fill_parameter_type uses. Three
    // interleaved 8-bit channels at width 640 give 3, 1920, 0 and 1.
    strides[1] = byte_stride(buffer, 1);
    strides[2] = byte_stride(buffer, 3);
    strides[3] = packed ? 0 : byte_stride(buffer, 2);
  }
}

// Binds the run's data to the existing job in two passes: device buffers to their transfer nodes,
// then the remaining late parameters by name. Early parameters are left out of both, as they went
// into compilation.
void finalize_buffers_and_late_parameters(void* user_context, IpuClusterContext* context) {
  const int32_t num_infos = context->num_dma_params();
  OskFinalizeBufferInfo* info_list = static_cast<OskFinalizeBufferInfo*>(
      calloc(num_infos > 0 ? num_infos : 1, sizeof(OskFinalizeBufferInfo)));
  int32_t info_index = 0;
  int32_t num_osk_params = 0;
  for (int i = 0; i < context->num_params; ++i) {
    const IpuParameter& param = context->params[i];
    if (!param.is_dma_parameter()) {
      // Counts the late parameters during the first pass, which sizes the array of the second.
      if (!param.is_early) ++num_osk_params;
      continue;
    }
    const halide_buffer_t* buffer = &param.buffer;
    OskFinalizeBufferInfo& info = info_list[info_index++];
    info.node_handle = param.node;
    OskLateBufferConfig& cfg = info.config;
    cfg.buffer_type = OSK_DEVICE_BUFFER;
    cfg.buffer_handle = get_osk_buffer(user_context, buffer);
    // A transfer needs a device buffer; host memory alone is not enough here, unlike for the late
    // buffers below.
    if (cfg.buffer_handle == NULL) {
      AssertFailed(user_context, IPU_SOURCE_PATH, __LINE__, "cfg.buffer != NULL");
    }
    // The buffer may begin inside a larger device allocation, so its offset is passed along with
    // the handle.
    cfg.offset = static_cast<uint64_t>(get_device_offset(user_context, buffer));
    fill_late_strides(user_context, buffer, get_packed_type(user_context, buffer) != 0,
                      cfg.strides);
  }
  IPU_CHECK_CALL(user_context, "OskFinalizeBuffers(context->osk_job, info_list, num_infos)",
                 OskFinalizeBuffers(context->osk_job, info_list, num_infos));
  free(info_list);

  OskParameterSetting* osk_params = static_cast<OskParameterSetting*>(
      calloc(num_osk_params > 0 ? num_osk_params : 1, sizeof(OskParameterSetting)));
  int32_t index = 0;
  for (int i = 0; i < context->num_params; ++i) {
    IpuParameter& param = context->params[i];
    if (param.is_dma_parameter() || param.is_early) continue;
    OskParameterSetting& setting = osk_params[index++];
    setting.node = nullptr;
    setting.parameter_name = node_name_for(param.name);
    if (param.is_buffer_parameter()) {
      const halide_buffer_t* buffer = &param.buffer;
      // A late buffer is handed over as a bare host pointer without strides, so its elements must
      // lie in one gapless run.
      IPU_ASSERT(user_context, is_buffer_tightly_packed(user_context, buffer));
      setting.value = buffer->host;
      if (param.needs_flattening()) {
        fill_flattened_parameter_type(user_context, param, &setting.type);
      } else {
        // Tiling is done for transfer nodes alone, in create_transfer_node.
        IPU_ASSERT(user_context, !param.needs_tiling());
        fill_parameter_type(user_context, param, &setting.type);
      }
    } else {
      IPU_ASSERT(user_context, param.is_scalar_parameter());
      setting.type.shape.dimensions = 0;
      // Integers pass whatever their declared width. A float is refused, because 16 bits taken
      // from its slot would not be its value.
      IPU_ASSERT(user_context,
                 param.type_code == halide_type_int || param.type_code == halide_type_uint);
      // The stencil processors hold 16-bit entries: every scalar goes as
      // one, read from its 8-byte slot.
      setting.type.element_type = OSK_INT16;
      setting.value = &param.value;
    }
  }
  IPU_CHECK_CALL(user_context, "OskSetLateParameters(context->osk_job, osk_params, num_osk_params)",
                 OskSetLateParameters(context->osk_job, osk_params, num_osk_params));
  for (int i = 0; i < num_osk_params; ++i) free(const_cast<char*>(osk_params[i].parameter_name));
  free(osk_params);
}

}  // namespace

// Makes the graph's name for a parameter: two underscores and the name without a final ".buffer".
// "input.buffer" is cut at its last dot to 5 characters and becomes "__input" in 5 + 3 = 8 bytes.
// With "a.buffer.1" the last suffix is ".1", so nothing is cut. The caller frees the result.
char* node_name_for(const char* name) {
  size_t length = strlen(name);
  const char* dot = strrchr(name, '.');
  if (dot != nullptr && strcmp(dot, ".buffer") == 0) length = static_cast<size_t>(dot - name);
  char* text = static_cast<char*>(malloc(length + 3));
  text[0] = '_';
  text[1] = '_';
  memcpy(text + 2, name, length);
  text[length + 2] = '\0';
  return text;
}

// Tells planar from interleaved data by which dimension has stride 1. Strides too small for a row
// are reported first, and a buffer that fits neither layout is reported and then treated as
// planar.
OskLayout get_osk_layout(void* user_context, const halide_buffer_t* buffer) {
  if (buffer->dimensions == 0) return OSK_LAYOUT_PLANAR;
  const halide_dimension_t* dim = buffer->dim;
  if (buffer->dimensions >= 2) {
    int32_t packed_type = get_packed_type(user_context, buffer);
    if (packed_type != 0) {
      int64_t packed_bits = get_bits_for_packed_type(user_context, packed_type);
      // Compared in bits, because packed pixels need not fill whole elements. At 10 bits per pixel
      // a row of 640 needs 6400 bits, so a stride of 400 16-bit elements passes and 399 is
      // reported.
      if (static_cast<int64_t>(dim[1].stride) * buffer->type.bits < dim[0].extent * packed_bits) {
        report(user_context,
               "Packed buffer y stride is not big enough: " + buffer_text(*buffer) + "\n");
      }
    } else if (dim[1].stride < static_cast<int64_t>(dim[0].extent) * dim[0].stride) {
      report(user_context, "Unknown buffer layout: " + buffer_text(*buffer) + "\n");
    }
  }
  // Tested before the channel dimension, so a 1 x 1 x n buffer whose strides are all 1 counts as
  // planar; the histogram checks depend on that.
  if (dim[0].stride == 1) return OSK_LAYOUT_PLANAR;
  if (buffer->dimensions >= 3 && dim[2].stride == 1) {
    // Neighbouring pixels must be at least as far apart as there are channels, or they would
    // overlap.
    IPU_ASSERT(user_context, buffer->dim[0].stride >= buffer->dim[2].extent);
    return OSK_LAYOUT_LINEAR;
  }
  report(user_context, "Invalid buffer layout: " + buffer_text(*buffer) + "\n");
  return OSK_LAYOUT_PLANAR;
}

// Compares the bytes the buffer spans with the bytes its elements need; they are equal when there
// are no gaps. A 16-bit image of 640 x 480 needs 2 * 640 * 480 = 614400 bytes, and a row stride
// above 640 makes the span larger. Interleaved data is never accepted.
bool is_buffer_tightly_packed(void* user_context, const halide_buffer_t* buffer) {
  if (get_osk_layout(user_context, buffer) != OSK_LAYOUT_PLANAR) return false;
  uint64_t span = 0;
  if (!buffer_span_bytes(*buffer, &span)) return false;
  uint64_t product = static_cast<uint64_t>(element_bytes(buffer));
  for (int i = 0; i < buffer->dimensions; ++i) {
    product *= static_cast<uint64_t>(buffer->dim[i].extent > 0 ? buffer->dim[i].extent : 0);
  }
  return span == product;
}

// Dimension k is dense when it starts right where dimension k - 1 ends, judged by that dimension's
// own stride. Padding in the rows therefore makes y not dense but need not affect the planes.
// Unless the buffer has no dimensions, k must be below their number.
bool is_dense_dimension(void* user_context, const halide_buffer_t* buffer, int k) {
  if (buffer->dimensions == 0) return true;
  if (get_osk_layout(user_context, buffer) != OSK_LAYOUT_PLANAR) return false;
  if (k == 0) return buffer->dim[0].stride == 1;
  return static_cast<int64_t>(buffer->dim[k].stride) ==
         static_cast<int64_t>(buffer->dim[k - 1].extent) * buffer->dim[k - 1].stride;
}

void fill_parameter_type(void* user_context, const IpuParameter& param, OskParameterType* type) {
  type->element_type = get_numeric_type(user_context, param);
  if (param.is_scalar_parameter()) {
    type->shape.dimensions = 0;
    return;
  }
  const halide_buffer_t* buffer = &param.buffer;
  // The width declared for the parameter and that of the attached buffer have to agree, since the
  // element type is taken from the parameter.
  IPU_ASSERT(user_context, param.type_bits == buffer->type.bits);
  OskShape& shape = type->shape;
  shape.dimensions = static_cast<uint32_t>(buffer->dimensions);
  if (buffer->dimensions == 0) {
    // A buffer without dimensions still holds one element, so its first extent is 1 while the
    // count stays 0.
    shape.dim[0] = {OSK_ACTUAL_SIZE, 1, 0};
    return;
  }
  using ShapeDim = std::remove_reference_t<decltype(shape.dim[0])>;
  auto dim_of = [buffer](int k) -> ShapeDim {
    // Missing dimensions count as extent 1 starting at 0, which leaves the number of elements
    // unchanged.
    if (k >= buffer->dimensions) return {OSK_ACTUAL_SIZE, 1, 0};
    return {OSK_ACTUAL_SIZE, static_cast<uint64_t>(buffer->dim[k].extent), buffer->dim[k].min};
  };
  OskLayout layout = get_osk_layout(user_context, buffer);
  if (layout == OSK_LAYOUT_PLANAR) {
    for (int k = 0; k < OSK_DIM_MAX; ++k) shape.dim[k] = dim_of(k);
  } else if (layout == OSK_LAYOUT_LINEAR) {
    shape.dim[0] = dim_of(0);
    shape.dim[1] = dim_of(1);
    // The channels move to the end and dimension 3 takes their place. An interleaved 640 x 480 x 3
    // buffer becomes 640, 480, 1, 3, with four dimensions even though the buffer has three.
    shape.dim[2] = dim_of(3);
    shape.dim[3] = dim_of(2);
    shape.dimensions = 4;
  } else {
    AssertFailed(user_context, IPU_SOURCE_PATH, __LINE__,
                 "get_osk_layout(buffer) == OSK_LAYOUT_PLANAR");
  }
}

// Presents the whole buffer as one row of elements starting at 0, dropping its minimums; a 4 x 8
// buffer becomes 32. This works because the buffer is asserted to have no gaps.
void fill_flattened_parameter_type(void* user_context, const IpuParameter& param,
                                   OskParameterType* type) {
  IPU_ASSERT(user_context, param.is_buffer_parameter());
  const halide_buffer_t* buffer = &param.buffer;
  IPU_ASSERT(user_context, is_buffer_tightly_packed(user_context, buffer));
  type->element_type = get_numeric_type(user_context, param);
  type->shape.dimensions = 1;
  type->shape.dim[0] = {OSK_ACTUAL_SIZE, static_cast<uint64_t>(param.buffer_elements()), 0};
}

// Accepts one form of buffer for tiling: 1 x 1 x n, dense, starting at 0. The shape computed in
// create_transfer_node relies on these extents.
void check_tiled_buffer(void* user_context, const IpuParameter& param) {
  IPU_ASSERT(user_context, param.is_buffer_parameter());
  IPU_ASSERT(user_context, param.needs_tiling());
  const halide_buffer_t* buffer = &param.buffer;
  IPU_ASSERT(user_context, is_buffer_tightly_packed(user_context, buffer));
  IPU_ASSERT(user_context, buffer->dimensions == 3);
  const halide_dimension_t* dim = buffer->dim;
  IPU_ASSERT(user_context, dim[0].min == 0);
  IPU_ASSERT(user_context, dim[0].extent == 1);
  IPU_ASSERT(user_context, dim[0].stride == 1);
  IPU_ASSERT(user_context, dim[1].min == 0);
  IPU_ASSERT(user_context, dim[1].extent == 1);
  IPU_ASSERT(user_context, dim[1].stride == 1);
  IPU_ASSERT(user_context, dim[2].min == 0);
  IPU_ASSERT(user_context, dim[2].stride == 1);
  const int64_t num_elements = param.buffer_elements();
  const int64_t tile_size = kHistogramTile;
  IPU_ASSERT(user_context, num_elements == dim[2].extent);
  // Whole tiles are required: 1024 bins make 4, while 1000 leave a remainder of 232 and fail.
  IPU_ASSERT(user_context, num_elements % tile_size == 0);
}

}  // namespace IPU

extern "C" {

// Prepares the job that halide_ipu_run_cluster executes. When nothing calls for recompilation the
// job already in the context is kept. Otherwise the old objects are released first, because
// building the new nodes asserts that none are left.
int halide_ipu_create_cluster_job(void* user_context, int cluster_id, const char* job_name) {
  IPU::IpuClusterContext* context = IPU::cluster_context_of(user_context, cluster_id);
  if (!context->needs_recompilation(user_context)) return 0;
  // Releasing the objects of a job that may still be running would pull them from under the queue
  // thread.
  IPU_ASSERT(user_context, !context->get_in_async_use());
  context->release_compiled_objects(user_context);
  // Has to be set before the graph is built, which is when the context's options are collected.
  if (context->enable_striping) {
    context->set_int_option(user_context, OSK_OPTION_ENABLE_STRIPING, 1);
  }
  const char* pir_ptr = nullptr;
  int32_t pir_size = 0;
  if (context->compilation_mode == 0) {
    // A dynamic cluster has a single program, taken without looking at its device hash.
    IPU_ASSERT(user_context, context->num_pipeline_ir_objects == 1);
    pir_ptr = static_cast<const char*>(context->pipeline_ir_objects[0].data);
    pir_size = context->pipeline_ir_objects[0].size;
  } else {
    const int32_t device_hash = IPU::hardware_state().hw_identifier.device_hash;
    for (int i = 0; i < context->num_pipeline_ir_objects; ++i) {
      // A static cluster may carry programs for several devices; the first with this device's hash
      // is used. Without a match the pointer stays null and the assertion below fails.
      if (context->pipeline_ir_objects[i].device_hash == device_hash) {
        pir_ptr = static_cast<const char*>(context->pipeline_ir_objects[i].data);
        pir_size = context->pipeline_ir_objects[i].size;
        break;
      }
    }
  }
  // The registered programs are used up here, with the chosen one already held in the locals. A
  // later recompilation needs them registered again.
  context->num_pipeline_ir_objects = 0;
  // The string literal is always true; it is there to put its text into the assertion message.
  IPU_ASSERT(user_context, pir_ptr != NULL && "PIR does not exist for the target device.");
  IPU_ASSERT(user_context, pir_size > 0);
  context->osk_compiled_graph = IPU::create_nodes_and_compiled_graph(
      user_context, job_name, cluster_id, pir_ptr, pir_size, context, &context->osk_graph);
  IPU_CHECK_CALL(user_context, "OskCreateJob(context->osk_compiled_graph, &(context->osk_job))",
                 OskCreateJob(context->osk_compiled_graph, &(context->osk_job)));
  return 0;
}

// Runs the job made by halide_ipu_create_cluster_job. Buffers are bound before the image
// dimensions are updated, and both come before execution. In asynchronous mode a result of 0 means
// the job was started, not that it finished.
int halide_ipu_run_cluster(void* user_context, int cluster_id) {
  IPU::IpuClusterContext* context = IPU::cluster_context_of(user_context, cluster_id);
  IPU_ASSERT(user_context, !context->get_in_async_use());
  IPU::finalize_buffers_and_late_parameters(user_context, context);
  // The update call has to match the route by which the graph was compiled.
  if (context->compilation_mode == 1) {
    IPU_CHECK_CALL(user_context, "OskStaticUpdateImageDimensionsIfNecessary(context->osk_job)",
                   OskStaticUpdateImageDimensionsIfNecessary(context->osk_job));
  } else if (context->compilation_mode == 0) {
    IPU_CHECK_CALL(user_context, "OskUpdateImageDimensionsIfNecessary(context->osk_job)",
                   OskUpdateImageDimensionsIfNecessary(context->osk_job));
  } else {
    char text[64];
    snprintf(text, sizeof(text), "Unknown compiation mode: %d\n", context->compilation_mode);
    halide_error(user_context, text);
  }
  const int64_t default_timeout_ns = IPU::default_timeout_ns();
  if (IPU::use_async_execution()) {
    // Marked and stored before the start, so the context is already held when the queue thread
    // gets the job. Until it is released, creating or running this cluster again fails the
    // asynchronous-use assertion.
    context->in_async_use = true;
    IPU::deferred_cluster_contexts().Add(user_context, context);
    // A time-out of 0 selects the call that has none.
    if (default_timeout_ns != 0) {
      IPU_CHECK_CALL(user_context,
                     "OskExecuteJobAsyncWithTimeout(context->osk_job, default_timeout_ns)",
                     OskExecuteJobAsyncWithTimeout(context->osk_job, default_timeout_ns));
    } else {
      IPU_CHECK_CALL(user_context, "OskExecuteJobAsync(context->osk_job)",
                     OskExecuteJobAsync(context->osk_job));
    }
  } else {
    // A job that ran and failed (the IPU reported an error, a time-out) is
    // the pipeline's failure, not the process's: its caller answers it.
    const OskError r = default_timeout_ns != 0
                           ? OskExecuteJobWithTimeout(context->osk_job, default_timeout_ns)
                           : OskExecuteJob(context->osk_job);
    if (r != OSK_SUCCESS) {
      IPU::ReportCallError(user_context,
                           default_timeout_ns != 0
                               ? "OskExecuteJobWithTimeout(context->osk_job, default_timeout_ns)"
                               : "OskExecuteJob(context->osk_job)",
                           r);
      return halide_error_code_device_run_failed;
    }
  }
  return 0;
}

}  // extern "C"

#undef IPU_SOURCE_PATH
