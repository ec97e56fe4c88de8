/*
 * Checks four pyramid steps against scalar references: continuing a fusion, collapsing a level,
 * fusing the exposures of a level and fusing them partially. FusedRef and UpsampleRef hold the
 * weighted sum and the doubling that several tests need; they fetch samples through plain function
 * pointers with a context pointer, so each test can supply its own source. Step computes the next
 * coarser level directly from the input. Comparisons are exact, including 16-bit wrap-around, and
 * hand-worked cases back up the random ones.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "CollapseLaplacianPyramidHalide.h"
#include "ContinueExposureFusionHalide.h"
#include "FuseExposuresHalide.h"
#include "HalideBuffer.h"
#include "PartialFuseExposuresHalide.h"
#include "gtest/gtest.h"
#include "pipelines/halide_error_handler.h"

namespace {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

int Clamped(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// A level of n exposures (any int16 near the tone range) and n - 1 weights
// whose sum stays within 4096.
Buffer<int16_t> RandomLevel(int width, int height, int n, std::mt19937& rng) {
  // Planes 0 .. n - 1 hold the exposures and n .. 2n - 2 the weights; the last exposure has no
  // plane for its weight.
  Buffer<int16_t> level(width, height, 2 * n - 1);
  // With five exposures each weight is at most 1024, so four of them reach 4096 at most and the
  // implied last weight is never negative. The inner max avoids a division by zero for n = 1.
  std::uniform_int_distribution<int> value(-2000, 9000), weight(0, 4096 / std::max(n - 1, 1));
  level.for_each_element([&](int x, int y, int c) {
    level(x, y, c) = static_cast<int16_t>(c < n ? value(rng) : weight(rng));
  });
  return level;
}

// `value` supplies exposure m, either as stored or as detail against a coarser level, while the
// weights are read from `level` itself.
int FusedRef(const Buffer<int16_t>& level, int n, int x, int y,
             int (*value)(const Buffer<int16_t>&, int, int, int, void*), void* ctx) {
  int16_t weight_sum = 0;
  int total = 0;
  for (int m = 0; m < n; ++m) {
    int w;
    if (m < n - 1) {
      w = level(x, y, n + m);
      weight_sum = static_cast<int16_t>(weight_sum + w);
    } else {
      // The last exposure takes what the others leave of 4096; for n = 1 that is the full 4096, so
      // the value passes through unchanged.
      w = static_cast<int16_t>(4096 - weight_sum);
    }
    total += value(level, x, y, m, ctx) * w;
  }
  // Adding 2048 rounds to nearest: 100 and 301 at weight 2048 each give (821248 + 2048) >> 12 =
  // 201.
  return static_cast<int16_t>((total + 2048) >> 12);
}

int Plain(const Buffer<int16_t>& level, int x, int y, int m, void*) { return level(x, y, m); }

// Does no clamping of its own, so `g` must accept positions just outside the coarse level, such as
// -1 for x = 0.
int UpsampleRef(int x, int y, int (*g)(int, int, void*), void* ctx) {
  int i = x >> 1, j = y >> 1, ni = x & 1 ? i + 1 : i - 1, nj = y & 1 ? j + 1 : j - 1;
  return (9 * g(i, j, ctx) + 3 * g(ni, j, ctx) + 3 * g(i, nj, ctx) + g(ni, nj, ctx) + 8) >> 4;
}

// Holds a reference, so the input buffer must outlive it.
struct Step {
  const Buffer<int16_t>& input;
  int n;
  int Tap(int x, int y, int c) const {
    return input(Clamped(x, 0, input.width() - 1), Clamped(y, 0, input.height() - 1), c);
  }
  int Next(int x, int y, int c) const {
    // Groups of equal weight, each summed in 16 bits: corners (1), the 2s of
    // rows 0-1 and of rows 2-3, and the centre (3).
    static const int kGroup[4][4] = {{0, 1, 1, 0}, {1, 3, 3, 1}, {2, 3, 3, 2}, {0, 2, 2, 0}};
    int16_t sums[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        int16_t& sum = sums[kGroup[j][i]];
        // The wrap matters with this data: four samples of 9000 add up to 36000, which is stored
        // as -29536.
        sum = static_cast<int16_t>(sum + Tap(2 * x - 1 + i, 2 * y - 1 + j, c));
      }
    // The weights total 4 * 1 + 8 * 2 + 4 * 3 = 32, hence the shift by 5 with 16 added for
    // rounding.
    return static_cast<int16_t>((sums[0] + 2 * (sums[1] + sums[2]) + 3 * sums[3] + 16) >> 5);
  }
};

TEST(ContinueExposureFusion, MatchesScalarReference) {
  struct Case {
    int width, height, n;
    bool lcf, dhs;
  } cases[] = {
      {1, 1, 1, false, false},  {9, 5, 1, true, true},   {20, 34, 2, false, true},
      {33, 17, 3, true, false}, {70, 66, 5, true, true}, {16, 130, 4, false, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::to_string(t.width) + "x" + std::to_string(t.height) + " n " +
                 std::to_string(t.n) + (t.lcf ? " lcf" : "") + (t.dhs ? " dhs" : ""));
    std::mt19937 rng(t.width * 13 + t.n);
    Buffer<int16_t> input = RandomLevel(t.width, t.height, t.n, rng);
    // The call has no exposure count argument; n shows only in the buffer shapes. The reference
    // reads neither curve nor weight table contents.
    Buffer<int16_t> curves(4096, t.n), weights(4096, 1);
    Buffer<uint8_t> lerp(t.width, t.height);
    lerp.for_each_value([&](uint8_t& v) { v = static_cast<uint8_t>(rng()); });
    // Odd sizes round up, so a width of 33 gives 17 coarse columns.
    Buffer<int16_t> band(t.width, t.height),
        next((t.width + 1) / 2, (t.height + 1) / 2, 2 * t.n - 1);
    pipelines::InstallHalideErrorHandler();
    ASSERT_EQ(ContinueExposureFusionHalide(nullptr, input, curves, weights, t.lcf, lerp, t.dhs,
                                           band, next),
              0);
    Step step{input, t.n};
    next.for_each_element([&](int x, int y, int c) {
      ASSERT_EQ(next(x, y, c), step.Next(x, y, c)) << x << "," << y << "," << c;
    });
    // The callbacks below must convert to plain function pointers and so cannot capture; Ctx and G
    // carry their state instead, and both live until the calls return.
    struct Ctx {
      const Step* step;
      int w, h, x, y;
    };
    band.for_each_element([&](int x, int y) {
      Ctx ctx{&step, t.width, t.height, x, y};
      int v = FusedRef(
          input, t.n, x, y,
          [](const Buffer<int16_t>& level, int x, int y, int m, void* p) {
            auto* c = static_cast<Ctx*>(p);
            struct G {
              const Ctx* c;
              int m;
            } g{c, m};
            int up = UpsampleRef(
                x, y,
                [](int i, int j, void* q) {
                  auto* g = static_cast<G*>(q);
                  // Recomputes the coarse sample from the input instead of reading `next`, so the
                  // band check does not depend on that output. The limit (w - 1) >> 1 is the last
                  // coarse column: 16 for a width of 33 or 34.
                  return g->c->step->Next(Clamped(i, 0, (g->c->w - 1) >> 1),
                                          Clamped(j, 0, (g->c->h - 1) >> 1), g->m);
                },
                &g);
            return static_cast<int>(static_cast<int16_t>(level(x, y, m) - up));
          },
          &ctx);
      if (t.lcf) {
        // The gain g is 0 at magnitude 16 and below or 290 and above, which makes f 4096 and
        // leaves v unchanged. In the plateau g is 256 and f equals q, from 3936 at m = 0 to 4908
        // at m = 255: a band value of 100 becomes 96 or 120.
        int a = Clamped(std::abs(v), 16, 290), m = lerp(x, y);
        int g = a < 32 ? 16 * a - 256 : a < 160 ? 256 : (18290 - 63 * a) >> 5;
        int q = ((246 * (256 - m) + 307 * m) * 4096 + 32768) >> 16;
        int f = static_cast<int16_t>(((q * g + 128) >> 8) - 16 * g + 4096);
        v = static_cast<int16_t>((v * f + 2048) >> 12);
      }
      // Works on the result of the previous step. The pieces meet without a jump: 400 stays 400,
      // and 549 and 550 both give 462. Using the magnitude and restoring the sign maps -550 to
      // -462.
      if (t.dhs && std::abs(v) >= 400) {
        int a = std::abs(v), h = a < 550 ? (53 * a + 30101) >> 7 : (215 * a + 128) >> 8;
        v = static_cast<int16_t>(v < 0 ? -h : h);
      }
      ASSERT_EQ(band(x, y), v) << x << "," << y;
    });
  }
}

TEST(ContinueExposureFusion, CurveCountOutsideOneToFiveIsAnError) {
  pipelines::InstallHalideErrorHandler();
  for (int curves_rows : {0, 6}) {
    SCOPED_TRACE(curves_rows);
    // Wrapped storage, so that even zero rows keep a host pointer (without one
    // the call would be a bounds query).
    std::vector<int16_t> storage(4096 * 6, 0);
    Buffer<int16_t> curves(storage.data(), 4096, curves_rows);
    // Eleven planes are 2 * 6 - 1, so with six rows the plane count agrees with the curves and
    // only the number of exposures is out of range.
    Buffer<int16_t> input(8, 8, 11), weights(4096, 1);
    input.fill(0);
    Buffer<uint8_t> lerp(8, 8);
    Buffer<int16_t> band(8, 8), next(4, 4, 11);
    EXPECT_NE(ContinueExposureFusionHalide(nullptr, input, curves, weights, false, lerp, false,
                                           band, next),
              0);
  }
}

TEST(CollapseLaplacianPyramid, MatchesScalarReference) {
  struct Case {
    int coarse_w, coarse_h, out_x, out_y, out_w, out_h;
  } cases[] = {
      {1, 1, 0, 0, 2, 2},
      {5, 3, 0, 0, 9, 5},
      {17, 9, 0, 0, 34, 18},
      {20, 40, 3, 5, 30, 60},  // odd minimum: first row uses j + 1
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::to_string(t.out_w) + "x" + std::to_string(t.out_h));
    std::mt19937 rng(t.out_w);
    // The full int16 range makes band plus upsampled value overflow often, so the wrap to 16 bits
    // is compared too.
    std::uniform_int_distribution<int> value(-32768, 32767);
    Buffer<int16_t> coarse(t.coarse_w, t.coarse_h);
    coarse.for_each_value([&](int16_t& v) { v = static_cast<int16_t>(value(rng)); });
    Buffer<int16_t> band(t.out_w, t.out_h), out(t.out_w, t.out_h);
    band.for_each_value([&](int16_t& v) { v = static_cast<int16_t>(value(rng)); });
    // Only band and output move; the coarse level stays at 0, so its samples are found from
    // absolute output coordinates.
    band.set_min(t.out_x, t.out_y);
    out.set_min(t.out_x, t.out_y);
    pipelines::InstallHalideErrorHandler();
    ASSERT_EQ(CollapseLaplacianPyramidHalide(nullptr, coarse, band, out), 0);
    out.for_each_element([&](int x, int y) {
      int up = UpsampleRef(
          x, y,
          [](int i, int j, void* p) {
            auto* g = static_cast<Buffer<int16_t>*>(p);
            // Supplies the edge repetition that UpsampleRef leaves to its callback.
            return static_cast<int>(
                (*g)(Clamped(i, 0, g->width() - 1), Clamped(j, 0, g->height() - 1)));
          },
          &coarse);
      ASSERT_EQ(out(x, y), static_cast<int16_t>(band(x, y) + up)) << x << "," << y;
    });
  }
}

TEST(FuseExposures, MatchesScalarReferenceAndWorkedWeights) {
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    std::mt19937 rng(n);
    Buffer<int16_t> level = RandomLevel(13, 7, n, rng), out(13, 7);
    pipelines::InstallHalideErrorHandler();
    ASSERT_EQ(FuseExposuresHalide(nullptr, level, n, out), 0);
    out.for_each_element([&](int x, int y) {
      ASSERT_EQ(out(x, y), FusedRef(level, n, x, y, Plain, nullptr)) << x << "," << y;
    });
  }
  // Two exposures 100 and 301: weight 4096 picks the first, 0 the second,
  // 2048 their rounded average.
  struct Case {
    int weight, want;
  } cases[] = {{4096, 100}, {0, 301}, {2048, 201}};
  for (const Case& t : cases) {
    Buffer<int16_t> level(1, 1, 3), out(1, 1);
    level(0, 0, 0) = 100;
    level(0, 0, 1) = 301;
    // Plane 2 is the weight of exposure 0; exposure 1 gets 4096 minus it.
    level(0, 0, 2) = static_cast<int16_t>(t.weight);
    ASSERT_EQ(FuseExposuresHalide(nullptr, level, 2, out), 0);
    EXPECT_EQ(out(0, 0), t.want) << "weight " << t.weight;
  }
  Buffer<int16_t> wrong(4, 4, 4), out(4, 4);  // 2n - 1 channels required
  EXPECT_NE(FuseExposuresHalide(nullptr, wrong, 2, out), 0);
}

TEST(PartialFuseExposures, BlendsExposuresAndCopiesWeights) {
  for (float amount : {0.0f, 0.25f, 0.5f, 1.0f}) {
    for (int n = 1; n <= 4; ++n) {
      SCOPED_TRACE(std::to_string(amount) + " n " + std::to_string(n));
      // The seed depends on n alone, so every amount blends the same level.
      std::mt19937 rng(n * 5);
      Buffer<int16_t> level = RandomLevel(11, 6, n, rng), out(11, 6, 2 * n - 1);
      pipelines::InstallHalideErrorHandler();
      ASSERT_EQ(PartialFuseExposuresHalide(nullptr, level, n, amount, out), 0);
      // The amount is truncated to 16 bits: 0.25 becomes 16383. Flipping the low 16 bits of w
      // gives 65535 - w, so the two factors always total 65535.
      uint32_t w = static_cast<uint32_t>(static_cast<int32_t>(amount * 65535.0f));
      out.for_each_element([&](int x, int y, int c) {
        int want = level(x, y, c);
        if (c < n) {
          // Flipping the top bit maps -32768 .. 32767 to 0 .. 65535 in the same order, so the
          // blend can run unsigned.
          uint32_t a = static_cast<uint16_t>(level(x, y, c)) ^ 0x8000u;
          uint32_t b = static_cast<uint16_t>(FusedRef(level, n, x, y, Plain, nullptr)) ^ 0x8000u;
          uint32_t s = a * (w ^ 0xFFFFu) + b * w + 32768u;
          // Adding s >> 16 before the shift divides by 65535 rather than 65536, so amount 0
          // returns the exposure exactly and amount 1 the fused value. The largest s, 65535 *
          // 65535 + 32768, still fits 32 bits, also after this addition.
          want = static_cast<int16_t>(static_cast<uint16_t>((s + (s >> 16)) >> 16) ^ 0x8000u);
        }
        ASSERT_EQ(out(x, y, c), want) << x << "," << y << "," << c;
      });
    }
  }
  // Half way between an exposure of 100 and a fused value of 200 is 150.
  Buffer<int16_t> level(1, 1, 3), out(1, 1, 3);
  level(0, 0, 0) = 100;
  level(0, 0, 1) = 200;
  level(0, 0, 2) = 0;  // all weight on exposure 1: fused value 200
  ASSERT_EQ(PartialFuseExposuresHalide(nullptr, level, 2, 0.5f, out), 0);
  // An amount of 0.5 truncates to 32767 of 65535, so the blend is just under 150 and reaches it by
  // rounding.
  EXPECT_EQ(out(0, 0, 0), 150);
  EXPECT_EQ(out(0, 0, 1), 200);
  EXPECT_EQ(out(0, 0, 2), 0);
}

}  // namespace
