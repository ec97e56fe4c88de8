/*
 * Computes the constant tables that the finishing pipelines read, in integer form. The Bayer
 * helpers turn per-plane levels, gains and noise figures into fixed-point values, with explicit
 * results for NaN and out-of-range input. `ConstantTables` combines them with the shared noise,
 * denoise and finish computations into one list of named tables for either pipeline. Four planes
 * are reduced to three colours before the shared noise model, so the later steps are the same for
 * both.
 */
#include "pipelines/finish_raw/bayer_tables.h"

#include <cmath>

namespace finish_raw {

// Planes 1 and 2 are the two greens and are averaged; planes 0 and 3 pass through.
std::array<float, 3> BayerColours(const float planes[kBayerPlanes]) {
  return {planes[0], (planes[1] + planes[2]) * 0.5f, planes[3]};
}

// Splits a gain into 2^exponent and a 16-bit fraction. A gain of 3 has log2 1.58, so the exponent
// is 2 and the fraction 3 / 4 * 65536 = 49152. A gain of 1 has exponent 0, and its 65536 saturates
// to 65535.
void BayerGain(float gain, uint16_t* exponent, uint16_t* mantissa) {
  // 0 gives -inf and a negative or NaN gain NaN: both exponent 0.
  const float log2_gain = std::log(gain) * 1.442695f;
  // Gains below 1 are held at exponent 0, so 0.5 is carried by the fraction alone, as 32768. An
  // infinite gain saturates the exponent, and the NaN substituted below makes its fraction 0.
  const int64_t e = TruncateSaturate(std::ceil(log2_gain), 0, UINT16_MAX);
  *exponent = static_cast<uint16_t>(e);
  // g / 2^e is exact in binary floating point (ldexp cannot overflow the way
  // 2^e itself would for e >= 128); a zero or negative gain gives 0.
  const float m = std::ldexp(gain, -static_cast<int>(e)) * 65536.0f + 0.5f;
  *mantissa = static_cast<uint16_t>(TruncateSaturate(std::isinf(gain) ? NAN : m, 0, 65535));
}

// Only the greens, planes 1 and 2, take part. With factor 0.01, shot 0.001 and read 0.5 the sum is
// 2.4742, its root 1.573, and 40.95 + 0.555 = 41.505 rounds to 42.
int16_t GreenImbalanceThreshold(float factor, const float shot[kBayerPlanes],
                                const float read[kBayerPlanes]) {
  // Written out term by term: the order and the single-precision rounding
  // of each step are part of the value.
  float sum = shot[1] * 737.1f;
  sum = sum + read[1];
  sum = sum + shot[2] * 737.1f;
  sum = sum + read[2];
  const float deviation = std::sqrt(sum);  // NaN for a negative sum
  const float threshold = factor * 4095.0f + 0.353f * deviation;
  return static_cast<int16_t>(RoundSaturate(threshold, INT16_MIN, INT16_MAX));
}

BayerGainConstants ComputeBayerGainConstants(int32_t bayer_pattern,
                                             const uint16_t black_levels[kBayerPlanes],
                                             const float gains[kBayerPlanes],
                                             float green_imbalance_factor,
                                             const float shot[kBayerPlanes],
                                             const float read[kBayerPlanes]) {
  BayerGainConstants out{};
  out.late_bayer_pattern = bayer_pattern;
  for (int p = 0; p < kBayerPlanes; ++p) {
    out.lambda_0[p] = static_cast<int16_t>(black_levels[p]);
    BayerGain(gains[p], &out.ceil_log2_gain[p], &out.fractional_gain[p]);
  }
  out.green_imbalance = GreenImbalanceThreshold(green_imbalance_factor, shot, read);
  return out;
}

// A linear ramp held to 0..1: about 2350 maps to 0 and 7850 to 1, and 5000 gives 0.909 - 0.427 =
// 0.482.
float BayerScaleCurveExposure(float normalized_max_exposure) {
  // The tree builds with -ffp-contract=off: the product is rounded on its own.
  const float t = normalized_max_exposure * 0.00018181818f - 0.4272727f;
  // Must come before the clamp, whose comparisons are both false for NaN and would let it through.
  if (std::isnan(t)) return 0.0f;
  return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
}

std::array<int16_t, kScaleCurveEntries> ComputeBayerScaleCurve(int black_point,
                                                               float normalized_max_exposure) {
  return ComputeScaleCurveFromExposure(black_point,
                                       BayerScaleCurveExposure(normalized_max_exposure));
}

namespace {

// Widens the entries to the 64-bit type shared by all tables.
template <typename T, size_t N>
std::vector<int64_t> Values(const std::array<T, N>& a) {
  return std::vector<int64_t>(a.begin(), a.end());
}

}  // namespace

// Both branches must fill `gains`, `shot` and `read`, which the noise model below reads. The Bayer
// branch also emits the green imbalance threshold and the pattern, which the other one lacks.
std::vector<NamedTable> ConstantTables(Pipeline pipeline, const TableRequest& r) {
  std::vector<NamedTable> out;
  float gains[3], shot[3], read[3];
  if (pipeline == Pipeline::kBayer) {
    const BayerGainConstants k =
        ComputeBayerGainConstants(r.bayer_pattern, r.black_levels, r.gains,
                                  r.green_imbalance_factor, r.shot_noise, r.read_noise);
    out.push_back({"ceil_log2_gain", Values(k.ceil_log2_gain)});
    out.push_back({ConstantName(pipeline, Constant::kGreenImbalance), {k.green_imbalance}});
    out.push_back({"fractional_gain", Values(k.fractional_gain)});
    out.push_back({"lambda_0", Values(k.lambda_0)});
    out.push_back({"late_bayer_pattern", {k.late_bayer_pattern}});
    // Gains and both noise figures are reduced in the same way, so they keep describing the same
    // three colours.
    const auto g = BayerColours(r.gains), s = BayerColours(r.shot_noise),
               v = BayerColours(r.read_noise);
    for (int c = 0; c < 3; ++c) gains[c] = g[c], shot[c] = s[c], read[c] = v[c];
  } else {
    const GainConstants k = ComputeGainConstants(r.black_levels, r.gains);
    out.push_back({"ceil_log2_gain", Values(k.ceil_log2_gain)});
    out.push_back({"fractional_gain", Values(k.fractional_gain)});
    out.push_back({"lambda_0", Values(k.lambda_0)});
    for (int c = 0; c < 3; ++c)
      gains[c] = r.gains[c], shot[c] = r.shot_noise[c], read[c] = r.read_noise[c];
  }
  const NoiseModel noise = ComputeNoiseModel(gains, shot, read, kYuvToRaw, kRawToYuv);
  const DenoiseConstants d =
      ComputeDenoiseConstants(noise, r.luma_strength, r.chroma_strength, r.revert);
  const struct {
    Constant constant;
    int64_t value;
  } denoise[] = {
      {Constant::kRatioU, d.ratio_u},           {Constant::kRatioV, d.ratio_v},
      {Constant::kShotLuma0, d.shot_luma0},     {Constant::kReadLuma0, d.read_luma0},
      {Constant::kShotLuma1, d.shot_luma1},     {Constant::kReadLuma1, d.read_luma1},
      {Constant::kShotChroma1, d.shot_chroma1}, {Constant::kReadChroma1, d.read_chroma1},
      {Constant::kShotLuma2, d.shot_luma2},     {Constant::kReadLuma2, d.read_luma2},
      {Constant::kShotChroma2, d.shot_chroma2}, {Constant::kReadChroma2, d.read_chroma2},
  };
  // Each scalar becomes a table with one entry, under a name that depends on the pipeline.
  for (const auto& c : denoise) out.push_back({ConstantName(pipeline, c.constant), {c.value}});
  const char* lut_names[5] = {"div_lut", "div_lut$1", "div_lut$2", "div_lut$3", "div_lut$4"};
  for (int t = 0; t < 5; ++t) {
    NamedTable lut{lut_names[t], {}};
    // Entries depend on the index alone, so the five tables differ only in length and a shorter
    // one is a prefix of a longer one.
    for (int i = 0; i < kDivLutLengths[t]; ++i) lut.values.push_back(DivLutEntry(i));
    out.push_back(lut);
  }
  out.push_back({"luma_revert_factor_q16", Values(d.luma_revert_factor_q16)});
  const FinishConstants f =
      ComputeFinishConstants(r.ca_luma_threshold, r.ca_chroma_threshold, r.ca_suppression,
                             r.highlight_saturation, r.shadow_saturation);
  const struct {
    Constant constant;
    int64_t value;
  } finish[] = {
      {Constant::kCaLumaThreshold, f.ca_luma_threshold},
      {Constant::kCaChromaThreshold, f.ca_chroma_threshold},
      {Constant::kCaSuppression, f.ca_suppression},
      {Constant::kInterpolationBitsU, f.interpolation_bits_u},
      {Constant::kInterpolationBitsV, f.interpolation_bits_v},
      {Constant::kHighlightSaturation, f.highlight_saturation},
      {Constant::kShadowSaturation, f.shadow_saturation},
  };
  for (const auto& c : finish) out.push_back({ConstantName(pipeline, c.constant), {c.value}});
  return out;
}

}  // namespace finish_raw
