// Plain C++ references of the non-Bayer finish clusters' pixel arithmetic,
// written from cluster_arithmetic.md: what the cluster models must equal bit
// for bit. Slow, obvious and integer-only.
#ifndef PIPELINES_FINISH_RAW_CLUSTER_REFERENCE_H_
#define PIPELINES_FINISH_RAW_CLUSTER_REFERENCE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pipelines/finish_raw/finish_raw_tables.h"

namespace finish_raw {
namespace reference {

// A planar int32-valued image over [x_min, x_min + width) × [y_min, y_min +
// height) with `channels` planes; reads outside give `outside`.
struct Image {
  Image() = default;
  Image(int32_t x_min, int32_t y_min, int32_t width, int32_t height, int channels)
      : x_min(x_min),
        y_min(y_min),
        width(width),
        height(height),
        channels(channels),
        data(static_cast<std::size_t>(width) * height * channels) {}
  bool Inside(int32_t x, int32_t y) const {
    return x >= x_min && x < x_min + width && y >= y_min && y < y_min + height;
  }
  int32_t& at(int32_t x, int32_t y, int c) {
    return data[(x - x_min) +
                static_cast<std::size_t>(width) * ((y - y_min) + std::size_t{1} * height * c)];
  }
  int32_t get(int32_t x, int32_t y, int c) const {
    if (!Inside(x, y)) return outside;
    return data[(x - x_min) +
                static_cast<std::size_t>(width) * ((y - y_min) + std::size_t{1} * height * c)];
  }
  int32_t x_min = 0, y_min = 0, width = 0, height = 0;
  int channels = 1;
  int32_t outside = 0;
  std::vector<int32_t> data;
};

// --- Cluster 0 ---------------------------------------------------------------

// One raw sample through its channel's black level and gain (12-bit result).
int32_t GainedSample(uint16_t raw, int16_t black_level, uint16_t exponent, uint16_t mantissa);
// (c0, c1, c2) into the denoise space (Y, U, V), Q12 of 8 * b1.
std::array<int32_t, 3> ToDenoiseSpace(int32_t c0, int32_t c1, int32_t c2);
// Cluster 3's way back from (Y, U, V) to the raw channels, Q12 of b0 / 8,
// unclamped.
std::array<int32_t, 3> FromDenoiseSpace(int32_t y, int32_t u, int32_t v);
// `yuv` over `region`'s rectangle from `raw` read clamped to its edge.
void Cluster0(const Image& raw, const int16_t black[3], const uint16_t exponent[3],
              const uint16_t mantissa[3], Image& yuv);

// --- Bilateral filters (clusters 1, 2) --------------------------------------

struct RangeTest {
  int64_t shot, read;
};
// The count-based bilateral mean of plane `p` of `in` around (x, y) over a
// (2 half_w + 1) × (2 half_h + 1) window. For chroma, `ratio` (Q8) brings the
// differences into luma units and `ref` is the luma at (x, y); for luma
// pass ratio 256 and ref the centre value. `div_lut` must hold the window's
// tap count + 1 entries.
int32_t BilateralMean(const Image& in, int p, int32_t x, int32_t y, int half_w, int half_h,
                      const uint16_t* div_lut, RangeTest range, int32_t ratio, int32_t ref);
// The luma blend back towards the noisy centre by a Q16 factor.
int32_t Revert(int32_t mean, int32_t noisy, uint16_t factor);

// Cluster 1's luma filter at full resolution (plane 0 of `yuv`, zero
// outside) over `out`'s rectangle.
void Cluster1Luma(const Image& yuv, const uint16_t div_lut[10], RangeTest range, uint16_t revert,
                  Image& out);
// Cluster 1's 2 × 2 box mean of the noisy planes.
void BoxDownsample(const Image& in, Image& out);

// --- Cluster 2 ---------------------------------------------------------------

// The constants of cluster 2's two levels.
struct Cluster2Constants {
  const uint16_t* div_lut1;  // 26 entries: blf_luma$1
  const uint16_t* div_lut2;  // 16: blf_chroma
  const uint16_t* div_lut3;  // 50: blf_luma$2
  const uint16_t* div_lut4;  // 46: blf_chroma$1
  RangeTest luma1, chroma1, luma2, chroma2;
  int32_t ratio_u, ratio_v;  // Q8
  uint16_t revert1, revert2;
};
// `next_yuv` over `downsample_x`'s rectangle (3 planes, 0 outside; the
// levels inside read 0 outside their own rectangles too).
void Cluster2(const Image& downsample_x, const Cluster2Constants& k, Image& next_yuv);

// --- Cluster 3 ---------------------------------------------------------------

// One `corrected` pixel (c0, c1, c2) at (x, y): the full-resolution luma plus
// the coarse correction, back to the raw channels, the gain map interpolated
// between its rows y >> 4 and (y >> 4) + 1 (1.0 = 4096), then the Q9 colour
// matrix. `gain_map` holds `gain_map_resampled_x` (x from 0, its rows).
std::array<int32_t, 3> Cluster3Pixel(const Image& blf_luma, const Image& downsample_x,
                                     const Image& next_yuv, const Image& gain_map,
                                     const int16_t ccm[9], int32_t x, int32_t y);

// --- Cluster 4 ---------------------------------------------------------------

// The luma of a 12-bit triple and its histogram bin.
int32_t HistogramLuma(int32_t c0, int32_t c1, int32_t c2);
int32_t HistogramBin(int32_t luma);
// Counts `hdr` (3 planes, zero outside) over [0, width) × [0, height) into
// `histogram` (tiles_x × tiles_y × 256, accumulator order).
void Cluster4(const Image& hdr, int32_t width, int32_t height, std::vector<uint32_t>& histogram);

// --- Cluster 5 ---------------------------------------------------------------

// The scale-curve gain (Q14) at luma `l` from the 77 entries of
// `scale_curve_q_downsampled`, and a channel value scaled by it.
int32_t ScaleGain(int32_t l, const int16_t curve[77]);
int32_t ApplyScale(int32_t value, int32_t gain);
// A channel value through the 256-entry tone curve.
int32_t ToneCurve(int32_t value, const int16_t curve[256]);
// 12-bit (R, G, B) to full-range BT.601 (Y, Cb, Cr), Cb and Cr centred on 0.
std::array<int32_t, 3> ToOutputSpace(int32_t r, int32_t g, int32_t b);
// One sharpening curve at a >= 0, and with the sign of d kept.
int32_t EvaluateCurve(int32_t a, const int16_t end[3], const int16_t slope[3],
                      const int16_t intercept[3]);
int32_t SignedCurve(int32_t d, const int16_t end[3], const int16_t slope[3],
                    const int16_t intercept[3]);
// The chromatic-aberration step for one chroma value.
int32_t Suppress(int32_t chroma, int32_t contrast, int32_t spread, int16_t luma_threshold,
                 int16_t chroma_threshold, uint16_t strength);
// The chroma table at (Y, Cb, Cr): the new (Cb, Cr). `lut` is
// `lut_q.reduced.normalized`; bits_u and bits_v the two constants 10.
std::array<int32_t, 2> ChromaTable(int32_t y, int32_t cb, int32_t cr, const int16_t lut[486],
                                   int bits_u, int bits_v);
// The highlight/shadow saturation factor (Q12) at luma y, and a chroma
// value scaled by it.
int32_t Saturation(int32_t y, int16_t highlight, int16_t shadow);
int32_t ApplySaturation(int32_t chroma, int32_t saturation);
// A 12-bit value to 8 bits with the dither threshold `threshold` (0..15).
uint8_t Dither(int32_t value, uint8_t threshold);

// The tables and constants of cluster 5.
struct Cluster5Constants {
  const int16_t* scale_curve;  // 77
  const int16_t* sat_curve;    // 256
  SharpenSegments curves[3];   // lines, lines$1, lines$2
  FinishConstants finish;
  const int16_t* chroma_lut;  // 486
  const uint8_t* dither;      // b2, 16 x 16
};
// `dithered` (x, y, c) at `out`'s rectangle (3 planes: Y, Cb + 128, Cr +
// 128) from `hdr` read clamped to [0, width) × [0, height).
void Cluster5(const Image& hdr, int32_t width, int32_t height, const Cluster5Constants& k,
              Image& out);

}  // namespace reference
}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_CLUSTER_REFERENCE_H_
