/*
 * Compares the two image functions with plain scalar versions of the same arithmetic, then probes
 * rounding, edge repetition and rejected arguments. ReferenceBox() repeats the block mean;
 * ReferenceFitAndSlice() accumulates moments in a grid, blurs them, solves a small linear system
 * per cell and interpolates the solutions per pixel. Copies of an Image share their pixels, which
 * is why outputs can be passed by value and read afterwards. Log records outlive a single call, so
 * tests that look for a message clear them first.
 */
#include "pipelines/finish_raw/bgu.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace {

using Image = Halide::Runtime::Buffer<int16_t>;

Image RandomImage(int width, int height, int channels, int lo, int hi, uint32_t seed) {
  Image image(width, height, channels);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(lo, hi);
  image.for_each_value([&](int16_t& v) { v = static_cast<int16_t>(value(rng)); });
  return image;
}

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Reads outside the image return the nearest edge sample, which is how both references imitate
// edge repetition.
int16_t At(const Image& image, int x, int y, int c) {
  return image(Clamp(x, 0, image.width() - 1), Clamp(y, 0, image.height() - 1),
               Clamp(c, 0, image.channels() - 1));
}

bool LoggedHalideError(const std::string& needle) {
  for (const auto& record : android_log::Records()) {
    if (record.tag == "halide" && record.text.find(needle) != std::string::npos) return true;
  }
  return false;
}

// ---- Box downsampling -------------------------------------------------------

int FloorDiv(int a, int b) { return b == 0 ? 0 : (a / b - ((a % b != 0) && ((a < 0) != (b < 0)))); }

Image ReferenceBox(const Image& in, int out_w, int out_h, int out_c) {
  // This has to stay the same rule as in BoxDownsample(), or the blocks no longer line up.
  int f = std::max(static_cast<int>(std::ceil(static_cast<float>(in.width()) / out_w)),
                   static_cast<int>(std::ceil(static_cast<float>(in.height()) / out_h)));
  Image out(out_w, out_h, out_c);
  for (int c = 0; c < out_c; ++c)
    for (int y = 0; y < out_h; ++y)
      for (int x = 0; x < out_w; ++x) {
        int sum = 0;
        for (int j = 0; j < f; ++j)
          for (int i = 0; i < f; ++i) sum += At(in, f * x + i, f * y + j, c);
        // Adding half the block area before a floor division rounds halves up: with f = 3 a sum of
        // 4 gives (4 + 4) / 9 = 0 and a sum of 5 gives 1. Plain integer division would truncate
        // negative sums towards 0.
        out(x, y, c) = static_cast<int16_t>(FloorDiv(sum + f * f / 2, f * f));
      }
  return out;
}

TEST(BoxDownsample, MatchesScalarReferenceForEveryFactor) {
  struct Case {
    int in_w, in_h, channels, out_w, out_h;  // factor in the comment
  } cases[] = {
      {16, 16, 3, 8, 8},    // 2
      {35, 33, 3, 9, 9},    // 4, ragged right and bottom blocks
      {64, 70, 1, 8, 9},    // 8
      {130, 128, 2, 9, 8},  // 16 (from the width)
      {27, 30, 3, 9, 10},   // 3, general variant
      {40, 48, 3, 8, 8},    // 6 from the height
      {5, 6, 3, 8, 8},      // 1: larger output repeats the edges
      {170, 90, 1, 10, 9},  // 17, general variant
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::to_string(t.in_w) + "x" + std::to_string(t.in_h) + " -> " +
                 std::to_string(t.out_w) + "x" + std::to_string(t.out_h));
    Image in = RandomImage(t.in_w, t.in_h, t.channels, -32768, 32767, t.in_w * 7 + t.in_h);
    Image out(t.out_w, t.out_h, t.channels);
    ASSERT_TRUE(bgu::BoxDownsample(in, out, nullptr));
    Image want = ReferenceBox(in, t.out_w, t.out_h, t.channels);
    out.for_each_element([&](int x, int y, int c) {
      ASSERT_EQ(out(x, y, c), want(x, y, c)) << x << "," << y << "," << c;
    });
  }
}

// With factor 8 the area is 64: a sum of -32 gives (-32 + 32) / 64 = 0, while -33 gives -1 / 64,
// floored to -1.
TEST(BoxDownsample, HalvesRoundUpAndSumsFloor) {
  // One block carries the given sum; every other sample is 0.
  struct Case {
    int factor, block_sum, want;
  } cases[] = {
      {8, 32, 1}, {8, -32, 0}, {8, 31, 0}, {8, -33, -1}, {3, -5, -1},
      {3, 4, 0},  {3, 5, 1},   {2, -2, 0}, {2, -3, -1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE("factor " + std::to_string(t.factor) + " sum " + std::to_string(t.block_sum));
    Image in(8 * t.factor, 8 * t.factor, 1);
    in.fill(0);
    in(0, 0, 0) = static_cast<int16_t>(t.block_sum);
    Image out(8, 8, 1);
    ASSERT_TRUE(bgu::BoxDownsample(in, out, nullptr));
    EXPECT_EQ(out(0, 0, 0), t.want);
    EXPECT_EQ(out(1, 0, 0), 0);
  }
}

// 4001 / 501 and 3001 / 376 both round up to 8, so the last blocks cover columns 4000 to 4007 and
// rows 3000 to 3007, of which one column and one row exist.
TEST(BoxDownsample, FullFrameByEightRepeatsTheLastColumnAndRow) {
  Image in = RandomImage(4001, 3001, 1, 0, 4095, 5);
  Image out(501, 376, 1);
  ASSERT_TRUE(bgu::BoxDownsample(in, out, nullptr));
  Image want = ReferenceBox(in, 501, 376, 1);
  int mismatches = 0;
  out.for_each_element([&](int x, int y, int c) { mismatches += out(x, y, c) != want(x, y, c); });
  EXPECT_EQ(mismatches, 0);
  // The last column's blocks are input column 4000 eight times.
  int sum = 0;
  for (int j = 0; j < 8; ++j) sum += 8 * in(4000, 8 * 10 + j, 0);
  EXPECT_EQ(out(500, 10, 0), FloorDiv(sum + 32, 64));
}

TEST(BoxDownsample, RejectsBadShapesWithoutAborting) {
  android_log::Clear();
  Image in = RandomImage(70, 800, 3, 0, 100, 1);
  // The factor here is max(10, 8) = 10, so the wrapper's checks pass and the pipeline itself
  // refuses the width of 7, which is what the log message shows.
  Image narrow(7, 100, 3);
  EXPECT_FALSE(bgu::BoxDownsample(in, narrow, nullptr));
  EXPECT_TRUE(LoggedHalideError("Output buffer output"));

  Image grey = RandomImage(64, 64, 1, 0, 100, 2);
  Image colour(8, 8, 3);
  EXPECT_FALSE(bgu::BoxDownsample(grey, colour, nullptr));

  // A factor above 256 could overflow the block sum.
  Image wide(8 * 257 + 1, 8, 1);
  wide.fill(32767);
  Image small(8, 8, 1);
  // 2057 over 8 gives a factor of 258, while the channel counts and extents are acceptable, so the
  // factor limit is what refuses this pair.
  EXPECT_FALSE(bgu::BoxDownsample(wide, small, nullptr));
}

// ---- Bilateral guided upsampling --------------------------------------------

struct Levels {
  int16_t black[2][3];  // [input/output][channel]
  int16_t white[2][3];
};

// Maps a sample to 0..1 between the levels of side k, 0 for input and 1 for output. Samples
// outside the levels are clamped first, so 4300 with white 4095 gives 1. The int16 casts require w
// - b to be at most 32767.
float Normalized(const Image& image, int x, int y, int c, int k, const Levels& lv) {
  int b = lv.black[k][c], w = lv.white[k][c];
  int16_t offset = static_cast<int16_t>(Clamp(At(image, x, y, c), b, w) - b);
  return static_cast<float>(offset) * (1.0f / static_cast<float>(static_cast<int16_t>(w - b)));
}

struct Params {
  int s_sigma = 16;
  float r_sigma = 0.0625f, curve_alpha = 0.8f, lambda = 0.001f;
  float luma[3] = {0.25f, 0.5f, 0.25f};
  Levels levels = {{{0, 0, 0}, {0, 0, 0}}, {{4095, 4095, 4095}, {4095, 4095, 4095}}};
};

// For an alpha between 0 and 1 the curve lifts dark values and keeps 0 and 1 in place: with 0.8 a
// gray of 0.2 becomes 0.2 / (0.2 + 0.16) = 0.56. Alpha 0 leaves gray unchanged.
float CurvedGray(const Image& image, int x, int y, const Params& p) {
  float gray = p.luma[1] * Normalized(image, x, y, 1, 0, p.levels) +
               p.luma[0] * Normalized(image, x, y, 0, 0, p.levels) +
               p.luma[2] * Normalized(image, x, y, 2, 0, p.levels);
  return gray / ((1.0f - p.curve_alpha) + p.curve_alpha * gray);  // exact, not the estimate
}

// The grid fit and slice written out directly, in doubles where order is free.
Image ReferenceFitAndSlice(const Image& small_in, const Image& small_out, const Image& full_in,
                           const Params& p) {
  const int s = p.s_sigma;
  const int ratio = static_cast<int>(
      std::max(std::ceil(static_cast<float>(full_in.width()) / small_in.width()),
               std::ceil(static_cast<float>(full_in.height()) / small_in.height())));
  // A cell spans s pixels of the small image and therefore s * ratio of the full one: width 10
  // over 2 gives ratio 5 and, with s = 16, cells of 80.
  const int big = s * ratio;
  // Luminance bins run from 0 to trunc(1 / r_sigma), and one more is needed because the slice also
  // reads bin zi + 1. For 0.0625 that makes 16 + 2 = 18.
  const int levels_z = static_cast<int>(std::trunc(1.0f / p.r_sigma)) + 2;
  const int gx0 = -4, gy0 = -4;  // grid cells kept from -4 past the far edge
  // The blur leaves three cells at each end without a full sum, so cells -1 to (width - 1) / big +
  // 2 stay valid; the slice needs 0 to (width - 1) / big + 1.
  const int nx = (full_in.width() - 1) / big + 10, ny = (full_in.height() - 1) / big + 10;
  // Three padding bins below and above let the blur read gz - 3 to gz + 3 without mixing in a
  // neighbouring cell. The 22 moments of a bin lie next to each other, which the solver relies on
  // when it takes a pointer to the first.
  auto index = [&](int gx, int gy, int gz, int k) {
    return (((gy - gy0) * nx + (gx - gx0)) * (levels_z + 6) + (gz + 3)) * 22 + k;
  };
  std::vector<double> hist(static_cast<size_t>(nx) * ny * (levels_z + 6) * 22, 0.0);
  for (int gy = gy0; gy < gy0 + ny; ++gy)
    for (int gx = gx0; gx < gx0 + nx; ++gx)
      for (int j = 0; j < s; ++j)
        for (int i = 0; i < s; ++i) {
          // Each cell gathers an s x s block centred on its grid point, cell 1 covering pixels 8
          // to 23 for s = 16. Blocks outside the image gather repeated edge pixels.
          int px = gx * s - s / 2 + i, py = gy * s - s / 2 + j;
          float z = std::clamp(CurvedGray(small_in, px, py, p), 0.0f, 1.0f) * (1.0f / p.r_sigma);
          int zi = static_cast<int>(std::nearbyint(z));
          float sr = Normalized(small_in, px, py, 0, 0, p.levels),
                sg = Normalized(small_in, px, py, 1, 0, p.levels),
                sb = Normalized(small_in, px, py, 2, 0, p.levels);
          float tr = Normalized(small_out, px, py, 0, 1, p.levels),
                tg = Normalized(small_out, px, py, 1, 1, p.levels),
                tb = Normalized(small_out, px, py, 2, 1, p.levels);
          // The first ten are the upper triangle of v * v^T for v = (r, g, b, 1), so m[9] counts
          // pixels. The other twelve are v times the output red, green and blue, four each.
          float m[22] = {sr * sr, sr * sg, sr * sb, sr,      sg * sg, sg * sb, sg,      sb * sb,
                         sb,      1,       sr * tr, sg * tr, sb * tr, tr,      sr * tg, sg * tg,
                         sb * tg, tg,      sr * tb, sg * tb, sb * tb, tb};
          for (int k = 0; k < 22; ++k) hist[index(gx, gy, zi, k)] += m[k];
        }
  const double w[4] = {1.0, 1.0 / 8, 1.0 / 27, 1.0 / 64};
  // Blurs along the one axis whose step is 1, with weight 1 / (d + 1)^3 at distance d. The range
  // shrinks by three cells at each end in x or y; z needs no shrinking because of its padding.
  auto blur = [&](const std::vector<double>& in, int dx, int dy, int dz) {
    std::vector<double> out(in.size(), 0.0);
    for (int gy = gy0 + 3 * dy; gy < gy0 + ny - 3 * dy; ++gy)
      for (int gx = gx0 + 3 * dx; gx < gx0 + nx - 3 * dx; ++gx)
        for (int gz = 0; gz < levels_z; ++gz)
          for (int k = 0; k < 22; ++k) {
            double v = 0;
            for (int d = -3; d <= 3; ++d)
              v += w[std::abs(d)] * in[index(gx + d * dx, gy + d * dy, gz + d * dz, k)];
            out[index(gx, gy, gz, k)] = v;
          }
    return out;
  };
  std::vector<double> moments = blur(blur(blur(hist, 0, 0, 1), 0, 1, 0), 1, 0, 0);
  std::vector<double> matrix(static_cast<size_t>(nx) * ny * (levels_z + 6) * 12, 0.0);
  // With k = 0 the index is a multiple of 22, so the division gives the bin number exactly and the
  // twelve coefficients can reuse the same layout.
  auto mat = [&](int gx, int gy, int gz, int m) -> double& {
    return matrix[index(gx, gy, gz, 0) / 22 * 12 + m];
  };
  for (int gy = gy0 + 3; gy < gy0 + ny - 3; ++gy)
    for (int gx = gx0 + 3; gx < gx0 + nx - 3; ++gx)
      for (int gz = 0; gz < levels_z; ++gz) {
        const double* M = &moments[index(gx, gy, gz, 0)];
        double a[4][4] = {{M[0], M[1], M[2], M[3]},
                          {M[1], M[4], M[5], M[6]},
                          {M[2], M[5], M[7], M[8]},
                          {M[3], M[6], M[8], M[9]}};
        double b[4][3] = {{M[10], M[14], M[18]},
                          {M[11], M[15], M[19]},
                          {M[12], M[16], M[20]},
                          {M[13], M[17], M[21]}};
        // A bin without any weight has M[9] = 0, yet wl is still lambda, so its matrix stays
        // invertible.
        double wl = p.lambda + p.lambda * M[9];
        // Ratio of output to input brightness with green counted twice. The 0.1 terms keep the
        // denominator above 0 and make the ratio 1 for a bin without weight, whose solution is
        // then the identity transform.
        double gain = (M[17] + (M[13] + M[17] + M[21] + 0.1 * M[9] + 0.1)) /
                      (M[6] + (M[3] + M[6] + M[8] + 0.1 * M[9] + 0.1));
        for (int i = 0; i < 4; ++i) a[i][i] += wl;
        // The regulariser pulls the colour part towards gain times identity; the offset row gets
        // no such term and is pulled towards 0.
        for (int i = 0; i < 3; ++i) b[i][i] += wl * gain;
        // Gauss-Jordan elimination.
        for (int i = 0; i < 4; ++i) {
          for (int r = 0; r < 4; ++r) {
            if (r == i) continue;
            // Taken before the row update, which overwrites a[r][i]. Pivoting is not needed, since
            // the matrix is a weighted sum of v * v^T terms plus a positive diagonal, which keeps
            // the pivots positive.
            double f = a[r][i] / a[i][i];
            for (int j = 0; j < 4; ++j) a[r][j] -= f * a[i][j];
            for (int c = 0; c < 3; ++c) b[r][c] -= f * b[i][c];
          }
        }
        // The matrix is diagonal by now, so each unknown is one division. Output channel c owns
        // coefficients 4c to 4c + 3, the last being its offset.
        for (int c = 0; c < 3; ++c)
          for (int i = 0; i < 4; ++i) mat(gx, gy, gz, 4 * c + i) = b[i][c] / a[i][i];
      }
  Image out(full_in.width(), full_in.height(), 3);
  const float bins = std::trunc(1.0f / p.r_sigma);
  out.for_each_element([&](int x, int y, int c) {
    float yq = static_cast<float>(y) / big, xq = static_cast<float>(x) * (1.0f / big);
    int yi = static_cast<int>(std::floor(yq)), xi = static_cast<int>(std::floor(xq));
    double yf = yq - yi, xf = xq - xi;
    float zq = std::clamp(CurvedGray(full_in, x, y, p), 0.0f, 1.0f) * bins;
    // zq is at most bins, so zi + 1 is at most bins + 1, the last bin before the padding.
    // Truncation equals floor here because zq is not negative.
    int zi = static_cast<int>(zq);
    double zf = zq - zi;
    auto coefficient = [&](int m) {
      double v = 0;
      for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)
            v += (dz ? zf : 1 - zf) * (dy ? yf : 1 - yf) * (dx ? xf : 1 - xf) *
                 mat(xi + dx, yi + dy, zi + dz, m);
      return v;
    };
    double a = coefficient(4 * c + 3) +
               coefficient(4 * c) * Normalized(full_in, x, y, 0, 0, p.levels) +
               coefficient(4 * c + 1) * Normalized(full_in, x, y, 1, 0, p.levels) +
               coefficient(4 * c + 2) * Normalized(full_in, x, y, 2, 0, p.levels);
    int b = p.levels.black[1][c], w = p.levels.white[1][c];
    // Clamping before scaling keeps the result between black and white. Adding 0.5 and truncating
    // rounds halves up for the non-negative levels used here.
    out(x, y, c) = static_cast<int16_t>(std::trunc(b + (w - b) * std::clamp(a, 0.0, 1.0) + 0.5));
  });
  return out;
}

bool RunFitAndSlice(const Params& p, const Image& small_in, const Image& small_out,
                    const Image& full_in, Image full_out) {
  return bgu::FitAndSlice(p.s_sigma, p.levels.black[0], p.levels.white[0], p.levels.black[1],
                          p.levels.white[1], p.luma, small_in, small_out, p.r_sigma, p.curve_alpha,
                          p.lambda, full_in, full_out, nullptr);
}

// Largest difference between two images of the same shape.
int MaxDifference(const Image& a, const Image& b) {
  int worst = 0;
  a.for_each_element(
      [&](int x, int y, int c) { worst = std::max(worst, std::abs(a(x, y, c) - b(x, y, c))); });
  return worst;
}

TEST(FitAndSlice, MatchesReferenceWithinOneLevel) {
  struct Case {
    int small_w, small_h, full_w, full_h;
    float r_sigma, curve_alpha;
  } cases[] = {
      {2, 2, 10, 10, 0.0625f, 0.8f},    // big_sigma 80
      {9, 7, 67, 50, 0.0625f, 0.8f},    // big_sigma 128
      {20, 12, 40, 24, 0.3f, 0.8f},     // coarse bins: splat rounds, slice truncates
      {33, 17, 33, 17, 0.0625f, 0.0f},  // same size, no curve
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::to_string(t.full_w) + "x" + std::to_string(t.full_h) + " r_sigma " +
                 std::to_string(t.r_sigma));
    Params p;
    p.r_sigma = t.r_sigma;
    p.curve_alpha = t.curve_alpha;
    Image full_in = RandomImage(t.full_w, t.full_h, 3, -200, 4300, t.full_w);
    // Box downsampling needs an 8 x 8 output; smaller pairs are random.
    Image small_in = RandomImage(t.small_w, t.small_h, 3, 0, 4095, 3);
    if (t.small_w >= 8 && t.small_h >= 8) {
      ASSERT_TRUE(bgu::BoxDownsample(full_in, small_in, nullptr));
    }
    // A tone curve the fit has to learn: brighter, with some channel mixing.
    Image small_out(t.small_w, t.small_h, 3);
    small_out.for_each_element([&](int x, int y, int c) {
      // Each channel gains a third of the next one: 3000 with a neighbour of 1500 becomes 3500.
      int v = (3 * small_in(x, y, c) + small_in(x, y, (c + 1) % 3)) / 3;
      small_out(x, y, c) = static_cast<int16_t>(Clamp(v, 0, 4095));
    });
    Image out(t.full_w, t.full_h, 3);
    ASSERT_TRUE(RunFitAndSlice(p, small_in, small_out, full_in, out));
    Image want = ReferenceFitAndSlice(small_in, small_out, full_in, p);
    // The refined reciprocal estimate and float rounding (the reference sums
    // in double) leave at most one level.
    EXPECT_LE(MaxDifference(out, want), 1);
  }
}

TEST(FitAndSlice, IdentityPairGivesNearlyTheInput) {
  Params p;
  Image full_in = RandomImage(96, 80, 3, 0, 4095, 11);
  Image small_in(12, 10, 3);
  ASSERT_TRUE(bgu::BoxDownsample(full_in, small_in, nullptr));
  Image out(96, 80, 3);
  ASSERT_TRUE(RunFitAndSlice(p, small_in, small_in, full_in, out));
  // Equal input and output moments make the gain 1, so fit and regulariser agree on the identity.
  // The bound of 40 is about 1 percent of the 4095 range.
  EXPECT_LE(MaxDifference(out, full_in), 40);
}

TEST(FitAndSlice, ResultsStayWithinTheOutputLevels) {
  Params p;
  for (int c = 0; c < 3; ++c) {
    p.levels.black[1][c] = static_cast<int16_t>(100 + c);
    p.levels.white[1][c] = static_cast<int16_t>(200 + c);
  }
  Image full_in = RandomImage(64, 64, 3, 0, 4095, 21);
  Image small_in(8, 8, 3);
  ASSERT_TRUE(bgu::BoxDownsample(full_in, small_in, nullptr));
  // Far outside the output levels: the fit overshoots both ends.
  Image small_out = RandomImage(8, 8, 3, -3000, 3300, 22);
  Image out(64, 64, 3);
  ASSERT_TRUE(RunFitAndSlice(p, small_in, small_out, full_in, out));
  // Without a pixel at each end, the range checks could pass on an image that never needed
  // clamping.
  bool saw_black = false, saw_white = false;
  out.for_each_element([&](int x, int y, int c) {
    ASSERT_GE(out(x, y, c), p.levels.black[1][c]);
    ASSERT_LE(out(x, y, c), p.levels.white[1][c]);
    saw_black |= out(x, y, c) == p.levels.black[1][c];
    saw_white |= out(x, y, c) == p.levels.white[1][c];
  });
  EXPECT_TRUE(saw_black);
  EXPECT_TRUE(saw_white);
}

TEST(FitAndSlice, RejectsBadArgumentsWithoutRunning) {
  Image small_in = RandomImage(8, 8, 3, 0, 4095, 31);
  Image full_in = RandomImage(32, 32, 3, 0, 4095, 32);
  struct Case {
    const char* name;
    Params p;
    Image small_out, full_out;
  };
  auto with = [&](auto edit) {
    Params p;
    edit(p);
    return p;
  };
  // Each case breaks one rule. The last one also gives the full output one channel, so the channel
  // match passes and the three-channel check is the one that refuses.
  Case cases[] = {
      {"s_sigma 0", with([](Params& p) { p.s_sigma = 0; }), small_in, Image(32, 32, 3)},
      {"r_sigma 0", with([](Params& p) { p.r_sigma = 0; }), small_in, Image(32, 32, 3)},
      {"r_sigma 1", with([](Params& p) { p.r_sigma = 1; }), small_in, Image(32, 32, 3)},
      {"curve_alpha -0.1", with([](Params& p) { p.curve_alpha = -0.1f; }), small_in,
       Image(32, 32, 3)},
      {"curve_alpha 1.1", with([](Params& p) { p.curve_alpha = 1.1f; }), small_in,
       Image(32, 32, 3)},
      {"lambda 0", with([](Params& p) { p.lambda = 0; }), small_in, Image(32, 32, 3)},
      {"small sizes differ", Params(), Image(8, 7, 3), Image(32, 32, 3)},
      {"full sizes differ", Params(), small_in, Image(32, 31, 3)},
      {"small output 1 channel", Params(), Image(8, 8, 1), Image(32, 32, 1)},
  };
  for (Case& t : cases) {
    SCOPED_TRACE(t.name);
    // The fill of -7 lies below the output black of 0, so a successful run could not have written
    // it.
    t.full_out.fill(-7);
    EXPECT_FALSE(RunFitAndSlice(t.p, small_in, t.small_out, full_in, t.full_out));
    EXPECT_EQ(t.full_out(0, 0, 0), -7);  // not run
  }
}

TEST(FitAndSlice, NarrowOutputIsAnErrorCodeNotAnAbort) {
  android_log::Clear();
  Params p;
  Image small_in = RandomImage(8, 8, 3, 0, 4095, 41);
  // A width of 3 passes the argument checks but is below the pipeline's minimum of 4, so the
  // failure has to come back as an error code with a log message.
  Image full_in = RandomImage(3, 40, 3, 0, 4095, 42);
  Image out(3, 40, 3);
  EXPECT_FALSE(RunFitAndSlice(p, small_in, small_in, full_in, out));
  EXPECT_TRUE(LoggedHalideError("Output buffer slice"));
}

}  // namespace
