// IpuCollapseLaplacianPyramidHalide: one step up the fused pyramid, all of
// it in cluster 0.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "pipelines/exposure_fusion/ipu_exposure_fusion.h"
#include "pipelines/ipu_twin/argument_checks.h"
#include "pipelines/ipu_twin/twin_call.h"

extern "C" const unsigned char cluster_program_IpuCollapseLaplacianPyramidHalide_cluster0[];
extern "C" const int32_t cluster_program_IpuCollapseLaplacianPyramidHalide_cluster0_size;

namespace {

using ipu_twin::Arg;
using ipu_twin::Buffer;
using ipu_twin::Int32;
using ipu_twin::kInt16;
using ipu_twin::NamedBuffer;
using ipu_twin::Range;
using ipu_twin::Span;
using ipu_twin::TwinCall;

}  // namespace

// Each exit goes through call.End, whether with an error code or with 0. The null check has to
// come before the dims are read, and a bounds query is answered before the argument checks and
// device copies, so a query starts no cluster.
extern "C" int IpuCollapseLaplacianPyramidHalide(const void* user_context,
                                                 halide_buffer_t* g_pyramid_1,
                                                 halide_buffer_t* l_pyramid_0,
                                                 halide_buffer_t* output) {
  TwinCall call(user_context, "IpuCollapseLaplacianPyramidHalide");
  const NamedBuffer arguments[] = {
      {output, "output"}, {l_pyramid_0, "l_pyramid_0"}, {g_pyramid_1, "g_pyramid_1"}};
  if (int e = call.NotNull(arguments)) return call.End(e);
  const halide_dimension_t* g = g_pyramid_1->dim;
  const halide_dimension_t* o = output->dim;
  // The coarse samples under the output, with one of margin, inside the
  // coarse level's own bounds.
  auto coarse = [](const halide_dimension_t& out, const halide_dimension_t& level) {
    // Both ends are inclusive. Output 9 .. 38 over a level of 0 .. 19 gives (9 >> 1) - 1 = 3 and
    // (9 + 30 + 1) >> 1 = 20, cut to 19, so 17 samples. The outer max is applied last, so even a
    // level of extent 0 yields one sample at its min instead of a reversed span.
    const int32_t first = level.min, last = level.min + level.extent - 1;
    return Span(std::max(first, std::min((out.min >> 1) - 1, last)),
                std::max(first, std::min((out.min + out.extent + 1) >> 1, last)));
  };
  const Range g_x = coarse(o[0], g[0]), g_y = coarse(o[1], g[1]);
  const Range out_x{o[0].min, o[0].extent}, out_y{o[1].min, o[1].extent};

  // The fills overwrite the dims of the query buffers. The ranges are computed beforehand because
  // g_x and g_y depend on the coarse bounds that the first fill may replace.
  if (TwinCall::AnyBoundsQuery(arguments)) {
    TwinCall::FillBoundsQuery(g_pyramid_1, kInt16, {g_x, g_y});
    TwinCall::FillBoundsQuery(l_pyramid_0, kInt16, {out_x, out_y});
    TwinCall::FillBoundsQuery(output, kInt16, {out_x, out_y});
    return call.End(0);
  }

  const Arg g1{g_pyramid_1, "Input buffer g_pyramid_1", "g_pyramid_1", kInt16, 2},
      l0{l_pyramid_0, "Input buffer l_pyramid_0", "l_pyramid_0", kInt16, 2},
      out{output, "Output buffer output", "output", kInt16, 2};
  // The band has to cover the output's exact region, while the coarse level needs to cover just
  // the clamped range. A failure here returns before a copy or a cluster is started.
  if (int e = ipu_twin::CheckArguments(
          call, {g1, l0, out},
          {{&g1, 0, g_x},
           {&g1, 1, g_y},
           {&l0, 0, out_x},
           {&l0, 1, out_y},
           {&out, 0, out_x},
           {&out, 1, out_y}},
          // Read once the dimension counts have passed.
          [&] {
            return std::vector<ipu_twin::Rule>{
                {"g_pyramid_1.stride.0", g[0].stride, "1", 1},
                {"l_pyramid_0.stride.0", l_pyramid_0->dim[0].stride, "1", 1},
                {"output.stride.0", o[0].stride, "1", 1}};
          },
          ipu_twin::CheckOrder::kConstraintsFirst)) {
    return call.End(e);
  }
  for (halide_buffer_t* b : {g_pyramid_1, l_pyramid_0, output}) {
    if (int e = call.CopyToDevice(b)) return call.End(e);
  }

  ipu_twin::Cluster cluster;
  cluster.function_list = "output,";
  // The runtime gets each parameter together with its index in this list, so the order matters as
  // much as the names. t133 and t134 are exclusive ends: a coarse level of 4 .. 23 by 8 .. 19
  // gives 24 and 20.
  cluster.parameters = {
      Int32("g_pyramid_1.min.0", g[0].min),
      Int32("g_pyramid_1.min.1", g[1].min),
      Int32("t133", g[0].min + g[0].extent),
      Int32("t134", g[1].min + g[1].extent),
      Buffer("g_pyramid_1.buffer", ipu_twin::kInputBuffer, g_pyramid_1, 0, ipu_twin::kInout),
      Buffer("l_pyramid_0.buffer", ipu_twin::kInputBuffer, l_pyramid_0, 0, ipu_twin::kInout),
      Buffer("output.buffer", ipu_twin::kOutputBuffer, output, 1024, ipu_twin::kInout),
  };
  // These limits are inclusive, one less than t133 and t134, and span the whole coarse buffer
  // rather than g_x and g_y.
  cluster.clamping_records = {
      {"g_pyramid_1", 0, 0, g[0].min, g[0].min + g[0].extent - 1, g[1].min,
       g[1].min + g[1].extent - 1},
  };
  cluster.program = {cluster_program_IpuCollapseLaplacianPyramidHalide_cluster0,
                     cluster_program_IpuCollapseLaplacianPyramidHalide_cluster0_size,
                     "IpuCollapseLaplacianPyramidHalide_cluster0"};
  call.RunCluster(cluster);
  // The result stays on the device. Without this flag a later copy to host would see nothing to
  // fetch and leave stale host samples.
  TwinCall::SetDeviceDirty(output);
  return call.End(0);
}
