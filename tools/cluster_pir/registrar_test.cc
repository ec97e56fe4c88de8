// The registrars of calyra_add_cluster_program run before main and hand
// exactly the embedded bytes to OskRegisterPipelineIrBlob, which this test
// stands in for.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "gtest/gtest.h"

namespace {

// Filled before main: a function-local static is ready whichever
// initialiser runs first.
std::vector<std::pair<const void*, int32_t>>& Registered() {
  static std::vector<std::pair<const void*, int32_t>> blobs;
  return blobs;
}

}  // namespace

// C linkage lets the registrars' calls resolve to this definition by its plain name. It stores the
// address and size as passed, without copying the bytes, because the test compares addresses.
extern "C" void OskRegisterPipelineIrBlob(const void* pipeline_ir, int32_t size) {
  Registered().emplace_back(pipeline_ir, size);
}

// A const object at namespace scope has internal linkage unless it is declared extern, so these
// must stay extern to refer to the embedded definitions.
extern "C" const unsigned char cluster_program_IpuTestCopyHalide_cluster0[];
extern "C" const int32_t cluster_program_IpuTestCopyHalide_cluster0_size;
extern "C" const unsigned char cluster_program_IpuTestSharpenHalide_cluster1[];
extern "C" const int32_t cluster_program_IpuTestSharpenHalide_cluster1_size;

namespace {

TEST(ClusterProgramRegistrarTest, EveryLinkedProgramIsRegisteredBeforeMain) {
  struct Expected {
    const unsigned char* bytes;
    int32_t size;
    const char* name;
  };
  const Expected expected[] = {
      {cluster_program_IpuTestCopyHalide_cluster0, cluster_program_IpuTestCopyHalide_cluster0_size,
       "IpuTestCopyHalide_cluster0"},
      {cluster_program_IpuTestSharpenHalide_cluster1,
       cluster_program_IpuTestSharpenHalide_cluster1_size, "IpuTestSharpenHalide_cluster1"},
  };
  // The count is exact, so a third registration fails here even when both expected programs are
  // present.
  ASSERT_EQ(Registered().size(), 2u);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    int found = 0;
    for (const auto& [address, size] : Registered()) {
      // Entries are matched by address, not content: a registrar that handed over a copy of the
      // bytes would leave found at 0.
      if (address != e.bytes) continue;
      ++found;
      EXPECT_EQ(size, e.size);
      pipeline_ir::PipelineIr program;
      ASSERT_TRUE(program.ParseFromArray(address, size));
      EXPECT_EQ(program.pipeline_name(), e.name);
    }
    EXPECT_EQ(found, 1);
  }
}

}  // namespace
