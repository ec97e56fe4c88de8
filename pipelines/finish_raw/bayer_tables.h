// The host tables of the Bayer finish pipeline that differ from the
// non-Bayer ones: cluster 0's constants over the four Bayer planes with the
// green-imbalance threshold, and the reduction of four planes to the three
// colours R, G, B (plane 0, the mean of planes 1 and 2, plane 3) that every
// later table is computed from, through finish_raw_tables.h.
//
// ConstantTables() lays out one request's small constant tables under either
// pipeline's parameter names, so the two pipelines are seen to hand their
// clusters the same values.
#ifndef PIPELINES_FINISH_RAW_BAYER_TABLES_H_
#define PIPELINES_FINISH_RAW_BAYER_TABLES_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pipelines/finish_raw/finish_raw_tables.h"

namespace finish_raw {

constexpr int kBayerPlanes = 4;

// (plane 0, (plane 1 + plane 2) * 0.5, plane 3) in single precision.
std::array<float, 3> BayerColours(const float planes[kBayerPlanes]);

struct BayerGainConstants {
  int32_t late_bayer_pattern;                          // `bayer_pattern_` as given
  std::array<int16_t, kBayerPlanes> lambda_0;          // black levels, bits unchanged
  std::array<uint16_t, kBayerPlanes> ceil_log2_gain;   // e = max(0, ceil(log2 g))
  std::array<uint16_t, kBayerPlanes> fractional_gain;  // f: g = f / 65536 * 2^e
  int16_t green_imbalance;                             // `computer_rooter`
};

// The exponent e and mantissa f of one gain: log2 as ln(g) * 1.442695 (exact
// for powers of two); a gain that is zero, negative or NaN has e = 0 and
// f = 0; +infinity saturates e (65535) and has f = 0 (its quotient is NaN).
// Unlike the non-Bayer table the divisor is 2^e itself, so gains from 2^16
// on keep their mantissa.
void BayerGain(float gain, uint16_t* exponent, uint16_t* mantissa);

// `computer_rooter`: round(factor * 4095 + 0.353 * sqrt(s1 * 737.1 + r1 +
// s2 * 737.1 + r2)) into int16, s = `shot_noise_factor_`, r =
// `var_read_noise_` (planes 1 and 2), single precision. A NaN anywhere,
// the square root of a negative sum included, gives 0.
int16_t GreenImbalanceThreshold(float factor, const float shot[kBayerPlanes],
                                const float read[kBayerPlanes]);

BayerGainConstants ComputeBayerGainConstants(int32_t bayer_pattern,
                                             const uint16_t black_levels[kBayerPlanes],
                                             const float gains[kBayerPlanes],
                                             float green_imbalance_factor,
                                             const float shot[kBayerPlanes],
                                             const float read[kBayerPlanes]);

// The Bayer scale curve's exposure term: clamp(e * 0.00018181818 -
// 0.4272727, 0, 1) with a rounded product (no fused multiply-add), which is
// exactly 0 at 2350 and 1 at 7850; NaN gives 0.
float BayerScaleCurveExposure(float normalized_max_exposure);
// `scale_curve_q_downsampled` of the Bayer pipeline.
std::array<int16_t, kScaleCurveEntries> ComputeBayerScaleCurve(int black_point,
                                                               float normalized_max_exposure);

// The request values the small constant tables come from. Per-plane arrays
// hold 3 channels for the non-Bayer pipeline and 4 planes for the Bayer one.
struct TableRequest {
  int32_t bayer_pattern = 0;
  float green_imbalance_factor = 0.0f;
  uint16_t black_levels[kBayerPlanes] = {};
  float gains[kBayerPlanes] = {};
  float shot_noise[kBayerPlanes] = {};
  float read_noise[kBayerPlanes] = {};
  float luma_strength[3] = {};
  float chroma_strength[3] = {};
  float revert[3] = {};
  float ca_luma_threshold = 0.0f, ca_chroma_threshold = 0.0f, ca_suppression = 0.0f;
  float highlight_saturation = 0.0f, shadow_saturation = 0.0f;
};

// One constant table: its cluster parameter name (without ".buffer") and
// its entries widened to int64.
struct NamedTable {
  std::string name;
  std::vector<int64_t> values;
  bool operator==(const NamedTable& o) const { return name == o.name && values == o.values; }
};

// The cluster 0, 1, 2 and 5 constants and the reciprocal tables of one
// request under `pipeline`'s names, cluster 0 first. The noise model is the
// shared one, on the request's three colours (R, G, B for Bayer planes),
// with the embedded `b0` and `b1` as they are: `b0` is the inverse of `b1`,
// from the denoise space back to the colours (its rows are not luma
// weights of R, G, B), and the variances are formed through it as written.
std::vector<NamedTable> ConstantTables(Pipeline pipeline, const TableRequest& request);

}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_BAYER_TABLES_H_
