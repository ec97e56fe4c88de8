/*
 * Runs EndExposureFusionHalide on small buffers and checks its pixels, return codes and bounds
 * query. EndReference builds an interpolated luminance table from the 4096-entry curve once; Pixel
 * then derives one output channel at a time from that table, the input, the coarse level and the
 * band. Random regions must match it exactly, and the worked pixels take their looked-up values
 * from the same table. The last two tests compare no pixel values. Random data comes from seeds
 * fixed by the case size, so a failing case repeats.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "EndExposureFusionHalide.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/halide_error_handler.h"

namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

int ClampTo(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// The end step's definitions, written out pixel by pixel.
class EndReference {
 public:
  explicit EndReference(const Buffer<int16_t>& curve) : ext_(8192), down_(256), interp_(4501) {
    // The slope covers the 31 steps from 4064 to 4095, hence the factor 0.032258064, about 1/31,
    // below. With slope 62, entry 4097 gets 2 * 62 / 31 = 4 on top of curve(4095).
    int16_t slope = static_cast<int16_t>(curve(4095) - curve(4064));
    for (int i = 0; i < 8192; ++i) {
      int extension = 0;
      if (i > 4095) {
        float product = static_cast<float>(i - 4095) * static_cast<float>(slope);
        float f = std::fma(product, 0.032258064f, 0.5f);
        // A falling tail gives negative products, which the lower limit turns into 0: the curve
        // then stays flat past 4095 instead of falling.
        extension = static_cast<int>(std::min(std::max(f, 0.0f), 65535.0f));
      }
      ext_[i] = static_cast<int16_t>(curve(std::min(i, 4095)) + extension);
    }
    // The integer division spaces the samples slightly more than 32 entries apart, so that sample
    // 255 lands on entry 8191. Sample 128 is entry 4111, not 4096.
    for (int j = 0; j < 256; ++j) down_[j] = ext_[j * 8191 / 255];
    for (int i = 0; i <= 4500; ++i) {
      // Codes end at 4500 and 4500 >> 5 is 140, so sample 141 is the highest one read. With an
      // identity curve, code 2000 lies 16/32 of the way between sample 62 (1991) and sample 63
      // (2023), which gives 2007.
      int a = down_[std::min(i >> 5, 255)], b = down_[std::min((i >> 5) + 1, 255)];
      interp_[i] = static_cast<int16_t>(a + (((i & 31) * static_cast<int16_t>(b - a) + 16) >> 5));
    }
  }

  // Coordinates are absolute: x and y must lie inside both input and band, because only reads of
  // the coarse level are clamped to its bounds.
  int Pixel(const Buffer<int16_t>& input, const Buffer<int16_t>& coarse,
            const Buffer<int16_t>& band, int x, int y, int c) const {
    auto g = [&](int i, int j) {
      return static_cast<int>(coarse(ClampTo(i, coarse.dim(0).min(), coarse.dim(0).max()),
                                     ClampTo(j, coarse.dim(1).min(), coarse.dim(1).max())));
    };
    // An even pixel leans towards the previous coarse sample, an odd one towards the next: x = 4
    // uses samples 2 and 1, x = 5 uses 2 and 3.
    int i = x >> 1, j = y >> 1, ni = x & 1 ? i + 1 : i - 1, nj = y & 1 ? j + 1 : j - 1;
    int16_t up =
        static_cast<int16_t>((9 * g(i, j) + 3 * g(ni, j) + 3 * g(i, nj) + g(ni, nj) + 8) >> 4);
    // The sum wraps to 16 bits before the limits apply, so a sum past 32767 would become negative
    // and read entry 0, not entry 4500.
    int k = ClampTo(static_cast<int16_t>(band(x, y) + up), 0, 4500);
    int luma = interp_[k];
    int16_t r = input(x, y, 0), gr = input(x, y, 1), b = input(x, y, 2);
    int lo = std::min({r, gr, b}), hi = std::max({r, gr, b});
    // The cast binds before the shift, so the sum is cut to 16 bits first. A black pixel gives 2
    // >> 2 = 0, and the lower limit of 1 keeps the division defined.
    int d = std::max(1, static_cast<int16_t>(lo + 3 * hi + 2) >> 2);
    int n = luma * input(x, y, c) + (d >> 1);
    // C++ division truncates towards zero while Halide rounds down, so negative numerators need
    // their own form: -7 / 4 becomes -2. They arise from the negative input channels of the random
    // test.
    int q = n >= 0 ? n / d : -((-n + d - 1) / d);  // floor division
    return std::max<int>(input(x, y, c), static_cast<int16_t>(ClampTo(q, 0, 4095)));
  }

  int Interpolated(int k) const { return interp_[k]; }

 private:
  std::vector<int16_t> ext_, down_, interp_;
};

// A rising curve with noise; `tail_slope` sets T(4095) - T(4064).
Buffer<int16_t> Curve(std::mt19937& rng, int tail_slope) {
  Buffer<int16_t> curve(4096);
  std::uniform_int_distribution<int> noise(-30, 30);
  for (int i = 0; i < 4096; ++i) curve(i) = static_cast<int16_t>(i / 2 + noise(rng));
  // Replaces the noisy entries at the end, so that curve(4064) is exactly 2000 and curve(4095)
  // exactly 2000 + tail_slope.
  for (int i = 4064; i < 4096; ++i)
    curve(i) = static_cast<int16_t>(2000 + (i - 4064) * tail_slope / 31);
  return curve;
}

TEST(EndExposureFusion, MatchesScalarReference) {
  struct Case {
    int x0, y0, width, height;  // output region
    int coarse_w, coarse_h;     // g_pyramid_1, starting at 0
    int tail_slope;
  } cases[] = {
      {0, 0, 2, 2, 1, 1, 31},         // a single coarse sample
      {0, 0, 34, 18, 17, 9, 62},      // width not a multiple of 16
      {0, 0, 64, 66, 32, 33, 0},      // flat extension, two strips
      {4, 6, 40, 20, 30, 20, -50},    // shifted region, falling tail
      {0, 0, 130, 70, 65, 35, 3000},  // steep extension reaches the clamp
  };
  pipelines::InstallHalideErrorHandler();
  for (const Case& t : cases) {
    SCOPED_TRACE(std::to_string(t.width) + "x" + std::to_string(t.height) + " at " +
                 std::to_string(t.x0) + "," + std::to_string(t.y0));
    std::mt19937 rng(t.width * 7 + t.height);
    Buffer<int16_t> curve = Curve(rng, t.tail_slope);
    Buffer<int16_t> input(t.width, t.height, 3), band(t.width, t.height), out(t.width, t.height, 3);
    // Input, band and output share one origin, while the coarse level keeps starting at 0; the
    // shifted case therefore checks that coarse positions follow absolute coordinates.
    input.set_min(t.x0, t.y0, 0);
    band.set_min(t.x0, t.y0);
    out.set_min(t.x0, t.y0, 0);
    // The ranges overshoot on purpose: input channels go below 0 and above 4095, and coarse plus
    // detail can leave 0 .. 4500 at either end.
    std::uniform_int_distribution<int> pixel(-100, 4300), detail(-1500, 1500), coarse_v(-200, 4800);
    input.for_each_value([&](int16_t& v) { v = static_cast<int16_t>(pixel(rng)); });
    band.for_each_value([&](int16_t& v) { v = static_cast<int16_t>(detail(rng)); });
    Buffer<int16_t> coarse(t.coarse_w, t.coarse_h);
    coarse.for_each_value([&](int16_t& v) { v = static_cast<int16_t>(coarse_v(rng)); });
    ASSERT_EQ(EndExposureFusionHalide(nullptr, input, coarse, band, curve, out), 0);
    EndReference ref(curve);
    out.for_each_element([&](int x, int y, int c) {
      // A failed ASSERT_EQ returns from the lambda only, so the remaining elements are still
      // compared and reported.
      ASSERT_EQ(out(x, y, c), ref.Pixel(input, coarse, band, x, y, c)) << x << "," << y << "," << c;
    });
  }
}

// One-pixel worked cases: a 2 x 2 output over a single coarse sample.
TEST(EndExposureFusion, WorkedPixels) {
  // With the identity curve the table nearly returns its own code, which keeps the expected values
  // easy to follow: code 2000 gives 2007.
  Buffer<int16_t> curve(4096);
  for (int i = 0; i < 4096; ++i) curve(i) = static_cast<int16_t>(i);
  EndReference ref(curve);
  struct Case {
    const char* what;
    int r, g, b;  // input colour
    int fused;    // coarse sample, with a zero band: the fused luminance code
    int want_r, want_g, want_b;
  } cases[] = {
      // All channels 0: divisor 1, product 0, output 0.
      {"black", 0, 0, 0, 3000, 0, 0, 0},
      // A channel above 4095 is kept: the result is never below the input.
      {"over range", 5000, 100, 100, 100, 5000, 100, 100},
      // Fused codes below 0 read entry 0, above 4500 entry 4500.
      {"below zero", 1000, 1000, 1000, -300, 1000, 1000, 1000},
      // Grey 1 has divisor 1, so the output is the looked-up luminance, capped.
      {"above 4500", 1, 1, 1, 4900, std::min(ref.Interpolated(4500), 4095),
       std::min(ref.Interpolated(4500), 4095), std::min(ref.Interpolated(4500), 4095)},
      // Grey 1000 has divisor 1000: the output is the luminance at code 2000.
      {"grey", 1000, 1000, 1000, 2000, ref.Interpolated(2000), ref.Interpolated(2000),
       ref.Interpolated(2000)},
  };
  pipelines::InstallHalideErrorHandler();
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    Buffer<int16_t> input(2, 2, 3), coarse(1, 1), band(2, 2), out(2, 2, 3);
    input.fill(0);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        input(x, y, 0) = static_cast<int16_t>(t.r);
        input(x, y, 1) = static_cast<int16_t>(t.g);
        input(x, y, 2) = static_cast<int16_t>(t.b);
      }
    // Clamping makes all four upsampling taps read this one sample, and (16 * 3000 + 8) >> 4 is
    // 3000 again, so with a zero band the code equals the sample.
    coarse(0, 0) = static_cast<int16_t>(t.fused);
    band.fill(0);
    ASSERT_EQ(EndExposureFusionHalide(nullptr, input, coarse, band, curve, out), 0);
    EXPECT_EQ(out(1, 1, 0), t.want_r);
    EXPECT_EQ(out(1, 1, 1), t.want_g);
    EXPECT_EQ(out(1, 1, 2), t.want_b);
  }
}

// Each row after the first departs from the accepted shape in one respect, so its code can be tied
// to that departure.
TEST(EndExposureFusion, ShapeErrorsReturnCodes) {
  pipelines::InstallHalideErrorHandler();
  Buffer<int16_t> curve(4096), short_curve(4000);
  curve.fill(0);
  short_curve.fill(0);
  struct Case {
    const char* what;
    int x0, y0, width, height, channels;
    bool short_curve;
    int want;
  } cases[] = {
      {"fine", 0, 0, 8, 8, 3, false, 0},
      {"odd width", 0, 0, 7, 8, 3, false, -8},  // halide_error_code_constraint_violated
      {"odd height", 0, 0, 8, 7, 3, false, -8},
      {"odd min x", 1, 0, 8, 8, 3, false, -4},  // access before the buffer
      {"odd min y", 0, 1, 8, 8, 3, false, -4},
      {"two channels", 0, 0, 8, 8, 2, false, -4},
      {"four channels", 0, 0, 8, 8, 4, false, -2},  // explicit bound of c
      {"short curve", 0, 0, 8, 8, 3, true, -4},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    // One pixel of margin on each side: an 8-wide output starting at 1 ends at 8, still inside the
    // inputs' -1 .. 8, so each output pixel has its input.
    Buffer<int16_t> input(t.width + 2, t.height + 2, 3), band(t.width + 2, t.height + 2);
    input.set_min(-1, -1, 0);
    band.set_min(-1, -1);
    input.fill(7);
    band.fill(0);
    Buffer<int16_t> coarse(4, 4), out(t.width, t.height, t.channels);
    coarse.fill(5);
    out.set_min(t.x0, t.y0, 0);
    EXPECT_EQ(EndExposureFusionHalide(nullptr, input, coarse, band,
                                      t.short_curve ? short_curve : curve, out),
              t.want);
  }
}

TEST(EndExposureFusion, BoundsQueryAndEmptyOutput) {
  pipelines::InstallHalideErrorHandler();
  Buffer<int16_t> curve(4096), band(10, 6), out(10, 6, 3);
  curve.fill(0);
  // Null data with zero extents marks these two as bounds queries: Halide writes the region it
  // needs into their dimensions and returns 0.
  Buffer<int16_t> input(nullptr, 0, 0, 0), coarse(nullptr, 0, 0);
  ASSERT_EQ(EndExposureFusionHalide(nullptr, input, coarse, band, curve, out), 0);
  EXPECT_EQ(input.dim(0).min(), 0);
  EXPECT_EQ(input.dim(0).extent(), 10);
  EXPECT_EQ(input.dim(1).extent(), 6);
  EXPECT_EQ(input.dim(2).extent(), 3);
  // A query of g_pyramid_1 clamps into the buffer's own (empty) bounds, so
  // only that the call computes nothing is checked here.
  EXPECT_EQ(input.data(), nullptr);

  // With zero rows there is no pixel to compare, so the return code is the whole check.
  Buffer<int16_t> none_in(8, 0, 3), none_band(8, 0), none_out(8, 0, 3), one(1, 1);
  one.fill(0);
  EXPECT_EQ(EndExposureFusionHalide(nullptr, none_in, one, none_band, curve, none_out), 0);
}

}  // namespace
