#include <functional>
#include <set>

#include "compiler/representation/pipeline.h"
#include "compiler/representation/testing/fixtures.h"
#include "gtest/gtest.h"

namespace representation_testing {
namespace {

// Every stage once, and every producer before its consumers.
void ExpectValidOrder(const Pipeline& pipeline) {
  const std::vector<PipelineStage*>& order = pipeline.topological_order();
  ASSERT_EQ(order.size(), pipeline.stages().size());
  std::set<const PipelineStage*> placed;
  for (const PipelineStage* stage : order) {
    for (const PipelineStage* producer : stage->GetProducerStages()) {
      EXPECT_EQ(placed.count(producer), 1u) << producer->name() << " after " << stage->name();
    }
    EXPECT_TRUE(placed.insert(stage).second) << stage->name();
  }
}

TEST(TopologicalOrderTest, EveryFixture) {
  const std::pair<const char*, std::function<std::unique_ptr<PipelineBuilder>()>> fixtures[] = {
      {"copy", MakeCopyPipeline},
      {"stencil", MakeStencilPipeline},
      {"downsample", MakeDownsamplePipeline},
      {"two readers", MakeTwoReaderPipeline},
      {"accumulator", MakeAccumulatorPipeline},
      {"local", MakeLocalBufferPipeline},
      {"gather", MakeGatherPipeline},
      {"mipi", MakeMipiInputPipeline},
  };
  for (const auto& fixture : fixtures) {
    SCOPED_TRACE(fixture.first);
    const auto builder = fixture.second();
    ExpectValidOrder(*builder->pipeline());
    EXPECT_FALSE(builder->pipeline()->IsMapped());
  }
  // Roots first, in creation order: the compute stage of the copy comes
  // after the input transfer that feeds it although it was created first.
  const auto copy = MakeCopyPipeline();
  EXPECT_EQ(
      copy->pipeline()->topological_order(),
      (std::vector<PipelineStage*>{copy->stage("in"), copy->stage("copy"), copy->stage("out")}));
}

TEST(TopologicalOrderDeathTest, UnmappedCycle) {
  const auto cyclic = MakeCyclicPipeline();
  EXPECT_DEATH(cyclic->Finish(),
               "Check failed: IsMapped\\(\\) Pipeline shouldn't have cycles except in HISA path.");
}

TEST(TopologicalOrderTest, MappedCycleKeepsStageOrder) {
  const auto cyclic = MakeCyclicPipeline();
  for (PipelineStage* stage : cyclic->pipeline()->compute_stages()) {
    stage->program()->properties().SetIntegerProperty(representation::kMappedStpId, 1);
  }
  for (PipelineBuffer* buffer : cyclic->pipeline()->buffers()) {
    buffer->preferred_mapping().address.pool_id = 0;
  }
  Pipeline* pipeline = cyclic->Finish();
  EXPECT_TRUE(pipeline->IsMapped());
  EXPECT_EQ(pipeline->topological_order(), pipeline->stages());
}

TEST(MappingConsistencyTest, AffinityRules) {
  const auto cyclic = MakeCyclicPipeline();
  Program* first = cyclic->program("a");
  Program* second = cyclic->program("b");
  // Only the first carries a mapping: partial mapping.
  first->properties().SetIntegerProperty(representation::kMappedStpId, 2);
  EXPECT_DEATH(cyclic->Finish(),
               "properties->HasIntegerProperty\\(representation::kMappedStpId\\) == is_mapped .*"
               "mapping information should not be specified in affinity mapping.*partial mapping "
               "is not yet supported");
  // The second at -1 and the first without: step 1 passes (and the cycle,
  // unmapped, ends on the HISA check).
  const auto other = MakeCyclicPipeline();
  other->program("b")->properties().SetIntegerProperty(representation::kMappedStpId, -1);
  EXPECT_DEATH(other->Finish(), "Pipeline shouldn't have cycles except in HISA path.");
  // Buffers that need mapping must agree with the stages.
  first->properties().SetIntegerProperty(representation::kMappedStpId, 1);
  second->properties().SetIntegerProperty(representation::kMappedStpId, 1);
  EXPECT_DEATH(cyclic->pipeline()->CheckMappingConsistency(),
               "Check failed: buffer->IsAllocated\\(\\) == is_mapped mapping information");
}

}  // namespace
}  // namespace representation_testing
