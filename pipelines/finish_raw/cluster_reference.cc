/*
 * Computes the clusters one pixel at a time in plain integer arithmetic, giving the values the
 * compiled pipelines are tested against. Raw samples are gained and rotated into a denoise space,
 * filtered at full, half and quarter size, recombined and colour-corrected, then counted in a
 * histogram and finished to dithered 8-bit output. No state is kept between calls, and the public
 * functions that fill an image loop over the output's own rectangle, which the caller must set
 * beforehand. Negative values are shifted right arithmetically, so rounding offsets and their
 * order have to match the generators.
 */
#include "pipelines/finish_raw/cluster_reference.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>

#include "pipelines/finish_raw/finish_raw_tables.h"

namespace finish_raw {
namespace reference {
namespace {

// Division rounding toward minus infinity (the kernels' "/"), b > 0.
int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// The gain is mantissa / 65536 times two to the exponent. For raw 1064, black 64, mantissa 32768
// and exponent 1 the product is 65536000, which rounds to 1000.
int32_t GainedSample(uint16_t raw, int16_t black_level, uint16_t exponent, uint16_t mantissa) {
  // The black level is read as unsigned 16 bits, so a stored -1 counts as 65535; a sample below
  // black becomes 0.
  const int32_t d = std::max<int32_t>(int32_t{raw} - static_cast<uint16_t>(black_level), 0);
  const uint64_t scaled = (uint64_t{static_cast<uint32_t>(d)} * mantissa)
                          << std::min<uint16_t>(exponent, 16);
  return static_cast<int32_t>(std::min<uint64_t>((scaled + 32768) >> 16, 4095));
}

std::array<int32_t, 3> ToDenoiseSpace(int32_t c0, int32_t c1, int32_t c2) {
  return {(4096 * c0 + 4096 * c1 + 4096 * c2 + 2048) >> 12, (-4096 * c0 + 1218 * c1 + 2048) >> 12,
          (413 * c1 - 4096 * c2 + 2048) >> 12};
}

// Undoes ToDenoiseSpace up to rounding: a grey of 1000 becomes (3000, -703, -899) and returns as
// 1000 in each channel. The result is not clamped here.
std::array<int32_t, 3> FromDenoiseSpace(int32_t y, int32_t u, int32_t v) {
  return {(871 * y - 3225 * u + 871 * v + 2048) >> 12,
          (2929 * y + 2929 * u + 2929 * v + 2048) >> 12,
          (296 * y + 296 * u - 3800 * v + 2048) >> 12};
}

void Cluster0(const Image& raw, const int16_t black[3], const uint16_t exponent[3],
              const uint16_t mantissa[3], Image& yuv) {
  for (int32_t y = yuv.y_min; y < yuv.y_min + yuv.height; ++y) {
    for (int32_t x = yuv.x_min; x < yuv.x_min + yuv.width; ++x) {
      // yuv may extend past raw on every side; the border repeats the nearest edge sample.
      const int32_t rx = std::clamp(x, raw.x_min, raw.x_min + raw.width - 1);
      const int32_t ry = std::clamp(y, raw.y_min, raw.y_min + raw.height - 1);
      int32_t g[3];
      for (int c = 0; c < 3; ++c) {
        g[c] = GainedSample(static_cast<uint16_t>(raw.get(rx, ry, c)), black[c], exponent[c],
                            mantissa[c]);
      }
      const std::array<int32_t, 3> v = ToDenoiseSpace(g[0], g[1], g[2]);
      for (int p = 0; p < 3; ++p) yuv.at(x, y, p) = v[p];
    }
  }
}

// Averages the window samples close enough to the centre. div_lut[n] acts as a reciprocal with 15
// fractional bits, so a table entry near 32768 / n yields the mean, and the table must reach index
// (2 half_w + 1)(2 half_h + 1).
int32_t BilateralMean(const Image& in, int p, int32_t x, int32_t y, int half_w, int half_h,
                      const uint16_t* div_lut, RangeTest range, int32_t ratio, int32_t ref) {
  const int32_t centre = in.get(x, y, p);
  // The tolerance grows with `ref`, which callers set to the centre luma even when a chroma plane
  // is filtered; negative luma adds nothing.
  const int64_t threshold = ((range.shot * std::max(ref, 0)) >> 8) + range.read;
  int64_t sum = 0;
  int n = 0;
  for (int dy = -half_h; dy <= half_h; ++dy) {
    for (int dx = -half_w; dx <= half_w; ++dx) {
      const int32_t v = in.get(x + dx, y + dy, p);
      const int64_t d = (int64_t{v - centre} * ratio) >> 8;
      // The centre is counted unconditionally, so n is at least 1 and entry 0 of div_lut is not
      // read.
      if (2 * d * d <= threshold || (dx == 0 && dy == 0)) {
        sum += v;
        ++n;
      }
    }
  }
  return static_cast<int32_t>((sum * div_lut[n] + 16384) >> 15);
}

// Blends back part of the unfiltered sample: mean 100, noisy 200 and factor 16384 give 100 + 25 =
// 125, while factor 0 returns the mean.
int32_t Revert(int32_t mean, int32_t noisy, uint16_t factor) {
  return mean + static_cast<int32_t>((int64_t{noisy - mean} * factor + 32768) >> 16);
}

void Cluster1Luma(const Image& yuv, const uint16_t div_lut[10], RangeTest range, uint16_t revert,
                  Image& out) {
  for (int32_t y = out.y_min; y < out.y_min + out.height; ++y) {
    for (int32_t x = out.x_min; x < out.x_min + out.width; ++x) {
      const int32_t centre = yuv.get(x, y, 0);
      const int32_t mean = BilateralMean(yuv, 0, x, y, 1, 1, div_lut, range, 256, centre);
      out.at(x, y, 0) = Revert(mean, centre, revert);
    }
  }
}

void BoxDownsample(const Image& in, Image& out) {
  for (int c = 0; c < out.channels; ++c) {
    for (int32_t y = out.y_min; y < out.y_min + out.height; ++y) {
      for (int32_t x = out.x_min; x < out.x_min + out.width; ++x) {
        const int32_t s = in.get(2 * x, 2 * y, c) + in.get(2 * x + 1, 2 * y, c) +
                          in.get(2 * x, 2 * y + 1, c) + in.get(2 * x + 1, 2 * y + 1, c);
        out.at(x, y, c) = (s + 2) >> 2;
      }
    }
  }
}

namespace {

// One level of cluster 2: the luma filter with its revert and the chroma
// filters on the same level.
void FilterLevel(const Image& in, int luma_w, int luma_h, const uint16_t* luma_lut, RangeTest luma,
                 uint16_t revert, int chroma_w, int chroma_h, const uint16_t* chroma_lut,
                 RangeTest chroma, int32_t ratio_u, int32_t ratio_v, Image& out) {
  for (int32_t y = in.y_min; y < in.y_min + in.height; ++y) {
    for (int32_t x = in.x_min; x < in.x_min + in.width; ++x) {
      const int32_t centre = in.get(x, y, 0);
      const int32_t mean = BilateralMean(in, 0, x, y, luma_w, luma_h, luma_lut, luma, 256, centre);
      out.at(x, y, 0) = Revert(mean, centre, revert);
      for (int p = 1; p <= 2; ++p) {
        out.at(x, y, p) = BilateralMean(in, p, x, y, chroma_w, chroma_h, chroma_lut, chroma,
                                        p == 1 ? ratio_u : ratio_v, centre);
      }
    }
  }
}

}  // namespace

// Denoises at two scales and merges them: the quarter level contributes only the change its filter
// made, level2 - quarter, on top of level1. With level1 500, level2 96 and quarter 100 the output
// is 496.
void Cluster2(const Image& downsample_x, const Cluster2Constants& k, Image& next_yuv) {
  const Image& in = downsample_x;
  Image level1(in.x_min, in.y_min, in.width, in.height, 3);
  FilterLevel(in, 2, 2, k.div_lut1, k.luma1, k.revert1, 2, 1, k.div_lut2, k.chroma1, k.ratio_u,
              k.ratio_v, level1);
  // The quarter level covers the half level from its origin, rounded up.
  Image quarter(in.x_min >> 1, in.y_min >> 1, (in.width + 1) / 2, (in.height + 1) / 2, 3);
  BoxDownsample(level1, quarter);
  Image level2(quarter.x_min, quarter.y_min, quarter.width, quarter.height, 3);
  FilterLevel(quarter, 3, 3, k.div_lut3, k.luma2, k.revert2, 4, 2, k.div_lut4, k.chroma2, k.ratio_u,
              k.ratio_v, level2);
  for (int p = 0; p < 3; ++p) {
    for (int32_t y = next_yuv.y_min; y < next_yuv.y_min + next_yuv.height; ++y) {
      for (int32_t x = next_yuv.x_min; x < next_yuv.x_min + next_yuv.width; ++x) {
        const int32_t v =
            level1.get(x, y, p) + level2.get(x >> 1, y >> 1, p) - quarter.get(x >> 1, y >> 1, p);
        next_yuv.at(x, y, p) = std::clamp(v, -32768, 32767);
      }
    }
  }
}

std::array<int32_t, 3> Cluster3Pixel(const Image& blf_luma, const Image& downsample_x,
                                     const Image& next_yuv, const Image& gain_map,
                                     const int16_t ccm[9], int32_t x, int32_t y) {
  const int32_t hx = x >> 1, hy = y >> 1;
  // Full-size luma is shifted by the correction that denoising made at half size, so its fine
  // detail is kept.
  const int32_t luma =
      blf_luma.get(x, y, 0) + next_yuv.get(hx, hy, 0) - downsample_x.get(hx, hy, 0);
  const std::array<int32_t, 3> rgb =
      FromDenoiseSpace(luma, next_yuv.get(hx, hy, 1), next_yuv.get(hx, hy, 2));
  // Gain rows are 16 lines apart. At y = 20, row is 1 and k is 4, so g = (12 g0 + 4 g1 + 8) >> 4;
  // row + 1 must exist for the last line too.
  const int32_t row = y >> 4, k = y & 15;
  int32_t gained[3];
  for (int c = 0; c < 3; ++c) {
    const int32_t g0 = gain_map.get(x, row, c), g1 = gain_map.get(x, row + 1, c);
    const int32_t g = (g0 * (16 - k) + g1 * k + 8) >> 4;
    const int64_t v = std::clamp(rgb[c], 0, 4095);
    gained[c] = static_cast<int32_t>(std::min<int64_t>((v * g + 2048) >> 12, 4095));
  }
  std::array<int32_t, 3> out{};
  for (int r = 0; r < 3; ++r) {
    // Each term is at most 32768 * 4095 in magnitude, so the three add up to about 403 million and
    // fit 32 bits. A coefficient of 512 is 1.0.
    const int32_t sum =
        ccm[3 * r] * gained[0] + ccm[3 * r + 1] * gained[1] + ccm[3 * r + 2] * gained[2];
    out[r] = std::clamp((sum + 256) >> 9, 0, 4095);
  }
  return out;
}

int32_t HistogramLuma(int32_t c0, int32_t c1, int32_t c2) { return (c0 + 2 * c1 + c2 + 2) >> 2; }

// Luma 100 falls in bin 150 and 169 in 253; from 170 on, bin 255 is used, and negative luma counts
// in bin 0.
int32_t HistogramBin(int32_t luma) { return std::min((3 * std::max(luma, 0)) >> 1, 255); }

void Cluster4(const Image& hdr, int32_t width, int32_t height, std::vector<uint32_t>& histogram) {
  const int32_t tiles_x = (width + 8191) >> 13, tiles_y = (height + 8191) >> 13;
  histogram.assign(static_cast<size_t>(tiles_x) * tiles_y * 256, 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int32_t l = HistogramLuma(hdr.get(x, y, 0), hdr.get(x, y, 1), hdr.get(x, y, 2));
      const int entry = HistogramEntry(HistogramBin(l));
      ++histogram[(x >> 13) +
                  static_cast<size_t>(tiles_x) * ((y >> 13) + size_t{1} * tiles_y * entry)];
    }
  }
}

int32_t ScaleGain(int32_t l, const int16_t curve[77]) {
  const int32_t n = std::max(l, 0) * 511;
  const int32_t i = n / 4095, r = n % 4095;
  // Returning here keeps curve[i + 1] inside the 77 entries; the first luma to take this path is
  // 610.
  if (i >= 76) return curve[76];
  // FloorDiv matches Halide's rounding for negative sums: -1 / 4095 is -1 here, where C++ division
  // gives 0.
  return FloorDiv(curve[i] * (4095 - r) + curve[i + 1] * r + 2047, 4095);
}

int32_t ApplyScale(int32_t value, int32_t gain) {
  return std::clamp(static_cast<int32_t>((int64_t{value} * gain + 8192) >> 14), 0, 4095);
}

int32_t ToneCurve(int32_t value, const int16_t curve[256]) {
  const int32_t n = std::clamp(value, 0, 4095) * 255;
  const int32_t i = n / 4095, r = n % 4095;
  // At value 4095, i is 255 and r is 0, so j repeats the last entry with no weight.
  const int32_t j = std::min(i + 1, 255);
  return std::clamp(FloorDiv(curve[i] * (4095 - r) + curve[j] * r + 2047, 4095), 0, 4095);
}

std::array<int32_t, 3> ToOutputSpace(int32_t r, int32_t g, int32_t b) {
  // A saturated primary reaches 2048: the chroma is kept to 12 signed bits.
  return {(1225 * r + 2404 * g + 467 * b + 2048) >> 12,
          std::clamp((-691 * r - 1357 * g + 2048 * b + 2048) >> 12, -2048, 2047),
          std::clamp((2048 * r - 1715 * g - 333 * b + 2048) >> 12, -2048, 2047)};
}

int32_t EvaluateCurve(int32_t a, const int16_t end[3], const int16_t slope[3],
                      const int16_t intercept[3]) {
  int s = 0;
  while (s < 2 && a >= end[s]) ++s;
  return intercept[s] + ((slope[s] * a + 128) >> 8);
}

int32_t SignedCurve(int32_t d, const int16_t end[3], const int16_t slope[3],
                    const int16_t intercept[3]) {
  return d >= 0 ? EvaluateCurve(d, end, slope, intercept)
                : -EvaluateCurve(-d, end, slope, intercept);
}

// Chroma is pulled toward zero only where luma contrast and chroma spread both exceed their
// thresholds; equality leaves it unchanged.
int32_t Suppress(int32_t chroma, int32_t contrast, int32_t spread, int16_t luma_threshold,
                 int16_t chroma_threshold, uint16_t strength) {
  if (contrast <= luma_threshold || spread <= chroma_threshold) return chroma;
  const int64_t w = std::min<int64_t>(int64_t{contrast - luma_threshold} * strength, 65536);
  return chroma - static_cast<int32_t>((chroma * w + 32768) >> 16);
}

std::array<int32_t, 2> ChromaTable(int32_t y, int32_t cb, int32_t cr, const int16_t lut[486],
                                   int bits_u, int bits_v) {
  auto grid = [](int32_t c, int bits, int32_t* index, int32_t* frac) {
    // Eight cells of 512 codes cover the range. With bits = 4, c = 0 gives p = 64: index 4, frac
    // 0; c = 2047 gives p = 127: index 7, frac 15, so index + 1 never passes 8.
    const int32_t p = ((std::clamp(c, -2048, 2047) + 2048) << bits) >> 9;
    *index = std::min(p >> bits, 7);
    *frac = p - (*index << bits);
  };
  int32_t iu, fu, iv, fv;
  grid(cb, bits_u, &iu, &fu);
  grid(cr, bits_v, &iv, &fv);
  const int32_t yc = std::clamp(y, 0, 4095);
  const int32_t il = std::min(yc >> 11, 1), fl = yc - (il << 11);
  const int32_t one_u = 1 << bits_u, one_v = 1 << bits_v;
  std::array<int32_t, 2> out{};
  for (int k = 0; k < 2; ++k) {
    int64_t acc = 0;
    for (int a = 0; a < 2; ++a) {
      const int64_t wl = a == 0 ? 2048 - fl : fl;
      for (int b = 0; b < 2; ++b) {
        const int64_t wu = b == 0 ? one_u - fu : fu;
        for (int c = 0; c < 2; ++c) {
          const int64_t wv = c == 0 ? one_v - fv : fv;
          const int32_t l = il + a;  // table row l + 1, stored from 0
          // The eight weights sum to 1 << shift, so a table holding one constant interpolates to
          // that constant.
          acc += wl * wu * wv * lut[l + 3 * (iu + b) + 27 * (iv + c) + 243 * k];
        }
      }
    }
    const int shift = bits_u + bits_v + 11;
    const int32_t value = static_cast<int32_t>((acc + (int64_t{1} << (shift - 1))) >> shift);
    // The table value is halved with rounding: 201 becomes 101.
    out[k] = std::clamp((value + 1) >> 1, -2048, 2047);
  }
  return out;
}

// Blends from `shadow` at luma 0 to `highlight` at luma 4095; 4096 means unchanged chroma in
// ApplySaturation.
int32_t Saturation(int32_t y, int16_t highlight, int16_t shadow) {
  const int32_t yc = std::clamp(y, 0, 4095);
  return FloorDiv(shadow * (4095 - yc) + highlight * yc + 2047, 4095);
}

int32_t ApplySaturation(int32_t chroma, int32_t saturation) {
  return static_cast<int32_t>((int64_t{chroma} * saturation + 2048) >> 12);
}

// Reduces 12 bits to 8 against a threshold: 2053 is 128 with remainder 5, so threshold 4 gives 129
// and threshold 5 gives 128. The min catches 4095, which could otherwise reach 256.
uint8_t Dither(int32_t value, uint8_t threshold) {
  const int32_t w = std::clamp(value, 0, 4095);
  const int32_t q = (w >> 4) + ((w & 15) > threshold ? 1 : 0);
  return static_cast<uint8_t>(std::min(q, 255));
}

}  // namespace reference
}  // namespace finish_raw

namespace finish_raw {
namespace reference {

// The lambdas call each other and cache nothing: one chroma_at evaluates ycc 680 times (170
// half-size samples of four pixels), so the cost per output pixel is high and small frames suit it
// best.
void Cluster5(const Image& hdr, int32_t width, int32_t height, const Cluster5Constants& k,
              Image& out) {
  // The frame's (Y, Cb, Cr) after the scale and tone curves, at any
  // coordinate (the frame is clamped to its edge).
  auto ycc = [&](int32_t x, int32_t y) {
    const int32_t cx = std::clamp(x, 0, width - 1), cy = std::clamp(y, 0, height - 1);
    int32_t v[3];
    for (int c = 0; c < 3; ++c) v[c] = hdr.get(cx, cy, c);
    const int32_t gain = ScaleGain(HistogramLuma(v[0], v[1], v[2]), k.scale_curve);
    for (int c = 0; c < 3; ++c) v[c] = ToneCurve(ApplyScale(v[c], gain), k.sat_curve);
    return ToOutputSpace(v[0], v[1], v[2]);
  };
  auto blur = [](auto f, int32_t x, int32_t y, int step) {
    static const int w[3] = {1, 2, 1};
    int32_t s = 0;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) s += w[i + 1] * w[j + 1] * f(x + step * i, y + step * j);
    return (s + 8) >> 4;
  };
  auto luma = [&](int32_t x, int32_t y) { return ycc(x, y)[0]; };
  auto pyr0 = [&](int32_t x, int32_t y) { return blur(luma, x, y, 1); };
  auto pyr1 = [&](int32_t x, int32_t y) { return blur(pyr0, x, y, 2); };
  // Half resolution: box means of (Y, Cb, Cr).
  auto half = [&](int32_t hx, int32_t hy) {
    std::array<int32_t, 3> s{};
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        const auto v = ycc(2 * hx + i, 2 * hy + j);
        for (int c = 0; c < 3; ++c) s[c] += v[c];
      }
    for (int c = 0; c < 3; ++c) s[c] = (s[c] + 2) >> 2;
    return s;
  };
  auto chroma_at = [&](int32_t hx, int32_t hy) {
    const auto h = half(hx, hy);
    int32_t max_y = INT32_MIN, min_y = INT32_MAX, max_c = INT32_MIN, min_c = INT32_MAX;
    for (int j = -6; j <= 6; ++j)
      for (int i = -6; i <= 6; ++i) {
        // Extrema come from the 13 x 13 half-size neighbourhood before suppression, so no pixel's
        // result depends on another's suppressed value.
        const auto n = half(hx + i, hy + j);
        const int32_t c = std::abs(n[1]) + std::abs(n[2]);
        max_y = std::max(max_y, n[0]);
        min_y = std::min(min_y, n[0]);
        max_c = std::max(max_c, c);
        min_c = std::min(min_c, c);
      }
    const FinishConstants& f = k.finish;
    int32_t cb = Suppress(h[1], max_y - min_y, max_c - min_c, f.ca_luma_threshold,
                          f.ca_chroma_threshold, f.ca_suppression);
    int32_t cr = Suppress(h[2], max_y - min_y, max_c - min_c, f.ca_luma_threshold,
                          f.ca_chroma_threshold, f.ca_suppression);
    const auto t =
        ChromaTable(h[0], cb, cr, k.chroma_lut, f.interpolation_bits_u, f.interpolation_bits_v);
    const int32_t s = Saturation(h[0], f.highlight_saturation, f.shadow_saturation);
    return std::array<int32_t, 2>{ApplySaturation(t[0], s), ApplySaturation(t[1], s)};
  };
  const SharpenSegments* c = k.curves;
  for (int32_t y = out.y_min; y < out.y_min + out.height; ++y) {
    for (int32_t x = out.x_min; x < out.x_min + out.width; ++x) {
      const int32_t yv = luma(x, y), p0 = pyr0(x, y), p1 = pyr1(x, y);
      const int32_t detail =
          SignedCurve(yv - p0, c[0].end_point.data(), c[0].slope.data(), c[0].intercept.data()) +
          SignedCurve(p0 - p1, c[1].end_point.data(), c[1].slope.data(), c[1].intercept.data());
      // Curve 2 sets the strength from luma, with 12 fractional bits: 4096 adds the detail as it
      // stands.
      const int32_t strength =
          EvaluateCurve(yv, c[2].end_point.data(), c[2].slope.data(), c[2].intercept.data());
      const int32_t sharpened =
          std::clamp(yv + static_cast<int32_t>((int64_t{detail} * strength + 2048) >> 12), 0, 4095);
      const auto ch = chroma_at(x >> 1, y >> 1);
      const uint8_t threshold = k.dither[(x & 15) + 16 * (y & 15)];
      out.at(x, y, 0) = Dither(sharpened, threshold);
      // Adding 2048 centres chroma: zero becomes code 2048, which dithers to 128 under any
      // threshold because its low four bits are zero.
      out.at(x, y, 1) = Dither(ch[0] + 2048, threshold);
      out.at(x, y, 2) = Dither(ch[1] + 2048, threshold);
    }
  }
}

}  // namespace reference
}  // namespace finish_raw
