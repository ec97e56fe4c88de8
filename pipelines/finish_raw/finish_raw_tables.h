// The host-side constant tables of the raw-finish pipelines: the fixed-point
// integers their IPU clusters take in place of the request's floats.
//
// Every function is pure and runs in single precision. Each float-to-integer
// conversion is defined for every input: NaN gives 0 and a value beyond the
// target range saturates (for the two aberration thresholds, to the 32-bit
// range before the low 16 bits are kept), so a bad request can give a bad
// image but never undefined behaviour.
//
// The tables carry the same names in both pipelines except the single-entry
// constants, which the Bayer pipeline numbers one higher after its extra
// green-imbalance constant: ConstantName() gives each pipeline's name.
#ifndef PIPELINES_FINISH_RAW_FINISH_RAW_TABLES_H_
#define PIPELINES_FINISH_RAW_FINISH_RAW_TABLES_H_

#include <array>
#include <cstdint>

namespace finish_raw {

// The embedded colour matrices, element (x, y) at x + 3 y: `b1` from the raw
// channels to the luma/chroma space of the denoise, `b0` back.
extern const float kRawToYuv[9];  // b1
extern const float kYuvToRaw[9];  // b0

// --- Conversions -----------------------------------------------------------

// Truncates toward zero into [lo, hi]; NaN gives 0 (lo <= 0 <= hi).
int64_t TruncateSaturate(float value, int64_t lo, int64_t hi);
// Rounds to nearest, ties to even, into [lo, hi]; NaN gives 0.
int64_t RoundSaturate(float value, int64_t lo, int64_t hi);
// q(x, s): sat16(round(x * s)).
int16_t Quantize16(float value, float scale);

// --- Cluster 0 ---------------------------------------------------------------

struct GainConstants {
  std::array<int16_t, 3> lambda_0;          // black levels
  std::array<uint16_t, 3> ceil_log2_gain;   // exponent e
  std::array<uint16_t, 3> fractional_gain;  // mantissa f: gain = f / 65536 * 2^e
};
GainConstants ComputeGainConstants(const uint16_t black_levels[3], const float gains[3]);

// --- Noise model and the denoise constants of clusters 1 and 2 ----------------

struct NoiseModel {
  float shot;                 // S: shot-noise variance of luma per unit value
  std::array<float, 3> read;  // R0 (luma), R1, R2 (chroma)
};
// `b0`, `b1` as given to the pipeline (element (x, y) at x + 3 y).
NoiseModel ComputeNoiseModel(const float gains[3], const float shot_noise[3],
                             const float read_noise[3], const float b0[9], const float b1[9]);

// The denoise constants; names in the comments are the non-Bayer ones.
struct DenoiseConstants {
  int16_t shot_luma0;    // computer_rooter$2
  int32_t read_luma0;    // computer_rooter$3
  uint16_t ratio_u;      // computer_rooter: sqrt(R0 / R1) in Q8
  uint16_t ratio_v;      // computer_rooter$1: sqrt(R0 / R2) in Q8
  int16_t shot_luma1;    // computer_rooter$6
  int32_t read_luma1;    // computer_rooter$7
  int16_t shot_chroma1;  // computer_rooter$8
  int32_t read_chroma1;  // computer_rooter$9
  int16_t shot_luma2;    // computer_rooter$10
  int32_t read_luma2;    // computer_rooter$11
  int16_t shot_chroma2;  // computer_rooter$12
  int32_t read_chroma2;  // computer_rooter$13
  std::array<uint16_t, 3> luma_revert_factor_q16;
};
// `luma_strength` and `chroma_strength` entries 0..2 (chroma entry 0 unused),
// `revert` the denoise revert factors 0..2.
DenoiseConstants ComputeDenoiseConstants(const NoiseModel& noise, const float luma_strength[3],
                                         const float chroma_strength[3], const float revert[3]);

// A shot term min(max(trunc(fma(k, k * shot * factor, 0.5)), 0), 32767).
int16_t ShotTerm(float strength, float shot, float factor);
// A read term trunc(max(fma(k^2 * read, factor, 0.5), 0)), or 2147483647
// from `limit` on.
int32_t ReadTerm(float strength, float read, float factor, float limit);

// Entry i of every div_lut: 32768 / max(i, 1) rounded half up (Q15).
uint16_t DivLutEntry(int i);
// The lengths of `div_lut`, `div_lut$1` … `div_lut$4`.
constexpr int kDivLutLengths[5] = {10, 26, 16, 50, 46};

// --- Cluster 3 ---------------------------------------------------------------

// `ccm_q` (x, y) at x + 3 y, which is also `ccm_q.reduced`: the colour matrix
// in Q9. `ccm` element (x, y) at ccm[x + 3 y].
std::array<int16_t, 9> ComputeCcm(const float ccm[9]);

// --- Cluster 5 ---------------------------------------------------------------

// One sharpening curve as (end point, Q8 slope, intercept) per segment:
// `lines.0`, `lines.1`, `lines.2` for curve 0 (`lines$1.*`, `lines$2.*`).
struct SharpenSegments {
  std::array<int16_t, 3> end_point;
  std::array<int16_t, 3> slope;
  std::array<int16_t, 3> intercept;
};
// `x[k]`, `y[k]`: the four control points of one curve (input, output).
SharpenSegments ComputeSharpenSegments(const float x[4], const float y[4]);

// `raw_sat_curve__im_downsampled` from the 4096-entry `raw_sat_curve_`.
std::array<int16_t, 256> DownsampleSatCurve(const int16_t curve[4096]);

// The histogram entry that holds bin `bin` (bit pairs 2-3 and 4-5 swapped).
int HistogramEntry(int bin);
// The black point from tile (0, 0) of `histogram$2`: `tile` is its 256
// entries (the accumulator order; entry HistogramEntry(b) is bin b).
int BlackPoint(const uint32_t tile[256]);

// `scale_curve_q_downsampled`.
constexpr int kScaleCurveEntries = 77;
std::array<int16_t, kScaleCurveEntries> ComputeScaleCurve(int black_point,
                                                          float normalized_max_exposure);
// The curve's exposure term (normalized_max_exposure - 2350) / 5500 in 0..1.
float ScaleCurveExposure(float normalized_max_exposure);
// The same curve for an exposure term already formed (0..1).
std::array<int16_t, kScaleCurveEntries> ComputeScaleCurveFromExposure(int black_point,
                                                                      float exposure);

// `lut_q` seen flat (`lut_q.reduced.normalized`): entry (l - 1) + 3 (i + 4) +
// 27 (j + 4) + 243 k for l = 1..3, i, j = -4..4, k = 0..1. `lut(l, i, j, k)`
// reads the chroma table.
constexpr int kChromaLutEntries = 486;
template <typename Lut>
std::array<int16_t, kChromaLutEntries> ComputeChromaLut(const Lut& lut) {
  std::array<int16_t, kChromaLutEntries> out{};
  for (int k = 0; k < 2; ++k)
    for (int j = -4; j <= 4; ++j)
      for (int i = -4; i <= 4; ++i)
        for (int l = 1; l <= 3; ++l)
          out[(l - 1) + 3 * (i + 4) + 27 * (j + 4) + 243 * k] =
              Quantize16(lut(l, i, j, k), 4095.0f);
  return out;
}

struct FinishConstants {
  int16_t ca_luma_threshold;     // computer_rooter$14
  int16_t ca_chroma_threshold;   // computer_rooter$15
  uint16_t ca_suppression;       // computer_rooter$16
  int16_t interpolation_bits_u;  // computer_rooter$17
  int16_t interpolation_bits_v;  // computer_rooter$18
  int16_t highlight_saturation;  // computer_rooter$19
  int16_t shadow_saturation;     // computer_rooter$20
};
FinishConstants ComputeFinishConstants(float ca_luma_threshold, float ca_chroma_threshold,
                                       float ca_suppression, float highlight_saturation,
                                       float shadow_saturation);

// --- Names -------------------------------------------------------------------

enum class Pipeline { kRgb, kBayer };
enum class Constant {
  kGreenImbalance,  // Bayer only.
  kRatioU,
  kRatioV,
  kShotLuma0,
  kReadLuma0,
  kShotLuma1,
  kReadLuma1,
  kShotChroma1,
  kReadChroma1,
  kShotLuma2,
  kReadLuma2,
  kShotChroma2,
  kReadChroma2,
  kCaLumaThreshold,
  kCaChromaThreshold,
  kCaSuppression,
  kInterpolationBitsU,
  kInterpolationBitsV,
  kHighlightSaturation,
  kShadowSaturation,
};
// The constant's cluster parameter name in `pipeline` (without ".buffer"),
// or null for the green-imbalance constant of the non-Bayer pipeline.
const char* ConstantName(Pipeline pipeline, Constant constant);

}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_FINISH_RAW_TABLES_H_
