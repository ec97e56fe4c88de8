/*
 * Builds the runtime's description of cluster 0 from the frame geometry and the bound buffers. The
 * region scalars are computed once; they are paired by position with the Bayer symbol names and
 * also supply the upper bounds of the clamping record. Scalars go in first and buffers after them,
 * so the order of the pushes is the order of the parameter rows.
 */
#include "pipelines/finish_raw/bayer_clusters.h"

namespace finish_raw {

const char kBayerCluster0Functions[] = "demosaic,g_b,g_gb,g_gr,g_r,gained,min_max_3x3,yuv,";

std::vector<int32_t> BayerCluster0Scalars(const FinishGeometry& g, const halide_buffer_t& raw) {
  const halide_dimension_t* r = raw.dim;
  // Last coordinates are inclusive: min -2 with extent 12 gives 9.
  const int32_t raw_last_x = r[0].min + r[0].extent - 1, raw_last_y = r[1].min + r[1].extent - 1;
  return {r[0].min,         r[1].min,         raw_last_x,         raw_last_y,
          g.yuv_x.min,      g.yuv_y.min,      g.yuv_x.max(),      g.yuv_y.max(),
          g.yuv_x.min >> 1, g.yuv_y.min >> 1, g.yuv_x.max() >> 1, g.yuv_y.max() >> 1,
          g.yuv_x.extent,   g.yuv_y.extent,   r[0].extent,        r[1].extent};
}

ipu_twin::Cluster MakeBayerCluster0(const FinishGeometry& g, const BayerCluster0Buffers& b,
                                    const ipu_twin::ClusterProgram& program) {
  using ipu_twin::kConst;
  using ipu_twin::kInout;
  using ipu_twin::kInputBuffer;
  ipu_twin::Cluster c;
  c.id = 0;
  c.function_list = kBayerCluster0Functions;
  const std::vector<const char*>& names = SymbolsOf(Pipeline::kBayer).scalars[0];
  const std::vector<int32_t> values = BayerCluster0Scalars(g, *b.raw);
  // Names and values are matched by index alone, so the symbol list must not be longer than the 16
  // values, and a change of order has to be made in both.
  for (size_t i = 0; i < names.size(); ++i)
    c.parameters.push_back(ipu_twin::Int32(names[i], values[i]));
  c.parameters.push_back(
      ipu_twin::Buffer("ceil_log2_gain.buffer", kInputBuffer, b.ceil_log2_gain, 0, kConst));
  c.parameters.push_back(
      ipu_twin::Buffer("computer_rooter.buffer", kInputBuffer, b.computer_rooter, 0, kConst));
  c.parameters.push_back(
      ipu_twin::Buffer("fractional_gain.buffer", kInputBuffer, b.fractional_gain, 0, kConst));
  c.parameters.push_back(ipu_twin::Buffer("lambda_0.buffer", kInputBuffer, b.lambda_0, 0, kConst));
  c.parameters.push_back(
      ipu_twin::Buffer("late_bayer_pattern.buffer", kInputBuffer, b.late_bayer_pattern, 0, kConst));
  c.parameters.push_back(ipu_twin::Buffer("raw_.buffer", kInputBuffer, b.raw, 0, kInout));
  c.parameters.push_back(ipu_twin::Buffer("yuv.buffer", ipu_twin::kOutputBuffer, b.yuv,
                                          SymbolsOf(Pipeline::kBayer).yuv_stripe_width, kInout));
  const halide_dimension_t* r = b.raw->dim;
  // Entries 2 and 3 are raw_'s last x and y, so reordering the scalars would also change this
  // record.
  c.clamping_records.push_back({"raw_", 0, 0, r[0].min, values[2], r[1].min, values[3]});
  c.program = program;
  return c;
}

}  // namespace finish_raw
