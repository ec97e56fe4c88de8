/*
 * Checks how an image region is cut into slices, and how a program's padding option overrides the
 * padding of the buffers its stage reads. The split tests pass literal regions to the mapping
 * functions and compare the resulting columns; both ends of a region are inclusive, so (0, 27) is
 * 28 columns. The padding tests build a one-stage pipeline, run the override on it and look up the
 * padding by buffer name. The death tests match the text of the fatal messages, so rewording a
 * check or reordering its operands breaks them.
 */
#include <string>
#include <vector>

#include "base/image_region.h"
#include "compiler/mapping/image_region_split.h"
#include "compiler/mapping/pipeline_refit.h"
#include "compiler/representation/pipeline.h"
#include "compiler/representation/program_properties.h"
#include "compiler/representation/testing/pipeline_builder.h"
#include "gtest/gtest.h"

namespace {

using base::ImageRegion;
using representation_testing::BufferNamed;
using representation_testing::BufferSpec;
using representation_testing::DmaSpec;
using representation_testing::PipelineBuilder;

// Slices as (left, right) pairs; every slice keeps the region's rows.
using Columns = std::vector<std::pair<int64_t, int64_t>>;

// Reduces the slices to their columns so that the expected tables stay short. The rows are
// compared with EXPECT, so a wrong row is reported and the columns are still returned for the
// caller's own comparison.
Columns ColumnsOf(const std::vector<ImageRegion>& slices, const ImageRegion& region) {
  Columns columns;
  for (const ImageRegion& slice : slices) {
    EXPECT_EQ(slice.top, region.top);
    EXPECT_EQ(slice.bottom, region.bottom);
    columns.emplace_back(slice.left, slice.right);
  }
  return columns;
}

TEST(SplitImageRegionTest, CutsOnTheBoundaryReplicatesAndWidens) {
  struct Case {
    ImageRegion region;
    int32_t num_splits, split_width, split_boundary;
    bool replicate;
    Columns expected;
  };
  // In the first case the split width 25 goes up to 28 on the grid of 4, which leaves 100 - 84 =
  // 16 columns for the last slice. In the fourth, -6 + 32 = 26 moves up to the boundary at 32, so
  // the first slice ends at 31. In the last, 32 columns ending at 50 would start at 19, which goes
  // down to 16, the nearest multiple of 4.
  const Case cases[] = {
      // Widths 28, 28, 28, 16: none below the minimum 4.
      {ImageRegion(0, 99, 0, 9), 4, 25, 4, false, {{0, 27}, {28, 55}, {56, 83}, {84, 99}}},
      // The fourth cut (48, 39) lies past the end: the last 4 columns of the third.
      {ImageRegion(0, 39, 0, 9), 4, 16, 16, true, {{0, 15}, {16, 31}, {32, 39}, {36, 39}}},
      // Split width above 32: the second slice (64, 71) is widened to 32 columns.
      {ImageRegion(0, 71, 0, 9), 2, 40, 64, false, {{0, 63}, {40, 71}}},
      // A region starting off the grid: the first cut ends on the boundary.
      {ImageRegion(-6, 57, 2, 5), 2, 32, 16, false, {{-6, 31}, {32, 57}}},
      // Replicated copies start on a multiple of 4 within the last valid slice.
      {ImageRegion(0, 50, 0, 0), 3, 40, 64, true, {{0, 50}, {16, 50}, {16, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.region << " / " << c.num_splits);
    // Comparing the whole list also checks the number of slices, so a missing or surplus slice
    // fails here too.
    EXPECT_EQ(ColumnsOf(mapping::SplitImageRegion(c.region, c.num_splits, c.split_width,
                                                  c.split_boundary, c.replicate),
                        c.region),
              c.expected);
  }
}

// Widening runs with or without replicate: the cut past the end (48, 39),
// 8 columns short of nothing, comes back 12 columns wider as (36, 39).
TEST(SplitImageRegionTest, WideningAlsoReachesCutsPastTheEnd) {
  const std::vector<ImageRegion> slices =
      mapping::SplitImageRegion(ImageRegion(0, 39, 0, 9), 4, 16, 16, false);
  // Must be an ASSERT: with fewer slices the indexing below would read past the end of the vector.
  ASSERT_EQ(slices.size(), 4u);
  EXPECT_EQ(slices[2], ImageRegion(32, 39, 0, 9));
  EXPECT_EQ(slices[3], ImageRegion(36, 39, 0, 9));
}

// Slices grow to the left only. The first has nothing to its left and stays 2 columns wide
// although 32 are asked for; the third has 60 - 12 + 1 = 49 columns and needs no widening.
TEST(SplitImageRegionTest, ExtendingNeverPassesTheFirstLeft) {
  std::vector<ImageRegion> slices = {ImageRegion(8, 9, 0, 0), ImageRegion(10, 11, 0, 0),
                                     ImageRegion(12, 60, 0, 0)};
  mapping::ExtendSplitRegion(32, &slices);
  EXPECT_EQ(slices[0], ImageRegion(8, 9, 0, 0));
  EXPECT_EQ(slices[1], ImageRegion(8, 11, 0, 0));  // 10 - 32 clamps at 8
  EXPECT_EQ(slices[2], ImageRegion(12, 60, 0, 0));
}

TEST(SplitImageRegionDeathTest, OnlyTrailingSlicesMayBeInvalid) {
  // The middle slice is empty because its right end lies before its left. At index 2 the last
  // valid index is still 0 where 1 is required, which gives the (0 vs. 1) in the message.
  std::vector<ImageRegion> slices = {ImageRegion(0, 15, 0, 0), ImageRegion(16, 15, 0, 0),
                                     ImageRegion(16, 31, 0, 0)};
  EXPECT_DEATH(mapping::ReplicateInvalidSplitRegions(4, &slices),
               "last_valid_index == i - 1 \\(0 vs. 1\\) Only trailing image regions can be "
               "invalid\\.");
  // Without a valid slice in front there is nothing to copy from.
  std::vector<ImageRegion> leading = {ImageRegion(16, 15, 0, 0)};
  EXPECT_DEATH(mapping::ReplicateInvalidSplitRegions(4, &leading), "last_valid_index >= 0");
}

TEST(AdjustSplitBoundaryTest, AnEighthOfTheWidthOnTheGrid) {
  struct Case {
    int64_t width;
    int32_t num_splits, split_width, split_boundary, expected;
  };
  // The comparison with the region's width asks whether the last slice gets any columns. At 300
  // the two leading slices of 112 leave 76, so the boundary 16 stands; at 200 they would cover
  // everything, and the boundary drops to 4.
  const Case cases[] = {
      {300, 3, 100, 64, 16},    // ceil(12.5) = 13 -> 16; 2 x 112 = 224 < 300
      {200, 3, 100, 64, 4},     // 224 >= 200
      {224, 3, 100, 64, 4},     // not wider than the two slices
      {1000, 2, 100, 8, 8},     // capped by the boundary
      {1000, 2, 20, 64, 4},     // ceil(2.5) = 3 -> 4
      {4000, 2, 1000, 64, 64},  // 125 -> 128, capped at 64
      {4000, 1, 1000, 256, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " / " << c.split_width);
    // The right column is inclusive, hence width - 1.
    EXPECT_EQ(mapping::AdjustSplitBoundary(ImageRegion(0, c.width - 1, 0, 0), c.num_splits,
                                           c.split_width, c.split_boundary),
              c.expected);
  }
}

TEST(AdjustSplitBoundaryDeathTest, ChecksItsArguments) {
  const ImageRegion region(0, 99, 0, 0);
  EXPECT_DEATH(mapping::AdjustSplitBoundary(region, 2, 100, 6),
               "0 == split_boundary % NOC_DATA_BLOCK_WIDTH \\(0 vs. 2\\)");
  EXPECT_DEATH(mapping::AdjustSplitBoundary(region, 2, 0, 64), "split_width > 0");
  // Zero is a multiple of the block width, so the check on the remainder would let it through; it
  // needs this check of its own.
  EXPECT_DEATH(mapping::AdjustSplitBoundary(region, 2, 100, 0), "split_boundary > 0");
}

// A stage "conv" reading in0, in1 and weights, with the padding items given.
class PaddingFixture {
 public:
  explicit PaddingFixture(const std::vector<std::string>& items) {
    stage_ = builder_.AddComputeStage("conv");
    // Two names share the prefix "in" and the third does not, so that one item can hit two buffers
    // and leave the third alone.
    for (const std::string name : {"in0", "in1", "weights"}) {
      BufferSpec fields = BufferNamed(name);
      fields.padding.method = hardware::SYMMETRIC;
      // The 7 and the non-empty region differ from what the override writes when it resets them,
      // so a test can tell an untouched buffer from a reset one.
      fields.padding.value_or_period = 7;
      fields.padding.padding_region = ImageRegion(-8, 71, -8, 39);
      builder_.Read(stage_, builder_.AddBuffer(fields));
    }
    builder_.Write(stage_, builder_.AddBuffer(BufferNamed("out")));
    *stage_->program()->properties().MutableStringProperty(
        representation::kTranslatorOptionEnforcePaddingMethod) = items;
  }
  void Enforce() { builder_.pipeline()->EnforcePaddingMethod(); }
  const hardware::PaddingParameter& padding(const std::string& name) {
    return builder_.buffer(name)->padding();
  }

 private:
  PipelineBuilder builder_;
  PipelineStage* stage_;
};

TEST(EnforcePaddingMethodTest, AppliesItemsByPrefixInOrder) {
  const ImageRegion kept(-8, 71, -8, 39);
  const ImageRegion none;
  struct Expected {
    hardware::PaddingMethod method;
    int32_t value;
    ImageRegion region;
  };
  const Expected untouched{hardware::SYMMETRIC, 7, kept};
  struct Case {
    std::vector<std::string> items;
    Expected in0, in1, weights;
  };
  // With "in:repeat" both in0 and in1 become PERIODIC with period 1; the later "in0:none" then
  // overwrites in0 alone. The mirror methods set the value to 0 but keep the padding region, while
  // the other methods clear the region as well. Blanks around the name and the word are ignored.
  const Case cases[] = {
      {{"in:mirror_image"},
       {hardware::MIRROR_IMAGE, 0, kept},
       {hardware::MIRROR_IMAGE, 0, kept},
       untouched},
      {{" in0 : zero "}, {hardware::CONSTANT, 0, none}, untouched, untouched},
      {{"in:repeat", "in0:none"},
       {hardware::DO_NOT_PAD, 0, none},
       {hardware::PERIODIC, 1, none},
       untouched},
      {{"in1:repeat_image"}, untouched, {hardware::PERIODIC, 0, none}, untouched},
      {{"weights:mirror_interior"}, untouched, untouched, {hardware::MIRROR_INTERIOR, 0, kept}},
      // An unknown word only matters on a matching buffer.
      {{"bias:reflect"}, untouched, untouched, untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items.front());
    // A new pipeline for each case, because Enforce changes the buffers' padding in place.
    PaddingFixture fixture(c.items);
    fixture.Enforce();
    for (const auto& [name, expected] :
         {std::pair<std::string, Expected>{"in0", c.in0}, {"in1", c.in1}, {"weights", c.weights}}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(fixture.padding(name).method, expected.method);
      EXPECT_EQ(fixture.padding(name).value_or_period, expected.value);
      EXPECT_EQ(fixture.padding(name).padding_region, expected.region);
    }
  }
}

TEST(EnforcePaddingMethodDeathTest, MalformedItemsAndUnknownWords) {
  // The message carries the number of pieces found between colons: three here, one for the item
  // without a colon below.
  EXPECT_DEATH(PaddingFixture({"in0:zero:x"}).Enforce(), "tokens.size\\(\\) == 2 \\(3 vs. 2\\)");
  EXPECT_DEATH(PaddingFixture({"in0"}).Enforce(), "tokens.size\\(\\) == 2 \\(1 vs. 2\\)");
  EXPECT_DEATH(PaddingFixture({"in0:reflect"}).Enforce(),
               "Unreachable code Invalid padding method option: reflect");
}

}  // namespace
