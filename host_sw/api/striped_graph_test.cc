#include "host_sw/api/striped_graph.h"

#include <memory>
#include <string>
#include <vector>

#include "base/vlog_is_on.h"
#include "compiler/representation/testing/pipeline_builder.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"

namespace {

using base::ImageRegion;
using representation_testing::BufferNamed;
using representation_testing::DmaSpec;
using representation_testing::PipelineBuilder;

const bool kVerbose = (base_logging::SetVerboseLevel(2), true);

int CountLogged(const std::string& text) {
  int n = 0;
  for (const auto& r : android_log::Records()) n += r.text.find(text) != std::string::npos;
  return n;
}

DmaSpec Transfer(const std::string& name, bool is_input) {
  DmaSpec dma;
  dma.name = name;
  dma.is_input = is_input;
  dma.outside_name = name + "_image";
  dma.stride_x = 4;
  dma.stride_y = 4;
  dma.width = 100;
  dma.height = 8;
  return dma;
}

// in -> input -> copy (stride 4 x 4) -> output -> out, fitted to 100 x 8.
class StripingTest : public ::testing::Test {
 protected:
  StripingTest() {
    PipelineStage* in = b_.AddDmaStage(Transfer("in", true));
    PipelineBuffer* input = b_.AddBuffer(BufferNamed("input"));
    b_.Write(in, input);
    PipelineStage* copy = b_.AddComputeStage("copy", -1, 4, 4);
    b_.Read(copy, input);
    PipelineBuffer* output = b_.AddBuffer(BufferNamed("output"));
    b_.Write(copy, output);
    PipelineStage* out = b_.AddDmaStage(Transfer("out", false));
    b_.Read(out, output);
    b_.Finish();
    for (PipelineStage* stage : b_.pipeline()->stages()) {
      stage->GetBufferDependencies()->Reset(stage);
      stage->set_image_region(ImageRegion(0, 99, 0, 7));
    }
    for (PipelineBuffer* buffer : {input, output}) {
      buffer->set_image_region(ImageRegion(0, 99, 0, 7));
      buffer->set_preferred_size(LinebufferSize::Fullwidth(4, 0));
      buffer->set_components(base::Range(0, 0));
    }
    original_ = mapping::GetPipelineShape(*b_.pipeline());
  }

  std::vector<StripeInfo> Build(const std::vector<DmaShape>& shapes) {
    return StripedGraph::BuildStripingInformation(b_.pipeline(), ipu_desc_, shapes,
                                                  TranslatorOptions(), false, original_);
  }

  static DmaShape Output(const std::string& name, int64_t right, int32_t stripe_width) {
    return DmaShape{name, false, ImageRegion(0, right, 0, 7), stripe_width};
  }

  PipelineBuilder b_;
  hardware::IpuDescription ipu_desc_;
  mapping::PipelineShape original_;
};

std::vector<ImageRegion> RegionsOf(const std::vector<StripeInfo>& infos, const std::string& name) {
  std::vector<ImageRegion> regions;
  for (const StripeInfo& info : infos) regions.push_back(info.output_regions.at(name));
  return regions;
}

TEST_F(StripingTest, StripesOfTheRoundedWidthAndTheirShapes) {
  android_log::Clear();
  const DmaShape input{"in", true, ImageRegion(0, 99, 0, 7), 30};  // Inputs are not striped.
  const std::vector<StripeInfo> infos = Build({input, Output("out", 99, 30)});
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_EQ(RegionsOf(infos, "out"),
            (std::vector<ImageRegion>{ImageRegion(0, 31, 0, 7), ImageRegion(32, 63, 0, 7),
                                      ImageRegion(64, 95, 0, 7), ImageRegion(96, 99, 0, 7)}));
  EXPECT_EQ(CountLogged("stripe_width 32, num_stripes 4"), 1);
  for (size_t k = 0; k < infos.size(); ++k) {
    EXPECT_EQ(infos[k].stripe_id, static_cast<int32_t>(k));
    EXPECT_EQ(infos[k].output_regions.size(), 1u);
    // The output transfer's stage covers its stripe in the stripe's shape.
    const int32_t out_id = b_.stage("out")->stage_id();
    const ImageRegion& stage_region = infos[k].pipeline_shape.stage_shape_map_.at(out_id);
    EXPECT_TRUE(stage_region.DoesInclude(infos[k].output_regions.at("out"))) << k;
  }
  // The pipeline is left in the last stripe's state.
  const DmaOperation* dma = b_.stage("out")->dma_operation();
  EXPECT_EQ(dma->origin_x, 96);
  EXPECT_EQ(dma->buffer_desc->width_, 4);
  EXPECT_EQ(dma->second_buffer_desc->width_, 4);
}

TEST_F(StripingTest, WideStripesWidenTheNarrowLastOne) {
  const std::vector<StripeInfo> infos = Build({Output("out", 99, 40)});
  EXPECT_EQ(RegionsOf(infos, "out"),
            (std::vector<ImageRegion>{ImageRegion(0, 39, 0, 7), ImageRegion(40, 79, 0, 7),
                                      ImageRegion(68, 99, 0, 7)}));
}

TEST_F(StripingTest, NoStripeWidthGivesOneStripeWithoutRegions) {
  const std::vector<StripeInfo> infos = Build({Output("out", 99, 0)});
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].stripe_id, 0);
  EXPECT_TRUE(infos[0].output_regions.empty());
}

TEST_F(StripingTest, ANodeOneStripeShortGetsAnExtraStripe) {
  android_log::Clear();
  // 100 columns by 32: 4 stripes; 96 columns by 32: 3, then 92-95.
  const std::vector<StripeInfo> infos = Build({Output("out", 99, 32), Output("other", 95, 32)});
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_EQ(infos[3].output_regions.at("other"), ImageRegion(92, 95, 0, 7));
  EXPECT_EQ(infos[2].output_regions.at("other"), ImageRegion(64, 95, 0, 7));
  EXPECT_EQ(CountLogged("Adding extra stripe for other due to inconsistent stripe numbers: "), 1);
}

TEST_F(StripingTest, InconsistentOutputsAreFatal) {
  EXPECT_DEATH(Build({Output("out", 99, 20), Output("other", 95, 32)}),
               "num_stripes_range.GetLength\\(\\) <= 2.*Output nodes have different number of "
               "stripes \\(differeice > 1\\)");
  EXPECT_DEATH(Build({Output("out", 99, 32), Output("other", 95, 0)}),
               "Not all DMA output nodes have user specified stripe width: other");
}

}  // namespace
