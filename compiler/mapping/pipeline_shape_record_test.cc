/*
 * Checks the shape snapshot on small built pipelines: its text, its contents, and what happens
 * when it is written back. Most tests build a stencil pipeline, take its shape, alter either the
 * pipeline or the shape, and then apply one to the other. Buffers and stages are looked up by id
 * in the shape but often by name in the builder, so the tests rely on the ids the builder hands
 * out, such as 0 for "input" and 1 for "output". The death tests match the text of the failed
 * CHECK, so rewording a condition in the code under test breaks them.
 */
#include "compiler/mapping/pipeline_shape_record.h"

#include <sstream>
#include <string>

#include "compiler/mapping/pipeline_runner_test_pipelines.h"
#include "compiler/representation/pipeline.h"
#include "compiler/translation/translator_options.h"
#include "gtest/gtest.h"
#include "hardware/interfaces/ipu_description.h"

namespace {

using namespace sizing_testing;
using mapping::BufferShape;
using mapping::PipelineShape;
using representation_testing::BufferNamed;

std::string Text(const PipelineShape& shape) {
  std::ostringstream os;
  os << shape;
  return os.str();
}

// Only the array dimensions are set here; a height of 4 is what turns the stencil's 9 input rows
// into 12, the next multiple of 4.
hardware::IpuDescription SmallIpu() {
  hardware::IpuDescription ipu;
  ipu.stp_desc.simd_width_ = 4;
  ipu.stp_desc.simd_height_ = 4;
  return ipu;
}

// The stencil's sizes on a 4 x 4 ALU array (derived in
// buffer_size_calculator_test.cc): input 9 rows -> 12; output slides with
// 4 rows of 32 columns. Bytes: 12 rows = 3 blocks high x 16 blocks wide x
// 32 bytes = 1536; the sliding part 8 x 1 blocks = 256, the full part
// (0 rows) 0.
TEST(PipelineShapeRecordTest, CalculatedSizesAndTheirText) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  // Sizes have to be calculated before the snapshot is taken, because the snapshot merely copies
  // what the buffers hold.
  mapping::CalculatePipelineBufferSizes(b->pipeline(), SmallIpu(), TranslatorOptions());
  EXPECT_EQ(b->buffer("input")->preferred_size(), LinebufferSize::Fullwidth(12, 0));
  EXPECT_EQ(b->buffer("output")->preferred_size(), LinebufferSize::Sliding(0, 4, 32, 0, 0));
  // Stages and buffers are numbered separately, so ids 0 and 1 appear twice: three stage lines
  // come first, then two buffer lines with components, size and bytes.
  EXPECT_EQ(Text(mapping::GetPipelineShape(*b->pipeline())),
            "PipelineShape: \n"
            "  0 : (0,63:0,31)\n"
            "  1 : (0,63:0,31)\n"
            "  2 : (0,63:0,31)\n"
            "  0 : (0,63:0,31) (0:0)  buffer_type: MAPPING_FULLWIDTH fb_rows: 12 reuse_rows: 0, "
            "bytes 1536\n"
            "  1 : (0,63:0,31) (0:0)  buffer_type: MAPPING_SLIDING fb_rows: 0 sb_rows: 4 "
            "sb_cols: 32 fb_offset: 0 reuse_rows: 0, bytes 256\n");
}

TEST(PipelineShapeRecordTest, TextOfAnEmptyShapeAndOfOneBuffer) {
  PipelineShape shape;
  EXPECT_EQ(Text(shape), "PipelineShape: \n");
  // 8 rows x 64 columns of one component: 2 x 16 blocks of 32 bytes.
  shape.buffer_shape_map_[3] = BufferShape{base::ImageRegion(0, 63, 0, 31), base::Range(0, 0),
                                           LinebufferSize::Fullwidth(8, 0)};
  // The entry has id 3 and there is no stage or pipeline behind it, which shows that printing
  // needs nothing but the shape. The bytes are 2 x 16 x 32 = 1024.
  EXPECT_EQ(Text(shape),
            "PipelineShape: \n"
            "  3 : (0,63:0,31) (0:0)  buffer_type: MAPPING_FULLWIDTH fb_rows: 8 reuse_rows: 0, "
            "bytes 1024\n");
}

TEST(PipelineShapeRecordTest, ApplyingTheSnapshotRestoresThePipeline) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  mapping::CalculatePipelineBufferSizes(b->pipeline(), SmallIpu(), TranslatorOptions());
  // Taken after the sizes are calculated, so the final comparison covers them as well as regions
  // and components.
  const std::string before = b->pipeline()->DebugString();
  const PipelineShape shape = mapping::GetPipelineShape(*b->pipeline());
  // Everything the snapshot holds is overwritten with different values, so a field that is not
  // restored shows up. Range ends are inclusive: the region shrinks from 64 x 32 to 16 x 4, and
  // the components grow from one to three.
  for (PipelineStage* stage : b->pipeline()->stages()) {
    stage->set_image_region(base::ImageRegion(0, 15, 0, 3));
  }
  for (PipelineBuffer* buffer : b->pipeline()->buffers()) {
    buffer->set_image_region(base::ImageRegion(0, 15, 0, 3));
    buffer->set_components(base::Range(0, 2));
    buffer->set_preferred_size(LinebufferSize::Fullwidth(4, 0));
  }
  // Without sizes the regions and components come back, the sizes stay.
  shape.ApplyToPipeline(b->pipeline(), false);
  // The snapshot holds a sliding size for this buffer, so finding the full-width one still in
  // place proves that the size was skipped.
  EXPECT_EQ(b->buffer("output")->preferred_size(), LinebufferSize::Fullwidth(4, 0));
  EXPECT_EQ(b->buffer("output")->components(), base::Range(0, 0));
  // Applying does not use up the shape, so the same snapshot can be written a second time, now
  // with sizes.
  shape.ApplyToPipeline(b->pipeline(), true);
  EXPECT_EQ(b->pipeline()->DebugString(), before);
  EXPECT_EQ(Text(mapping::GetPipelineShape(*b->pipeline())), Text(shape));
}

TEST(PipelineShapeRecordTest, WhichBuffersTheShapeHolds) {
  std::unique_ptr<PipelineBuilder> b = MakeSelfAccumulator();
  PipelineBuffer* lut = b->AddBuffer(BufferNamed("lut", PipelineBuffer::LUT));
  // The lookup table is a real buffer of the pipeline, read by a stage, yet it must be left out
  // because it is neither an image buffer nor mapped.
  b->Read(b->stage("sum"), lut);
  const PipelineShape shape = mapping::GetPipelineShape(*b->pipeline());
  EXPECT_EQ(shape.buffer_shape_map_.count(lut->buffer_id()), 0);
  EXPECT_EQ(shape.buffer_shape_map_.count(b->buffer("acc")->buffer_id()), 1);
  EXPECT_EQ(shape.stage_shape_map_.size(), 3);
}

TEST(PipelineShapeRecordDeathTest, ApplyingAShapeThatLacksAnId) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  PipelineShape shape = mapping::GetPipelineShape(*b->pipeline());
  // Each case erases one id from its own copy, so exactly one entry is missing. Stages are applied
  // before buffers, so the second case passes all the stage checks and fails at the buffer.
  PipelineShape no_stage = shape;
  no_stage.stage_shape_map_.erase(1);
  EXPECT_DEATH(no_stage.ApplyToPipeline(b->pipeline(), true),
               "stage_shape_map_.count\\(stage->stage_id\\(\\)\\) > 0 \\(0 vs. 0\\) stage1");
  PipelineShape no_buffer = shape;
  no_buffer.buffer_shape_map_.erase(0);
  EXPECT_DEATH(no_buffer.ApplyToPipeline(b->pipeline(), true),
               "buffer_shape_map_.count\\(buffer->buffer_id\\(\\)\\) > 0");
}

// Restoring from the compiled shape: the sliding fb_offset is recomputed
// (input's reader starts a row above the top: -4; output's at it: 0),
// whatever the shape recorded.
TEST(PipelineShapeRecordTest, RestoredSlidingSizesGetAFreshFbOffset) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  PipelineShape shape = mapping::GetPipelineShape(*b->pipeline());
  // The recorded -12 differs from both expected offsets, so a plain copy of the recorded size
  // would fail the test.
  shape.buffer_shape_map_[0].lb_size = LinebufferSize::Sliding(0, 4, 32, -12, 0);
  shape.buffer_shape_map_[1].lb_size = LinebufferSize::Sliding(4, 4, 32, -12, 0);
  b->pipeline()->ComputeLinebufferSizes(shape);
  EXPECT_EQ(b->buffer("input")->preferred_size().fb_offset(), -4);
  EXPECT_EQ(b->buffer("output")->preferred_size().fb_offset(), 0);
  // Only the offset is refreshed; the recorded fb_rows of 4 survives.
  EXPECT_EQ(b->buffer("output")->preferred_size().fb_rows(), 4);
  // A full-width size takes the other path and must arrive unchanged, including its 2 reuse rows.
  shape.buffer_shape_map_[0].lb_size = LinebufferSize::Fullwidth(12, 2);
  b->pipeline()->ComputeLinebufferSizes(shape);
  EXPECT_EQ(b->buffer("input")->preferred_size(), LinebufferSize::Fullwidth(12, 2));
}

TEST(PipelineShapeRecordDeathTest, RestoringAnInvalidOrMissingSize) {
  for (const LinebufferSize& size : {LinebufferSize::Constant(0), LinebufferSize::Unknown()}) {
    std::unique_ptr<PipelineBuilder> b = MakeStencil();
    PipelineShape shape = mapping::GetPipelineShape(*b->pipeline());
    shape.buffer_shape_map_[1].lb_size = size;
    // Buffer 0 gets a valid size so that the failure can only come from buffer 1.
    shape.buffer_shape_map_[0].lb_size = LinebufferSize::Fullwidth(4, 0);
    EXPECT_DEATH(b->pipeline()->ComputeLinebufferSizes(shape),
                 "Check failed: lb_size.IsValid\\(\\) ");
  }
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  // Stages are not consulted on this path, so an empty shape fails at the first buffer that
  // requires mapping.
  PipelineShape shape;
  EXPECT_DEATH(b->pipeline()->ComputeLinebufferSizes(shape),
               "buffer_map.count\\(buffer->buffer_id\\(\\)\\) > 0 \\(0 vs. 0\\) buffer0");
}

}  // namespace
