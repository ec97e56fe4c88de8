#include "ocr/scene/segmentation/kernels/conv_kernels.h"

#include <algorithm>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "gemmlowp/public/gemmlowp.h"
#include "gtest/gtest.h"

namespace ocr {
namespace scene {
namespace kernels {
namespace {

// The eight-bit depthwise form against its definition: per output, the bias
// plus the nine clipped taps' (byte + offset) x (tap + offset), requantised.
// Depths around the eight- and thirty-two-channel runs and their tails;
// grids of one row or column clip every window. Fine cases keep every
// factor within 3 of its zero point and requantise by one, so that an error
// of one in a sum shows in its byte.
TEST(DepthwiseConv3x3Test, EightBitMatchesTheDefinition) {
  struct Case {
    int depth, width, height, batch, input_offset, filter_offset;
    bool fine;
  };
  const Case cases[] = {
      {1, 3, 3, 1, -128, -120, false},
      {7, 5, 4, 1, -3, -255, false},
      {8, 1, 5, 2, -255, 0, false},
      {33, 4, 1, 1, 0, -128, false},
      {64, 6, 3, 1, -100, -7, false},
      {45, 3, 3, 1, -128, -128, false},
      {45, 3, 3, 1, -128, -100, true},
      {7, 2, 4, 2, -50, -200, true},
      // Whole and part sixteen-channel runs, one-pixel grids, the widest.
      {16, 1, 1, 3, -128, -128, false},
      {32, 7, 5, 2, -255, -255, false},
      {17, 5, 1, 1, 0, 0, false},
      {256, 4, 3, 2, -128, -90, false},
      {250, 3, 2, 1, -7, -255, false},
      {48, 5, 3, 1, -128, -100, true},
      {31, 1, 6, 2, -60, -3, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "depth " << k.depth << " " << k.width << "x" << k.height);
    std::mt19937 rng(k.depth * 31 + k.width);
    std::uniform_int_distribution<int> byte(0, 255), wide(-20000, 20000), near(-3, 3),
        small(-20, 20);
    Shape shape;
    shape.depth = k.depth;
    shape.width = k.width;
    shape.height = k.height;
    shape.batch = k.batch;
    const size_t n = static_cast<size_t>(k.depth) * k.width * k.height * k.batch;
    std::vector<uint8_t> in(n), filter(9 * k.depth), out(n);
    for (uint8_t& v : in) v = static_cast<uint8_t>(k.fine ? near(rng) - k.input_offset : byte(rng));
    for (uint8_t& v : filter) {
      v = static_cast<uint8_t>(k.fine ? near(rng) - k.filter_offset : byte(rng));
    }
    std::vector<int32_t> bias(k.depth);
    for (int32_t& v : bias) v = k.fine ? small(rng) : wide(rng);
    QuantizedParams params;
    params.input_offset = k.input_offset;
    params.filter_offset = k.filter_offset;
    params.output_offset = k.fine ? 128 : 9;
    params.multiplier = k.fine ? std::numeric_limits<int32_t>::max() : 1518500250;  // 1, 0.707
    params.shift = k.fine ? 0 : 9;
    params.act_min = k.fine ? 0 : 3;
    params.act_max = k.fine ? 255 : 250;
    DepthwiseConv3x3(in.data(), shape, filter.data(), bias.data(), params, out.data());
    size_t at = 0;
    for (int b = 0; b < k.batch; ++b)
      for (int y = 0; y < k.height; ++y)
        for (int x = 0; x < k.width; ++x)
          for (int c = 0; c < k.depth; ++c, ++at) {
            int64_t sum = bias[c];
            for (int ky = -1; ky <= 1; ++ky)
              for (int kx = -1; kx <= 1; ++kx) {
                const int iy = y + ky, ix = x + kx;
                if (iy < 0 || iy >= k.height || ix < 0 || ix >= k.width) continue;
                const size_t i =
                    ((static_cast<size_t>(b) * k.height + iy) * k.width + ix) * k.depth + c;
                sum += (in[i] + k.input_offset) *
                       (filter[((ky + 1) * 3 + (kx + 1)) * k.depth + c] + k.filter_offset);
              }
            if (k.fine) {
              ASSERT_EQ(sum + 128, out[at]);
            }
            ASSERT_EQ(Requantize(static_cast<int32_t>(sum), params), out[at])
                << "b " << b << " y " << y << " x " << x << " c " << c;
          }
  }
}

using gemmlowp::MapOrder;
using BiasVector = gemmlowp::VectorMap<const int32_t, gemmlowp::VectorShape::Col>;

// Random bytes and biases for a product of rows x depth by depth x cols.
struct Product {
  std::vector<uint8_t> filter, input;
  std::vector<int32_t> bias;
  Product(int rows, int depth, int cols, int32_t bias_range, uint32_t seed)
      : filter(static_cast<size_t>(rows) * depth),
        input(static_cast<size_t>(depth) * cols),
        bias(rows) {
    std::mt19937 rng(seed);
    for (uint8_t& v : filter) v = static_cast<uint8_t>(rng());
    for (uint8_t& v : input) v = static_cast<uint8_t>(rng());
    std::uniform_int_distribution<int32_t> b(-bias_range, bias_range);
    for (int32_t& v : bias) v = b(rng);
  }
};

// The pointwise layer against gemmlowp's own output stages (bias, fixed-point
// quantisation, clamp, saturating cast), as the layer ran them before its
// sums were requantised here: column blocks and their ends (7 rows take 4680
// columns a block, 7083 rows 64), row tails of every length below eight,
// sums far past either end of the activation range, offsets that push the
// result past 0..255 before the clamp, the multiplier INT_MIN, every shift
// end.
TEST(PointwiseConvTest, SameBytesAsGemmlowpsOutputStages) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    int depth, output_depth, positions, input_offset, filter_offset;
    int32_t bias_range, multiplier, shift, output_offset, act_min, act_max;
    bool both_ends;  // bytes at act_min and at act_max among the results
  };
  const Case cases[] = {
      {64, 64, 300, 0, -128, 30000, 1500000000, 6, 0, 0, 255, true},
      {16, 7, 5000, -128, -97, 1 << 20, 1234567890, 9, 128, 0, 255, true},
      {64, 7083, 70, 0, -120, 100000, 1096486575, 7, 85, 0, 255, true},
      {33, 13, 129, -255, 0, 1 << 24, 2147483000, 0, -40, 3, 250, true},
      {5, 9, 17, -1, -255, 500, 1073741824, 31, 300, 0, 255, false},
      {256, 128, 512, 0, -255, 1 << 26, 1, 1, -300, 0, 255, false},
      {8, 15, 65, -128, -128, 1 << 30, kMin, 12, 100, 0, 255, true},
      {128, 64, 4095, 0, -128, 10, 1700000000, 14, 0, 0, 6, true},
  };
  gemmlowp::GemmContext gemm;
  gemm.set_max_num_threads(1);
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.depth << " to " << k.output_depth << " over "
                                      << k.positions << " positions, shift " << k.shift);
    const Product p(k.output_depth, k.depth, k.positions, k.bias_range, k.depth + k.positions);
    QuantizedParams params;
    params.input_offset = k.input_offset;
    params.filter_offset = k.filter_offset;
    params.output_offset = k.output_offset;
    params.multiplier = k.multiplier;
    params.shift = k.shift;
    params.act_min = k.act_min;
    params.act_max = k.act_max;
    Shape shape;
    shape.depth = k.depth;
    shape.width = 1;
    shape.height = 1;
    shape.batch = k.positions;
    const size_t n = static_cast<size_t>(k.output_depth) * k.positions;
    std::vector<uint8_t> ours(n), theirs(n);
    PointwiseConv(p.input.data(), shape, p.filter.data(), k.output_depth, p.bias.data(), params,
                  &gemm, ours.data());

    const gemmlowp::MatrixMap<const uint8_t, MapOrder::RowMajor> lhs(p.filter.data(),
                                                                     k.output_depth, k.depth);
    const gemmlowp::MatrixMap<const uint8_t, MapOrder::ColMajor> rhs(p.input.data(), k.depth,
                                                                     k.positions);
    gemmlowp::MatrixMap<uint8_t, MapOrder::ColMajor> result(theirs.data(), k.output_depth,
                                                            k.positions);
    gemmlowp::OutputStageBiasAddition<BiasVector> bias_stage;
    bias_stage.bias_vector = BiasVector(p.bias.data(), k.output_depth);
    gemmlowp::OutputStageQuantizeDownInt32ByFixedPoint quantize;
    quantize.result_fixedpoint_multiplier = k.multiplier;
    quantize.result_shift = k.shift;
    quantize.result_offset_after_shift = k.output_offset;
    gemmlowp::OutputStageClamp clamp;
    clamp.min = k.act_min;
    clamp.max = k.act_max;
    gemmlowp::GemmWithOutputPipeline<uint8_t, uint8_t, gemmlowp::DefaultL8R8BitDepthParams>(
        &gemm, lhs, rhs, &result, k.filter_offset, k.input_offset,
        std::make_tuple(bias_stage, quantize, clamp, gemmlowp::OutputStageSaturatingCastToUint8()));
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(ours[i], theirs[i])
          << "row " << i % k.output_depth << " column " << i / k.output_depth;
    }
    // Rows meant to reach both clamps must, or the clamps go untested.
    if (k.both_ends) {
      EXPECT_NE(std::count(ours.begin(), ours.end(), k.act_min), 0);
      EXPECT_NE(std::count(ours.begin(), ours.end(), k.act_max), 0);
    }
  }
}

// The LSTM gates' product into int16 against gemmlowp's bias, scale-by-
// exponent and int16 cast stages: left and right exponents, sums that
// saturate int16 both ways, row tails, column blocks (512 rows take 64
// columns a block).
TEST(ProductToInt16Test, SameValuesAsGemmlowpsOutputStages) {
  struct Case {
    int rows, depth, cols, filter_offset, input_offset;
    int32_t bias_range, multiplier, exponent;
  };
  const Case cases[] = {
      {512, 512, 32, -97, -128, 1 << 16, 1123849140, 2},
      {512, 256, 131, -118, -128, 1 << 16, 1596058283, 2},
      {28, 40, 7, -255, 0, 1 << 20, 1500000000, 0},
      {20, 9, 3, -1, -128, 1 << 24, 2000000000, -3},
      {44, 64, 65, -128, -255, 1 << 10, 1073741824, 5},
      {4, 3, 1, 0, 0, 100, 1, -31},
      {13, 17, 9, -200, -60, 1 << 26, std::numeric_limits<int32_t>::min(), 1},
  };
  gemmlowp::GemmContext gemm;
  gemm.set_max_num_threads(1);
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message()
                 << k.rows << " x " << k.depth << " x " << k.cols << ", exponent " << k.exponent);
    const Product p(k.rows, k.depth, k.cols, k.bias_range, k.rows * 7 + k.cols);
    const size_t n = static_cast<size_t>(k.rows) * k.cols;
    std::vector<int16_t> ours(n), theirs(n);
    ProductToInt16(p.filter.data(), k.rows, k.depth, p.input.data(), k.cols, k.filter_offset,
                   k.input_offset, p.bias.data(), k.multiplier, k.exponent, &gemm, ours.data());

    const gemmlowp::MatrixMap<const uint8_t, MapOrder::RowMajor> lhs(p.filter.data(), k.rows,
                                                                     k.depth);
    const gemmlowp::MatrixMap<const uint8_t, MapOrder::ColMajor> rhs(p.input.data(), k.depth,
                                                                     k.cols);
    gemmlowp::MatrixMap<int16_t, MapOrder::ColMajor> result(theirs.data(), k.rows, k.cols);
    gemmlowp::OutputStageBiasAddition<BiasVector> bias_stage;
    bias_stage.bias_vector = BiasVector(p.bias.data(), k.rows);
    gemmlowp::OutputStageScaleInt32ByFixedPointAndExponent scale;
    scale.result_fixedpoint_multiplier = k.multiplier;
    scale.result_exponent = k.exponent;
    scale.result_offset_after_shift = 0;
    gemmlowp::GemmWithOutputPipeline<uint8_t, int16_t, gemmlowp::DefaultL8R8BitDepthParams>(
        &gemm, lhs, rhs, &result, k.filter_offset, k.input_offset,
        std::make_tuple(bias_stage, scale, gemmlowp::OutputStageSaturatingCastToInt16()));
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(ours[i], theirs[i]) << "row " << i % k.rows << " column " << i / k.rows;
    }
  }
}

}  // namespace
}  // namespace kernels
}  // namespace scene
}  // namespace ocr
