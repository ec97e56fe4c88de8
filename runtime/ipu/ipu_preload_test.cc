// The start-up as the server does it: the two test clusters registered
// before main, the default time-out of 2000 ms, then the preload under
// HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH=load without a graph path (set by the
// test's registration), and the graphs handed to a static cluster.
#include <cstdlib>
#include <string>

#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "host_sw/api/testing/precompiled_graph_loader_fixtures.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_api_helpers.h"
#include "runtime/ipu/ipu_context.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/ipu_pipeline_context.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace {

// Within one source file, namespace-scope objects are initialised in order of declaration, so this
// reference is bound before the initialiser of kRegistered below uses it.
const std::string& kHash6Program = osk_testing::LoaderFixture("test_copy_cluster");
// Runs during static initialisation, so both programs are registered before a test starts. They
// differ in device hash, 6 and 7, which lets the first test tell programs that are found from
// graphs that are prepared.
const bool kRegistered = [] {
  osk_testing::RegisterLoaderFixture(kHash6Program);
  osk_testing::RegisterLoaderFixture(osk_testing::LoaderFixture("test_copy_cluster_hash7"));
  return true;
}();

class StartUpTest : public ipu_testing::RuntimeFakeDeviceTest {
 protected:
  void SetUp() override {
    RuntimeFakeDeviceTest::SetUp();
    base_logging::SetVerboseLevel(1);
  }
  // Frees the graphs before the base class tears down, so the next test's preload starts from an
  // empty handle and its size checks count that test's graphs alone.
  void TearDown() override {
    halide_ipu_free_precompiled_graphs();
    RuntimeFakeDeviceTest::TearDown();
  }
};

// Follows one preload from the outside: first the log lines, then the contents of the handle, then
// the state of the device. The log names both programs, but just the one for hash 6, the hash of
// the fake device, becomes a graph.
TEST_F(StartUpTest, PreloadPreparesTheGraphsOfTheDeviceAndReleasesIt) {
  ASSERT_STREQ(getenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH"), "load");
  ASSERT_EQ(getenv("HL_IPU_PRECOMPILED_GRAPH_PATH"), nullptr);
  halide_ipu_set_default_timeout_ms(2000);
  // The time-out is set in milliseconds and read back in nanoseconds: 2000 * 1000000 = 2000000000.
  EXPECT_EQ(IPU::default_timeout_ns(), 2000000000LL);
  halide_ipu_preload_precompiled_graphs();

  EXPECT_TRUE(Logged("Creating PCG from Pipeline IRs"));
  EXPECT_TRUE(Logged("Found Pipeline IR blob: name IpuTestCopyHalide_cluster0, device hash 6"));
  EXPECT_TRUE(
      Logged("Found Pipeline IR blob: name IpuTestCopyHalideHash7_cluster0, device hash 7"));
  EXPECT_TRUE(Logged("Preloaded 2 built-in graphs in "));
  EXPECT_TRUE(Logged(" usec"));

  OskPrecompiledGraphsHandle handle = *get_precompiled_graphs_handle();
  ASSERT_NE(handle, nullptr);
  // The log line above counts 2 programs, yet the handle holds 1 graph, because the program for
  // hash 7 does not fit this device.
  ASSERT_EQ(handle->graphs.size(), 1u);
  const OskCompiledGraph& graph = *handle->graphs.at("IpuTestCopyHalide_cluster0").compiled_graph;
  EXPECT_TRUE(graph.is_cached);
  // The graph is prepared but not yet fitted to image sizes, and its null device below shows that
  // it is not bound either. Both happen when a cluster takes it.
  EXPECT_TRUE(graph.requires_dimension_update);
  EXPECT_FALSE(graph.stripe_configurations().empty());
  EXPECT_EQ(graph.device, nullptr);

  // The device went again, and with it every unit and descriptor.
  EXPECT_EQ(get_ipu_hardware_handle(), nullptr);
  // The preload's own acquisition must be balanced. A count left above 0 would keep the device
  // after start-up, and an owner of -1 in the loops below marks a unit or channel as free.
  EXPECT_EQ(IPU::hardware_state().refcount, 0);
  for (int32_t stp = 1; stp <= 8; ++stp) EXPECT_EQ(fake_.OwnerOfProcessor(stp), -1) << stp;
  for (int32_t channel = 0; channel < 16; ++channel) {
    EXPECT_EQ(fake_.OwnerOfDmaChannel(channel), -1) << channel;
  }
}

// Asks twice for the same cluster's graph. The first request takes the prepared graph out of the
// handle; the second finds it bound and has to build a graph of its own from the program bytes.
TEST_F(StartUpTest, StaticClusterTakesThePreparedGraph) {
  halide_ipu_preload_precompiled_graphs();
  halide_ipu_acquire_hardware();
  halide_ipu_pipeline_begin(nullptr, "IpuTestCopyHalide");
  // The cluster context must exist before the graph is requested. The arguments after the cluster
  // id are the constant buffer limit 256, no parameters, no clamped functions and static
  // compilation.
  halide_ipu_cluster_begin(nullptr, 0, 256, 0, 0, 1, "copy,");
  OskCreateTransferNodeInfo info;
  OskNodeHandle nodes[3] = {};
  // Node 0 is read and node 1 written, both 640 x 480 with one plane; node 2 is left for the
  // padding.
  for (int i = 0; i < 2; ++i) {
    OskDefaultCreateTransferNodeInfo(&info);
    info.use = i == 0 ? OSK_MEMORY_READ : OSK_MEMORY_WRITE;
    info.parameter_type.shape.dimensions = 3;
    info.parameter_type.shape.dim[0].extent = 640;
    info.parameter_type.shape.dim[1].extent = 480;
    info.parameter_type.shape.dim[2].extent = 1;
    ASSERT_EQ(OskCreateTransferNode(&info, &nodes[i]), OSK_SUCCESS);
  }
  // The input's padding, 4 columns on each side.
  OskCreatePaddingNodeInfo padding{};
  // The padded width is 640 + 4 + 4 = 648 and starts at offset -4, so it covers columns -4 to 643.
  // Rows get no padding: 480 from offset 0.
  padding.padding_region.dimensions = 2;
  padding.padding_region.dim[0] = {OSK_MAX_SIZE, 648, -4};
  padding.padding_region.dim[1] = {OSK_MAX_SIZE, 480, 0};
  ASSERT_EQ(OskCreateInternalNode(&padding, &nodes[2]), OSK_SUCCESS);
  // The names run parallel to the nodes. The padding node repeats "__input" because it belongs to
  // that image.
  const char* names[] = {"__input", "__output", "__input"};
  OskCompileGraphInfo compile_info = {};
  compile_info.device = get_ipu_hardware_handle();
  OskGraphHandle out_graph = nullptr;
  OskCompiledGraphHandle cg = IPU::get_static_compiled_graph(
      nullptr, compile_info, 0, kHash6Program.data(), static_cast<int32_t>(kHash6Program.size()), 3,
      nodes, names, &out_graph);
  EXPECT_EQ(cg, (*get_precompiled_graphs_handle())
                    ->graphs.at("IpuTestCopyHalide_cluster0")
                    .compiled_graph.get());
  // Nothing was built for this request, so there is no graph for the caller to delete. The
  // prepared graph has become bound to the current device instead.
  EXPECT_EQ(out_graph, nullptr);
  EXPECT_EQ(cg->device, get_ipu_hardware_handle());

  // While it is bound, the cluster compiles its own program statically.
  android_log::Clear();
  OskCompiledGraphHandle own = IPU::get_static_compiled_graph(
      nullptr, compile_info, 0, kHash6Program.data(), static_cast<int32_t>(kHash6Program.size()), 3,
      nodes, names, &out_graph);
  EXPECT_TRUE(Logged("Pre-created compiled graph is being used."));
  EXPECT_TRUE(Logged("Creating OskGraph: graph"));
  EXPECT_TRUE(Logged("_IpuTestCopyHalide_cluster0"));
  // A second user must not share the bound graph, whose nodes and device belong to the first. The
  // fallback also hands out the graph it built, which the caller then has to delete along with the
  // compiled one.
  EXPECT_NE(own, cg);
  EXPECT_NE(out_graph, nullptr);
  EXPECT_FALSE(own->is_cached);
  OskDeleteCompiledGraph(own);
  OskDeleteGraph(out_graph);
  OskDeleteCompiledGraph(cg);
  for (OskNodeHandle node : nodes) OskDeleteNode(node);
  halide_ipu_cluster_end(nullptr, 0);
  halide_ipu_pipeline_end(nullptr);
  halide_ipu_release_hardware();
}

// Calls release_compiled_objects directly, while the cluster is still open, so that the context
// can be inspected afterwards; the end calls follow on a context that has already been emptied.
TEST_F(StartUpTest, EndingThePipelineReleasesTheClustersObjects) {
  halide_ipu_preload_precompiled_graphs();
  halide_ipu_acquire_hardware();
  halide_ipu_pipeline_begin(nullptr, "IpuTestCopyHalide");
  halide_ipu_cluster_begin(nullptr, 0, 256, 2, 0, 1, "copy,");
  IPU::IpuClusterContext* context =
      IPU::pipeline_stack()->current(nullptr)->get_cluster_context(nullptr, 0);
  // What a job creation leaves in the context: the nodes, the prepared
  // graph and its job.
  context->osk_num_nodes = 2;
  // The context takes over this array and the nodes in it. The test deletes neither, and after the
  // release it expects the pointer to be null.
  context->osk_nodes = new OskNodeHandle[2];
  for (int i = 0; i < 2; ++i) {
    OskCreateTransferNodeInfo info;
    OskDefaultCreateTransferNodeInfo(&info);
    info.use = i == 0 ? OSK_MEMORY_READ : OSK_MEMORY_WRITE;
    info.parameter_type.shape.dimensions = 3;
    info.parameter_type.shape.dim[0].extent = 640;
    info.parameter_type.shape.dim[1].extent = 480;
    info.parameter_type.shape.dim[2].extent = 1;
    ASSERT_EQ(OskCreateTransferNode(&info, &context->osk_nodes[i]), OSK_SUCCESS);
    // Params 0 and 1 exist because the cluster was begun with 2 parameters. Each refers to the
    // same node as the array, so the release has to clear this second reference too.
    context->params[i].node = context->osk_nodes[i];
  }
  const char* names[] = {"__input", "__output"};
  OskDeviceHandle device = get_ipu_hardware_handle();
  ASSERT_EQ(OskCreateCompiledGraphFromCache(*get_precompiled_graphs_handle(),
                                            "IpuTestCopyHalide_cluster0", context->osk_nodes, names,
                                            2, &device, &context->osk_compiled_graph),
            OSK_SUCCESS);
  ASSERT_EQ(OskCreateJob(context->osk_compiled_graph, &context->osk_job), OSK_SUCCESS);
  // Kept because the release nulls the context's own pointer. Reading through it afterwards works
  // only because the handle owns the graph and the release does not destroy it.
  OskCompiledGraph* prepared = context->osk_compiled_graph;
  EXPECT_FALSE(context->needs_recompilation(nullptr));

  context->release_compiled_objects(nullptr);
  EXPECT_EQ(context->osk_job, nullptr);
  EXPECT_EQ(context->osk_compiled_graph, nullptr);
  EXPECT_EQ(context->osk_nodes, nullptr);
  EXPECT_EQ(context->osk_num_nodes, 0);
  EXPECT_EQ(context->params[0].node, nullptr);
  // The prepared graph only went back to the handle.
  EXPECT_EQ(prepared->device, nullptr);
  EXPECT_TRUE(prepared->transfer_nodes.empty());
  // Without a compiled graph the context asks for compilation again; before the release the same
  // call returned false.
  EXPECT_TRUE(context->needs_recompilation(nullptr));
  halide_ipu_cluster_end(nullptr, 0);
  halide_ipu_pipeline_end(nullptr);
  halide_ipu_release_hardware();
}

}  // namespace
