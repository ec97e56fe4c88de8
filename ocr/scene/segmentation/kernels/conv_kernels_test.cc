#include "ocr/scene/segmentation/kernels/conv_kernels.h"

#include <limits>
#include <random>
#include <vector>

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
      {1, 3, 3, 1, -128, -120, false}, {7, 5, 4, 1, -3, -255, false},
      {8, 1, 5, 2, -255, 0, false},    {33, 4, 1, 1, 0, -128, false},
      {64, 6, 3, 1, -100, -7, false},  {45, 3, 3, 1, -128, -128, false},
      {45, 3, 3, 1, -128, -100, true}, {7, 2, 4, 2, -50, -200, true},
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

}  // namespace
}  // namespace kernels
}  // namespace scene
}  // namespace ocr
