/*
 * Runs a one-cluster copy of a 16-bit image in the way a generated Halide pipeline would. Control
 * passes from the argument checks, or an early return for a bounds query, to moving both buffers
 * to the device, and then to describing, creating and running the cluster job. The cluster's
 * parameters and program must be in place before the job is created. Once the pipeline has begun,
 * each return goes through the same helper, which ends it.
 */
#include "runtime/ipu/testing/ipu_test_copy_halide.h"

#include <cstdint>

#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_cluster_job.h"
#include "runtime/ipu/ipu_device.h"

namespace {

constexpr int kDeviceHash = 6;
constexpr int kConstBufferLimit = 256;
constexpr int kStaticCompilation = 1;
// Four scalars and two buffers; it must match the number of parameters set below, which use
// indices 0 to 5.
constexpr int kNumParams = 6;
constexpr int kStripeWidth = 256;
// The program pads its input with zeros around the input's own region.
constexpr int kNumClamps = 1;
constexpr int kPaddingConstant = 1;
enum { kScalar = 0, kInputBuffer = 1, kOutputBuffer = 2 };
enum { kUsageNone = 0, kUsageInout = 1 };

// Both sides have to be missing: a buffer that has only a device allocation is a real argument.
bool is_bounds_query(const halide_buffer_t* b) { return b->host == nullptr && b->device == 0; }

// Keeps begin and end paired on early returns too; otherwise the pipeline's context would stay on
// the stack.
int end_with(void* user_context, int result) {
  halide_ipu_pipeline_end(user_context);
  return result;
}

// The standard checks of one buffer argument, in a generated pipeline's
// order.
int check_buffer(void* user_context, const char* name, const halide_buffer_t* b) {
  // The expected type is packed as the code in the low byte, 1 for unsigned, then the bits, 0x10
  // for 16, then the lanes, 1, in the upper half: 0x00011001.
  if (b->type.code != halide_type_uint || b->type.bits != 16 || b->type.lanes != 1) {
    return halide_error_bad_type(user_context, name, *reinterpret_cast<const uint32_t*>(&b->type),
                                 0x00011001u);
  }
  if (b->dimensions != 3) return halide_error_bad_dimensions(user_context, name, b->dimensions, 3);
  for (int d = 0; d < 3; ++d) {
    if (b->dim[d].extent < 0) {
      return halide_error_buffer_extents_negative(user_context, name, d, b->dim[d].extent);
    }
  }
  if (b->dim[0].stride != 1) {
    return halide_error_constraint_violated(user_context,
                                            name[0] == 'I' ? "input.stride.0" : "output.stride.0",
                                            b->dim[0].stride, "1", 1);
  }
  // The program streams one plane.
  if (b->dim[2].extent != 1) {
    return halide_error_constraint_violated(user_context,
                                            name[0] == 'I' ? "input.extent.2" : "output.extent.2",
                                            b->dim[2].extent, "1", 1);
  }
  const int64_t kMax = 0x7fffffff;
  // Widened before multiplying, so that the product itself cannot overflow: 65536 x 32768 gives
  // 2147483648, one above the limit, and is refused.
  int64_t extents = static_cast<int64_t>(b->dim[0].extent) * b->dim[1].extent;
  if (extents > kMax)
    return halide_error_buffer_extents_too_large(user_context, name, extents, kMax);
  // Rows may run backwards in memory, so the size of the stride counts and not its sign.
  int64_t span = static_cast<int64_t>(b->dim[1].extent) *
                 (b->dim[1].stride < 0 ? -b->dim[1].stride : b->dim[1].stride);
  if (span > kMax) return halide_error_buffer_allocation_too_large(user_context, name, span, kMax);
  return 0;
}

}  // namespace

extern "C" int IpuTestCopyHalide(void* user_context, halide_buffer_t* input,
                                 halide_buffer_t* output) {
  halide_ipu_pipeline_begin(user_context, "IpuTestCopyHalide");
  if (input == nullptr) {
    return end_with(user_context, halide_error_buffer_argument_is_null(user_context, "input"));
  }
  if (output == nullptr) {
    return end_with(user_context, halide_error_buffer_argument_is_null(user_context, "output"));
  }

  // Both answers are taken before the input is filled in. If only the input is a query, the
  // output's region is still needed to describe it.
  const bool input_query = is_bounds_query(input);
  const bool output_query = is_bounds_query(output);
  if (input_query) {
    // The copy reads exactly the output's region.
    input->type = halide_type_t(halide_type_uint, 16);
    input->dimensions = 3;
    input->dim[0] = halide_dimension_t(output->dim[0].min, output->dim[0].extent, 1);
    input->dim[1] =
        halide_dimension_t(output->dim[1].min, output->dim[1].extent, output->dim[0].extent);
    // Strides describe a dense image: for an output of 640 x 480 they are 1, 640 and 640 * 480 =
    // 307200.
    input->dim[2] = halide_dimension_t(output->dim[2].min, output->dim[2].extent,
                                       output->dim[0].extent * output->dim[1].extent);
  }
  // A query ends here, before the device interface is touched.
  if (input_query || output_query) return end_with(user_context, 0);

  int result = check_buffer(user_context, "Input buffer input", input);
  if (result == 0) result = check_buffer(user_context, "Output buffer output", output);
  if (result != 0) return end_with(user_context, result);
  // Checks with inclusive ends that the output's region lies inside the input's, and stops at the
  // first dimension that fails. An output of extent 640 starting at 8 ends at 647, so an input
  // covering 0 to 639 is refused.
  for (int d = 0; d < 3 && result == 0; ++d) {
    const int out_min = output->dim[d].min, out_max = out_min + output->dim[d].extent - 1;
    const int in_min = input->dim[d].min, in_max = in_min + input->dim[d].extent - 1;
    if (out_min < in_min || out_max > in_max) {
      result = halide_error_access_out_of_bounds(user_context, "Input buffer input", d, out_min,
                                                 out_max, in_min, in_max);
    }
  }
  if (result != 0) return end_with(user_context, result);

  const halide_device_interface_t* ipu = halide_ipu_device_interface();
  // Comes after the checks, so a refused buffer is not copied. The output needs a device side as
  // well, since the cluster writes there.
  result = halide_copy_to_device(user_context, input, ipu);
  if (result == 0) result = halide_copy_to_device(user_context, output, ipu);
  if (result != 0) return end_with(user_context, result);

  // Opens cluster 0 with room for the parameters and the one clamp set below, so it has to come
  // before them.
  halide_ipu_cluster_begin(user_context, 0, kConstBufferLimit, kNumParams, kNumClamps,
                           kStaticCompilation, "output,");
  // Scalars by name, then buffers by name; every value late.
  const struct {
    const char* name;
    int32_t value;
  } scalars[] = {{"output.extent.0", output->dim[0].extent},
                 {"output.extent.1", output->dim[1].extent},
                 {"output.min.0", output->dim[0].min},
                 {"output.min.1", output->dim[1].min}};
  int index = 0;
  for (const auto& s : scalars) {
    // The value is widened with its sign before it becomes unsigned: a minimum of -4 is passed as
    // 0xfffffffffffffffc, which keeps its value when read back as signed.
    halide_ipu_set_parameter(user_context, 0, index++, s.name, kScalar, halide_type_int, 32, 0, 0,
                             kUsageNone, static_cast<uint64_t>(static_cast<int64_t>(s.value)));
  }
  // Buffers are passed as the address of their halide_buffer_t and not of their pixels. They
  // follow the scalars, at indices 4 and 5, and only the output carries a stripe width.
  halide_ipu_set_parameter(user_context, 0, index++, "input.buffer", kInputBuffer, halide_type_uint,
                           16, 0, 0, kUsageInout, reinterpret_cast<uint64_t>(input));
  halide_ipu_set_parameter(user_context, 0, index++, "output.buffer", kOutputBuffer,
                           halide_type_uint, 16, 0, kStripeWidth, kUsageInout,
                           reinterpret_cast<uint64_t>(output));
  // The bounds are inclusive, so an input of width 640 starting at 0 is given as 0 to 639. Reads
  // beyond them yield the padding constant.
  halide_ipu_set_clamping_bounds(user_context, 0, 0, "input", kPaddingConstant, 0,
                                 input->dim[0].min, input->dim[0].min + input->dim[0].extent - 1,
                                 input->dim[1].min, input->dim[1].min + input->dim[1].extent - 1);
  // The program is attached before the job is created, because creation may have to compile it;
  // running needs the finished job.
  halide_ipu_add_pipeline_ir(user_context, 0, kDeviceHash, ipu_test_copy_halide_cluster0,
                             ipu_test_copy_halide_cluster0_size);
  halide_ipu_create_cluster_job(user_context, 0, "IpuTestCopyHalide_cluster0");
  halide_ipu_run_cluster(user_context, 0);
  halide_ipu_cluster_end(user_context, 0);

  // The result now lies on the device only. The mark makes a later halide_copy_to_host fetch it;
  // without it the host would keep its old pixels.
  output->flags |= halide_buffer_flag_device_dirty;
  return end_with(user_context, 0);
}
