/*
 * Checks the decoder on small synthetic heat maps whose expected boxes can be worked out by hand.
 * A test builds a map, overwrites chosen cells, and runs the decoder through a helper that copies
 * the output tensors into plain vectors, with trailing filler rows included. The cases cover
 * geometry, empty output, threshold edges, anchor ties, dropped candidates and fatal configuration
 * errors.
 */
#include "ocr/scene/detection/tensorflow/tensor_detector_util.h"

#include <math.h>

#include <limits>
#include <vector>

#include "gtest/gtest.h"

namespace ocr {
namespace scene {
namespace {

// A dense heat map of `tiles` tiles of `w` x `h` cells with 7 channels per
// anchor, all scores at `fill`.
struct Heatmap {
  // The strides must be set before the fill loop, since at() computes its index from them.
  // Channels are innermost, then columns, rows and tiles. The default fill of 0 lies below the
  // helper's 0.5 threshold, so untouched cells yield no candidates.
  Heatmap(int anchors, int w, int h, int tiles, float fill = 0.0f) {
    dims.sizes[0] = 7 * anchors;
    dims.sizes[1] = w;
    dims.sizes[2] = h;
    dims.sizes[3] = tiles;
    dims.strides[0] = 1;
    dims.strides[1] = dims.sizes[0];
    dims.strides[2] = dims.sizes[0] * w;
    dims.strides[3] = dims.sizes[0] * w * h;
    values.assign(static_cast<size_t>(dims.strides[3]) * tiles, 0.0f);
    for (int m = 0; m < tiles; ++m)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int a = 0; a < anchors; ++a) at(m, y, x, 7 * a) = fill;
  }
  // Adds c unscaled because the channel stride is 1 here. The returned reference lets callers
  // write the cell.
  float& at(int m, int y, int x, int c) {
    return values[m * dims.strides[3] + y * dims.strides[2] + x * dims.strides[1] + c];
  }
  // A box cell: score, shifts, size factors and angle channels of anchor a.
  void Cell(int m, int y, int x, int a, float score, float w, float h, float c = 1, float s = 0,
            float dx = 0, float dy = 0) {
    // Channel order differs from the argument order: the shifts come before the size factors. The
    // defaults c = 1 and s = 0 describe an unrotated box.
    const float v[7] = {score, dx, dy, w, h, c, s};
    for (int k = 0; k < 7; ++k) at(m, y, x, 7 * a + k) = v[k];
  }
  Dims<4> dims;
  std::vector<float> values;
};

// Shapes are kept apart from the values because an empty result has no elements that would reveal
// its dimensions.
struct Decoded {
  std::vector<int32_t> tiles;
  std::vector<float> scores;
  std::vector<std::vector<float>> boxes;
  std::vector<int32_t> shape0, shape1, shape2;
};

// Fixes the stride at 16 and applies one offset to both axes, so a cell's centre falls at (index +
// 0.5) * 16 by default.
Decoded Decode(Heatmap& hm, const std::vector<float>& widths, const std::vector<float>& heights,
               bool exp_box_size = false, bool sigmoid = false, float threshold = 0.5f,
               float max_shift = 0, float offset = 0.5f) {
  std::vector<tf::Tensor> out;
  DecodeHeatmap(hm.values.data(), hm.dims, 16, widths, heights, exp_box_size, sigmoid, threshold,
                max_shift, offset, offset, &out);
  EXPECT_EQ(out.size(), 3u);
  Decoded d;
  d.shape0 = out[0].shape();
  d.shape1 = out[1].shape();
  d.shape2 = out[2].shape();
  EXPECT_EQ(out[0].dtype(), tf::DT_INT32);
  EXPECT_EQ(out[2].dtype(), tf::DT_FLOAT);
  // The tile tensor has one element per row, so its element count also bounds the scores and the
  // five-value box rows.
  for (int i = 0; i < out[0].NumElements(); ++i) {
    d.tiles.push_back(out[0].data<int32_t>()[i]);
    d.scores.push_back(out[1].data<float>()[i]);
    const float* b = out[2].data<float>() + 5 * i;
    d.boxes.push_back({b[0], b[1], b[2], b[3], b[4]});
  }
  return d;
}

TEST(DecodeHeatmapTest, BoxGeometryFromOneCell) {
  Heatmap hm(1, 16, 16, 1);
  // Column 3, row 2 puts the centre at (56, 40); half of 40 x 10 taken off gives the corner (36,
  // 35).
  hm.Cell(0, 2, 3, 0, 0.9f, 1, 1);
  Decoded d = Decode(hm, {40}, {10});
  ASSERT_EQ(d.tiles, std::vector<int32_t>({0}));
  EXPECT_FLOAT_EQ(d.scores[0], 0.9f);
  EXPECT_EQ(d.boxes[0], std::vector<float>({36, 35, 40, 10, 0}));

  // A quarter turn: s = 1 gives 90 degrees and the corner on the other side.
  Heatmap turned(1, 16, 16, 1);
  // With cosine 0 and sine 1 the half height moves the corner right by 5 and the half width moves
  // it up by 20.
  turned.Cell(0, 2, 3, 0, 0.9f, 1, 1, 0, 1);
  d = Decode(turned, {40}, {10});
  ASSERT_EQ(d.boxes.size(), 1u);
  EXPECT_FLOAT_EQ(d.boxes[0][0], 56 + 5);
  EXPECT_FLOAT_EQ(d.boxes[0][1], 40 - 20);
  EXPECT_FLOAT_EQ(d.boxes[0][4], 90);
}

TEST(DecodeHeatmapTest, EmptyResultHasZeroWidthShapes) {
  // Every score is 0.1, below the 0.5 threshold, so no cell becomes a candidate and N is 0.
  Heatmap hm(1, 4, 4, 2, 0.1f);
  Decoded d = Decode(hm, {40}, {10});
  EXPECT_EQ(d.shape0, std::vector<int32_t>({1, 0}));
  EXPECT_EQ(d.shape1, std::vector<int32_t>({1, 0}));
  EXPECT_EQ(d.shape2, std::vector<int32_t>({1, 0, 5}));
}

TEST(DecodeHeatmapTest, SigmoidKeepsExactlyPositiveLogitsAtHalf) {
  Heatmap hm(1, 4, 1, 1, -5.0f);
  hm.Cell(0, 0, 0, 0, -0.001f, 1, 1);
  // The threshold 0.5 corresponds to logit 0, and the comparison is strict, so this cell is
  // dropped while 0.001 is kept.
  hm.Cell(0, 0, 1, 0, 0.0f, 1, 1);
  hm.Cell(0, 0, 2, 0, 0.001f, 1, 1);
  hm.Cell(0, 0, 3, 0, 2.0f, 1, 1);
  Decoded d = Decode(hm, {40}, {10}, false, /*sigmoid=*/true, 0.5f);
  ASSERT_EQ(d.scores.size(), 2u);
  EXPECT_NEAR(d.scores[0], 0.50025f, 1e-6);
  EXPECT_NEAR(d.scores[1], 1.0f / (1.0f + expf(-2.0f)), 1e-6);
}

TEST(DecodeHeatmapTest, EqualAnchorScoresTakeTheLowerAnchor) {
  Heatmap hm(2, 2, 1, 1);
  hm.Cell(0, 0, 0, 0, 0.8f, 1, 1);
  hm.Cell(0, 0, 0, 1, 0.8f, 1, 1);
  hm.Cell(0, 0, 1, 0, 0.7f, 1, 1);
  hm.Cell(0, 0, 1, 1, 0.8f, 1, 1);
  // Anchors are passed sorted; anchor 0 is (10, 5), anchor 1 (30, 20).
  Decoded d = Decode(hm, {10, 30}, {5, 20});
  ASSERT_EQ(d.boxes.size(), 2u);
  // The widths reveal which anchor won: the tie in the first cell goes to anchor 0, while 0.8
  // beats 0.7 in the second.
  EXPECT_EQ(d.boxes[0][2], 10);
  EXPECT_EQ(d.boxes[1][2], 30);
}

TEST(DecodeHeatmapTest, DroppedCandidatesLeaveFilledTrailingRows) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float w, h, dx;
    bool exp_box_size;
    float max_shift;
  };
  // Sizes multiply the 40 x 10 anchor: 0.02 gives a width of 0.8 and 0.05 a height of 0.5, both
  // under one pixel. e^100 exceeds the float range and becomes infinite.
  const Case cases[] = {
      {"narrower than 1 px", 0.02f, 1, 0, false, 0},
      {"lower than 1 px", 1, 0.05f, 0, false, 0},
      {"width not a number", nan, 1, 0, false, 0},
      {"infinite width", inf, 1, 0, false, 0},
      {"e^x overflows", 100, 0, 0, true, 0},
      {"centre moved too far", 1, 1, 1.5f, false, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Heatmap hm(1, 3, 1, 2);
    const float unit = c.exp_box_size ? 0 : 1;  // e^0 = 1
    hm.Cell(0, 0, 0, 0, 0.9f, unit, unit);
    // The rejected candidate sits between two good ones, so the test also shows that the row from
    // tile 1 moves up to index 1 rather than leaving a gap.
    hm.Cell(0, 0, 2, 0, 0.8f, c.w, c.h, 1, 0, c.dx);
    hm.Cell(1, 0, 1, 0, 0.7f, unit, unit);
    Decoded d = Decode(hm, {40}, {10}, c.exp_box_size, false, 0.5f, c.max_shift);
    // All three candidates passed the score threshold, so N stays 3 even though one box is dropped
    // later.
    EXPECT_EQ(d.shape2, std::vector<int32_t>({1, 3, 5}));
    EXPECT_EQ(d.tiles, std::vector<int32_t>({0, 1, -1}));
    EXPECT_FLOAT_EQ(d.scores[0], 0.9f);
    EXPECT_FLOAT_EQ(d.scores[1], 0.7f);
    EXPECT_EQ(d.scores[2], 0.0f);
    EXPECT_EQ(d.boxes[2], std::vector<float>(5, 0.0f));
    // Column 1 has its centre at 24, and half the width of 40 taken off leaves 4.
    EXPECT_EQ(d.boxes[1][0], 16 * 1.5f - 20);
  }
}

TEST(DecodeHeatmapDeathTest, ConfigurationErrors) {
  Heatmap hm(1, 2, 2, 1);
  // The patterns match the expression text printed by the failed check, so renaming those
  // variables in the decoder breaks these tests.
  EXPECT_DEATH(Decode(hm, {40}, {10}, false, false, 0.0f), "threshold > 0");
  EXPECT_DEATH(Decode(hm, {40}, {10}, false, false, 1.0f), "threshold < 1");
  Heatmap two(2, 2, 2, 1);
  // Two anchors give a depth of 14, but one width and height pair calls for 7.
  EXPECT_DEATH(Decode(two, {40}, {10}), "heatmap_depth == channels \\* scales");
  // The list lengths are compared before the depth, which would mismatch here as well, so that
  // message is the one expected.
  EXPECT_DEATH(Decode(hm, {40, 50}, {10}),
               "anchors_widths.size\\(\\) == anchors_heights.size\\(\\)");
}

}  // namespace
}  // namespace scene
}  // namespace ocr
