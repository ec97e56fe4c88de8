/*
 * Checks the printed text of an empty and of a filled PipelineMapping, including the line order
 * and which entry survives a repeated key.
 */
#include "compiler/mapping/pipeline_mapping.h"

#include <gtest/gtest.h>

#include <sstream>

namespace mapping {
namespace {

std::string MappingText(const PipelineMapping& mapping) {
  std::ostringstream os;
  os << mapping;
  return os.str();
}

TEST(PipelineMappingTest, TextInKeyOrderFirstEntryWins) {
  EXPECT_EQ(MappingText(PipelineMapping()), "PipelineMapping: \n");

  PipelineMapping mapping;
  mapping.AddComputeStage(4, 2);
  mapping.AddComputeStage(1, 1);
  mapping.AddComputeStage(4, 9);  // dropped
  mapping.AddDmaStage(0, {3, 1});
  // An empty channel list still makes an entry and prints a line.
  mapping.AddDmaStage(5, {});
  // Slice 1 is added first but prints second, as (2, 0) sorts before (2, 1).
  mapping.AddBuffer(2, 1, {0, 1, 64, 96, 128});
  mapping.AddBuffer(2, 0, {0, 0, 0, 32, 64});
  mapping.AddBuffer(2, 0, {7, 7, 7, 7, 7});  // dropped
  EXPECT_EQ(MappingText(mapping),
            "PipelineMapping: \n"
            "  stage1 -> stp1\n"
            "  stage4 -> stp2\n"
            "  stage0 -> dma channels 3 1\n"
            "  stage5 -> dma channels\n"
            "  buffer2.0 -> [0:0:0:32:64]\n"
            "  buffer2.1 -> [0:1:64:96:128]\n");
}

}  // namespace
}  // namespace mapping
