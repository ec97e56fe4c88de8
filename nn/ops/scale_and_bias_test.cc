// The fast forms of the per-channel scale and offset against the plain
// row-by-row loop, bit for bit: in place, into a separate buffer and into a
// buffer that overlaps an operand, over widths with and without a vector
// tail.
#include "nn/ops/scale_and_bias.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "nn/testing/float_bits.h"

namespace norvane {
namespace tessel {
namespace {

// The operator's loop as it always was: one element at a time, every read
// after the writes of the rows before.
void PlainForm(const float* src, const float* scale, const float* bias, int rows, int depth,
               float* dst) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < depth; ++c) {
      dst[r * depth + c] = std::fma(src[r * depth + c], scale[c], bias[c]);
    }
  }
}

// Values for which a multiply and an add rounded apart differ from one
// rounding: even positions give exactly 2^-24 only when fused.
float Value(int i, float odd_slope) {
  return i % 2 == 0 ? 1.0f + std::ldexp(1.0f, -12) : odd_slope * i - 2.0f;
}

using testing::Bits;

enum class Where { kApart, kInPlace, kOverScale, kShiftedSource };

TEST(ScaleAndBiasRowsTest, MatchesThePlainLoopBitForBit) {
  const struct {
    int rows, depth;
  } kShapes[] = {{1, 1},  {37, 1}, {600, 1}, {3, 7},   {2, 8},
                 {5, 17}, {4, 33}, {7, 64},  {1, 131}, {9, 250}};
  const Where kWheres[] = {Where::kApart, Where::kInPlace, Where::kOverScale,
                           Where::kShiftedSource};
  for (const auto& shape : kShapes) {
    for (Where where : kWheres) {
      const int rows = shape.rows, depth = shape.depth, n = rows * depth;
      std::vector<float> src(n + depth), scale(n), bias(depth);
      for (int i = 0; i < n + depth; ++i) src[i] = Value(i, 0.37f);
      for (int c = 0; c < n; ++c) scale[c] = c % 2 == 0 ? Value(c, 0.0f) : 1.5f - 0.01f * c;
      for (int c = 0; c < depth; ++c) {
        bias[c] = c % 2 == 0 ? -(1.0f + std::ldexp(1.0f, -11)) : 0.25f * c;
      }
      // The same operands for both forms, each in its own copy of the
      // buffers, so that overlapping writes land alike.
      std::vector<float> want_src = src, want_scale = scale, got_src = src, got_scale = scale;
      std::vector<float> want_out(n), got_out(n);
      auto run = [&](auto fn, std::vector<float>* s, std::vector<float>* sc,
                     std::vector<float>* o) {
        switch (where) {
          case Where::kApart:
            fn(s->data(), sc->data(), bias.data(), rows, depth, o->data());
            return o->data();
          case Where::kInPlace:
            fn(s->data(), sc->data(), bias.data(), rows, depth, s->data());
            return s->data();
          case Where::kOverScale:
            // Later rows read the scale the first row wrote.
            fn(s->data(), sc->data(), bias.data(), rows, depth, sc->data());
            return sc->data();
          case Where::kShiftedSource:
            // Each row reads the next row of the source after the one
            // before has overwritten it.
            fn(s->data() + depth, sc->data(), bias.data(), rows, depth, s->data());
            return s->data();
        }
        return o->data();
      };
      const float* want = run(PlainForm, &want_src, &want_scale, &want_out);
      const float* got = run(ScaleAndBiasRows, &got_src, &got_scale, &got_out);
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(Bits(got[i]), Bits(want[i])) << "rows " << rows << " depth " << depth << " case "
                                               << static_cast<int>(where) << " element " << i;
      }
      if (where == Where::kApart) {
        // The fused rounding itself, not only agreement with the loop.
        EXPECT_EQ(got[0], std::ldexp(1.0f, -24)) << rows << "x" << depth;
      }
    }
  }
}

TEST(ScaleAndBiasRowsTest, EmptyShapesWriteNothing) {
  float src[4] = {1, 2, 3, 4}, scale[4] = {2, 2, 2, 2}, bias[4] = {1, 1, 1, 1};
  float dst[4] = {-1, -1, -1, -1};
  ScaleAndBiasRows(src, scale, bias, 0, 4, dst);
  ScaleAndBiasRows(src, scale, bias, 4, 0, dst);
  for (float v : dst) EXPECT_EQ(v, -1.0f);
}

}  // namespace
}  // namespace tessel
}  // namespace norvane
