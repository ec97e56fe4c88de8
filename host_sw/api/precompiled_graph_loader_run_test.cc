// The tagged copy cluster end to end: preloaded, handed out from the cache,
// re-fitted to 1000 x 480, bound to a patterned input and an output and run
// stripe by stripe through OskExecuteJob on the fake IPU driver, whose copy
// model computes the output. Under CALYRA_WHOLE_PROCESS=1 the same run uses
// the driver on "/dev/mosaro" that the preload shim registered (the fake
// IPU driver, the copy model's library and the fake ION, as
// CALYRA_FAKE_DRIVERS lists them).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "host_sw/api/static_image_resizer.h"
#include "host_sw/api/testing/copy_job_buffers.h"
#include "host_sw/api/testing/precompiled_graph_loader_fixtures.h"
#include "host_sw/api/testing/recording_ion.h"
#include "platform/fake_mosaro/cluster_model.h"
#include "platform/fake_mosaro/fake_mosaro.h"

namespace {

const bool kRegistered = [] {
  osk_testing::RegisterLoaderFixture(osk_testing::LoaderFixture("test_copy_cluster"));
  return true;
}();

constexpr char kCluster[] = "IpuTestCopyHalide_cluster0";
constexpr uint64_t kWidth = 1000, kHeight = 480, kBytes = kWidth * kHeight * 2;

bool WholeProcess() {
  const char* v = getenv("CALYRA_WHOLE_PROCESS");
  return v != nullptr && strcmp(v, "1") == 0;
}

class CopyClusterRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WholeProcess()) {
      fake_ = new platform::FakeMosaro(platform::FakeMosaroOptionsForHardwareId(6));
      platform::RegisterFakeDevice("/dev/mosaro", fake_);
      osk_testing::InstallRecordingIon(false);
    }
    OskDeviceDescription d = {};
    d.core_resource_description_mode = OSK_ALL_RESOURCES_DESCRIPTION;
    ASSERT_EQ(OskGetDeviceWithOptionsBlocking(&d, 0, nullptr, 2000000000, &device_), OSK_SUCCESS);
    ASSERT_EQ(OskPreloadCompiledGraphsFromPipelineIrs(device_, &handle_), OSK_SUCCESS);
  }
  void TearDown() override {
    if (job_ != nullptr) OskDeleteJob(job_);
    if (graph_ != nullptr) OskDeleteCompiledGraph(graph_);
    for (OskDeviceBufferHandle b : buffers_) OskDeleteDeviceBuffer(b);
    for (OskNodeHandle n : nodes_) OskDeleteNode(n);
    OskDeletePrecompiledGraphs(handle_);
    OskDeleteDevice(device_);
    if (fake_ != nullptr) {
      platform::RegisterClusterModel(kCluster, nullptr);
      platform::RegisterFakeDevice("/dev/mosaro", nullptr);
      delete fake_;
    }
  }

  // The hand-out, the job and its buffers: the input holds a pattern, the
  // output 0xee bytes. Returns the two host views.
  void Prepare(uint8_t** input, uint8_t** output) {
    for (OskParameterUse use : {OSK_MEMORY_READ, OSK_MEMORY_WRITE}) {
      OskCreateTransferNodeInfo info;
      OskDefaultCreateTransferNodeInfo(&info);
      info.use = use;
      info.parameter_type.shape.dimensions = 3;
      const uint64_t extents[3] = {kWidth, kHeight, 1};
      for (int d = 0; d < 3; ++d) {
        info.parameter_type.shape.dim[d].kind = OSK_ACTUAL_SIZE;
        info.parameter_type.shape.dim[d].extent = extents[d];
      }
      OskNodeHandle node = nullptr;
      ASSERT_EQ(OskCreateTransferNode(&info, &node), OSK_SUCCESS);
      nodes_.push_back(node);
    }
    // The input's padding: 4 columns on each side, as its clamped function
    // gives it.
    OskCreatePaddingNodeInfo padding{};
    padding.padding_region.dimensions = 2;
    padding.padding_region.dim[0] = {OSK_MAX_SIZE, kWidth + 8, -4};
    padding.padding_region.dim[1] = {OSK_MAX_SIZE, kHeight, 0};
    OskNodeHandle padding_node = nullptr;
    ASSERT_EQ(OskCreateInternalNode(&padding, &padding_node), OSK_SUCCESS);
    nodes_.push_back(padding_node);
    const char* names[] = {"__input", "__output", "__input"};
    ASSERT_EQ(OskCreateCompiledGraphFromCache(handle_, kCluster, nodes_.data(), names, 3, &device_,
                                              &graph_),
              OSK_SUCCESS);
    ASSERT_EQ(OskCreateJob(graph_, &job_), OSK_SUCCESS);
    uint8_t* views[2] = {};
    ASSERT_NO_FATAL_FAILURE(
        osk_testing::BindCopyJobBuffers(job_, nodes_.data(), kWidth, kBytes, &buffers_, views));
    ASSERT_EQ(OskStaticUpdateImageDimensionsIfNecessary(job_), OSK_SUCCESS);
    ASSERT_GE(graph_->stripe_configurations().size(), 2u);
    *input = views[0];
    *output = views[1];
  }

  platform::FakeMosaro* fake_ = nullptr;
  OskDeviceHandle device_ = nullptr;
  OskPrecompiledGraphsHandle handle_ = nullptr;
  OskCompiledGraphHandle graph_ = nullptr;
  OskJobHandle job_ = nullptr;
  std::vector<OskNodeHandle> nodes_;
  std::vector<OskDeviceBufferHandle> buffers_;
};

TEST_F(CopyClusterRunTest, CopyModelComputesTheOutputStripeByStripe) {
  if (!WholeProcess()) platform::RegisterClusterModel(kCluster, &platform::CopyClusterModel);
  uint8_t *input = nullptr, *output = nullptr;
  Prepare(&input, &output);
  ASSERT_EQ(OskExecuteJob(job_), OSK_SUCCESS);
  EXPECT_EQ(memcmp(input, output, kBytes), 0);
}

TEST_F(CopyClusterRunTest, WithoutAModelTheOutputKeepsItsBytes) {
  if (WholeProcess()) GTEST_SKIP() << "the copy model is registered by its library";
  uint8_t *input = nullptr, *output = nullptr;
  Prepare(&input, &output);
  fake_->ClearJournal();
  ASSERT_EQ(OskExecuteJob(job_), OSK_SUCCESS);
  EXPECT_EQ(std::count(output, output + kBytes, 0xee), static_cast<std::ptrdiff_t>(kBytes));
  // Every stripe's transfers completed and interrupted; no line buffer
  // received a byte.
  const size_t stripes = graph_->stripe_configurations().size();
  EXPECT_EQ(fake_->JournalOf(mosaro_driver::MO_START_PROCESSOR).size(), stripes);
  EXPECT_GE(fake_->JournalOf(mosaro_driver::MO_WAIT_FOR_INTERRUPT).size(), stripes);
  for (const auto& e : fake_->JournalOf(mosaro_driver::MO_WAIT_FOR_INTERRUPT)) {
    EXPECT_EQ(e.result, 0);
  }
  size_t size = 0;
  for (uint32_t pool = 0; pool < fake_->options().num_lbps; ++pool) {
    const uint8_t* memory = fake_->LbpMemory(pool, &size);
    EXPECT_EQ(std::count(memory, memory + size, 0), static_cast<std::ptrdiff_t>(size)) << pool;
  }
}

}  // namespace
