/*
 * Compares the compiled exposure fusion pipeline with a scalar model, value for value, over random
 * images and curves. Reference computes each output pixel on demand, from luma through the curve
 * tables and level 1 to the fused detail, repeating the pipeline's 16-bit casts and rounding so
 * that equality can be exact. Begin allocates outputs of the expected shapes and runs the
 * pipeline; the last test passes wrong shapes and expects error codes.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BeginExposureFusionHalide.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "pipelines/halide_error_handler.h"

namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

struct Curves {
  int n;
  Buffer<int16_t> tone, weight;
};

// Rising tone curves and weights that sum below 4096, with a little noise.
Curves RandomCurves(int n, std::mt19937& rng) {
  // One weight curve is allocated even for n = 1, where the reference never reads it.
  Curves curves{n, Buffer<int16_t>(4096, n), Buffer<int16_t>(4096, std::max(n - 1, 1))};
  std::uniform_int_distribution<int> noise(-40, 40);
  for (int c = 0; c < n; ++c)
    for (int x = 0; x < 4096; ++x) curves.tone(x, c) = Clamp(x * (c + 1) / 2 + noise(rng), 0, 8191);
  for (int c = 0; c < std::max(n - 1, 1); ++c)
    for (int x = 0; x < 4096; ++x)
      curves.weight(x, c) = Clamp(4096 / n + (x - 2048) / (c + 2) / 4 + noise(rng), 0, 4096 / n);
  return curves;
}

// The pipeline's definitions, written out pixel by pixel.
struct Reference {
  const Buffer<int16_t>& input;
  const Curves& curves;
  int n;

  // Planes 0 to n - 1 are tone curves, and n to 2n - 2 are weight curves.
  int Base(int x, int c) const { return c < n ? curves.tone(x, c) : curves.weight(x, c - n); }
  // Curves are rebuilt from 64 knots at multiples of 65, the last at 4095, with 64 steps between
  // knots. For x = 100 the knots are at 65 and 130 and the fraction is 36 / 64. Tone curves below
  // 63 are read directly.
  int Lut(int x, int c) const {
    if (c < n && x < 63) return Base(x, c);
    int a = Base(65 * Clamp(x >> 6, 0, 63), c), b = Base(65 * Clamp((x >> 6) + 1, 0, 63), c);
    return static_cast<int16_t>(a + (((x & 63) * static_cast<int16_t>(b - a) + 32) >> 6));
  }
  // Weights the largest channel three times and the smallest once: 100, 200, 300 gives 1002 >> 2 =
  // 250. The clamp keeps the result a valid index into the 4096-entry curves.
  int Luma(int x, int y) const {
    int16_t r = input(x, y, 0), g = input(x, y, 1), b = input(x, y, 2);
    int lo = std::min({r, g, b}), hi = std::max({r, g, b});
    return Clamp(static_cast<int16_t>(lo + 3 * hi + 2) >> 2, 0, 4095);
  }
  int Plane(int x, int y, int c) const {
    return Lut(Luma(Clamp(x, 0, input.width() - 1), Clamp(y, 0, input.height() - 1)), c);
  }
  int Level1(int x, int y, int c) const {
    static const int kKernel[4][4] = {{1, 2, 2, 1}, {2, 3, 3, 2}, {2, 3, 3, 2}, {1, 2, 2, 1}};
    // The kernel's four groups are each summed in 16 bits first.
    int16_t groups[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        // Group 0 holds the corners, 3 the centre, and 1 and 2 the upper and lower halves of the
        // taps of weight 2. Four samples of up to 8191 sum to 32764, which still fits in 16 bits.
        int group = kKernel[j][i] == 1   ? 0
                    : kKernel[j][i] == 3 ? 3
                                         : (j == 0 || (j == 1 && (i == 0 || i == 3)) ? 1 : 2);
        groups[group] =
            static_cast<int16_t>(groups[group] + Plane(2 * x - 1 + i, 2 * y - 1 + j, c));
      }
    // The kernel weights sum to 32, hence the rounding 16 and the shift by 5.
    return static_cast<int16_t>((groups[0] + 2 * (groups[1] + groups[2]) + 3 * groups[3] + 16) >>
                                5);
  }
  int Level1Clamped(int x, int y, int c) const {
    return Level1(Clamp(x, 0, (input.width() - 1) >> 1), Clamp(y, 0, (input.height() - 1) >> 1), c);
  }
  int Fused(int x, int y, bool lcf, int lerp, bool dhs) const {
    int luma = Luma(x, y);
    // The second neighbour lies on the side the pixel leans to: x = 5 uses level-1 columns 2 and
    // 3, x = 4 uses 2 and 1.
    int xh = x >> 1, yh = y >> 1, nx = x & 1 ? xh + 1 : xh - 1, ny = y & 1 ? yh + 1 : yh - 1;
    int16_t weight_sum = 0;
    int total = 0;
    for (int k = 0; k < n; ++k) {
      // Bilinear upsampling with weights 9, 3, 3, 1 over 16; the detail is what level 0 has beyond
      // it.
      int u = (9 * Level1Clamped(xh, yh, k) + 3 * Level1Clamped(nx, yh, k) +
               3 * Level1Clamped(xh, ny, k) + Level1Clamped(nx, ny, k) + 8) >>
              4;
      int detail = static_cast<int16_t>(Lut(luma, k) - u);
      int weight;
      if (k < n - 1) {
        weight = Lut(luma, n + k);
        weight_sum = static_cast<int16_t>(weight_sum + weight);
      } else {
        // The last exposure takes what the others leave, so the weights total 4096 and the shift
        // by 12 below normalizes them. With n = 1 it gets the full 4096.
        weight = static_cast<int16_t>(4096 - weight_sum);
      }
      total += detail * weight;
    }
    int v = static_cast<int16_t>((total + 2048) >> 12);
    if (lcf) {
      int a = Clamp(std::abs(v), 16, 290);
      // The effect g climbs from 0 at magnitude 16 to 256 at 32, holds to 160, and falls back to 0
      // at 290.
      int g = a < 32 ? 16 * a - 256 : a < 160 ? 256 : (18290 - 63 * a) >> 5;
      int s = ((256 - lerp) * 246 + lerp * 307 + 8) >> 4;
      // Blends the gain s with 4096, which stands for 1, by g. At g = 0 the detail is unchanged;
      // at full effect the factor runs from 3936 for lerp 0 to 4908 for lerp 255.
      int f = static_cast<int16_t>(((s * g + 128) >> 8) + 16 * (256 - g));
      v = static_cast<int16_t>((f * v + 2048) >> 12);
    }
    if (dhs) {
      int a = std::abs(v);
      if (a >= 400) {
        // Both pieces meet at 462 around the switch at 550, and 400 maps to itself. The sign is
        // put back afterwards, so positive and negative details shrink alike.
        int h = a < 550 ? (53 * a + 30101) >> 7 : (215 * a + 128) >> 8;
        v = static_cast<int16_t>(v < 0 ? -h : h);
      }
    }
    return v;
  }
};

struct Outputs {
  Buffer<int16_t> fused, level1;
  int result;
};

Outputs Begin(Buffer<int16_t> input, Curves curves, bool lcf, Buffer<uint8_t> lerp, bool dhs,
              int planes = -1) {
  // Halide's default error handler aborts the process, while the shape test needs the error code
  // returned.
  pipelines::InstallHalideErrorHandler();
  if (planes < 0) planes = 2 * curves.n - 1;
  // Level 0 rounds down to even sizes and level 1 rounds up: a 131 x 67 input gives 130 x 66 and
  // 66 x 34.
  Outputs run{Buffer<int16_t>(input.width() & ~1, input.height() & ~1),
              Buffer<int16_t>((input.width() + 1) / 2, (input.height() + 1) / 2, planes), 0};
  run.result = BeginExposureFusionHalide(nullptr, input, curves.tone, curves.weight, lcf, lerp, dhs,
                                         run.fused, run.level1);
  return run;
}

TEST(BeginExposureFusion, MatchesScalarReference) {
  struct Case {
    int width, height, n;
    bool lcf, dhs;
  } cases[] = {
      {2, 2, 1, false, false},   {10, 6, 1, false, true},   {34, 20, 2, true, false},
      {40, 18, 3, true, true},   {26, 70, 5, false, false}, {150, 132, 4, true, true},
      {131, 67, 3, false, true},  // odd input: level 1 rounds up, level 0 rounds down
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::to_string(t.width) + "x" + std::to_string(t.height) + " n " +
                 std::to_string(t.n) + (t.lcf ? " lcf" : "") + (t.dhs ? " dhs" : ""));
    // Seeded from the case itself, so a failure repeats with the same data.
    std::mt19937 rng(t.width * 31 + t.n);
    Curves curves = RandomCurves(t.n, rng);
    Buffer<int16_t> input(t.width, t.height, 3);
    // Values reach past 0 to 4095 on both sides so that the luma clamp is exercised.
    std::uniform_int_distribution<int> value(-300, 4400);
    input.for_each_value([&](int16_t& v) { v = static_cast<int16_t>(value(rng)); });
    Buffer<uint8_t> lerp(t.width, t.height);
    std::uniform_int_distribution<int> byte(0, 255);
    lerp.for_each_value([&](uint8_t& v) { v = static_cast<uint8_t>(byte(rng)); });

    Outputs run = Begin(input, curves, t.lcf, lerp, t.dhs);
    ASSERT_EQ(run.result, 0);
    Reference ref{input, curves, t.n};
    run.level1.for_each_element([&](int x, int y, int c) {
      ASSERT_EQ(run.level1(x, y, c), ref.Level1(x, y, c)) << x << "," << y << "," << c;
    });
    run.fused.for_each_element([&](int x, int y) {
      ASSERT_EQ(run.fused(x, y), ref.Fused(x, y, t.lcf, lerp(x, y), t.dhs)) << x << "," << y;
    });
  }
}

TEST(BeginExposureFusion, BadShapesGiveErrorCodes) {
  std::mt19937 rng(3);
  Buffer<int16_t> input(16, 16, 3);
  input.fill(1000);
  Buffer<uint8_t> lerp(16, 16);
  lerp.fill(0);
  Curves two = RandomCurves(2, rng);
  Curves six = RandomCurves(6, rng);
  EXPECT_NE(Begin(input, six, false, lerp, false).result, 0);     // more than 5 curves
  EXPECT_NE(Begin(input, two, false, lerp, false, 4).result, 0);  // one plane too many
  EXPECT_NE(Begin(input, two, false, lerp, false, 2).result, 0);  // one plane missing
  Buffer<int16_t> odd_input(15, 16, 3);
  odd_input.fill(1000);
  // Built by hand because Begin would round the width to 14. Level 1 has its proper 8 x 8 x 3
  // shape, leaving the level-0 width as the mismatch.
  Outputs run{Buffer<int16_t>(15, 16), Buffer<int16_t>(8, 8, 3), 0};
  EXPECT_NE(BeginExposureFusionHalide(nullptr, odd_input, two.tone, two.weight, false, lerp, false,
                                      run.fused, run.level1),
            0);  // odd level-0 width
}

}  // namespace
