// The shape entry points: re-fitting regions with and without the original
// shape, moving transfers, and a whole two-stripe run as the graph side
// does it.
#include "compiler/mapping/pipeline_refit.h"

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/mapping/image_region_calculator.h"
#include "compiler/mapping/pipeline_shape_record.h"
#include "compiler/representation/dma_operation.h"
#include "compiler/representation/pipeline.h"
#include "compiler/representation/testing/pipeline_builder.h"
#include "compiler/translation/translator_options.h"
#include "gtest/gtest.h"
#include "hardware/interfaces/ipu_description.h"

namespace {

using base::ImageRegion;
using mapping::PipelineShape;
using representation_testing::BufferNamed;
using representation_testing::BufferSpec;
using representation_testing::DmaSpec;
using representation_testing::OffsetEdge;
using representation_testing::PipelineBuilder;
using representation_testing::ScaledEdge;

std::string ShapeText(const PipelineShape& shape) {
  std::ostringstream os;
  os << shape;
  return os.str();
}

DmaSpec RefitTransfer(const std::string& name, bool is_input, int32_t origin_x, int64_t width,
                      int64_t height) {
  DmaSpec fields;
  fields.name = name;
  fields.is_input = is_input;
  fields.outside_name = name + "_image";
  fields.origin_x = origin_x;
  fields.width = width;
  fields.height = height;
  return fields;
}

// Every output of a compute stage depends on every input, as the graph side
// fills the dependencies once a stage is linked.
void LinkRefitDependencies(Pipeline* pipeline) {
  for (PipelineStage* stage : pipeline->compute_stages()) {
    stage->GetBufferDependencies()->Reset(stage);
  }
}

// "in" (from column 13) -> "input" -> "work" (stride 4 x 4; writes "output"
// one column left of its own, so its region starts at 13) -> "output" ->
// "out" (from column 13). With `self_padded`, "work" also writes and reads
// back a mirror-padded ACCUM buffer "state".
std::unique_ptr<PipelineBuilder> MakeWork(bool self_padded) {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* in = b->AddDmaStage(RefitTransfer("in", true, 13, 51, 32));
  PipelineBuffer* input = b->AddBuffer(BufferNamed("input"));
  b->Write(in, input);
  PipelineStage* work = b->AddComputeStage("work", -1, 4, 4);
  b->Read(work, input);
  PipelineBuffer* output = b->AddBuffer(BufferNamed("output"));
  ProgramBuffer* written = b->Write(work, output);
  written->write_min_x_ = -1;
  written->write_max_x_ = -1;
  if (self_padded) {
    BufferSpec fields = BufferNamed("state", PipelineBuffer::ACCUM);
    fields.padding.method = hardware::MIRROR_IMAGE;
    fields.padding.padding_region = ImageRegion(0, 127, 0, 63);
    PipelineBuffer* state = b->AddBuffer(fields);
    b->Write(work, state);
    b->Read(work, state);
  }
  b->Read(b->AddDmaStage(RefitTransfer("out", false, 13, 51, 32)), output);
  b->Finish();
  LinkRefitDependencies(b->pipeline());
  return b;
}

// The shape "compiled" with starts of other phases: work from column 6, the
// transfers from row 2.
PipelineShape OriginalOf(PipelineBuilder* b) {
  b->stage("work")->set_image_region(ImageRegion(6, 63, 2, 33));
  b->stage("in")->set_image_region(ImageRegion(4, 63, 2, 33));
  b->stage("out")->set_image_region(ImageRegion(4, 63, 2, 33));
  return mapping::GetPipelineShape(*b->pipeline());
}

TEST(CalculatePipelineShapeWithOriginalTest, StartsGetTheirOriginalPhaseBack) {
  auto b = MakeWork(false);
  const PipelineShape original = OriginalOf(b.get());
  {
    ImageRegionCalculator calculator(b->pipeline(), TranslatorOptions());
    calculator.Calculate();
  }
  ASSERT_EQ(b->stage("work")->image_region(), ImageRegion(13, 64, 0, 31));
  ASSERT_EQ(b->stage("out")->image_region(), ImageRegion(12, 63, 0, 31));

  mapping::CalculatePipelineShapeWithOriginal(b->pipeline(), TranslatorOptions(), original);
  // Phase 6 mod 4 = 2: 13 -> 10; rows: phase 2, 0 -> -2.
  EXPECT_EQ(b->stage("work")->image_region(), ImageRegion(10, 64, -2, 31));
  // A transfer keeps its columns; only its rows are re-phased.
  EXPECT_EQ(b->stage("out")->image_region(), ImageRegion(12, 63, -2, 31));
  EXPECT_EQ(b->stage("in")->image_region().left, 12);
  EXPECT_EQ(b->stage("in")->image_region().top, -2);
}

TEST(CalculatePipelineShapeWithOriginalTest, AStageReadingItsOwnPaddedOutputKeepsItsRegion) {
  auto b = MakeWork(true);
  const PipelineShape original = OriginalOf(b.get());
  mapping::CalculatePipelineShapeWithOriginal(b->pipeline(), TranslatorOptions(), original);
  // The union with "state" (floored to 12) as calculated; re-phased it would be 10.
  EXPECT_EQ(b->stage("work")->image_region(), ImageRegion(12, 64, 0, 31));
}

TEST(CalculatePipelineShapeWithOriginalDeathTest, TheOriginalMustHoldTheStageAndItsStride) {
  auto missing = MakeWork(false);
  PipelineShape original = OriginalOf(missing.get());
  original.stage_shape_map_.erase(missing->stage("work")->stage_id());
  EXPECT_DEATH(mapping::CalculatePipelineShapeWithOriginal(missing->pipeline(), TranslatorOptions(),
                                                           original),
               "Check failed: stage_shape_map_.count\\(stage->stage_id\\(\\)\\) > 0 \\(0 vs. 0\\) "
               "stage1\\(work\\)");
  // A zero column stride of a stored transfer stops before dividing by it.
  auto zero = MakeWork(false);
  const PipelineShape zero_original = OriginalOf(zero.get());
  zero->stage("in")->dma_operation()->stride_x = 0;
  EXPECT_DEATH(mapping::CalculatePipelineShapeWithOriginal(zero->pipeline(), TranslatorOptions(),
                                                           zero_original),
               "stride.x > 0 \\(0 vs. 0\\) stage0\\(in\\)");
}

TEST(UpdateTransferRegionTest, NewDescriptionsAndOrigin) {
  PipelineBuilder b;
  PipelineStage* stage = b.AddDmaStage(RefitTransfer("in", true, 0, 64, 32));
  DmaOperation* dma = stage->dma_operation();
  dma->buffer_desc->planes_ = 3;
  dma->buffer_desc->components_per_plane_ = 2;
  dma->buffer_desc->bits_per_component_ = 8;
  dma->buffer_desc->share_fd = 7;
  mapping::UpdateTransferRegion({"in", ImageRegion(-8, 119, 4, 67)}, dma);
  for (const hardware::BufferDescription* desc : {dma->buffer_desc, dma->second_buffer_desc}) {
    EXPECT_EQ(desc->width_, 128);
    EXPECT_EQ(desc->height_, 64);
    EXPECT_EQ(desc->planes_, 6);
    EXPECT_EQ(desc->components_per_plane_, 1);
    EXPECT_EQ(desc->bits_per_component_, 16);
    EXPECT_EQ(desc->layout_, hardware::BUFFER_LAYOUT_LINEAR);
    EXPECT_EQ(desc->share_fd, -1);
    EXPECT_FALSE(desc->shareable);
  }
  EXPECT_EQ(dma->origin_x, -8);
  EXPECT_EQ(dma->origin_y, 4);
}

TEST(UpdateTransferRegionDeathTest, PlanesBeyondInt32AndMissingDescriptions) {
  PipelineBuilder b;
  DmaOperation* dma = b.AddDmaStage(RefitTransfer("in", true, 0, 64, 32))->dma_operation();
  dma->buffer_desc->planes_ = std::numeric_limits<int32_t>::max();
  dma->buffer_desc->components_per_plane_ = 4;
  EXPECT_DEATH(mapping::UpdateTransferRegion({"in", ImageRegion(0, 63, 0, 31)}, dma),
               "planes fits in int32: 8589934588 for in");
  DmaOperation* bare = b.AddDmaStage(RefitTransfer("bare", true, 0, 0, 0))->dma_operation();
  EXPECT_DEATH(mapping::UpdateTransferRegion({"bare", ImageRegion(0, 63, 0, 31)}, bare),
               "Check failed: dma_operation->buffer_desc != nullptr bare");
}

// The stencil-and-downsample pipeline compiled for 4032 x 3024: "in" ->
// "input" (mirror-padded over the image) -> "blur" (3 x 3) -> "mid" ->
// "down" (2 x 2 to 1) -> "output" (2016 x 1512) -> "out". Every stage steps
// 16 x 4; regions and line-buffer sizes as the compiler left them.
std::unique_ptr<PipelineBuilder> MakeCompiledStencilDownsample() {
  const ImageRegion image(0, 4031, 0, 3023), half(0, 2015, 0, 1511);
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* in = b->AddDmaStage(RefitTransfer("in", true, 0, 4032, 3024));
  PipelineStage* blur = b->AddComputeStage("blur");
  PipelineStage* down = b->AddComputeStage("down");
  PipelineStage* out = b->AddDmaStage(RefitTransfer("out", false, 0, 2016, 1512));
  BufferSpec fields = BufferNamed("input");
  fields.padding.method = hardware::MIRROR_IMAGE;
  fields.padding.padding_region = image;
  PipelineBuffer* input = b->AddBuffer(fields);
  PipelineBuffer* mid = b->AddBuffer(BufferNamed("mid"));
  PipelineBuffer* output = b->AddBuffer(BufferNamed("output"));
  b->Write(in, input);
  b->Read(blur, input, OffsetEdge(-1, 1, -1, 1));
  b->Write(blur, mid);
  representation_testing::Edge two_to_one = ScaledEdge(2, 1, 2, 1);
  two_to_one.offset_x[1] = 1;
  two_to_one.offset_y[1] = 1;
  b->Read(down, mid, two_to_one);
  b->Write(down, output);
  b->Read(out, output);
  b->Finish();
  LinkRefitDependencies(b->pipeline());
  for (PipelineStage* stage : {in, blur}) stage->set_image_region(image);
  for (PipelineStage* stage : {down, out}) stage->set_image_region(half);
  for (PipelineBuffer* buffer : {input, mid}) {
    buffer->set_image_region(image);
    buffer->set_preferred_size(LinebufferSize::Fullwidth(8, 0));
  }
  output->set_image_region(half);
  output->set_preferred_size(LinebufferSize::Fullwidth(4, 0));
  for (PipelineBuffer* buffer : {input, mid, output}) buffer->set_components(base::Range(0, 0));
  return b;
}

// What the graph side writes for a stripe: the output transfers' regions.
void ApplyStripe(Pipeline* pipeline, const mapping::NamedRegion& stripe) {
  for (PipelineStage* stage : pipeline->dma_stages()) {
    if (!stage->IsOutputDmaStage() || stage->dma_operation()->name != stripe.name) continue;
    DmaOperation* dma = stage->dma_operation();
    dma->origin_x = static_cast<int32_t>(stripe.region.left);
    dma->origin_y = static_cast<int32_t>(stripe.region.top);
    for (hardware::BufferDescription* desc : {dma->buffer_desc, dma->second_buffer_desc}) {
      desc->width_ = stripe.region.right - stripe.region.left + 1;
      desc->height_ = stripe.region.bottom - stripe.region.top + 1;
    }
  }
}

// Derived by hand. Stripe 0 writes output columns 0..1007: down reads mid
// 0..2015 (twice, plus one), blur reads input -1..2016, cut to the padded
// image at 0..2016. Fitting to the outputs, "in" then transfers only the
// columns its buffer needs. Stripe 1 (1008..2015): mid 2016..4031, input
// 2015..4031 floored to 2012, "in" from 2012 down to its stride 16: 2000.
// Bytes: fb_rows / 4 block rows x width / 4 blocks x 32 bytes.
const char kStripe0[] =
    "PipelineShape: \n"
    "  0 : (0,2016:0,3023)\n"
    "  1 : (0,2015:0,3023)\n"
    "  2 : (0,1007:0,1511)\n"
    "  3 : (0,1007:0,1511)\n"
    "  0 : (0,2016:0,3023) (0:0)  buffer_type: MAPPING_FULLWIDTH fb_rows: 8 reuse_rows: 0, "
    "bytes 32320\n"
    "  1 : (0,2015:0,3023) (0:0)  buffer_type: MAPPING_FULLWIDTH fb_rows: 8 reuse_rows: 0, "
    "bytes 32256\n"
    "  2 : (0,1007:0,1511) (0:0)  buffer_type: MAPPING_FULLWIDTH fb_rows: 4 reuse_rows: 0, "
    "bytes 8064\n";
const char kStripe1[] =
    "PipelineShape: \n"
    "  0 : (2000,4031:0,3023)\n"
    "  1 : (2016,4031:0,3023)\n"
    "  2 : (1008,2015:0,1511)\n"
    "  3 : (1008,2015:0,1511)\n"
    "  0 : (2012,4031:0,3023) (0:0)  buffer_type: MAPPING_FULLWIDTH fb_rows: 8 reuse_rows: 0, "
    "bytes 32320\n"
    "  1 : (2016,4031:0,3023) (0:0)  buffer_type: MAPPING_FULLWIDTH fb_rows: 8 reuse_rows: 0, "
    "bytes 32256\n"
    "  2 : (1008,2015:0,1511) (0:0)  buffer_type: MAPPING_FULLWIDTH fb_rows: 4 reuse_rows: 0, "
    "bytes 8064\n";

TEST(PipelineRefitTest, TwoStripesOfAStencilAndDownsample) {
  auto b = MakeCompiledStencilDownsample();
  Pipeline* pipeline = b->pipeline();
  const PipelineShape original = mapping::GetPipelineShape(*pipeline);
  // The image-dimension update moves the transfers first.
  mapping::UpdateTransferRegion({"in", ImageRegion(0, 4031, 0, 3023)},
                                b->stage("in")->dma_operation());
  mapping::UpdateTransferRegion({"out", ImageRegion(0, 2015, 0, 1511)},
                                b->stage("out")->dma_operation());
  std::vector<PipelineShape> stripes;
  for (const ImageRegion& stripe :
       {ImageRegion(0, 1007, 0, 1511), ImageRegion(1008, 2015, 0, 1511)}) {
    ApplyStripe(pipeline, {"out", stripe});
    mapping::CalculatePipelineShapeWithOriginal(pipeline, TranslatorOptions(), original);
    pipeline->ComputeLinebufferSizes(original);
    stripes.push_back(mapping::GetPipelineShape(*pipeline));
  }
  EXPECT_EQ(ShapeText(stripes[0]), kStripe0);
  EXPECT_EQ(ShapeText(stripes[1]), kStripe1);

  // Building a stripe's configuration writes its shape back first.
  ApplyStripe(pipeline, {"out", ImageRegion(0, 1007, 0, 1511)});
  stripes[0].ApplyToPipeline(pipeline, false);
  EXPECT_EQ(ShapeText(mapping::GetPipelineShape(*pipeline)), kStripe0);
  EXPECT_EQ(b->stage("blur")->image_region(), ImageRegion(0, 2015, 0, 3023));
}

// The other road: sizes recomputed per stripe. The regions are those of the
// restored road; every mapped buffer gets a valid size for its stripe.
TEST(PipelineRefitTest, StripesWithRecomputedSizes) {
  auto b = MakeCompiledStencilDownsample();
  Pipeline* pipeline = b->pipeline();
  const PipelineShape original = mapping::GetPipelineShape(*pipeline);
  hardware::IpuDescription ipu;
  ipu.stp_desc.simd_width_ = 16;
  ipu.stp_desc.simd_height_ = 16;
  const ImageRegion stripes[] = {ImageRegion(0, 1007, 0, 1511), ImageRegion(1008, 2015, 0, 1511)};
  const char* const golden[] = {kStripe0, kStripe1};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ApplyStripe(pipeline, {"out", stripes[i]});
    mapping::CalculatePipelineShapeWithOriginal(pipeline, TranslatorOptions(), original);
    for (PipelineBuffer* buffer : pipeline->buffers()) {
      buffer->set_preferred_size(LinebufferSize::Unknown());
    }
    mapping::CalculatePipelineBufferSizes(pipeline, ipu, TranslatorOptions());
    const PipelineShape shape = mapping::GetPipelineShape(*pipeline);
    PipelineShape restored = shape;
    for (auto& [id, buffer_shape] : restored.buffer_shape_map_) {
      EXPECT_TRUE(buffer_shape.lb_size.IsValid()) << id;
      buffer_shape.lb_size = original.buffer_shape_map_.at(id).lb_size;
    }
    EXPECT_EQ(ShapeText(restored), golden[i]);
  }
}

}  // namespace
