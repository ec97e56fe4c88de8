// The cluster programs linked into glazer register before main in the fixed
// group order: this test is linked with the same program objects, in the
// same order, as the program.
#include <string>
#include <vector>

#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "gtest/gtest.h"
#include "host_sw/api/precompiled_graph_loader.h"

namespace {

std::vector<std::string> Clusters(const std::string& pipeline, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(pipeline + "_cluster" + std::to_string(i));
  return names;
}

// The groups in start-up order with the programs each registers, in order.
struct Group {
  const char* name;
  std::vector<std::string> programs;
};

std::vector<Group> StartUpGroups() {
  return {
      {"bayer_finish", Clusters("ZavAroredOraZozevi", 6)},
      {"rgb_finish", Clusters("IpuFinishRawRgbHalide", 6)},
      {"exposure_fusion",
       {"IpuBeginExposureFusionHalide_cluster0", "IpuContinueExposureFusionHalide_cluster0",
        "IpuCollapseLaplacianPyramidHalide_cluster0", "IpuEndExposureFusionHalide_cluster0"}},
      {"depth_blur",
       [] {
         std::vector<std::string> names = Clusters("ipu_DepthBlurPreambleHalideFxp", 6);
         names.push_back("ipu_DepthBlurBandBruteForceHalideFxp_cluster0");
         for (const std::string& name : Clusters("ipu_DepthBlurBandAcceleratedHalideFxp", 2)) {
           names.push_back(name);
         }
         names.push_back("ipu_DepthBlurFinishHalideFxp_cluster0");
         return names;
       }()},
  };
}

TEST(GlazerStartUp, ProgramsRegisterInGroupOrder) {
  const std::string linked = "," GLAZER_LINKED_GROUPS ",";
  std::vector<std::string> expected;
  for (const Group& group : StartUpGroups()) {
    if (linked.find(std::string(",") + group.name + ",") == std::string::npos) continue;
    ASSERT_FALSE(group.programs.empty()) << group.name << " is linked: name its programs here";
    expected.insert(expected.end(), group.programs.begin(), group.programs.end());
  }
  std::vector<std::string> registered;
  for (const PipelineIrBlob& blob : BuiltInPipelineIrBlobs()) {
    pipeline_ir::PipelineIr program;
    ASSERT_TRUE(program.ParseFromArray(blob.address, static_cast<int>(blob.size)));
    // Every program is built for the device the server runs on.
    EXPECT_EQ(program.target_device_hash(), 6) << program.pipeline_name();
    registered.push_back(program.pipeline_name());
  }
  EXPECT_EQ(registered, expected);
}

}  // namespace
