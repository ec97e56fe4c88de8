/*
 * Evaluates the depth-blur fixed-point formulas one element at a time, as the expected values for
 * the generated pipelines. Each stage is a lambda built on the one before, so a value is
 * recomputed whenever it is read and intermediate planes have no stored borders. Both band blurs
 * add a disparity band over a running result: colour is carried multiplied by its weight, with the
 * weight itself in channel 3 as coverage. Finish lays the sharp subject and the foreground over
 * such a background, divides colour by coverage, then applies the output curve and grain. Integer
 * widths and casts are part of the definitions, so widening a type can change results.
 */
#include "pipelines/depth_blur/depth_blur_reference.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pipelines/depth_blur/finish_tables.h"
#include "pipelines/ipu_twin/parallel_rows.h"

namespace depth_blur {
namespace reference {
namespace {

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Repeats the edge pixels. dim().max() is the last valid coordinate, not one past it, and a buffer
// whose min is not 0 works too.
uint8_t ClampedAt(const Buffer<const uint8_t>& b, int x, int y) {
  return b(Clamp(x, b.dim(0).min(), b.dim(0).max()), Clamp(y, b.dim(1).min(), b.dim(1).max()));
}

// Rounds towards zero, unlike FloorDiv: 65280 / -129 gives -506 here, where rounding down would
// give -507.
int32_t TruncDiv(int32_t a, int32_t b) { return b == 0 ? 0 : a / b; }

}  // namespace

void Preamble(const Buffer<const uint8_t>& image, const Buffer<const uint8_t>& disparity,
              const Buffer<const uint8_t>& mask, const Buffer<const uint16_t>& preblur_lut,
              const PreambleScalars& s, Buffer<uint16_t>& downsampled_linear_image,
              Buffer<uint8_t>& effective_disparity, Buffer<uint8_t>& augmented_mask,
              Buffer<uint8_t>& disparity_min_max) {
  // The focus midpoint, rounded up on a tie: 110 and 141 give 126.
  const int mid = (s.mask_augment_min + s.mask_augment_max + 1) >> 1;
  // 65280 is 255 with 8 fraction bits. The + 1 makes the weight reach 0 one step past the falloff
  // limit: for 140 and 150 the slope is 65280 / 11 = 5934.
  const int32_t slope_max_side =
      TruncDiv(65280, s.mask_augment_falloff_max - s.mask_augment_max + 1);
  const int32_t slope_min_side =
      TruncDiv(65280, s.mask_augment_min - s.mask_augment_falloff_min + 1);
  // Clamping at full resolution is enough for the whole chain: Up2 asks for neighbours at -1 or
  // past the end, and those coordinates reach this read through each Down2.
  auto d = [&](int x, int y) { return uint32_t{ClampedAt(disparity, x, y)}; };
  auto half = [&](int x, int y) { return Down2(d, x, y); };
  auto quarter = [&](int x, int y) { return Down2(half, x, y); };
  // Going down to quarter size and back up is the blur; the mask ramp below is then taken from
  // smoothed disparity.
  auto blurred_half = [&](int x, int y) { return Up2(quarter, x, y); };
  auto blurred = [&](int x, int y) { return Up2(blurred_half, x, y); };
  auto augment = [&](int x, int y) {
    const int32_t v = static_cast<int32_t>(blurred(x, y));
    // Between the two thresholds both products are at least 0, so the clamp gives 255. Outside,
    // the negative one wins: with slope 5934 and max 140, v = 145 gives -29670, then (35610 + 128)
    // >> 8 = 139.
    const int32_t t = std::min(slope_max_side * (s.mask_augment_max - v),
                               slope_min_side * (v - s.mask_augment_min));
    return static_cast<uint32_t>((Clamp(t + 65280, 0, 65280) + 128) >> 8);
  };
  auto augment_half = [&](int x, int y) { return Down2(augment, x, y); };

  downsampled_linear_image.for_each_element([&](int x, int y, int c) {
    // Image and mask are read without clamping, so they must cover twice the half-size output
    // region. The average is taken before the table lookup, which keeps the index within 0 to 255.
    auto plane = [&](int i, int j) { return uint32_t{image(i, j, c)}; };
    downsampled_linear_image(x, y, c) = preblur_lut(Down2(plane, x, y));
  });
  effective_disparity.for_each_element([&](int x, int y) {
    auto m_at = [&](int i, int j) { return uint32_t{mask(i, j)}; };
    const uint32_t m = Down2(m_at, x, y);
    // Blends disparity towards the midpoint by the averaged mask; adding v >> 8 before the shift
    // makes a rounded division by 255. With m = 128, disparity 200 and mid 125, v is 41528 and the
    // result 162.
    const uint32_t v = (255 - m) * half(x, y) + m * mid + 128;
    effective_disparity(x, y) = static_cast<uint8_t>((v + (v >> 8)) >> 8);
  });
  augmented_mask.for_each_element([&](int x, int y) {
    // Taking the maximum means the augmented mask can add to the given mask but never lower it.
    augmented_mask(x, y) =
        static_cast<uint8_t>(std::max<uint32_t>(mask(x, y), Up2(augment_half, x, y)));
  });
  const int w2 = disparity.dim(0).extent() / 2, h2 = disparity.dim(1).extent() / 2;
  // The range comes from the disparity before the mask blend. If a half extent is 0 the loops do
  // nothing and both entries end up as mid.
  uint32_t lowest = 255, highest = 0;
  for (int y = 0; y < h2; ++y) {
    for (int x = 0; x < w2; ++x) {
      lowest = std::min(lowest, half(x, y));
      highest = std::max(highest, half(x, y));
    }
  }
  disparity_min_max(0) = static_cast<uint8_t>(std::min<uint32_t>(mid, lowest));
  disparity_min_max(1) = static_cast<uint8_t>(std::max<uint32_t>(mid, highest));
}

// Order matters: the outer limits are tested before the core, so d below band_falloff_min gives 0
// even if it also lies within the core.
uint16_t BandWeight(uint8_t d, const BandScalars& s) {
  if (d < s.band_falloff_min || d > s.band_falloff_max) return 0;
  if (d >= s.band_min && d <= s.band_max) return 255;
  uint8_t width, distance;
  if (d > s.band_max) {
    width = static_cast<uint8_t>(s.band_falloff_max - s.band_max + 1);
    distance = static_cast<uint8_t>(d - s.band_max);
  } else {
    width = static_cast<uint8_t>(s.band_min - s.band_falloff_min + 1);
    distance = static_cast<uint8_t>(s.band_min - d);
  }
  // Adding width before dividing by twice the width rounds to nearest. With max 140, falloff_max
  // 150 and d = 145: width 11, distance 5, 2561 / 22 = 116, weight 139.
  const uint16_t numerator = static_cast<uint16_t>(distance * 510 + width);
  // The doubled width keeps 8 bits, so a width of 128 gives divisor 0, q = 0 and weight 255.
  const uint8_t divisor = static_cast<uint8_t>(width * 2);
  const uint16_t q = divisor == 0 ? 0 : numerator / divisor;
  return std::min<uint16_t>(static_cast<uint16_t>(255 - q), 255);
}

namespace {

// Converting a float beyond the range of uint32_t is undefined in C++, hence the test first.
// Callers pass a magnitude, so negative values do not arise.
uint32_t SaturatedU32(float v) {
  return v >= 4294967296.0f ? 0xffffffffu : static_cast<uint32_t>(v);
}

}  // namespace

// A gather: each output pixel sums its neighbours, each weighted by the disk of the neighbour's
// own disparity.
void BandBruteForce(const Buffer<const uint16_t>& image, const Buffer<const uint8_t>& disparity,
                    const Buffer<const float>& radius_lut, const BandScalars& s,
                    const Buffer<const uint32_t>& previous_result, Buffer<uint32_t>& result) {
  const int r = Clamp(s.maximum_disk_radius, 0, 15);
  const int w = image.dim(0).extent(), h = image.dim(1).extent();
  uint16_t disk_radius[256], kernel_totals[256];
  for (int k = 0; k < 256; ++k) {
    disk_radius[k] = static_cast<uint16_t>(SaturatedU32(std::fabs(radius_lut(k)) * 256.0f));
    uint16_t total = 0;
    for (int dy = -r; dy <= r; ++dy) {
      for (int dx = -r; dx <= r; ++dx) {
        const uint16_t root =
            static_cast<uint16_t>(std::sqrt(static_cast<float>(dx * dx + dy * dy)) * 256.0f);
        // Distances have 8 fraction bits, and the disk edge fades over one pixel. For radius 1 the
        // centre and its four direct neighbours get 256 and the diagonals 256 + 256 - 362 = 150, a
        // total of 1880.
        const int16_t weight = static_cast<int16_t>(disk_radius[k] + 256 - root);
        total = static_cast<uint16_t>(total + Clamp(weight, 0, 256));
      }
    }
    kernel_totals[k] = total;
  }
  auto code = [&](int x, int y) { return ClampedAt(disparity, x, y); };
  auto premultiplied = [&](int x, int y, int c) -> uint16_t {
    const uint32_t a = BandWeight(code(x, y), s);
    const uint32_t total = kernel_totals[code(x, y)];
    const uint32_t v = c < 3 ? a * image(x, y, c) * 16 : a * 32768;
    // Dividing by the kernel total spreads a source's weight over its disk. The total keeps 16
    // bits and can wrap to 0, hence the test.
    return static_cast<uint16_t>(total == 0 ? 0 : v / total);
  };
  // The same one-pixel ramp as in the kernel totals. The two must stay in step, or a flat area
  // would no longer sum to full coverage.
  auto ideal = [&](int dx, int dy, int radius) -> uint32_t {
    const int16_t dist = static_cast<int16_t>(
        static_cast<int16_t>(std::sqrt(static_cast<float>(dx * dx + dy * dy)) * 256.0f) - 256);
    return static_cast<uint32_t>(Clamp(static_cast<int16_t>(radius - dist), 0, 256));
  };
  auto blurred = [&](int x, int y, int c) {
    uint32_t sum = 0;
    for (int oy = -4; oy < 4; ++oy) {
      for (int ox = -4; ox < 4; ++ox) {
        const int sx = x + ox, sy = y + oy;
        // Sources outside the image add nothing, although code() still returns an edge value for
        // them.
        const uint32_t p = (sx >= 0 && sx < w && sy >= 0 && sy < h) ? premultiplied(sx, sy, c) : 0;
        const uint32_t wt = ideal(-ox, -oy, static_cast<int16_t>(disk_radius[code(sx, sy)]));
        // Coverage is scaled so that full weight comes to about 4 * 255 = 1020; radius 1 in a flat
        // area gives 5 * 139 + 4 * 81 = 1019.
        sum += c < 3 ? p * wt : (p * wt + 4096) >> 13;
      }
    }
    return sum;
  };
  // Every output element reads its own previous value only, so in place works.
  result.for_each_element([&](int x, int y, int c) {
    const int16_t coverage = static_cast<int16_t>(blurred(x, y, 3));
    const uint32_t f = Clamp(static_cast<int16_t>(1020 - coverage), 0, 1020);
    // These shifts, with the final >> 10, bring colour to image times weight and coverage to 0 to
    // 255. previous_result is not read when initialize_result is set.
    const uint32_t shift = c < 3 ? 6 : 8;
    const uint32_t base = s.initialize_result ? s.initial_value : previous_result(x, y, c);
    result(x, y, c) = ((blurred(x, y, c) << shift) + base * f + 512) >> 10;
  });
}

// x and y go through separate rounds, so swapping them gives a different value. The caller masks
// both to 4 bits, which makes the pattern repeat every 16 pixels.
uint16_t AcceleratedDither(int x, int y) {
  auto permute = [](uint16_t v) {
    return static_cast<uint16_t>(0x4be0 * v * v + 0xe589 * v + 0x733d);
  };
  return permute(static_cast<uint16_t>(permute(static_cast<uint16_t>(x + 0x87ff)) + y));
}

// A scatter: each source pixel adds an equal share to every pixel of its disk, row by row, and the
// sums are then laid over the previous result. Radii have 4 fraction bits here, not 8.
void BandAccelerated(const Buffer<const uint16_t>& image, const Buffer<const uint8_t>& disparity,
                     const Buffer<const float>& radius_lut, const BandScalars& s,
                     const Buffer<const uint32_t>& previous_result, Buffer<uint32_t>& result) {
  const int big_r = Clamp(s.maximum_disk_radius, 0, 15);
  uint16_t disk_radius[256], totals[256];
  int16_t sqrt_table[256];
  for (int i = 0; i < 256; ++i) {
    sqrt_table[i] = static_cast<int16_t>(std::sqrt(static_cast<float>(i)));
  }
  for (int i = 0; i < 256; ++i) {
    disk_radius[i] = static_cast<uint16_t>(SaturatedU32(std::fabs(radius_lut(i)) * 16.0f));
    const int r = std::min<int>(disk_radius[i], 16 * big_r);
    uint16_t total = 0;
    for (int k = -big_r; k <= big_r; ++k) {
      if (16 * std::abs(k) > r) continue;
      // Counts the disk's pixels, one centre plus two half-widths per row. Radius 1 (r = 16) gives
      // 1 + 3 + 1 = 5. The middle row adds at least 1, so the divisions by totals below never meet
      // 0.
      total = static_cast<uint16_t>(
          total + 2 * sqrt_table[Clamp((r * r - 256 * k * k + 128) >> 8, 0, 255)] + 1);
    }
    totals[i] = total;
  }
  auto code = [&](int x, int y) { return ClampedAt(disparity, x, y); };
  const int x0 = result.dim(0).min(), x1 = result.dim(0).max();
  const int y0 = result.dim(1).min(), y1 = result.dim(1).max();
  const int channels = 4;  // every channel from 3 up is coverage
  // No disk reaches further than 15 rows or columns, so sources beyond that margin cannot touch
  // the output region.
  const int sx0 = std::max(x0 - 15, 0), sx1 = std::min(x1 + 1 + 15, image.dim(0).extent()) - 1;
  const int sy0 = std::max(y0 - 15, 0), sy1 = std::min(y1 + 1 + 15, image.dim(1).extent()) - 1;
  Buffer<uint16_t> blurred(x1 - x0 + 1, y1 - y0 + 1, channels);
  blurred.set_min(x0, y0);
  // The splat adds into this buffer, so it has to start at zero.
  blurred.fill(0);
  for (int i = sy0; i <= sy1; ++i) {
    for (int j = sx0; j <= sx1; ++j) {
      const uint8_t d = code(j, i);
      const uint32_t a = BandWeight(d, s);
      const uint32_t t = totals[d];
      // A dither below t replaces fixed rounding in the division. With t = 5 and v = 7969, rho = 0
      // gives 1593 and 1 to 4 give 1594. All four channels of a source share it.
      const uint32_t rho = AcceleratedDither(j & 15, i & 15) % t;
      uint16_t value[4];
      for (int c = 0; c < channels; ++c) {
        const uint32_t v = c < 3 ? ((image(j, i, c) * a + 16) >> 5) : a * 64;
        value[c] = static_cast<uint16_t>((v + rho) / t);
      }
      const int g = std::min<int>(disk_radius[d], 16 * big_r);
      for (int k = -((g + 15) >> 4); k <= ((g + 15) >> 4); ++k) {
        if (256 * k * k > g * g + 128) continue;
        const int half =
            std::min<int>(sqrt_table[std::min((g * g - 256 * k * k + 128) >> 8, 255)], 14);
        for (int l = -half; l <= half; ++l) {
          const int x = j + l, y = i + k;
          if (x < x0 || x > x1 || y < y0 || y > y1) continue;
          for (int c = 0; c < channels; ++c) {
            blurred(x, y, c) = static_cast<uint16_t>(blurred(x, y, c) + value[c]);
          }
        }
      }
    }
  }
  result.for_each_element([&](int x, int y, int c) {
    // Full coverage is again 1020: with 5 pixels each share is 255 * 64 / 5 = 3264, the sum 16320,
    // and (16320 + 8) >> 4 = 1020. The base then gets weight 0.
    const int coverage = (blurred(x, y, 3) + 8) >> 4;
    const uint32_t w = Clamp(1020 - coverage, 0, 1020);
    const uint32_t shift = c < 3 ? 15 : 4;
    const uint32_t base = s.initialize_result ? s.initial_value : previous_result(x, y, c);
    result(x, y, c) = ((uint32_t{blurred(x, y, std::min(c, 3))} << shift) + base * w + 512) >> 10;
  });
}

// Unsigned arithmetic wraps by definition, so the chain is well defined. Each coordinate enters
// before its own round, so their order affects the result.
uint16_t FinishRandom(int x, int y, int c) {
  auto permute = [](uint32_t v) { return (v * 1040796640u + 1121052041u) * v + 576942909u; };
  uint32_t r = permute(1);
  r = permute(r + 29);
  r = permute(r + static_cast<uint32_t>(x));
  r = permute(r + static_cast<uint32_t>(y));
  r = permute(r + static_cast<uint32_t>(c));
  return static_cast<uint16_t>(r & 0xffff);
}

void Finish(const Buffer<const uint32_t>& bg, const Buffer<const uint8_t>& image,
            const Buffer<const uint8_t>& mask, const Buffer<const uint32_t>& fg,
            const Buffer<const uint16_t>& preblur_lut, const Buffer<const uint16_t>& postblur_lut,
            const Buffer<const uint8_t>& noise_patch_0, const Buffer<const uint8_t>& noise_patch_1,
            const Buffer<const uint8_t>& noise_patch_2, const FinishScalars& s,
            Buffer<uint8_t>& noisy_result) {
  const int w2 = bg.dim(0).extent(), h2 = bg.dim(1).extent();
  const int n_lut = postblur_lut.dim(0).extent();
  uint16_t approx[257];
  // Samples the output curve at 257 points for gamma to interpolate. With 1024 entries, point 1
  // reads entry 4, and point 256 is held at 1023.
  for (int i = 0; i <= 256; ++i) approx[i] = postblur_lut(std::min((i * n_lut) >> 8, n_lut - 1));
  const bool fg_init = s.foreground_initialized;
  auto plane = [&](const Buffer<const uint32_t>& b, int c) {
    // Clamps for the neighbours Up2 reads past the edge. The limits come from bg, so fg must cover
    // the same half-size area.
    return [&b, c, w2, h2](int i, int j) { return b(Clamp(i, 0, w2 - 1), Clamp(j, 0, h2 - 1), c); };
  };
  // `a` is the foreground's coverage at (x, y), which every channel's
  // composite and the grain's amplitude share.
  auto composited = [&](int x, int y, int c, uint32_t a) -> uint32_t {
    const uint32_t m = mask(x, y);
    // The sharp image counts as coverage 1 per unit of mask. With m = 255 and no foreground,
    // colour is sharp * 255 and coverage 255, so their quotient is the sharp value again.
    const uint32_t sharp = c < 3 ? preblur_lut(image(x, y, c)) : 1;
    const uint32_t b = (Up2(plane(bg, c), x, y) * (255 - m)) / 255;
    const uint32_t u = b + sharp * m;
    const uint32_t k = fg_init ? std::min<uint32_t>(255 - a, 255) : 255;
    const uint32_t front = fg_init ? Up2(plane(fg, c), x, y) : 0;
    return front + (u * k) / 255;
  };
  // `d` is the coverage composite (channel 3), the divisor of every channel.
  auto gamma = [&](int x, int y, int c, int32_t d, uint32_t a) -> int32_t {
    const int32_t q = FloorDiv(static_cast<int32_t>(composited(x, y, c, a)), d);
    const int32_t v = Clamp(q, 0, n_lut - 1);
    const int32_t n = static_cast<int16_t>(n_lut);
    // Finds the curve segment and the remainder within it. With n = 1024 and v = 514, i is 128 and
    // r is 512, halfway between points 128 and 129.
    const int32_t i = FloorDiv(256 * v, n);
    const int32_t r = 256 * v - i * n;
    const int32_t lo = approx[Clamp(i, 0, 256)], hi = approx[Clamp(i + 1, 0, 256)];
    const int32_t e = static_cast<int16_t>(FloorDiv(r * hi + (n - r) * lo, n));
    // Curve values carry 4 fraction bits, and the dither decides how they round: e = 1000 gives 62
    // for t below 8 and 63 from there on.
    const int32_t t = FinishRandom(x & 15, y & 15, c) & 15;
    return (e + t) >> 4;
  };
  auto seed = [&](int x, int y, int c, int multiplier) {
    return static_cast<uint8_t>(image(x, y, c) * multiplier);
  };
  // Patch offsets come from fixed image samples, so the grain's position depends on the picture
  // but repeats for the same input.
  const uint8_t sx[3] = {seed(w2, h2, 0, 19), seed(0, 0, 1, 109), seed(w2, 2 * h2 - 1, 0, 43)};
  const uint8_t sy[3] = {seed(w2, 2 * h2 - 1, 2, 11), seed(w2, h2, 1, 71), seed(0, 0, 2, 37)};
  const int16_t fxp = NoiseSigmaMaxFxp(s.noise_sigma_max);
  const int32_t strength = (fxp * 4189 + 64) >> 7;
  const Buffer<const uint8_t>* patches[3] = {&noise_patch_0, &noise_patch_1, &noise_patch_2};
  // Every channel of a pixel shares its grain, which needs all three
  // channels' values, and its coverage: each pixel is computed once and its
  // channels written together, blocks of rows in parallel.
  const int x0 = noisy_result.dim(0).min(), x1 = noisy_result.dim(0).max();
  const int c0 = noisy_result.dim(2).min(), c1 = noisy_result.dim(2).max();
  ipu_twin::ParallelRows(
      noisy_result.dim(1).min(), noisy_result.dim(1).extent(), [&](int first, int rows) {
        for (int y = first; y < first + rows; ++y) {
          for (int x = x0; x <= x1; ++x) {
            // Three samples of 0 to 255 bring the sum to between -382 and 383, almost centred on
            // zero.
            int16_t noise = -382;
            for (int k = 0; k < 3; ++k) {
              const Buffer<const uint8_t>& p = *patches[k];
              noise = static_cast<int16_t>(noise +
                                           p(Wrap(x + sx[k], p.dim(0).min(), p.dim(0).extent()),
                                             Wrap(y + sy[k], p.dim(1).min(), p.dim(1).extent())));
            }
            const uint32_t inverted = 255 - mask(x, y);
            const uint32_t cover = fg_init ? Up2(plane(fg, 3), x, y) : 0;
            // Grain follows the blurred parts: a pixel with mask 255 and no foreground has
            // amplitude 0 and gets none.
            const uint32_t amp = fg_init ? std::max(inverted, cover) : inverted;
            const int32_t d =
                static_cast<int16_t>(std::max<uint32_t>(composited(x, y, 3, cover), 1));
            const int32_t g0 = gamma(x, y, 0, d, cover), g1 = gamma(x, y, 1, d, cover),
                          g2 = gamma(x, y, 2, d, cover);
            // The weights add up to 255, so a grey of 100 gives 25500. At cutoff 80 that is a
            // ratio of 318, capped at 256, where the grain curve is 0.
            const int32_t luma = 54 * g0 + 183 * g1 + 18 * g2;
            const int32_t grain =
                FinishGrain(luma, s.noise_luma_cutoff, strength, amp, noise);
            for (int c = c0; c <= c1; ++c) {
              const int32_t own = c == 0 ? g0 : (c == 1 ? g1 : g2);
              noisy_result(x, y, c) = static_cast<uint8_t>(Clamp(WrapAdd(own, grain), 0, 255));
            }
          }
        }
      });
}

}  // namespace reference
}  // namespace depth_blur
