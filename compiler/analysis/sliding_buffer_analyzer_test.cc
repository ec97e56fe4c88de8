#include "compiler/analysis/sliding_buffer_analyzer.h"

#include <string>

#include "compiler/mapping/pipeline_runner_test_pipelines.h"
#include "compiler/representation/testing/fixtures.h"
#include "gtest/gtest.h"

namespace {

using namespace sizing_testing;

// The stencil's "output" is written by "blur" 4 rows a step from row 0
// and read by "out" with the same steps: the lock-step a sliding buffer
// needs. Its "input" is read from row -1 (one row above the writer's
// previous step after syncing): an early read.
TEST(SlidingBufferAnalyzerTest, AccessPatterns) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  const SlidingBufferAnalyzer analyzer(false);
  ScopedVlogCapture capture({"sliding_buffer_analyzer"}, 2);
  EXPECT_TRUE(analyzer.CanUseSlidingBuffer(b->buffer("output")));
  EXPECT_TRUE(capture.Contains(2, "Can use sliding buffer: "));
  EXPECT_FALSE(analyzer.CanUseSlidingBuffer(b->buffer("input")));
  EXPECT_TRUE(capture.Contains(2, "Early read start s(0:3),b(0:3)[4] s(-4:-1),b(-5:0)[4]"));
  EXPECT_TRUE(capture.Contains(2, ": access pattern mismatch"));
}

TEST(SlidingBufferAnalyzerTest, PaddingMethods) {
  const struct {
    hardware::PaddingMethod method;
    bool can_slide;
  } kCases[] = {{hardware::DO_NOT_PAD, true},
                {hardware::CONSTANT, true},
                {hardware::SYMMETRIC, false},
                {hardware::MIRROR_IMAGE, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method);
    std::unique_ptr<PipelineBuilder> b = MakeStencil();
    hardware::PaddingParameter padding;
    padding.method = c.method;
    padding.value_or_period = 2;
    b->buffer("output")->SetPadding(padding);
    ScopedVlogCapture capture({"sliding_buffer_analyzer"}, 2);
    EXPECT_EQ(SlidingBufferAnalyzer(false).CanUseSlidingBuffer(b->buffer("output")), c.can_slide);
    EXPECT_EQ(capture.Contains(2, ": padding constraint violated"), !c.can_slide);
  }
}

TEST(SlidingBufferAnalyzerTest, RefusalsWithTheirReasons) {
  {
    std::unique_ptr<PipelineBuilder> b = representation_testing::MakeTwoReaderPipeline();
    ScopedVlogCapture capture({"sliding_buffer_analyzer"}, 2);
    EXPECT_FALSE(SlidingBufferAnalyzer(false).CanUseSlidingBuffer(b->buffer("input")));
    EXPECT_TRUE(capture.Contains(
        2, "Disabling sliding buffer for " + b->buffer("input")->name() +
               " due to DAG constraints: multiple readers or multiple buffers between writer "
               "and reader."));
  }
  {
    std::unique_ptr<PipelineBuilder> b = representation_testing::MakeMipiInputPipeline();
    ScopedVlogCapture capture({"sliding_buffer_analyzer"}, 2);
    EXPECT_FALSE(SlidingBufferAnalyzer(false).CanUseSlidingBuffer(b->buffer("input")));
    EXPECT_TRUE(capture.Contains(2, ": MIPI input cannot use sliding buffer."));
  }
  {
    // The reader's first access starts at row 4, below the buffer's top 0.
    std::unique_ptr<PipelineBuilder> b = MakeStencil();
    b->stage("out")->set_image_region(base::ImageRegion(0, 63, 4, 31));
    ScopedVlogCapture capture({"sliding_buffer_analyzer"}, 2);
    EXPECT_FALSE(SlidingBufferAnalyzer(false).CanUseSlidingBuffer(b->buffer("output")));
    EXPECT_TRUE(capture.Contains(2, ": input region not covering buffer region"));
  }
  {
    // A reader that resamples x through a late-bound scale: no log line.
    std::unique_ptr<PipelineBuilder> b = MakeStencil();
    b->buffer("input")->GetReaderProgramBuffer(b->stage("blur"))->SetScaleBufferName(0, "scale");
    ScopedVlogCapture capture({"sliding_buffer_analyzer"}, 2);
    EXPECT_FALSE(SlidingBufferAnalyzer(false).CanUseSlidingBuffer(b->buffer("input")));
    EXPECT_TRUE(capture.messages.empty());
  }
  {
    // The downsample reads 8 rows a step where "in" writes 4.
    std::unique_ptr<PipelineBuilder> b = MakeDownsample();
    ScopedVlogCapture capture({"sliding_buffer_analyzer"}, 2);
    EXPECT_FALSE(SlidingBufferAnalyzer(false).CheckAccessPattern(b->buffer("input")));
    EXPECT_TRUE(capture.Contains(2, "Stride mismatch "));
  }
}

// sb_rows 4 and the writer's first access at top 0 with stride 4:
// 4 + 0 - 0 = 4 > 0 becomes 0 after one stride; then the reader decides:
// "out" starts at the top (0), "blur" reads "input" from row -1 (-4).
TEST(SlidingBufferAnalyzerTest, FbOffset) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  const SlidingBufferAnalyzer analyzer(false);
  EXPECT_EQ(analyzer.CalculateFbOffset(b->buffer("output"), 4), 0);
  EXPECT_EQ(analyzer.CalculateFbOffset(b->buffer("input"), 4), -4);
  // Without sliding rows the offset is that of the writer's start: 0 - 0 = 0
  // and the reader decides again; with sb_rows 8, 8 - 4 = 4 stays positive.
  EXPECT_EQ(analyzer.CalculateFbOffset(b->buffer("output"), 0), 0);
  EXPECT_DEATH(analyzer.CalculateFbOffset(b->buffer("output"), 8), "fb_offset <= 0");
}

TEST(SlidingBufferAnalyzerDeathTest, FbOffsetNeedsAnAlignedTopAndOneReader) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  b->buffer("output")->set_image_region(base::ImageRegion(0, 63, 2, 31));
  EXPECT_DEATH(
      SlidingBufferAnalyzer(false).CalculateFbOffset(b->buffer("output"), 4),
      "Check failed: base::remainder_round_minus_inf\\(buffer_top, NOC_DATA_BLOCK_HEIGHT\\) == 0 ");
  std::unique_ptr<PipelineBuilder> two = representation_testing::MakeTwoReaderPipeline();
  two->stage("in")->set_image_region(base::ImageRegion(0, 63, 0, 31));
  EXPECT_DEATH(SlidingBufferAnalyzer(false).CalculateFbOffset(two->buffer("input"), 4),
               "Non-unique reader for buffer");
}

}  // namespace
