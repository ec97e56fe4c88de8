/*
 * Tests the limits and computed fields of LinebufferUtils on the "output" buffer of a stencil
 * pipeline, and the pointer rewrite on plain addresses. A table drives the limit checks: each row
 * sets a region and a size, then gives either the expected fields or the message the process must
 * die with. Separate tests cover the field mapping, the padding replacement and the chained pairs.
 * Failures are matched by their text, so rewording a check or changing how a configuration or
 * address prints can break these tests.
 */
#include "compiler/mapping/linebuffer_utils.h"

#include <sstream>
#include <string>

#include "compiler/mapping/pipeline_runner_test_pipelines.h"
#include "compiler/representation/pipeline.h"
#include "gtest/gtest.h"

namespace {

using sizing_testing::PipelineBuilder;

// The region is fixed at 0..63 by 0..31 so that the padding test can show it survives when method
// and value are replaced.
hardware::PaddingParameter Padding(hardware::PaddingMethod method, int32_t value) {
  hardware::PaddingParameter padding;
  padding.method = method;
  padding.value_or_period = value;
  padding.padding_region = base::ImageRegion(0, 63, 0, 31);
  return padding;
}

// One row of the limits table. A nonempty `death` is a regular expression, hence the escaped
// parentheses and plus signs, and the expected width, height and components are then not read.
// `fb_base` comes last with a default, so only the unaligned-base row has to spell it out.
struct ConfigCase {
  const char* name;
  LinebufferSize size;
  base::ImageRegion region;
  // Empty: the configuration must pass.
  const char* death;
  int32_t width, height, components;
  int32_t fb_base = 0;
};

// Printed as its name: the default printer dumps the struct's bytes (pointers
// and padding), and those bytes would go into CTest's test names.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

// The stencil's "output" (one reader, components 0..0) over `region`.
const ConfigCase kConfigCases[] = {
    {"RowLimitPasses", LinebufferSize::Fullwidth(4092, 0), {0, 63, 0, 31}, "", 64, 32, 1},
    {"RowLimit",
     LinebufferSize::Fullwidth(4096, 0),
     {0, 63, 0, 31},
     "Check failed: buffer_rows < max_buffer_rows \\(4096 vs. 4096\\)  w: 64 h: 32 z: 1 offset: "
     "0:0:0 consumers: 1 fb_rows: 4096",
     0,
     0,
     0},
    {"RowsNotAligned",
     LinebufferSize::Fullwidth(4094, 0),
     {0, 63, 0, 31},
     "Check failed: IsAlignedToNocHeight\\(config.fb_rows\\)  w: 64",
     0,
     0,
     0},
    // With a sliding buffer the full buffer counts twice: 0 + 2 x 2048.
    {"SlidingRowsCountTwice",
     LinebufferSize::Sliding(2048, 0, 4, 0, 0),
     {0, 63, 0, 31},
     "buffer_rows < max_buffer_rows \\(4096 vs. 4096\\)",
     0,
     0,
     0},
    {"TotalRows",
     LinebufferSize::Fullwidth(4, 0),
     {0, 63, 0, 32763},
     "buffer_rows \\+ config.stored_image_height < max_total_rows \\(32768 vs. 32768\\)",
     0,
     0,
     0},
    {"TotalRowsPass", LinebufferSize::Fullwidth(4, 0), {0, 63, 0, 32762}, "", 64, 32763, 1},
    // 2^30 full rows twice plus 4 sliding rows wraps 32 bits.
    {"RowsThatWrap32Bits",
     LinebufferSize::Sliding(1 << 30, 4, 4, 0, 0),
     {0, 63, 0, 31},
     "buffer_rows < max_buffer_rows \\(2147483652 vs. 4096\\)",
     0,
     0,
     0},
    {"HeightThatWraps32Bits",
     LinebufferSize::Fullwidth(4, 0),
     {0, 63, 0, 2147483646},
     "buffer_rows \\+ config.stored_image_height < max_total_rows \\(2147483651 vs. 32768\\)",
     0,
     0,
     0},
    {"TotalColumns",
     LinebufferSize::Sliding(4, 4, 8, 0, 0),
     {0, 32759, 0, 31},
     "config.stored_image_width \\+ config.sb_cols < max_total_columns \\(32768 vs. 32768\\)",
     0,
     0,
     0},
    {"SlidingWithoutColumns",
     LinebufferSize::Sliding(4, 4, 0, 0, 0),
     {0, 63, 0, 31},
     "Check failed: config.sb_cols > 0 \\(0 vs. 0\\)",
     0,
     0,
     0},
    {"RegionStartingAtX2",
     LinebufferSize::Fullwidth(4, 0),
     {2, 63, 0, 31},
     "Check failed: IsAlignedToNocWidth\\(config.image_offset.x\\)  w: 62 h: 32 z: 1 offset: "
     "-2:0:0",
     0,
     0,
     0},
    {"NegativeSlidingRows",
     LinebufferSize::Sliding(4, -4, 4, 0, 0),
     {0, 63, 0, 31},
     "linebuffer_config.sb_rows >= 0 \\(-4 vs. 0\\)",
     0,
     0,
     0},
    {"UnalignedBase",
     LinebufferSize::Fullwidth(4, 0),
     {0, 63, 0, 31},
     "Check failed: 0 == config.fb_base_address % common::hardware::kLinebufferAlignment \\(0 "
     "vs. 16\\)",
     0,
     0,
     0,
     16},
    // 4 x ceil4(ceil4(n)): 0 -> 0, 17 -> 8; always 256 rows of one component.
    {"NoConstantEntries", LinebufferSize::Constant(0), {4, 19, 0, 3}, "", 0, 256, 1},
    {"SeventeenConstantEntries", LinebufferSize::Constant(17), {4, 19, 0, 3}, "", 8, 256, 1},
};

class LinebufferConfigTest : public ::testing::TestWithParam<ConfigCase> {};

// Builds a new stencil for each row, so a region or size set by one case cannot reach another. The
// sliding base of 64 is a multiple of 32 and passes its own check, which leaves the row's values
// as the only cause of a failure.
TEST_P(LinebufferConfigTest, Limits) {
  const ConfigCase& c = GetParam();
  std::unique_ptr<PipelineBuilder> b = sizing_testing::MakeStencil();
  PipelineBuffer* buffer = b->buffer("output");
  buffer->set_image_region(c.region);
  buffer->set_preferred_size(c.size);
  if (std::string(c.death).empty()) {
    const LinebufferConfig config =
        LinebufferUtils::ComputeLinebufferConfig(*buffer, 0, c.fb_base, 64);
    EXPECT_EQ(config.image_width, c.width);
    EXPECT_EQ(config.image_height, c.height);
    EXPECT_EQ(config.num_components, c.components);
    EXPECT_EQ(config.fb_base_addr, c.fb_base);
    EXPECT_EQ(config.sb_base_addr, 64);
    EXPECT_EQ(config.num_consumers, 1);
    EXPECT_EQ(config.addr_mode, 0);
    EXPECT_FALSE(config.enable_chaining);
  } else {
    // The call runs in a child process, so the fatal check ends that process and not the test run.
    // The pattern needs to match only part of the child's error output, which is why some rows
    // give just the middle of a message.
    EXPECT_DEATH(LinebufferUtils::ComputeLinebufferConfig(*buffer, 0, c.fb_base, 64), c.death);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LinebufferConfigTest, ::testing::ValuesIn(kConfigCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) {
                           // The name becomes the last part of the test's name, so it must be
                           // unique in the table and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(LinebufferConfigFieldsTest, SizesBecomeRowAndSlidingFields) {
  std::unique_ptr<PipelineBuilder> b = sizing_testing::MakeStencil();
  PipelineBuffer* buffer = b->buffer("output");
  // Inclusive ends give 71 - 4 + 1 = 68 columns, 47 - 8 + 1 = 40 rows and, with the components
  // below, 4 - 2 + 1 = 3. The nonzero origins show that each offset is negated.
  buffer->set_image_region(base::ImageRegion(4, 71, 8, 47));
  buffer->set_components(base::Range(2, 4));
  // The arguments are full rows, sliding rows, sliding columns, full-buffer offset and reuse rows.
  // A negative offset is allowed as long as it is a multiple of 4; the limits see 4 + 2 x 8 = 20
  // buffer rows.
  buffer->set_preferred_size(LinebufferSize::Sliding(8, 4, 32, -4, 4));
  LinebufferConfig config = LinebufferUtils::ComputeLinebufferConfig(*buffer, 0, 32, 96);
  EXPECT_EQ(config.image_width, 68);
  EXPECT_EQ(config.image_height, 40);
  EXPECT_EQ(config.num_components, 3);
  EXPECT_EQ(config.image_offset.x, -4);
  EXPECT_EQ(config.image_offset.y, -8);
  EXPECT_EQ(config.image_offset.z, -2);
  EXPECT_TRUE(config.sb_enable);
  EXPECT_EQ(config.fb_rows, 8);
  EXPECT_EQ(config.sb_rows, 4);
  EXPECT_EQ(config.sb_cols, 32);
  EXPECT_EQ(config.fb_offset, -4);
  EXPECT_EQ(config.num_reuse_rows, 4);
  // Switching the same buffer to full width must leave nothing of the sliding setup: the
  // configuration is built afresh, and sliding rows or columns left over would be fatal with the
  // sliding buffer off.
  buffer->set_preferred_size(LinebufferSize::Fullwidth(8, 4));
  config = LinebufferUtils::ComputeLinebufferConfig(*buffer, 0, 32, 96);
  EXPECT_FALSE(config.sb_enable);
  EXPECT_EQ(config.fb_rows, 8);
  EXPECT_EQ(config.num_reuse_rows, 4);
  EXPECT_EQ(config.sb_rows, 0);
  EXPECT_EQ(config.sb_cols, 0);
}

// PERIODIC appears twice because its outcome depends on the value: period 0 is replaced, period 3
// is kept. The replaced methods mostly carry a nonzero value, which shows that the value is reset
// along with the method.
TEST(LinebufferConfigFieldsTest, PaddingTheLineBufferCannotDoBecomesConstantZero) {
  const struct {
    hardware::PaddingMethod method;
    int32_t value;
    hardware::PaddingMethod expected_method;
    int32_t expected_value;
  } kCases[] = {
      {hardware::PERIODIC, 0, hardware::CONSTANT, 0},
      {hardware::PERIODIC, 3, hardware::PERIODIC, 3},
      {hardware::SYMMETRIC, 2, hardware::SYMMETRIC, 2},
      {hardware::REPEAT_IMAGE, 5, hardware::REPEAT_IMAGE, 5},
      {hardware::CONSTANT, 7, hardware::CONSTANT, 7},
      {hardware::DO_NOT_PAD, 7, hardware::CONSTANT, 0},
      {hardware::MIRROR_IMAGE, 1, hardware::CONSTANT, 0},
      {hardware::MIRROR_INTERIOR, 1, hardware::CONSTANT, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method);
    std::unique_ptr<PipelineBuilder> b = sizing_testing::MakeStencil();
    PipelineBuffer* buffer = b->buffer("output");
    buffer->SetPadding(Padding(c.method, c.value));
    buffer->set_preferred_size(LinebufferSize::Fullwidth(4, 0));
    const LinebufferConfig config = LinebufferUtils::ComputeLinebufferConfig(*buffer, 0, 0, 0);
    EXPECT_EQ(config.padding.method, c.expected_method);
    EXPECT_EQ(config.padding.value_or_period, c.expected_value);
    EXPECT_EQ(config.padding.padding_region, base::ImageRegion(0, 63, 0, 31));
  }
}

// With 8 consumers per line buffer, a chaining pool takes pointers 0 to 15 and a single one 0 to
// 7. The rows sit on both sides of these limits: 7 stays on line buffer 4, 11 moves to line buffer
// 5 as pointer 3, and 16 is fatal.
TEST(LinebufferAddressTest, ChainedPairsAndPointerLimits) {
  hardware::LbpDescription chained;
  chained.max_num_line_buffer_consumers = 8;
  chained.lbp_version = 1;
  // Copied from `chained`, so the two pools differ only in the version that decides chaining.
  hardware::LbpDescription single = chained;
  single.lbp_version = 0;
  const struct {
    const hardware::LbpDescription* lbp;
    int32_t lb_id, ptr_id;
    int32_t expected_lb_id, expected_ptr_id;
    const char* death;
  } kCases[] = {
      {&chained, 4, 11, 5, 3, ""},
      {&chained, 4, 7, 4, 7, ""},
      {&chained, 5, 11, 0, 0,
       "Check failed: lb_address->lb_id % 2 == 0 \\(1 vs. 0\\) \\[0:5:11\\]"},
      {&chained, 4, 16, 0, 0,
       "lb_address->ptr_id < max_num_consumers \\* 2 \\(16 vs. 16\\) "
       "\\[0:4:16\\]"},
      {&chained, 4, -1, 0, 0, "lb_address->ptr_id >= 0 \\(-1 vs. 0\\) \\[0:4:-1\\]"},
      {&single, 4, 7, 4, 7, ""},
      {&single, 4, 8, 0, 0, "lb_address->ptr_id < max_num_consumers \\(8 vs. 8\\) \\[0:4:8\\]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ptr_id);
    // The pool id keeps its initial value, which the death texts print first: [0:5:11] is pool 0,
    // line buffer 5, pointer 11.
    hardware::LinebufferAddress address;
    address.lb_id = c.lb_id;
    address.ptr_id = c.ptr_id;
    if (std::string(c.death).empty()) {
      LinebufferUtils::CheckLinebufferAddress(*c.lbp, &address);
      EXPECT_EQ(address.pool_id, 0);
      EXPECT_EQ(address.lb_id, c.expected_lb_id);
      EXPECT_EQ(address.ptr_id, c.expected_ptr_id);
    } else {
      EXPECT_DEATH(LinebufferUtils::CheckLinebufferAddress(*c.lbp, &address), c.death);
    }
  }
}

}  // namespace
