/*
 * Converts the floating-point settings of a request into the fixed-point tables the clusters read,
 * and maps each single-entry constant to its name in either pipeline. Nearly every conversion ends
 * in TruncateSaturate, directly or through RoundSaturate and Quantize16, which is where NaN and
 * out-of-range values are settled. ComputeNoiseModel has to run before ComputeDenoiseConstants,
 * which takes its result, and BlackPoint supplies the black point for the scale curve. The
 * functions keep no state between calls.
 */
#include "pipelines/finish_raw/finish_raw_tables.h"

#include <cmath>

namespace finish_raw {

const float kRawToYuv[9] = {0.125f, 0.125f, 0.125f,        -0.125f, 0.0371658765f,
                            0.0f,   0.0f,   0.0126179997f, -0.125f};
// The matrix inverse of kRawToYuv, so the two must change together. First entry of the product:
// 0.125 * (1.70111 + 5.72135 + 0.57754) = 1.
const float kYuvToRaw[9] = {1.70111203f, -6.29888821f, 1.70111203f,  5.72135019f, 5.72135019f,
                            5.72135019f, 0.577538371f, 0.577538371f, -7.42246151f};

int64_t TruncateSaturate(float value, int64_t lo, int64_t hi) {
  // Has to come first: a NaN fails both comparisons below and would reach the cast, whose result
  // is undefined for it.
  if (std::isnan(value)) return 0;
  // Compared in double: every int64 bound used here is exact there, and the
  // conversion below only sees values strictly inside the range.
  if (static_cast<double>(value) <= static_cast<double>(lo)) return lo;
  // A float cannot hold 2147483647; its nearest value is 2^31, which compares above INT32_MAX in
  // double and so saturates instead of overflowing the cast.
  if (static_cast<double>(value) >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(value);
}

int64_t RoundSaturate(float value, int64_t lo, int64_t hi) {
  // Rounds before clamping, so 32767.6 becomes 32768 and then 32767. nearbyint follows the current
  // rounding mode, and in the default one 2.5 gives 2 and 3.5 gives 4.
  return TruncateSaturate(std::nearbyint(value), lo, hi);
}

int16_t Quantize16(float value, float scale) {
  return static_cast<int16_t>(RoundSaturate(value * scale, INT16_MIN, INT16_MAX));
}

namespace {

// max(v, 0) that keeps a NaN a NaN for the conversion after it.
float AtLeastZero(float v) { return v < 0.0f ? 0.0f : v; }

}  // namespace

// Splits each gain into a power of two and a 16-bit fraction. A gain of 1.9 has exponent 1 and
// divisor 2, so the fraction is trunc(0.95 * 65536 + 0.5) = 62259. Gains below 1 keep exponent 0,
// so 0.5 gives 32768. A gain of 1.0 would need 65536 and saturates to 65535.
GainConstants ComputeGainConstants(const uint16_t black_levels[3], const float gains[3]) {
  GainConstants out{};
  for (int c = 0; c < 3; ++c) {
    const float g = gains[c];
    out.lambda_0[c] = static_cast<int16_t>(black_levels[c]);
    // log2 as ln(g) * 1.442695, exact for powers of two; 0 gives -inf and a
    // negative or NaN gain NaN, both exponent 0.
    const float log2_gain = std::log(g) * 1.442695f;
    const int64_t e = TruncateSaturate(std::ceil(log2_gain), 0, UINT16_MAX);
    out.ceil_log2_gain[c] = static_cast<uint16_t>(e);
    // The mask keeps the shift count below 32, where the shift is defined. The cast then drops bit
    // 16 and up, so exponent 16 gives 0, the case handled next.
    const uint16_t d = static_cast<uint16_t>(1u << (e & 31));
    // A divisor that wrapped to 0 (exponents from 16 on) divides by zero:
    // +inf for a positive gain, which saturates like the IEEE quotient would.
    float mantissa;
    if (d == 0) {
      mantissa = g > 0.0f ? INFINITY : NAN;
    } else {
      mantissa = g / static_cast<float>(d) * 65536.0f + 0.5f;
    }
    out.fractional_gain[c] = static_cast<uint16_t>(TruncateSaturate(mantissa, 0, 65535));
  }
  return out;
}

// Carries per-channel noise variances through a weighted sum: each channel counts with the square
// of its matrix weight times its gain. Column k of b0 supplies the weights for read[k], and column
// 0 those for shot.
NoiseModel ComputeNoiseModel(const float gains[3], const float shot_noise[3],
                             const float read_noise[3], const float b0[9], const float b1[9]) {
  NoiseModel out{};
  float shot = 0.0f;
  for (int c = 0; c < 3; ++c) {
    const float weighted = b0[0 + 3 * c] * gains[c];
    // With finite inputs, a zero gain makes this 0 / 0, and the NaN then stays in the sum.
    // ShotTerm later turns it into 0 for every level.
    shot = shot + weighted * weighted * shot_noise[c] * b1[c + 3 * 0] / gains[c];
  }
  out.shot = shot;
  for (int k = 0; k < 3; ++k) {
    float read = 0.0f;
    for (int c = 0; c < 3; ++c) {
      const float weighted = b0[k + 3 * c] * gains[c];
      read = read + weighted * weighted * read_noise[c];
    }
    out.read[k] = read;
  }
  return out;
}

// Adding 0.5 before truncation rounds to nearest. Strength 1, shot 0.01 and factor 512 give 5.62,
// stored as 5.
int16_t ShotTerm(float strength, float shot, float factor) {
  const float v = std::fma(strength, strength * shot * factor, 0.5f);
  return static_cast<int16_t>(TruncateSaturate(v, 0, 32767));
}

int32_t ReadTerm(float strength, float read, float factor, float limit) {
  const float product = strength * strength * read;
  if (std::isnan(product)) return 0;
  // The limit applies to the product before scaling and is about 2^31 / factor, the point where
  // the result would leave int32_t. Below it, strength 2, read 100 and factor 0.28125 give 112.5 +
  // 0.5 = 113.
  if (product >= limit) return INT32_MAX;
  return static_cast<int32_t>(
      TruncateSaturate(AtLeastZero(std::fma(product, factor, 0.5f)), 0, INT32_MAX));
}

uint16_t DivLutEntry(int i) {
  // Doubling the divisor lets integer division round to nearest: for i = 3, 65539 / 6 = 10923,
  // where 32768 / 3 is 10922.67. Entry 0 uses divisor 2 and so equals entry 1, 32768.
  const int d = 2 * (i > 1 ? i : 1);
  return static_cast<uint16_t>((65536 + i) / d);
}

namespace {

uint16_t DeviationRatio(float read0, float read_chroma) {
  const float denominator = read_chroma > 0.000001f ? read_chroma : 0.000001f;
  // The floor of 0.000001 avoids a division by zero, but the comparison above would also swap a
  // NaN for that floor, so NaN is tested again here and ends as 0. Variances 4 and 1 give a ratio
  // of 2, stored as 512.
  const float ratio = std::isnan(read_chroma) ? NAN : std::sqrt(read0 / denominator);
  return static_cast<uint16_t>(RoundSaturate(ratio * 256.0f, 0, 65535));
}

}  // namespace

DenoiseConstants ComputeDenoiseConstants(const NoiseModel& noise, const float luma_strength[3],
                                         const float chroma_strength[3], const float revert[3]) {
  DenoiseConstants out{};
  const float s = noise.shot;
  const float r0 = noise.read[0];
  // Level 0: the product's own limit 2^30 before the factor 2.
  out.shot_luma0 = ShotTerm(luma_strength[0], s, 512.0f);
  {
    const float product = luma_strength[0] * luma_strength[0] * r0;
    if (std::isnan(product)) {
      out.read_luma0 = 0;
    } else if (product < 1073741824.0f) {
      out.read_luma0 =
          static_cast<int32_t>(TruncateSaturate(AtLeastZero(2.0f * product + 0.5f), 0, INT32_MAX));
    } else {
      out.read_luma0 = INT32_MAX;
    }
  }
  out.ratio_u = DeviationRatio(r0, noise.read[1]);
  out.ratio_v = DeviationRatio(r0, noise.read[2]);
  // Each luma factor is 9/64 of the one a level below (512, 72, 10.125), and the chroma factor is
  // half the luma factor of its level. The read factors 2, 0.28125 and 0.03955078125 follow the
  // same rule.
  out.shot_chroma1 = ShotTerm(chroma_strength[1], s, 36.0f);
  out.shot_luma1 = ShotTerm(luma_strength[1], s, 72.0f);
  out.shot_chroma2 = ShotTerm(chroma_strength[2], s, 5.0625f);
  out.shot_luma2 = ShotTerm(luma_strength[2], s, 10.125f);
  // The chroma terms also use the luma variance r0; the chroma variances enter only through
  // ratio_u and ratio_v. Changing a factor means recomputing its limit.
  out.read_chroma1 = ReadTerm(chroma_strength[1], r0, 0.140625f, 15270994944.0f);
  out.read_luma1 = ReadTerm(luma_strength[1], r0, 0.28125f, 7635497472.0f);
  out.read_chroma2 = ReadTerm(chroma_strength[2], r0, 0.019775390625f, 108593741824.0f);
  out.read_luma2 = ReadTerm(luma_strength[2], r0, 0.03955078125f, 54296870912.0f);
  for (int i = 0; i < 3; ++i) {
    // Truncates instead of rounding, so 0.5 gives 32767 and 1.0 gives 65535.
    out.luma_revert_factor_q16[i] =
        static_cast<uint16_t>(TruncateSaturate(revert[i] * 65535.0f, 0, 65535));
  }
  return out;
}

std::array<int16_t, 9> ComputeCcm(const float ccm[9]) {
  std::array<int16_t, 9> out{};
  // The two scales multiply to 512, so 1.0 is stored as 512 and entries from 64 up saturate at
  // 32767.
  for (int i = 0; i < 9; ++i) out[i] = Quantize16(ccm[i] * 0.125f, 4096.0f);
  return out;
}

// Quantises the control points first and fits the lines through the integers. Points (1000, 1000)
// and (2000, 3000) give end point 2000, slope 512 and intercept -1000.
SharpenSegments ComputeSharpenSegments(const float x[4], const float y[4]) {
  int16_t xq[4], yq[4];
  for (int k = 0; k < 4; ++k) {
    xq[k] = Quantize16(x[k], 4095.0f);
    yq[k] = Quantize16(y[k], 4095.0f);
  }
  SharpenSegments out{};
  for (int s = 0; s < 3; ++s) {
    int16_t dx = static_cast<int16_t>(xq[s + 1] - xq[s]);
    // Coinciding or descending x values would divide by zero or flip the slope's sign, so the
    // width is at least 1.
    if (dx < 2) dx = 1;
    dx = static_cast<int16_t>(dx & 0x7FFF);
    const float slope =
        static_cast<float>(static_cast<int16_t>(yq[s + 1] - yq[s])) / static_cast<float>(dx);
    out.end_point[s] = xq[s + 1];
    out.slope[s] = Quantize16(slope, 256.0f);
    // Uses the unrounded slope, so the Q8 rounding error does not leak into the intercept.
    out.intercept[s] = static_cast<int16_t>(
        RoundSaturate(std::fma(-static_cast<float>(xq[s]), slope, static_cast<float>(yq[s])),
                      INT16_MIN, INT16_MAX));
  }
  return out;
}

std::array<int16_t, 256> DownsampleSatCurve(const int16_t curve[4096]) {
  std::array<int16_t, 256> out{};
  // Stretches the index so both ends of the curve are hit: 0 reads 0, 128 reads 2055 and 255 reads
  // 4095. A plain step of 16 would stop at 4080.
  for (int n = 0; n < 256; ++n) out[n] = curve[n * 4095 / 255];
  return out;
}

int HistogramEntry(int bin) {
  // Swapping the pairs twice restores the input, so the same function maps entries back to bins.
  // Bin 4 is held in entry 16, and bin 100 in entry 88.
  return (bin >> 6) << 6 | ((bin >> 2) & 3) << 4 | ((bin >> 4) & 3) << 2 | (bin & 3);
}

int BlackPoint(const uint32_t tile[256]) {
  uint32_t cumulative[256];
  uint32_t sum = 0;
  for (int b = 0; b < 256; ++b) {
    sum += tile[HistogramEntry(b)];
    cumulative[b] = sum;
  }
  const uint32_t threshold =
      static_cast<uint32_t>(TruncateSaturate(static_cast<float>(sum) * 0.001f, 0, UINT32_MAX));
  int p = 0;
  // The running sums do not decrease as long as the total fits 32 bits, so the first hit from the
  // top is the highest bin with at most a thousandth of the pixels at or below it. An empty tile
  // hits at bin 255 and returns 170.
  for (int b = 255; b >= 1; --b) {
    if (cumulative[b] <= threshold) {
      p = b;
      break;
    }
  }
  // Two thirds of the bin, rounded to nearest: 100 gives 201 / 3 = 67.
  const int z = (2 * p + 1) / 3;
  return z < 288 ? z : 288;
}

float ScaleCurveExposure(float normalized_max_exposure) {
  const float e = std::fma(normalized_max_exposure, 0.00018181818f, -0.4272727f);
  // A NaN fails both comparisons below and would otherwise be returned. For normal input, 5100
  // gives 0.5.
  if (std::isnan(e)) return 0.0f;
  return e < 0.0f ? 0.0f : (e > 1.0f ? 1.0f : e);
}

std::array<int16_t, kScaleCurveEntries> ComputeScaleCurve(int black_point,
                                                          float normalized_max_exposure) {
  return ComputeScaleCurveFromExposure(black_point, ScaleCurveExposure(normalized_max_exposure));
}

std::array<int16_t, kScaleCurveEntries> ComputeScaleCurveFromExposure(int black_point,
                                                                      float e) {
  const float s = 10.0f * e + static_cast<float>(black_point);
  const float h = 527.0f - s;
  // k and m join the pieces smoothly. The parabola ends at t = 93 with value 8649 * k and slope
  // 186 * k, m works out to that same slope, and the line reaches 600 at x = 600. This needs h
  // above 0, which holds for black points up to 288 and e in 0..1, where h is at least 229.
  const float k = 600.0f / (186.0f * h + 8649.0f);
  const float m = (600.0f - 8649.0f * k) / h;
  std::array<int16_t, kScaleCurveEntries> out{};
  for (int i = 0; i < kScaleCurveEntries; ++i) {
    // The positions run from 0 to 609 at the last entry, just past 600, where the curve becomes
    // the identity.
    const int xi = i * 4095 / 511;
    const float x = static_cast<float>(xi);
    float f;
    if (x < s - 20.0f) {
      f = 0.0f;
    } else if (x < s + 73.0f) {
      const float t = x - s + 20.0f;
      f = t * t * k;
    } else if (x < 600.0f) {
      f = (x - s - 73.0f) * m + 8649.0f * k;
    } else {
      f = x;
    }
    // Stores the gain f / x, not f, with 1.0 as 16384. The divisor of at least 1 covers the first
    // entry, where xi is 0.
    out[i] = Quantize16(f / static_cast<float>(xi > 1 ? xi : 1), 16384.0f);
  }
  return out;
}

FinishConstants ComputeFinishConstants(float ca_luma_threshold, float ca_chroma_threshold,
                                       float ca_suppression, float highlight_saturation,
                                       float shadow_saturation) {
  FinishConstants out{};
  // Converted to 32 bits first, then only the low 16 bits are kept.
  out.ca_luma_threshold = static_cast<int16_t>(static_cast<uint16_t>(
      RoundSaturate(ca_luma_threshold * 4095.0f, INT32_MIN, INT32_MAX) & 0xFFFF));
  // Wraps where the other constants saturate: 10.0 gives 40950, whose low 16 bits read back as
  // -24586.
  out.ca_chroma_threshold = static_cast<int16_t>(static_cast<uint16_t>(
      RoundSaturate(ca_chroma_threshold * 4095.0f, INT32_MIN, INT32_MAX) & 0xFFFF));
  out.ca_suppression = static_cast<uint16_t>(RoundSaturate(ca_suppression * 16.003908f, 0, 65535));
  out.interpolation_bits_u = 10;
  out.interpolation_bits_v = 10;
  // Truncated, with 4096 standing for 1.0: 1.5 gives 6144, and 8.0 saturates to 32767.
  out.highlight_saturation =
      static_cast<int16_t>(TruncateSaturate(highlight_saturation * 4096.0f, INT16_MIN, INT16_MAX));
  out.shadow_saturation =
      static_cast<int16_t>(TruncateSaturate(shadow_saturation * 4096.0f, INT16_MIN, INT16_MAX));
  return out;
}

namespace {

struct NamePair {
  Constant constant;
  const char* rgb;
  const char* bayer;
};

// Searched by enum value, so the row order is free, but every enumerator needs a row. The
// numbering skips $4 and $5 in the rgb column and $5 and $6 in the bayer column.
constexpr NamePair kNames[] = {
    {Constant::kGreenImbalance, nullptr, "computer_rooter"},
    {Constant::kRatioU, "computer_rooter", "computer_rooter$1"},
    {Constant::kRatioV, "computer_rooter$1", "computer_rooter$2"},
    {Constant::kShotLuma0, "computer_rooter$2", "computer_rooter$3"},
    {Constant::kReadLuma0, "computer_rooter$3", "computer_rooter$4"},
    {Constant::kShotLuma1, "computer_rooter$6", "computer_rooter$7"},
    {Constant::kReadLuma1, "computer_rooter$7", "computer_rooter$8"},
    {Constant::kShotChroma1, "computer_rooter$8", "computer_rooter$9"},
    {Constant::kReadChroma1, "computer_rooter$9", "computer_rooter$10"},
    {Constant::kShotLuma2, "computer_rooter$10", "computer_rooter$11"},
    {Constant::kReadLuma2, "computer_rooter$11", "computer_rooter$12"},
    {Constant::kShotChroma2, "computer_rooter$12", "computer_rooter$13"},
    {Constant::kReadChroma2, "computer_rooter$13", "computer_rooter$14"},
    {Constant::kCaLumaThreshold, "computer_rooter$14", "computer_rooter$15"},
    {Constant::kCaChromaThreshold, "computer_rooter$15", "computer_rooter$16"},
    {Constant::kCaSuppression, "computer_rooter$16", "computer_rooter$17"},
    {Constant::kInterpolationBitsU, "computer_rooter$17", "computer_rooter$18"},
    {Constant::kInterpolationBitsV, "computer_rooter$18", "computer_rooter$19"},
    {Constant::kHighlightSaturation, "computer_rooter$19", "computer_rooter$20"},
    {Constant::kShadowSaturation, "computer_rooter$20", "computer_rooter$21"},
};

}  // namespace

// Null can come from a row without an rgb name or from a value with no row, so callers must test
// the result before using it as a string.
const char* ConstantName(Pipeline pipeline, Constant constant) {
  for (const NamePair& pair : kNames) {
    if (pair.constant == constant) return pipeline == Pipeline::kRgb ? pair.rgb : pair.bayer;
  }
  return nullptr;
}

}  // namespace finish_raw
