/*
 * Fits one fixture IR to several sizes and follows each result through to its stripes. The fitted
 * shape is checked at seed stage 3 and input buffer 0, then the output regions of the stripes are
 * walked from left to right.
 */
#include "tools/pir_tool/stripes.h"

#include <fstream>
#include <sstream>

#include "base/logging.h"
#include "compiler/mapping/pipeline_shape_splitter.h"
#include "compiler/pipeline_ir/pipeline_ir_util.h"
#include "gtest/gtest.h"

namespace {

pipeline_ir::PipelineIr LoadFixture() {
  std::ifstream in(PIR_TOOL_FIXTURE, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  pipeline_ir::PipelineIr ir;
  CHECK(ir.ParseFromString(bytes.str())) << PIR_TOOL_FIXTURE;
  return ir;
}

// Dimension 0 holds the columns and dimension 1 the rows.
base::Range X(const pipeline_ir::PipelineShape& shape, int32_t stage_id) {
  return pipeline_ir::GetDimensionRange(pipeline_ir::FindOrDie(shape.stage_shapes(), stage_id), 0);
}

TEST(PirToolStripesTest, FitsTheSeedAndStripesCoverIt) {
  const pipeline_ir::PipelineIr ir = LoadFixture();
  hardware::IpuDescription desc;
  struct Case {
    int32_t width, height;
    size_t stripes;
  };
  // The expected counts match one stripe per started 512 columns: 4032 / 512 is 7.875, hence 8.
  for (const Case& c : {Case{512, 64, 1}, Case{1024, 48, 2}, Case{4032, 3024, 8}}) {
    const pipeline_ir::PipelineShape target = pir_tool::FitPipelineShape(ir, c.width, c.height);
    const auto& seed = pipeline_ir::FindOrDie(target.stage_shapes(), 3);
    EXPECT_EQ(pipeline_ir::GetDimensionRange(seed, 0), base::Range(0, c.width - 1));
    EXPECT_EQ(pipeline_ir::GetDimensionRange(seed, 1), base::Range(0, c.height - 1));
    // The 5 x 5 window widens the input by 2 on each side at least.
    const base::Range input_x =
        pipeline_ir::GetDimensionRange(pipeline_ir::FindOrDie(target.buffer_shapes(), 0), 0);
    EXPECT_LE(input_x.start, -2);
    // Ends are inclusive: at width 512 the output ends at column 511, and two more columns give
    // 513, which is width + 1.
    EXPECT_GE(input_x.end, c.width + 1);

    const std::vector<StripeConfiguration> stripes =
        pir_tool::GenerateStripeConfigurations(ir, desc, target);
    ASSERT_EQ(stripes.size(), c.stripes) << c.width;
    // The output channel's regions tile the output from its left edge to
    // its right edge.
    int64_t next_left = 0;
    // A region may overlap the one before it but may not leave a gap, so its left edge is at most
    // the previous right edge + 1.
    for (size_t i = 0; i < stripes.size(); ++i) {
      EXPECT_EQ(stripes[i].stripe_id, static_cast<int32_t>(i));
      const base::ImageRegion& out = stripes[i].dma_channel_configurations.at(1).image_region;
      EXPECT_LE(out.left, next_left) << i;
      next_left = out.right + 1;
    }
    EXPECT_EQ(next_left, c.width);
  }
  EXPECT_EQ(X(pir_tool::FitPipelineShape(ir, 512, 64), 2), base::Range(0, 511));
}

}  // namespace
