// Plain C++ reference of the Bayer finish pipeline's cluster 0 (the
// demosaic into `yuv`), written from cluster_arithmetic.md: what its
// cluster model must equal bit for bit. Slow, obvious and integer-only.
#ifndef PIPELINES_FINISH_RAW_BAYER_CLUSTER_REFERENCE_H_
#define PIPELINES_FINISH_RAW_BAYER_CLUSTER_REFERENCE_H_

#include <array>
#include <cstdint>

#include "pipelines/finish_raw/cluster_reference.h"

namespace finish_raw {
namespace reference {

// The Bayer plane (0 R, 1 green on the red rows, 2 green on the blue rows,
// 3 B) of mosaic pixel (x, y) under `bayer_pattern` (taken modulo 4).
int BayerPlane(int32_t bayer_pattern, int32_t x, int32_t y);

// Cluster 0's per-plane constants, 4 entries each.
struct BayerCluster0Constants {
  int32_t bayer_pattern;
  const int16_t* black;      // lambda_0
  const uint16_t* exponent;  // ceil_log2_gain
  const uint16_t* mantissa;  // fractional_gain
  int16_t green_imbalance;   // computer_rooter
};

// The demosaicked (R, G, B), 12 bits each, over `rgb`'s rectangle (3
// planes, full resolution) from the four half-resolution planes of `raw`
// read clamped to its edge.
void BayerDemosaic(const Image& raw, const BayerCluster0Constants& k, Image& rgb);

// `yuv` over its rectangle: the demosaic, then the denoise-space transform.
void BayerCluster0(const Image& raw, const BayerCluster0Constants& k, Image& yuv);

}  // namespace reference
}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_BAYER_CLUSTER_REFERENCE_H_
