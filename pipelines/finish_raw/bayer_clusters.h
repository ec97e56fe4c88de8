// Cluster 0 of the Bayer finish pipeline as its twin declares it to the
// runtime (clusters 1 to 5 are finish_clusters.h's, under the Bayer names):
// the function list, the parameter rows (16 region scalars, then the five
// constant tables, `raw_` and `yuv` in the byte order of their names) and
// the clamping record of `raw_`.
//
// The region scalars, in order:
//   raw_.min.0, raw_.min.1, t14641, t14642   raw_ x min, y min, x max, y max
//   t14643, t14644, t14645, t14648           yuv x min, y min, x max, y max
//   t14649, t14651, t14652, t14653           the cells of yuv: the same >> 1
//   t14654, t14665                           yuv x and y extents
//   t14666, t14670                           raw_ x and y extents
#ifndef PIPELINES_FINISH_RAW_BAYER_CLUSTERS_H_
#define PIPELINES_FINISH_RAW_BAYER_CLUSTERS_H_

#include "HalideRuntime.h"
#include "pipelines/finish_raw/finish_clusters.h"
#include "pipelines/ipu_twin/twin_call.h"

namespace finish_raw {

// "demosaic,g_b,g_gb,g_gr,g_r,gained,min_max_3x3,yuv,".
extern const char kBayerCluster0Functions[];

// The buffers cluster 0 is bound to; none is owned.
struct BayerCluster0Buffers {
  halide_buffer_t* raw;                 // raw_: its dimensions 0 and 1 give its region
  halide_buffer_t* ceil_log2_gain;      // uint16, 4
  halide_buffer_t* computer_rooter;     // int16, 1
  halide_buffer_t* fractional_gain;     // uint16, 4
  halide_buffer_t* lambda_0;            // int16, 4
  halide_buffer_t* late_bayer_pattern;  // int32, 1
  halide_buffer_t* yuv;                 // int16, over g.yuv_x x g.yuv_y x 3
};

// The values of the 16 region scalars, in the order above.
std::vector<int32_t> BayerCluster0Scalars(const FinishGeometry& g, const halide_buffer_t& raw);

ipu_twin::Cluster MakeBayerCluster0(const FinishGeometry& g, const BayerCluster0Buffers& b,
                                    const ipu_twin::ClusterProgram& program);

}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_BAYER_CLUSTERS_H_
