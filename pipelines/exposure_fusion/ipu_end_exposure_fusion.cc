// IpuEndExposureFusionHalide: the extended inverse curve's 142 samples that
// the fused luminance can reach on the CPU, the per-pixel work in cluster 0,
// which interpolates the curve from them itself.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pipelines/exposure_fusion/ipu_exposure_fusion.h"
#include "pipelines/ipu_twin/argument_checks.h"
#include "pipelines/ipu_twin/twin_call.h"

extern "C" const unsigned char cluster_program_IpuEndExposureFusionHalide_cluster0[];
extern "C" const int32_t cluster_program_IpuEndExposureFusionHalide_cluster0_size;

namespace {

using ipu_twin::Arg;
using ipu_twin::Buffer;
using ipu_twin::Half;
using ipu_twin::Int32;
using ipu_twin::kInt16;
using ipu_twin::NamedBuffer;
using ipu_twin::Range;
using ipu_twin::Span;
using ipu_twin::TwinCall;

// Last index of the inverse curve, which therefore has to supply 4096 entries, 0 .. 4095.
constexpr int32_t kCurveEnd = 4095;
// Tied to kSamples: the last sample reads entry 141 * 8191 / 255 = 4529, so 4530 entries are just
// enough. One more sample would read entry 4561, so the two constants have to change together.
constexpr int32_t kExtendedEntries = 4530;  // What samples 0 .. 141 read.
constexpr int32_t kSamples = 142;

// Entry i of the inverse curve continued past its end along the slope of
// its last 31 steps.
int16_t ExtendedCurve(const int16_t* curve, int32_t i) {
  if (i <= kCurveEnd) return curve[i];
  // The rise over the last 31 steps is narrowed to int16_t before it becomes a float, so it wraps
  // as 16-bit arithmetic does.
  const float slope =
      static_cast<float>(static_cast<int16_t>(curve[kCurveEnd] - curve[kCurveEnd - 31]));
  // 0.032258064f is 1/31, and the 0.5f makes the later truncation round to nearest. With a rise of
  // 62, entry 4100 adds 5 * 62 / 31 = 10 to the end value. std::fma rounds once for the product
  // and sum together, so splitting it could change a result.
  const float e = std::fma(static_cast<float>(i - kCurveEnd) * slope, 0.032258064f, 0.5f);
  // The lower limit of 0 means a curve that falls at its end continues flat at its last value
  // rather than dropping further.
  const int32_t extension = static_cast<int32_t>(std::clamp(e, 0.0f, 65535.0f));
  return static_cast<int16_t>(curve[kCurveEnd] + extension);
}

}  // namespace

// The curve is handled on the CPU and the pixels on the device, so this call owns a temporary
// sample buffer next to the caller's five. The order is strict: answer a query, check shapes,
// bring the curve to the host, build the samples, upload, run the cluster, then free the samples.
extern "C" int IpuEndExposureFusionHalide(const void* user_context, halide_buffer_t* input,
                                          halide_buffer_t* g_pyramid_1,
                                          halide_buffer_t* l_pyramid_0,
                                          halide_buffer_t* inverse_raw_tonemap_curve,
                                          halide_buffer_t* output) {
  TwinCall call(user_context, "IpuEndExposureFusionHalide");
  const NamedBuffer arguments[] = {{output, "output"},
                                   {l_pyramid_0, "l_pyramid_0"},
                                   {inverse_raw_tonemap_curve, "inverse_raw_tonemap_curve"},
                                   {input, "input"},
                                   {g_pyramid_1, "g_pyramid_1"}};
  if (int e = call.NotNull(arguments)) return call.End(e);

  const halide_dimension_t* o = output->dim;
  const halide_dimension_t* g = g_pyramid_1->dim;
  const Range out_x{o[0].min, o[0].extent}, out_y{o[1].min, o[1].extent}, channels{0, 3};
  // Level 1 under the output, with a sample of margin, clamped into the
  // buffer's own bounds.
  auto level1 = [](int32_t first, int32_t last, const halide_dimension_t& d) {
    // Both ends are clamped to the level's inclusive limits, so a margin sample outside the buffer
    // is replaced by its edge sample in the range asked for.
    const int32_t lo = d.min, hi = d.min + d.extent - 1;
    return Span(std::clamp(first, lo, hi), std::clamp(last, lo, hi));
  };
  const Range g_x = level1(Half(o[0].min) - 1, Half(o[0].min + o[0].extent + 1), g[0]);
  const Range g_y = level1(Half(o[1].min) - 1, Half(o[1].min + o[1].extent + 1), g[1]);
  // The full curve is required whatever the output region is, since the samples are taken across
  // all of it.
  const Range curve_entries{0, kCurveEnd + 1};

  // A query returns before the curve is read or memory is allocated, so a query buffer's missing
  // host pointer is not touched.
  if (TwinCall::AnyBoundsQuery(arguments)) {
    TwinCall::FillBoundsQuery(g_pyramid_1, kInt16, {g_x, g_y});
    TwinCall::FillBoundsQuery(input, kInt16, {out_x, out_y, channels});
    TwinCall::FillBoundsQuery(inverse_raw_tonemap_curve, kInt16, {curve_entries});
    TwinCall::FillBoundsQuery(l_pyramid_0, kInt16, {out_x, out_y});
    TwinCall::FillBoundsQuery(output, kInt16, {out_x, out_y, channels});
    return call.End(0);
  }

  const Arg g1{g_pyramid_1, "Input buffer g_pyramid_1", "g_pyramid_1", kInt16, 2},
      in{input, "Input buffer input", "input", kInt16, 3},
      inverse{inverse_raw_tonemap_curve, "Input buffer inverse_raw_tonemap_curve",
              "inverse_raw_tonemap_curve", kInt16, 1},
      l0{l_pyramid_0, "Input buffer l_pyramid_0", "l_pyramid_0", kInt16, 2},
      out{output, "Output buffer output", "output", kInt16, 3};
  // The curve's unit stride and its coverage of 0 .. 4095 are established here, and the plain
  // pointer indexing further down relies on both. Channel mins of 0 for input and output are
  // constraints as well, so channels 0 .. 2 are the first three planes.
  if (int e = ipu_twin::CheckArguments(
          call, {g1, in, inverse, l0, out},
          {{&g1, 0, g_x},
           {&g1, 1, g_y},
           {&in, 0, out_x},
           {&in, 1, out_y},
           {&in, 2, channels},
           {&inverse, 0, curve_entries},
           {&l0, 0, out_x},
           {&l0, 1, out_y},
           {&out, 0, out_x},
           {&out, 1, out_y},
           {&out, 2, channels}},
          // Read once the dimension counts have passed.
          [&] {
            return std::vector<ipu_twin::Rule>{
                {"g_pyramid_1.stride.0", g[0].stride, "1", 1},
                {"input.min.2", input->dim[2].min, "0", 0},
                {"inverse_raw_tonemap_curve.stride.0", inverse_raw_tonemap_curve->dim[0].stride,
                 "1", 1},
                {"l_pyramid_0.stride.0", l_pyramid_0->dim[0].stride, "1", 1},
                {"output.stride.0", o[0].stride, "1", 1},
                {"output.min.2", o[2].min, "0", 0}};
          },
          ipu_twin::CheckOrder::kConstraintsFirst)) {
    return call.End(e);
  }
  // The curve is the one argument whose samples the CPU reads, so it alone needs a host pointer
  // and a copy to the host. The copy has to finish before ExtendedCurve runs, or a curve last
  // written on the device would be read stale.
  if (int e =
          call.HostNotNull(inverse_raw_tonemap_curve, "Input buffer inverse_raw_tonemap_curve")) {
    return call.End(e);
  }
  if (int e = call.CopyToHost(inverse_raw_tonemap_curve)) return call.End(e);

  // Shifting by the min lets curve[i] use the buffer's own coordinates: with a min of -2, curve[0]
  // is the third stored element.
  const int16_t* curve = reinterpret_cast<const int16_t*>(inverse_raw_tonemap_curve->host) -
                         inverse_raw_tonemap_curve->dim[0].min;
  int16_t extended[kExtendedEntries];
  for (int32_t i = 0; i < kExtendedEntries; ++i) extended[i] = ExtendedCurve(curve, i);

  // The header and its dimension live on this stack frame while the cluster refers to them by
  // address, so they have to stay in scope until the samples are freed.
  halide_buffer_t samples;
  halide_dimension_t samples_dim[1];
  if (int e = call.DeviceAndHostMalloc(&samples, samples_dim, kInt16, {kSamples})) {
    return call.End(e);
  }
  if (samples.host == nullptr) return call.End(halide_error_out_of_memory(call.user_context()));
  auto* sample = reinterpret_cast<int16_t*>(samples.host);
  // Integer division spreads the samples about 32 entries apart: j = 1 reads entry 32 and j = 127
  // reads 4079. From j = 128, which reads 4111, the samples come from the extension past the
  // curve's end.
  for (int32_t j = 0; j < kSamples; ++j) sample[j] = extended[j * 8191 / 255];
  // The samples were written through the host pointer. Without this flag the copy to device would
  // find nothing to upload and the cluster would interpolate from undefined data.
  samples.flags |= halide_buffer_flag_host_dirty;

  // Coverage of channels 0 .. 2 was checked earlier, so what remains is a surplus: with four
  // channels the output spans 0 .. 3, which the bound 0 .. 2 does not cover.
  if (o[2].extent > 3) {
    return call.End(call.ExplicitBound("output", "c", 0, 2, o[2].min, o[2].min + o[2].extent - 1));
  }
  for (halide_buffer_t* b : {&samples, g_pyramid_1, input, l_pyramid_0, output}) {
    if (int e = call.CopyToDevice(b)) return call.End(e);
  }

  ipu_twin::Cluster cluster;
  cluster.function_list = "output,";
  // The sample table is the one buffer bound as kLut; the pixel buffers are kInout. t291 and t292
  // are exclusive ends of the whole level 1 buffer, one more than the inclusive limits in the
  // clamping record.
  cluster.parameters = {
      Int32("g_pyramid_1.min.0", g[0].min),
      Int32("g_pyramid_1.min.1", g[1].min),
      Int32("t291", g[0].min + g[0].extent),
      Int32("t292", g[1].min + g[1].extent),
      Buffer("ext_curve_downsampled.buffer", ipu_twin::kInputBuffer, &samples, 0, ipu_twin::kLut),
      Buffer("g_pyramid_1.buffer", ipu_twin::kInputBuffer, g_pyramid_1, 0, ipu_twin::kInout),
      Buffer("input.buffer", ipu_twin::kInputBuffer, input, 0, ipu_twin::kInout),
      Buffer("l_pyramid_0.buffer", ipu_twin::kInputBuffer, l_pyramid_0, 0, ipu_twin::kInout),
      Buffer("output.buffer", ipu_twin::kOutputBuffer, output, 3584, ipu_twin::kInout),
  };
  cluster.clamping_records = {
      {"g_pyramid_1", 0, 0, g[0].min, g[0].min + g[0].extent - 1, g[1].min,
       g[1].min + g[1].extent - 1},
  };
  cluster.program = {cluster_program_IpuEndExposureFusionHalide_cluster0,
                     cluster_program_IpuEndExposureFusionHalide_cluster0_size,
                     "IpuEndExposureFusionHalide_cluster0"};
  call.RunCluster(cluster);

  TwinCall::SetDeviceDirty(output);
  // The samples are released after RunCluster because the cluster reads them. If the release
  // fails, its code is returned even though the output has already been marked as written on the
  // device.
  if (int e = call.DeviceAndHostFree(&samples)) return call.End(e);
  return call.End(0);
}
