// The IPU clusters of the raw-finish pipelines as their twins declare them
// to the runtime: each cluster's function list, parameter rows (scalars,
// then buffers in the byte order of their names), clamping record and
// program. Clusters 1 to 5 are the same in both pipelines apart from the
// names of their region scalars, the single-entry constants (ConstantName)
// and the stripe width of `yuv`, so one builder serves both; cluster 0 is
// each pipeline's own.
//
// The region scalars ("t" and a number) carry what this build's cluster
// programs and their models read, all derived from one FinishGeometry:
//   cluster 0 (the non-Bayer pipeline's): raw_ x min, y min, x max, y max;
//              yuv x min, y min, x max, y max (the first two are "raw_.min.0"
//              and "raw_.min.1")
//   cluster 1: yuv x min, y min; frame x min, y min, x max
//   cluster 2: downsample_x x min, y min, x max, y max; the quarter level's
//              x min, y min, x max, y max; downsample_x x extent
//   cluster 3: frame x min, y min; first row of gain_map_resampled_x;
//              frame y max
//   cluster 4: width - 1, height - 1, width and height rounded down to 4
//   cluster 5: 0, 0, width - 1, height - 1; dithered x min, y min, x max,
//              y max; width, height; dithered x min & 15, y min & 15;
//              width and height rounded down to 4; 0
// where the frame is the region of `corrected` and `blf_luma_in_next_y`.
#ifndef PIPELINES_FINISH_RAW_FINISH_CLUSTERS_H_
#define PIPELINES_FINISH_RAW_FINISH_CLUSTERS_H_

#include <cstdint>
#include <vector>

#include "HalideRuntime.h"
#include "pipelines/finish_raw/finish_raw_tables.h"
#include "pipelines/ipu_twin/twin_call.h"

namespace finish_raw {

// Margins of the denoise filters around the frame in `yuv`.
constexpr int32_t kYuvMarginX = 56, kYuvMarginY = 24;

// The regions of a call's intermediates.
struct FinishGeometry {
  ipu_twin::Range frame_x, frame_y;  // corrected, blf_luma_in_next_y
  ipu_twin::Range yuv_x, yuv_y;      // yuv: the frame and the margins
  ipu_twin::Range down_x, down_y;    // downsample_x, next_yuv: yuv halved
  int32_t width, height;             // output_width_, output_height_
  int32_t gain_y_first;              // first row of gain_map_resampled_x
  ipu_twin::Range dithered_x, dithered_y;
};
FinishGeometry GeometryFor(ipu_twin::Range frame_x, ipu_twin::Range frame_y, int32_t width,
                           int32_t height, ipu_twin::Range dithered_x, ipu_twin::Range dithered_y);

// The names of a pipeline's clusters and region scalars.
struct ClusterSymbols {
  const char* cluster_name[6];
  std::vector<const char*> scalars[6];
  int32_t yuv_stripe_width;
};
const ClusterSymbols& SymbolsOf(Pipeline pipeline);

// The values of the region scalars of cluster `cluster` (1 to 5), in the
// order of SymbolsOf().scalars[cluster].
std::vector<int32_t> ScalarValues(int cluster, const FinishGeometry& g);

// The buffers of clusters 1 to 5, by the names they are bound under.
struct ClusterBuffers {
  halide_buffer_t* yuv = nullptr;
  halide_buffer_t* downsample_x = nullptr;
  halide_buffer_t* blf_luma_in_next_y = nullptr;
  halide_buffer_t* next_yuv = nullptr;
  halide_buffer_t* gain_map_resampled_x = nullptr;
  halide_buffer_t* ccm_q_reduced = nullptr;
  halide_buffer_t* corrected = nullptr;
  halide_buffer_t* hdr = nullptr;
  halide_buffer_t* histogram = nullptr;  // histogram$2
  halide_buffer_t* dithered = nullptr;
  halide_buffer_t* b2 = nullptr;
  // div_lut, div_lut$1 .. div_lut$4.
  halide_buffer_t* div_lut[5] = {};
  halide_buffer_t* luma_revert_factor_q16 = nullptr;
  // The single-entry constants by Constant (kGreenImbalance unused here).
  halide_buffer_t* constant[20] = {};
  // lines.0 .. lines.2, lines$1.*, lines$2.*: [curve][end point, slope,
  // intercept].
  halide_buffer_t* lines[3][3] = {};
  halide_buffer_t* raw_sat_curve_im_downsampled = nullptr;
  halide_buffer_t* scale_curve_q_downsampled = nullptr;
  halide_buffer_t* lut_q_reduced_normalized = nullptr;
};

// Cluster `cluster` (1 to 5) of `pipeline` with its rows, its clamping
// record and `program`.
ipu_twin::Cluster MakeCluster(Pipeline pipeline, int cluster, const FinishGeometry& g,
                              const ClusterBuffers& b, const ipu_twin::ClusterProgram& program);

// The function lists of clusters 1 to 5 (cluster 0's is each pipeline's).
const char* FunctionList(Pipeline pipeline, int cluster);

}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_FINISH_CLUSTERS_H_
