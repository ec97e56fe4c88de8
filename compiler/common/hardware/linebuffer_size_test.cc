/*
 * Pins the byte counts of each line-buffer view, the fatal checks on bad arguments, and the
 * validity, equality and printing rules. The byte cases share one region and one component range,
 * so their expected values can be worked out by hand from 32-byte blocks.
 */
#include "compiler/common/hardware/linebuffer_size.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// Width 100 makes 25 block columns. The region's height of 10 does not enter any byte count; rows
// come from the size.
const base::ImageRegion kRegion100(0, 99, 0, 9);
const base::Range kThreeComponents(0, 2);

TEST(LinebufferSizeTest, Bytes) {
  struct Case {
    const char* what;
    LinebufferSize size;
    base::ImageRegion region;
    int32_t bytes;
  };
  // Full width: 3 components * 2 block rows * 25 block columns * 32 bytes = 4800. In the last row,
  // columns -3..1 are 5 wide and take 2 block columns, and a single row still costs a whole block
  // row.
  const std::vector<Case> cases = {
      {"full width 8 rows", LinebufferSize::Fullwidth(8, 0), kRegion100, 4800},
      {"sliding", LinebufferSize::Sliding(8, 4, 16, -4, 0), kRegion100, 5952},
      {"constant of 0 entries", LinebufferSize::Constant(0), kRegion100, 0},
      {"constant of 17 entries", LinebufferSize::Constant(17), kRegion100, 64},
      {"unknown over an invalid region", LinebufferSize::Unknown(), base::ImageRegion(), 0},
      {"odd width rounds up to blocks", LinebufferSize::Fullwidth(1, 0),
       base::ImageRegion(-3, 1, 0, 0), 3 * 1 * 2 * 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeLinebufferSize(c.size, c.region, kThreeComponents), c.bytes) << c.what;
  }
  // The two parts must add up to the 5952 bytes of the sliding case above.
  const LinebufferSize sliding = LinebufferSize::Sliding(8, 4, 16, -4, 0);
  EXPECT_EQ(ComputeFbSize(sliding, kRegion100, kThreeComponents), 5568);
  EXPECT_EQ(ComputeSbSize(sliding, kRegion100, kThreeComponents), 384);
}

TEST(LinebufferSizeDeathTest, BadArgumentsAndOverflow) {
  EXPECT_DEATH(
      ComputeLinebufferSize(LinebufferSize::Fullwidth(8, 0), base::ImageRegion(), kThreeComponents),
      HasSubstr("Check failed: image_region.IsValid() "));
  EXPECT_DEATH(ComputeLinebufferSize(LinebufferSize::Fullwidth(8, 0), kRegion100, base::Range()),
               HasSubstr("Check failed: !component_range.IsEmpty() "));
  EXPECT_DEATH(ComputeFbSize(LinebufferSize::Fullwidth(8, 0), kRegion100, kThreeComponents),
               HasSubstr("Check failed: lb_size.IsSlidingBufferSize() "));
  // A huge row count over a wide image must not wrap the int32 result.
  EXPECT_DEATH(ComputeLinebufferSize(LinebufferSize::Fullwidth(1 << 30, 0),
                                     base::ImageRegion(0, (1 << 20) - 1, 0, 0), kThreeComponents),
               HasSubstr("line-buffer size overflow"));
  // The factories cannot produce type 7, so it is written straight into the field to reach the
  // default branch of the switch.
  LinebufferSize bad;
  bad.buffer_type = 7;
  EXPECT_DEATH(ComputeLinebufferSize(bad, kRegion100, kThreeComponents),
               HasSubstr("Unreachable code "));
}

TEST(LinebufferSizeTest, ValidityEqualityAndText) {
  EXPECT_FALSE(LinebufferSize::Unknown().IsValid());
  // Columns alone are not enough: one of the two row counts has to be above 0. The next case has
  // rows but no columns.
  EXPECT_FALSE(LinebufferSize::Sliding(0, 0, 16, 0, 0).IsValid());
  EXPECT_FALSE(LinebufferSize::Sliding(4, 0, 0, 0, 0).IsValid());
  EXPECT_TRUE(LinebufferSize::Sliding(0, 4, 16, 0, 0).IsValid());
  EXPECT_FALSE(LinebufferSize::Constant(0).IsValid());
  // Only fb_offset differs here, so the sizes are equal; a different reuse_rows in the next line
  // makes them unequal.
  EXPECT_EQ(LinebufferSize::Sliding(4, 4, 16, 0, 0), LinebufferSize::Sliding(4, 4, 16, -8, 0));
  EXPECT_NE(LinebufferSize::Sliding(4, 4, 16, 0, 0), LinebufferSize::Sliding(4, 4, 16, 0, 4));
  // Both hold 4 in the first slot, so only the buffer type tells them apart.
  EXPECT_NE(LinebufferSize::Fullwidth(4, 0), LinebufferSize::Constant(4));
  EXPECT_EQ(LinebufferSize::Fullwidth(8, 2).reuse_rows(), 2);
  EXPECT_TRUE(IsAlignedToNocHeight(-8));
  // In C++ -6 % 4 is -2, not 0, so the remainder test also works below zero.
  EXPECT_FALSE(IsAlignedToNocWidth(-6));

  std::ostringstream os;
  os << LinebufferSize::Fullwidth(8, 2) << "|" << LinebufferSize::Constant(12) << "|"
     << LinebufferSize::Sliding(4, 8, 16, -4, 1);
  EXPECT_EQ(os.str(),
            " buffer_type: MAPPING_FULLWIDTH fb_rows: 8 reuse_rows: 2| buffer_type: "
            "MAPPING_CONSTANT cb_num_entries: 12| buffer_type: MAPPING_SLIDING fb_rows: 4 "
            "sb_rows: 8 sb_cols: 16 fb_offset: -4 reuse_rows: 1");
}

}  // namespace
