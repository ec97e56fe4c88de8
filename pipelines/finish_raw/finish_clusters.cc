/*
 * Builds the cluster descriptions that clusters 1 to 5 of both raw-finish pipelines hand to the
 * runtime. GeometryFor derives the regions from the frame, ScalarValues turns them into numbers,
 * and MakeCluster pairs those numbers by position with the names from SymbolsOf, then appends
 * buffer rows and clamping records and sorts the buffers. The name tables are built on first use
 * and stay unchanged until the process ends, so the name pointers placed in the rows remain valid.
 * Cluster numbers index the tables directly, with 0 present in SymbolsOf but rejected by the
 * builders.
 */
#include "pipelines/finish_raw/finish_clusters.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/check.h"

namespace finish_raw {
namespace {

using ipu_twin::Buffer;
using ipu_twin::Half;
using ipu_twin::Int32;
using ipu_twin::Parameter;
using ipu_twin::Range;
using ipu_twin::Span;

// Equals the number of Constant enumerators and the length of ClusterBuffers::constant. The enum
// value is used as a bare index into both, so a new constant means growing all three together.
constexpr int kConstants = 20;

// "<constant>.buffer" of every constant in both pipelines, made once.
const char* ConstantRow(Pipeline pipeline, Constant constant) {
  // Initialised once, on the first call, and deliberately kept on the heap without a delete, so
  // the c_str() pointers returned below outlive every cluster that holds them.
  static const auto* rows = [] {
    auto* r = new std::string[2][kConstants];
    for (int p = 0; p < 2; ++p)
      for (int c = 0; c < kConstants; ++c) {
        const char* name =
            ConstantName(p == 0 ? Pipeline::kRgb : Pipeline::kBayer, static_cast<Constant>(c));
        // A null name leaves the string empty, and the CHECK below uses that as its mark for a
        // constant the pipeline lacks, such as kGreenImbalance in kRgb.
        if (name != nullptr) r[p][c] = std::string(name) + ".buffer";
      }
    return r;
  }();
  const std::string& row = rows[pipeline == Pipeline::kRgb ? 0 : 1][static_cast<int>(constant)];
  CHECK(!row.empty()) << "no constant " << static_cast<int>(constant);
  return row.c_str();
}

// Scalars in their order, then buffers in the byte order of their names,
// as the programs bind them.
void SortBuffers(std::vector<Parameter>& rows) {
  // Relies on all scalars having been appended before the first buffer, since everything from the
  // first non-scalar on is sorted by name. With no buffers the range is empty and nothing moves.
  auto first_buffer = std::find_if(rows.begin(), rows.end(),
                                   [](const Parameter& p) { return p.kind != ipu_twin::kScalar; });
  // Byte order puts '$' before '.', so "div_lut$1.buffer" comes ahead of "div_lut.buffer", and
  // "computer_rooter$10.buffer" ahead of "computer_rooter$7.buffer". A numeric or locale-aware
  // comparison would give a different order.
  std::sort(first_buffer, rows.end(),
            [](const Parameter& a, const Parameter& b) { return std::strcmp(a.name, b.name) < 0; });
}

}  // namespace

FinishGeometry GeometryFor(Range frame_x, Range frame_y, int32_t width, int32_t height,
                           Range dithered_x, Range dithered_y) {
  FinishGeometry g;
  g.frame_x = frame_x;
  g.frame_y = frame_y;
  // Span takes the two end points, not a start and a length. A frame_x of 0 to 4031 gives -56 to
  // 4087, so coordinates may be negative.
  g.yuv_x = Span(frame_x.min - kYuvMarginX, frame_x.max() + kYuvMarginX);
  g.yuv_y = Span(frame_y.min - kYuvMarginY, frame_y.max() + kYuvMarginY);
  // Every 2 x 2 block that touches yuv.
  g.down_x = Span(Half(g.yuv_x.min), Half(g.yuv_x.max()));
  g.down_y = Span(Half(g.yuv_y.min), Half(g.yuv_y.max()));
  g.width = width;
  g.height = height;
  // Cluster 3 receives this as its third scalar. A caller whose gain map rows start elsewhere has
  // to overwrite the field after this call.
  g.gain_y_first = 0;
  g.dithered_x = dithered_x;
  g.dithered_y = dithered_y;
  return g;
}

// The scalar names of a cluster pair with ScalarValues by position alone. For clusters 1 to 5 both
// pipelines list 5, 9, 4, 4 and 15 names, which is what lets them share one set of values.
const ClusterSymbols& SymbolsOf(Pipeline pipeline) {
  static const ClusterSymbols rgb = {
      {"IpuFinishRawRgbHalide_cluster0", "IpuFinishRawRgbHalide_cluster1",
       "IpuFinishRawRgbHalide_cluster2", "IpuFinishRawRgbHalide_cluster3",
       "IpuFinishRawRgbHalide_cluster4", "IpuFinishRawRgbHalide_cluster5"},
      {{"raw_.min.0", "raw_.min.1", "t9771", "t9772", "t9776", "t9779", "t9780", "t9781"},
       {"t9784", "t9785", "t9786", "t9787", "t9788"},
       {"t9801", "t9806", "t9810", "t9818", "t9819", "t9821", "t9822", "t9823", "t9824"},
       {"t9829", "t9830", "t9835", "t9836"},
       {"t9837", "t9838", "t9841", "t9842"},
       {"t9857", "t9858", "t9859", "t9860", "t9862", "t9863", "t9878", "t9880", "t9882", "t9884",
        "t9885", "t9887", "t9888", "t9889", "t9890"}},
      1024,
  };
  // Cluster 0 has 16 scalars here against 8 in the other table, so it cannot share the value lists
  // of ScalarValues.
  static const ClusterSymbols bayer = {
      {"ZavAroredOraZozevi_cluster0", "ZavAroredOraZozevi_cluster1", "ZavAroredOraZozevi_cluster2",
       "ZavAroredOraZozevi_cluster3", "ZavAroredOraZozevi_cluster4", "ZavAroredOraZozevi_cluster5"},
      {{"raw_.min.0", "raw_.min.1", "t14641", "t14642", "t14643", "t14644", "t14645", "t14648",
        "t14649", "t14651", "t14652", "t14653", "t14654", "t14665", "t14666", "t14670"},
       {"t14686", "t14687", "t14688", "t14689", "t14690"},
       {"t14703", "t14708", "t14712", "t14720", "t14721", "t14723", "t14724", "t14725", "t14726"},
       {"t14731", "t14732", "t14737", "t14738"},
       {"t14739", "t14740", "t14743", "t14744"},
       {"t14759", "t14760", "t14761", "t14762", "t14764", "t14765", "t14780", "t14782", "t14784",
        "t14786", "t14787", "t14789", "t14790", "t14791", "t14792"}},
      2048,
  };
  return pipeline == Pipeline::kRgb ? rgb : bayer;
}

std::vector<int32_t> ScalarValues(int cluster, const FinishGeometry& g) {
  // Clearing the two low bits rounds down to a multiple of 4, so a width of 4035 gives 4032.
  const int32_t w4 = g.width & ~3, h4 = g.height & ~3;
  switch (cluster) {
    case 1:
      return {g.yuv_x.min, g.yuv_y.min, g.frame_x.min, g.frame_y.min, g.frame_x.max()};
    case 2:
      // Halving the downsample_x region once more gives the quarter level: a yuv x min of -56
      // becomes -28 and then -14.
      return {g.down_x.min,         g.down_y.min,         g.down_x.max(),
              g.down_y.max(),       Half(g.down_x.min),   Half(g.down_y.min),
              Half(g.down_x.max()), Half(g.down_y.max()), g.down_x.extent};
    case 3:
      return {g.frame_x.min, g.frame_y.min, g.gain_y_first, g.frame_y.max()};
    case 4:
      return {g.width - 1, g.height - 1, w4, h4};
    case 5:
      // The order is a contract with the names in SymbolsOf: two swapped values would still pass
      // the size check in MakeCluster. The & 15 entries give the offset of the dithered origin
      // within a 16-pixel grid, so 37 gives 5 and -1 gives 15.
      return {0,
              0,
              g.width - 1,
              g.height - 1,
              g.dithered_x.min,
              g.dithered_y.min,
              g.dithered_x.max(),
              g.dithered_y.max(),
              g.width,
              g.height,
              g.dithered_x.min & 15,
              g.dithered_y.min & 15,
              w4,
              h4,
              0};
    default:
      CHECK(false) << "no shared cluster " << cluster;
      return {};
  }
}

// Each list is comma-separated, ends in a comma and has its names in byte order. The results are
// string literals, so nobody owns or frees them.
const char* FunctionList(Pipeline pipeline, int cluster) {
  switch (cluster) {
    case 1:
      return "blf_luma,blf_luma_in_next_y,downsample_x,";
    case 2:
      return "blf_chroma,blf_chroma$1,blf_luma$1,blf_luma$2,downsample_x$1,next_yuv,";
    case 3:
      return "corrected,gained$1,lambda_7,rgb,";
    case 4:
      return "histogram$2,";
    case 5:
      // The only list that depends on the pipeline: the two pyr_i entries carry numbers one higher
      // for Bayer.
      return pipeline == Pipeline::kRgb
                 ? "chroma,dithered,interpolated,luma,pyr_i,pyr_i$1,repeat_edge$3,sharpened,"
                   "stats,stats_x,suppressed,tonemapped_luma,uv_us,yuv$1,"
                 : "chroma,dithered,interpolated,luma,pyr_i$1,pyr_i$2,repeat_edge$3,sharpened,"
                   "stats,stats_x,suppressed,tonemapped_luma,uv_us,yuv$1,";
    default:
      CHECK(false) << "no shared cluster " << cluster;
      return "";
  }
}

ipu_twin::Cluster MakeCluster(Pipeline pipeline, int cluster, const FinishGeometry& g,
                              const ClusterBuffers& b, const ipu_twin::ClusterProgram& program) {
  using ipu_twin::kConst;
  using ipu_twin::kHistogram;
  using ipu_twin::kInout;
  using ipu_twin::kInputBuffer;
  using ipu_twin::kLut;
  using ipu_twin::kOutputBuffer;
  const ClusterSymbols& symbols = SymbolsOf(pipeline);
  ipu_twin::Cluster c;
  c.id = cluster;
  // A cluster outside 1 to 5 stops at the CHECK in here, before symbols.scalars is indexed with
  // it.
  c.function_list = FunctionList(pipeline, cluster);
  c.program = program;
  const std::vector<int32_t> values = ScalarValues(cluster, g);
  const std::vector<const char*>& names = symbols.scalars[cluster];
  // The loop below indexes both lists with one counter, so a name added without its value has to
  // stop here.
  CHECK(values.size() == names.size());
  for (size_t i = 0; i < names.size(); ++i) c.parameters.push_back(Int32(names[i], values[i]));
  // Takes the row name and the buffer from the same enum value, so the two cannot drift apart.
  auto constant = [&](Constant k) {
    return Buffer(ConstantRow(pipeline, k), kInputBuffer, b.constant[static_cast<int>(k)], 0,
                  kConst);
  };
  std::vector<Parameter>& rows = c.parameters;
  switch (cluster) {
    case 1:
      // The fourth argument is the stripe width, as the yuv row shows. A buffer passed between
      // clusters has the same width on both sides: 2560 here and in cluster 3, 1280 for
      // downsample_x, 1024 for next_yuv.
      rows.push_back(
          Buffer("blf_luma_in_next_y.buffer", kOutputBuffer, b.blf_luma_in_next_y, 2560, kInout));
      rows.push_back(constant(Constant::kShotLuma0));
      rows.push_back(constant(Constant::kReadLuma0));
      rows.push_back(Buffer("div_lut.buffer", kInputBuffer, b.div_lut[0], 0, kLut));
      rows.push_back(Buffer("downsample_x.buffer", kOutputBuffer, b.downsample_x, 1280, kInout));
      rows.push_back(Buffer("luma_revert_factor_q16.buffer", kInputBuffer, b.luma_revert_factor_q16,
                            0, kConst));
      rows.push_back(Buffer("yuv.buffer", kInputBuffer, b.yuv, symbols.yuv_stripe_width, kInout));
      c.clamping_records.push_back(
          {"yuv", 1, 0, g.yuv_x.min, g.yuv_x.max(), g.yuv_y.min, g.yuv_y.max()});
      break;
    case 2: {
      for (Constant k :
           {Constant::kRatioU, Constant::kRatioV, Constant::kShotLuma1, Constant::kReadLuma1,
            Constant::kShotChroma1, Constant::kReadChroma1, Constant::kShotLuma2,
            Constant::kReadLuma2, Constant::kShotChroma2, Constant::kReadChroma2}) {
        rows.push_back(constant(k));
      }
      static const char* const kLuts[4] = {"div_lut$1.buffer", "div_lut$2.buffer",
                                           "div_lut$3.buffer", "div_lut$4.buffer"};
      // The table index is one ahead of the name index because div_lut[0] belongs to cluster 1.
      for (int i = 0; i < 4; ++i) {
        rows.push_back(Buffer(kLuts[i], kInputBuffer, b.div_lut[i + 1], 0, kLut));
      }
      rows.push_back(Buffer("downsample_x.buffer", kInputBuffer, b.downsample_x, 1280, kInout));
      rows.push_back(Buffer("luma_revert_factor_q16.buffer", kInputBuffer, b.luma_revert_factor_q16,
                            0, kConst));
      rows.push_back(Buffer("next_yuv.buffer", kOutputBuffer, b.next_yuv, 1024, kInout));
      break;
    }
    // Reads blf_luma_in_next_y and downsample_x from cluster 1 and next_yuv from cluster 2, so
    // both must have produced their output before this cluster's data is complete.
    case 3:
      rows.push_back(
          Buffer("blf_luma_in_next_y.buffer", kInputBuffer, b.blf_luma_in_next_y, 2560, kInout));
      rows.push_back(Buffer("ccm_q.reduced.buffer", kInputBuffer, b.ccm_q_reduced, 0, kConst));
      rows.push_back(Buffer("corrected.buffer", kOutputBuffer, b.corrected, 1024, kInout));
      rows.push_back(Buffer("downsample_x.buffer", kInputBuffer, b.downsample_x, 1280, kInout));
      rows.push_back(
          Buffer("gain_map_resampled_x.buffer", kInputBuffer, b.gain_map_resampled_x, 0, kInout));
      rows.push_back(Buffer("next_yuv.buffer", kInputBuffer, b.next_yuv, 1024, kInout));
      break;
    case 4:
      rows.push_back(Buffer("hdr.buffer", kInputBuffer, b.hdr, 0, kInout));
      rows.push_back(Buffer("histogram$2.buffer", kOutputBuffer, b.histogram, 1280, kHistogram));
      c.clamping_records.push_back({"hdr", 1, 0, 0, g.width - 1, 0, g.height - 1});
      break;
    case 5: {
      rows.push_back(Buffer("b2.buffer", kInputBuffer, b.b2, 0, ipu_twin::kBlock));
      for (Constant k :
           {Constant::kCaLumaThreshold, Constant::kCaChromaThreshold, Constant::kCaSuppression,
            Constant::kInterpolationBitsU, Constant::kInterpolationBitsV,
            Constant::kHighlightSaturation, Constant::kShadowSaturation}) {
        rows.push_back(constant(k));
      }
      rows.push_back(Buffer("dithered.buffer", kOutputBuffer, b.dithered, 832, kInout));
      rows.push_back(Buffer("hdr.buffer", kInputBuffer, b.hdr, 0, kInout));
      static const char* const kLines[3][3] = {
          {"lines.0.buffer", "lines.1.buffer", "lines.2.buffer"},
          {"lines$1.0.buffer", "lines$1.1.buffer", "lines$1.2.buffer"},
          {"lines$2.0.buffer", "lines$2.1.buffer", "lines$2.2.buffer"}};
      // The second index follows SharpenSegments: 0 is the end point, 1 the slope, 2 the
      // intercept.
      for (int curve = 0; curve < 3; ++curve)
        for (int part = 0; part < 3; ++part) {
          rows.push_back(
              Buffer(kLines[curve][part], kInputBuffer, b.lines[curve][part], 0, kConst));
        }
      rows.push_back(Buffer("lut_q.reduced.normalized.buffer", kInputBuffer,
                            b.lut_q_reduced_normalized, 0, kLut));
      rows.push_back(Buffer("raw_sat_curve__im_downsampled.buffer", kInputBuffer,
                            b.raw_sat_curve_im_downsampled, 0, kLut));
      rows.push_back(Buffer("scale_curve_q_downsampled.buffer", kInputBuffer,
                            b.scale_curve_q_downsampled, 0, kLut));
      // Has the same bounds as the hdr record of cluster 4, but the second field is 0 instead of
      // 1.
      c.clamping_records.push_back({"hdr", 0, 0, 0, g.width - 1, 0, g.height - 1});
      break;
    }
    default:
      CHECK(false) << "no shared cluster " << cluster;
  }
  // Has to come after the last push_back, which is why the cases above may append buffers in
  // whatever order reads best.
  SortBuffers(rows);
  return c;
}

}  // namespace finish_raw
