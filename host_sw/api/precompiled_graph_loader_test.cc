// The built-in programs and the precompiled-graphs handle, with the two
// test clusters registered before main as the server's registrars do: the
// copy cluster for device hash 6 and the same program for hash 7.
#include "host_sw/api/precompiled_graph_loader.h"

#include <cstdlib>
#include <string>

#include "base/vlog_is_on.h"
#include "compiler/mapping/compiled_application.h"
#include "compiler/mapping/pipeline_shape_splitter.h"
#include "gtest/gtest.h"
#include "host_sw/api/static_image_resizer.h"
#include "host_sw/api/testing/acquired_device_test.h"
#include "host_sw/api/testing/log_records.h"
#include "host_sw/api/testing/precompiled_graph_loader_fixtures.h"

namespace {

// Objects at namespace scope in one source file are initialised in order of definition, so both
// programs are loaded before kRegistered hands them over. Moving kRegistered above them would
// break that.
const std::string& kHash6Program = osk_testing::LoaderFixture("test_copy_cluster");
const std::string& kHash7Program = osk_testing::LoaderFixture("test_copy_cluster_hash7");
const bool kRegistered = [] {
  osk_testing::RegisterLoaderFixture(kHash6Program);
  osk_testing::RegisterLoaderFixture(kHash7Program);
  return true;
}();

constexpr char kCluster[] = "IpuTestCopyHalide_cluster0";

using osk_testing::Shape;

class LoaderTest : public osk_testing::AcquiredDeviceTest {
 protected:
  // The hardware id chooses the fake device's options. With 6 the device reports hash 6, so the
  // copy cluster matches and its hash 7 twin does not.
  explicit LoaderTest(uint32_t hardware_id = 6)
      : AcquiredDeviceTest(platform::FakeMosaroOptionsForHardwareId(hardware_id)) {}

  void SetUp() override {
    AcquiredDeviceTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be noticed
    // here before the fixture goes on.
    if (HasFatalFailure()) return;
    // The "Found Pipeline IR blob" and "loaded built-in graph" lines are VLOG(1), and the tests
    // that look for them need this level.
    base_logging::SetVerboseLevel(1);
    in_ = TransferNode(OSK_MEMORY_READ);
    out_ = TransferNode(OSK_MEMORY_WRITE);
  }
  void TearDown() override {
    // The handle goes first because its graphs may still point to the nodes and the device. It is
    // null in a test that never made one, which the delete accepts.
    OskDeletePrecompiledGraphs(handle_);
    for (OskNodeHandle node : nodes_) OskDeleteNode(node);
    AcquiredDeviceTest::TearDown();
  }
  OskNodeHandle TransferNode(OskParameterUse use) {
    OskCreateTransferNodeInfo info;
    OskDefaultCreateTransferNodeInfo(&info);
    info.use = use;
    info.parameter_type.shape = Shape({640, 480, 1});
    OskNodeHandle node = nullptr;
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    // The node goes into nodes_ so that TearDown deletes it.
    EXPECT_EQ(OskCreateTransferNode(&info, &node), OSK_SUCCESS);
    nodes_.push_back(node);
    return node;
  }
  // Preloads; the prepared graph of the copy cluster.
  OskCompiledGraph* Preload() {
    EXPECT_EQ(OskPreloadCompiledGraphsFromPipelineIrs(device_, &handle_), OSK_SUCCESS);
    auto it = handle_->graphs.find(kCluster);
    if (it == handle_->graphs.end()) return nullptr;
    OskCompiledGraph* graph = it->second.compiled_graph.get();
    // Runs only if the preload left the graph without stripe configurations. The application is
    // built from the pipeline IR first, then the stripes are fitted to the shape stored in that
    // same IR.
    if (graph->stripe_configurations().empty()) {
      graph->compiled_application =
          mapping::CompiledApplication::FromPipelineIr(*graph->pipeline_ir(), device_->ipu_desc());
      RefitStripeConfigurations(graph->pipeline_ir()->pipeline_shape(), device_->ipu_desc(), graph);
    }
    return graph;
  }
  // Nodes and names are paired by index: in_ is "__input" and out_ is "__output". The result is
  // returned unchecked so that tests can also expect refusals.
  OskError Hand(OskCompiledGraphHandle* out, const char* name = kCluster) {
    OskNodeHandle nodes[] = {in_, out_};
    const char* names[] = {"__input", "__output"};
    return OskCreateCompiledGraphFromCache(handle_, name, nodes, names, 2, &device_, out);
  }

  OskPrecompiledGraphsHandle handle_ = nullptr;
  OskNodeHandle in_ = nullptr, out_ = nullptr;
  std::vector<OskNodeHandle> nodes_;
};

TEST_F(LoaderTest, PreloadKeepsTheGraphsOfTheDeviceHash) {
  bool has = false;
  EXPECT_EQ(OskHasStaticallyCompiledGraphs(&has), OSK_SUCCESS);
  EXPECT_TRUE(has);
  ASSERT_EQ(OskPreloadCompiledGraphsFromPipelineIrs(device_, &handle_), OSK_SUCCESS);
  ASSERT_NE(handle_, nullptr);
  EXPECT_TRUE(osk_testing::Logged("Creating PCG from Pipeline IRs"));
  EXPECT_TRUE(osk_testing::Logged(
      "Found Pipeline IR blob: name IpuTestCopyHalide_cluster0, device hash 6"));
  EXPECT_TRUE(osk_testing::Logged(
      "Found Pipeline IR blob: name IpuTestCopyHalideHash7_cluster0, device hash 7"));
  EXPECT_TRUE(
      osk_testing::Logged("loaded built-in graph for pipeline name: IpuTestCopyHalide_cluster0"));
  // Both programs count, also the one skipped for its hash.
  EXPECT_TRUE(osk_testing::Logged("Preloaded 2 built-in graphs in "));
  // Two programs are registered and both are parsed and logged, but the one for hash 7 is skipped
  // on this device, which leaves one entry.
  ASSERT_EQ(handle_->graphs.size(), 1u);
  const OskPrecompiledGraphs::Entry& entry = handle_->graphs.at(kCluster);
  EXPECT_TRUE(entry.compiled_graph->is_cached);
  EXPECT_TRUE(entry.compiled_graph->requires_dimension_update);
  EXPECT_TRUE(entry.compiled_graph->has_pipeline_ir);
  EXPECT_EQ(entry.compiled_graph->name, kCluster);
  EXPECT_EQ(entry.compiled_graph->device, nullptr);
  // Compiled statically for its compile size: its program, and stripes
  // whose channels are the cluster's.
  EXPECT_EQ(entry.compiled_graph->stp_programs.count(1), 1u);
  ASSERT_FALSE(entry.compiled_graph->stripe_configurations().empty());
  const StripeConfiguration& first = entry.compiled_graph->stripe_configurations().front();
  // Channel 0 belongs to the input and channel 3 to the output; the hand-out test finds the same
  // ids in the transfer nodes.
  EXPECT_EQ(first.dma_channel_configurations.count(0), 1u);
  EXPECT_EQ(first.dma_channel_configurations.count(3), 1u);
  EXPECT_TRUE(mapping::PipelineShapesEqual(entry.compiled_graph->target_shape,
                                           entry.compiled_graph->pipeline_ir()->pipeline_shape()));
  EXPECT_TRUE(entry.precompiled_graph->has_pipeline_ir());
  EXPECT_LE(handle_->graphs.max_load_factor(), 1.0f);
}

// Takes one graph through binding, refusal, release and a second binding. Getting the same pointer
// each time shows that the prepared object itself is lent, not a copy.
TEST_F(LoaderTest, HandOutBindsUntilTheGraphIsDeleted) {
  OskCompiledGraph* prepared = Preload();
  ASSERT_NE(prepared, nullptr);
  OskCompiledGraphHandle first = nullptr;
  ASSERT_EQ(Hand(&first), OSK_SUCCESS);
  EXPECT_EQ(first, prepared);
  EXPECT_TRUE(osk_testing::Logged("Created Compiled Graph from cache! Elapsed time(us): "));
  EXPECT_EQ(prepared->device, device_);
  ASSERT_EQ(prepared->transfer_nodes.size(), 2u);
  const GraphTransferNode& input = prepared->transfer_nodes.at(in_);
  EXPECT_EQ(input.parameter_name, "__input");
  EXPECT_EQ(input.pipeline_node_name, "");
  EXPECT_EQ(input.source_terminal, DMA_CHANNEL_TERMINAL_DRAM);
  ASSERT_EQ(input.dma_channel.size(), 1u);
  EXPECT_EQ(input.dma_channel[0].channel_id, 0);
  EXPECT_EQ(prepared->transfer_nodes.at(out_).dma_channel[0].channel_id, 3);

  // A marker value that is compared but never dereferenced; finding it unchanged shows that a
  // refusal for OSK_IN_USE does not write the out argument.
  OskCompiledGraphHandle second = reinterpret_cast<OskCompiledGraphHandle>(0x1);
  EXPECT_EQ(Hand(&second), OSK_IN_USE);
  EXPECT_TRUE(osk_testing::Logged("Pre-created compiled graph is being used."));
  EXPECT_EQ(second, reinterpret_cast<OskCompiledGraphHandle>(0x1));

  // For a cached graph this clears the device pointer and keeps the object, so the next hand-out
  // passes the in-use test.
  EXPECT_EQ(OskDeleteCompiledGraph(first), OSK_SUCCESS);
  EXPECT_EQ(prepared->device, nullptr);
  OskCompiledGraphHandle again = nullptr;
  EXPECT_EQ(Hand(&again), OSK_SUCCESS);
  EXPECT_EQ(again, prepared);
  OskDeleteCompiledGraph(again);
}

TEST_F(LoaderTest, HandOutRefusals) {
  Preload();
  OskCompiledGraphHandle out = nullptr;
  EXPECT_EQ(Hand(&out, "NoSuchPipeline_cluster0"), OSK_NOT_FOUND);
  EXPECT_TRUE(osk_testing::Logged(
      "Create compiled graph: no PCG matching base name: NoSuchPipeline_cluster0"));
  OskNodeHandle nodes[] = {in_};
  const char* names[] = {"__input"};
  // The handle is tested before the name is looked up, so a valid cluster name makes no
  // difference. out stays null through both refusals.
  EXPECT_EQ(OskCreateCompiledGraphFromCache(nullptr, kCluster, nodes, names, 1, &device_, &out),
            OSK_FAILURE);
  EXPECT_TRUE(osk_testing::Logged("Precompiled graph handle is null."));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(OskDeletePrecompiledGraphs(nullptr), OSK_SUCCESS);
}

TEST_F(LoaderTest, MipiNodeIsFatal) {
  Preload();
  OskCreateTransferNodeInfo info;
  OskDefaultCreateTransferNodeInfo(&info);
  info.use = OSK_MIPI_READ;
  info.parameter_type.shape = Shape({640, 480, 1});
  OskNodeHandle mipi = nullptr;
  ASSERT_EQ(OskCreateTransferNode(&info, &mipi), OSK_SUCCESS);
  nodes_.push_back(mipi);
  OskNodeHandle nodes[] = {mipi};
  const char* names[] = {"__input"};
  OskCompiledGraphHandle out = nullptr;
  // The call runs in a child process, so the device it sets before reaching the node loop does not
  // leave this process's graph bound. The 1 in the message is the node's kind printed as an int.
  EXPECT_DEATH(OskCreateCompiledGraphFromCache(handle_, kCluster, nodes, names, 1, &device_, &out),
               "Invalid node type: 1");
}

// Registers a third program that differs from the first only in the end of dimension 0 of stage 0,
// now 319. The preload goes in registration order, so Put meets the name twice, and one entry with
// 319 must remain. The changed bytes are static because the list keeps only their address.
TEST_F(LoaderTest, ALaterProgramOfTheSameNameReplacesTheEarlier) {
  // In a child: the registration list is the process's.
  EXPECT_EXIT(
      {
        pipeline_ir::PipelineIr ir;
        ir.ParseFromString(kHash6Program);
        ir.mutable_pipeline_shape()->mutable_stage_shapes()->at(0).mutable_dimension(0)->set_end(
            319);
        static const std::string later = ir.SerializeAsString();
        OskRegisterPipelineIrBlob(later.data(), static_cast<int32_t>(later.size()));
        OskPreloadCompiledGraphsFromPipelineIrs(device_, &handle_);
        const auto& kept = *handle_->graphs.at(kCluster).compiled_graph->pipeline_ir();
        exit(handle_->graphs.size() == 1 &&
                     kept.pipeline_shape().stage_shapes().at(0).dimension(0).end() == 319
                 ? 0
                 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The bad program is registered last, so the copy cluster is already stored when parsing fails.
// The child exits with 0 only if the preload returned OSK_FAILURE, both parts of the message were
// logged and that entry is still there.
TEST_F(LoaderTest, UnparsableProgramStopsThePreloadAndKeepsWhatWasMade) {
  EXPECT_EXIT(
      {
        static const char garbage[] = "\xff\xff\xff\xff";
        OskRegisterPipelineIrBlob(garbage, 4);
        OskError result = OskPreloadCompiledGraphsFromPipelineIrs(device_, &handle_);
        bool ok = result == OSK_FAILURE && osk_testing::Logged("Unable to parse the blob at ") &&
                  osk_testing::Logged(" as PipelineIr proto") &&
                  handle_->graphs.count(kCluster) == 1;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class LoaderOnAnotherDeviceTest : public LoaderTest {
 protected:
  // Hardware id 7 gives a device that reports hash 7, so the copy cluster's program no longer
  // matches it.
  LoaderOnAnotherDeviceTest() : LoaderTest(7) {}
};

TEST_F(LoaderOnAnotherDeviceTest, PreparedGraphOfAnotherHashIsRefused) {
  // The handle as the device of hash 6 left it, handed out on hash 7.
  auto graph = std::make_unique<OskCompiledGraph>(kCluster);
  // Built by hand because a preload on this device would skip the hash 6 program. The
  // has_pipeline_ir flag and a parsed IR with its hash are both needed, since the hand-out CHECKs
  // them before it compares hashes.
  graph->is_cached = true;
  graph->pipeline_ir_ = std::make_unique<pipeline_ir::PipelineIr>();
  graph->pipeline_ir_->ParseFromString(kHash6Program);
  graph->has_pipeline_ir = true;
  handle_ = new OskPrecompiledGraphs;
  // The message may be null here: the hand-out uses only the compiled graph, and resetting an
  // empty unique_ptr on deletion does nothing.
  handle_->Put(kCluster, {std::move(graph), nullptr});
  OskCompiledGraphHandle out = nullptr;
  EXPECT_EQ(Hand(&out), OSK_FAILURE);
  EXPECT_TRUE(
      osk_testing::Logged("Target device hash mismatch: current = 7, pipeline ir device hash = 6"));
  EXPECT_EQ(out, nullptr);
}

}  // namespace
