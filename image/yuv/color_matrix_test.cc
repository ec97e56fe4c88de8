/*
 * Checks the colour matrices at each stage: the float inverse against known values and against the
 * identity, the inversion of simple matrices, and the integer rows at several shifts. Integer
 * results are compared exactly, because a change in the float evaluation order or in the tie rule
 * can move a coefficient by one. The float inverse of the colour matrix is compared with a small
 * tolerance instead.
 */
#include "image/yuv/color_matrix.h"

#include <array>
#include <cmath>

#include "gtest/gtest.h"

namespace tavik {
namespace {

using Rows = std::array<int16_t, 9>;

// Copies the built-in array into a std::array, which compares by value, so one EXPECT_EQ covers
// all nine coefficients.
Rows Coefficients(const QuantizedColorMatrix& q) {
  Rows r;
  for (int i = 0; i < 9; ++i) r[i] = q.m[i];
  return r;
}

TEST(ColorMatrix, QuantisedMatricesOfBothFormats) {
  struct Case {
    const char* name;
    ColorMatrix matrix;
    Rows want;
    int32_t input_space, output_space;
  } cases[] = {
      {"NV12 forward",
       ForwardColorMatrix(kYuvFormatNv12),
       {1232, 2400, 464, -688, -1360, 2048, 2048, -1712, -336},
       kColorSpaceRgb,
       kColorSpaceYuvNv12},
      {"NV21 forward",
       ForwardColorMatrix(kYuvFormatNv21),
       {1232, 2400, 464, 2048, -1712, -336, -688, -1360, 2048},
       kColorSpaceRgb,
       kColorSpaceYuvNv21},
      {"invalid format reads as NV12",
       ForwardColorMatrix(kYuvFormatInvalid),
       {1232, 2400, 464, -688, -1360, 2048, 2048, -1712, -336},
       kColorSpaceRgb,
       kColorSpaceYuvNv12},
      // Not column swaps of each other: each row is quantised after the swap.
      {"NV12 inverse",
       InverseColorMatrix(kYuvFormatNv12),
       {4096, 12, 5733, 4096, -1410, -2938, 4096, 7260, -25},
       kColorSpaceYuvNv12,
       kColorSpaceRgb},
      {"NV21 inverse",
       InverseColorMatrix(kYuvFormatNv21),
       {4096, 5732, 13, 4096, -2938, -1410, 4096, -25, 7260},
       kColorSpaceYuvNv21,
       kColorSpaceRgb},
  };
  // At shift 12 the forward weights are exact, as 77/256 becomes 77 * 16 = 1232. The inverse rows
  // are not: the first one sums to 9841, so NV12 leaves 9841 - 4096 - 12 = 5733 for its last
  // column, while NV21 leaves 9841 - 4096 - 5732 = 13.
  for (const Case& c : cases) {
    const QuantizedColorMatrix q = QuantizeColorMatrix(c.matrix, 12);
    EXPECT_EQ(Coefficients(q), c.want) << c.name;
    EXPECT_EQ(q.shift, 12) << c.name;
    EXPECT_EQ(q.rounding, 2048) << c.name;
    EXPECT_EQ(q.input_space, c.input_space) << c.name;
    EXPECT_EQ(q.output_space, c.output_space) << c.name;
  }
}

TEST(ColorMatrix, InverseOfTheForwardMatrix) {
  const ColorMatrix inv = InverseColorMatrix(kYuvFormatNv12);
  const float want[9] = {1,           0.0030360f, 1.3994575f, 1,          -0.3442284f,
                         -0.7172018f, 1,          1.7724308f, -0.0061366f};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(inv.m[i], want[i], 2e-6) << i;
  // Forward times inverse is the identity.
  const ColorMatrix fwd = ForwardColorMatrix(kYuvFormatNv12);
  // The product catches a wrong sign or a transposed cofactor without relying on the listed
  // values.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      float sum = 0;
      for (int k = 0; k < 3; ++k) sum += fwd.m[r * 3 + k] * inv.m[k * 3 + c];
      EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-6) << r << "," << c;
    }
  }
}

TEST(ColorMatrix, InvertExchangesSpacesAndLeavesSingularMatricesZero) {
  ColorMatrix diag;
  diag.input_space = kColorSpaceRgb;
  diag.output_space = kColorSpaceYuvNv21;
  // Powers of two keep the arithmetic exact, so the results can be compared with EXPECT_EQ: the
  // determinant is 4, and the first cofactor 2 times 1/4 gives 0.5.
  const float d[9] = {2, 0, 0, 0, 4, 0, 0, 0, 0.5f};
  for (int i = 0; i < 9; ++i) diag.m[i] = d[i];
  const ColorMatrix inv = InvertColorMatrix(diag);
  const float want[9] = {0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 2};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(inv.m[i], want[i]) << i;
  EXPECT_EQ(inv.input_space, kColorSpaceYuvNv21);
  EXPECT_EQ(inv.output_space, kColorSpaceRgb);

  ColorMatrix singular;
  // The second row is twice the first, so the determinant is exactly 0. Some cofactors are not,
  // such as 4 * 1 - 6 * 1 = -2, so the zeros show that the early return was taken.
  const float s[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
  for (int i = 0; i < 9; ++i) singular.m[i] = s[i];
  const ColorMatrix none = InvertColorMatrix(singular);
  for (float v : none.m) EXPECT_EQ(v, 0.0f);
}

// Each row keeps its rounded scaled sum, whichever candidate wins.
TEST(ColorMatrix, QuantisedRowsKeepTheirRoundedSums) {
  // In the third case the scaled values are -102.4, -204.8 and 307.2; flooring both gives -103,
  // -205, 308, and rounding the first gives the closer -102, -205, 307. In the last case -1 and 0
  // are equally far from -0.5, and the floor wins because it is tried first.
  struct Case {
    float row[3];
    int shift;
    std::array<int16_t, 3> want;
  } cases[] = {
      {{0.25f, 0.5f, 0.25f}, 4, {4, 8, 4}},           // exact
      {{0.33f, 0.33f, 0.34f}, 8, {84, 84, 88}},       // sum 256
      {{-0.1f, -0.2f, 0.3f}, 10, {-102, -205, 307}},  // sum 0; round then floor wins
      {{0, 0.7f, 0.3f}, 6, {0, 45, 19}},              // a zero coefficient adds no error
      {{-0.25f, 0, 0}, 1, {-1, 0, 0}},                // sum -0.5 rounds away from zero
  };
  for (const Case& c : cases) {
    ColorMatrix m;
    // All three rows get the same values, so the check also shows that no state carries over from
    // one row to the next.
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) m.m[r * 3 + k] = c.row[k];
    const QuantizedColorMatrix q = QuantizeColorMatrix(m, c.shift);
    for (int r = 0; r < 3; ++r) {
      const std::array<int16_t, 3> got = {q.m[r * 3], q.m[r * 3 + 1], q.m[r * 3 + 2]};
      EXPECT_EQ(got, c.want) << c.row[0] << " " << c.row[1] << " " << c.row[2];
    }
    EXPECT_EQ(q.rounding, 1 << (c.shift - 1));
  }
}

}  // namespace
}  // namespace tavik
