// The compiled-graph policy. The environment is read at each use, and each
// environment case runs in its own test process (see CMakeLists.txt): the
// test names say which.
#include "runtime/ipu/ipu_api_helpers.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "HalideRuntime.h"
#include "base/commandlineflags.h"
#include "gtest/gtest.h"
#include "host_sw/api/device.h"
#include "host_sw/api/graph_static_compilation.h"
#include "host_sw/api/node.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "host_sw/api/testing/precompiled_graph_loader_fixtures.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_context.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/ipu_pipeline_context.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

// A gflag defined outside this test; PolicyTest sets it before the fake device is acquired,
// because the channel mask at the end of the graph key comes from the acquired channels.
DECLARE_int32(num_allocated_dma_channels);

namespace {

struct TestBuffer {
  explicit TestBuffer(int dims) {
    buffer.type = halide_type_t(halide_type_uint, 16);
    buffer.dimensions = dims;
    buffer.dim = dim;
    for (int i = 0; i < dims; ++i) dim[i] = halide_dimension_t(1, 10, 1);
  }
  // The parameter call takes a buffer as its address in a 64-bit value, so the object has to stay
  // in place while the cluster refers to it.
  uint64_t value() { return reinterpret_cast<uint64_t>(&buffer); }
  halide_buffer_t buffer{};
  halide_dimension_t dim[4];
};

class PolicyTest : public ipu_testing::RuntimeFakeDeviceTest {
 protected:
  // The device the runtime acquires then holds DMA channels 0-3.
  PolicyTest() { FLAGS_num_allocated_dma_channels = 4; }
  ~PolicyTest() override { FLAGS_num_allocated_dma_channels = -1; }
  // Begin leaves its pipeline open, so the loop ends whatever a test left on the stack. The base
  // class tears down last, after the runtime's own calls.
  void TearDown() override {
    while (IPU::pipeline_stack() != nullptr) halide_ipu_pipeline_end(nullptr);
    halide_ipu_acquire_hardware();
    halide_ipu_release_hardware();
    RuntimeFakeDeviceTest::TearDown();
  }
  // Opens a pipeline and one cluster announced with `params` parameters, and leaves both open. The
  // returned context belongs to the runtime, so tests do not free it.
  IPU::IpuClusterContext* Begin(const char* pipeline, int cluster_id, int params) {
    halide_ipu_pipeline_begin(nullptr, pipeline);
    halide_ipu_cluster_begin(nullptr, cluster_id, 256, params, 0, 0, "f,");
    return IPU::pipeline_stack()->current(nullptr)->get_cluster_context(nullptr, cluster_id);
  }
  // Copies the key and frees the original at once, so that the expectations can compare plain
  // strings.
  std::string Key(IPU::IpuClusterContext* context, const char* name, int cluster_id) {
    char* key = IPU::get_compiled_graph_key(nullptr, context, name, cluster_id);
    std::string text = key;
    free(key);
    return text;
  }
  // Cluster 2 of "P" with an early scalar 7 and transfer buffers of 2, 3
  // and 4 dimensions (each dimension min 1, extent 10; stripe width 3).
  IPU::IpuClusterContext* BeginWithParameters() {
    IPU::IpuClusterContext* c = Begin("P", 2, 4);
    // The scalar takes slot 0 and the buffers slots 1 to 3, which fills the 4 parameters announced
    // to Begin.
    halide_ipu_set_parameter(nullptr, 2, 0, "e", 0, 0, 32, 1, 0, 0, 7);
    for (int i = 0; i < 3; ++i) {
      halide_ipu_set_parameter(nullptr, 2, i + 1, "b.buffer", 1, 1, 16, 0, 3, 1,
                               buffers_[i].value());
    }
    return c;
  }
  TestBuffer buffers_[3] = {TestBuffer(2), TestBuffer(3), TestBuffer(4)};
};

TEST_F(PolicyTest, DefaultKeyOfAnEmptyClusterOnFourChannels) {
  IPU::IpuClusterContext* c = Begin("P", 2, 0);
  // Without parameters both sums are 0. Channels 0-3 set the bits 1 + 2 + 4 + 8 = 15, which is f
  // in hex.
  EXPECT_EQ(Key(c, "P_cluster2", 2), "vhash_P_cluster2_cid_2_ebp_0_dma_0_dev_f");
  // The job name is cut to 64 characters.
  const std::string long_name(80, 'n');
  EXPECT_EQ(Key(c, long_name.c_str(), 2),
            "vhash_" + long_name.substr(0, 64) + "_cid_2_ebp_0_dma_0_dev_f");
}

TEST_F(PolicyTest, DefaultKeyCountsEarlyValuesAndTransferShapes) {
  IPU::IpuClusterContext* c = BeginWithParameters();
  // dma: per buffer the stripe width plus the sum of min + extent.
  EXPECT_EQ(Key(c, "P_cluster2", 2), "vhash_P_cluster2_cid_2_ebp_7_dma_108_dev_f");
}

TEST_F(PolicyTest, SymbolsKeyWeighsTransferDimensionCounts) {
  IPU::IpuClusterContext* c = BeginWithParameters();
  // The parameters are those of the default-key test: the dma field alone moves, from 108 to 432.
  EXPECT_EQ(Key(c, "P_cluster2", 2), "vhash_P_cluster2_cid_2_ebp_7_dma_432_dev_f");
}

TEST_F(PolicyTest, NodesKeyLeavesEarlyParametersOut) {
  IPU::IpuClusterContext* c = BeginWithParameters();
  // The scalar 7 is still set, yet its field reads 0; the transfer sum stays at 108.
  EXPECT_EQ(Key(c, "P_cluster2", 2), "vhash_P_cluster2_cid_2_ebp_0_dma_108_dev_f");
}

TEST_F(PolicyTest, UniqueBaseDirectoriesAreNumbered) {
  const char* root = getenv("HL_IPU_PRECOMPILED_GRAPH_PATH");
  ASSERT_NE(root, nullptr);
  const std::string key = "vhash_P_cluster2_cid_2_ebp_0_dma_0_dev_f";
  for (int i = 0; i < 2; ++i) {
    char* dir = IPU::get_pcg_base_dir(nullptr, key.c_str());
    // The second call has to give 1 although the test itself creates nothing between the two
    // calls.
    EXPECT_EQ(std::string(dir), std::string(root) + "/" + key + "/" + std::to_string(i));
    free(dir);
  }
}

TEST_F(PolicyTest, DefaultBaseDirectoryIsRootAndKeyAndMustFit) {
  setenv("HL_IPU_PRECOMPILED_GRAPH_PATH", "/pcg", 1);
  char* dir = IPU::get_pcg_base_dir(nullptr, "k");
  EXPECT_STREQ(dir, "/pcg/k");
  free(dir);
  // A cut path would name another directory.
  const std::string long_root(1020, 'r');
  // 1020 characters of root, a slash and the 3 of "key" make 1024; the terminating null needs a
  // 1025th byte, one more than fits.
  setenv("HL_IPU_PRECOMPILED_GRAPH_PATH", long_root.c_str(), 1);
  EXPECT_DEATH(IPU::get_pcg_base_dir(nullptr, "key"),
               "runtime/ipu/ipu_api_helpers:[0-9]+ Assert failed: formatted text fits");
  unsetenv("HL_IPU_PRECOMPILED_GRAPH_PATH");
  // A death test runs its statement in a child process, so the test goes on after the first one
  // and can try an unset root.
  EXPECT_DEATH(IPU::get_pcg_base_dir(nullptr, "key"), "Assert failed: root_dir != NULL");
}

TEST_F(PolicyTest, PolicyFlagsFollowTheVariable) {
  // "reload" implies save but not load, and "load_and_compare" implies load. The match is exact in
  // case: "LOAD" sets no flag, like an unknown word.
  const struct {
    const char* value;
    bool load, save, reload, compare;
  } cases[] = {
      {"load", true, false, false, false},  {"save", false, true, false, false},
      {"reload", false, true, true, false}, {"load_and_compare", true, false, false, true},
      {"none", false, false, false, false}, {"LOAD", false, false, false, false},
  };
  for (const auto& c : cases) {
    setenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH", c.value, 1);
    IPU::PrecompiledGraphPolicy p = IPU::get_precompiled_graph_policy();
    EXPECT_EQ(p.load, c.load) << c.value;
    EXPECT_EQ(p.save, c.save) << c.value;
    EXPECT_EQ(p.reload, c.reload) << c.value;
    EXPECT_EQ(p.compare, c.compare) << c.value;
  }
  unsetenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH");
  EXPECT_FALSE(IPU::get_precompiled_graph_policy().load);
}

TEST_F(PolicyTest, PreloadWithoutThePolicyDoesNothing) {
  unsetenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH");
  halide_ipu_preload_precompiled_graphs();
  EXPECT_EQ(*get_precompiled_graphs_handle(), nullptr);
  // An empty journal shows that the fake device was not even acquired.
  EXPECT_TRUE(fake_.Journal().empty());
}

TEST_F(PolicyTest, LoadTakesThePreparedGraphAndLeavesTheGraphOut) {
  setenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH", "load", 1);
  // The open pipeline supplies the first half of the lookup name; with cluster 0 it gives the
  // `name` built below.
  Begin("ZavAroredOraZozevi", 0, 0);
  // A prepared graph of the copy cluster under this pipeline's name, as the
  // preload leaves it.
  const std::string name = "ZavAroredOraZozevi_cluster0";
  auto graph = std::make_unique<OskCompiledGraph>(name);
  graph->is_cached = true;
  graph->pipeline_ir_ = std::make_unique<pipeline_ir::PipelineIr>();
  ASSERT_TRUE(
      graph->pipeline_ir_->ParseFromString(osk_testing::LoaderFixture("test_copy_cluster")));
  graph->pipeline_ir_->set_pipeline_name(name);
  graph->has_pipeline_ir = true;
  PopulateCompiledGraph(graph->pipeline_ir_->pipeline_shape(),
                        get_ipu_hardware_handle()->ipu_desc(), graph.get());
  // Taken before the move: the handle owns the graph from then on, and this pointer serves to
  // recognise it.
  OskCompiledGraph* prepared = graph.get();
  auto* handle = new OskPrecompiledGraphs;
  handle->Put(name, {std::move(graph), nullptr});
  *get_precompiled_graphs_handle() = handle;

  OskNodeHandle nodes[2] = {};
  for (int i = 0; i < 2; ++i) {
    OskCreateTransferNodeInfo info;
    OskDefaultCreateTransferNodeInfo(&info);
    info.use = i == 0 ? OSK_MEMORY_READ : OSK_MEMORY_WRITE;
    info.parameter_type.shape.dimensions = 3;
    info.parameter_type.shape.dim[0].extent = 640;
    info.parameter_type.shape.dim[1].extent = 480;
    info.parameter_type.shape.dim[2].extent = 1;
    ASSERT_EQ(OskCreateTransferNode(&info, &nodes[i]), OSK_SUCCESS);
  }
  const char* names[] = {"__input", "__output"};
  OskCompileGraphInfo info = {};
  info.device = get_ipu_hardware_handle();
  OskGraphHandle out_graph = nullptr;
  // The program is null with size 0, so there is nothing to compile from and the result has to be
  // the prepared graph.
  OskCompiledGraphHandle cg =
      IPU::get_static_compiled_graph(nullptr, info, 0, nullptr, 0, 2, nodes, names, &out_graph);
  EXPECT_EQ(cg, prepared);
  EXPECT_EQ(out_graph, nullptr);
  EXPECT_EQ(prepared->device, get_ipu_hardware_handle());
  // The handle still owns the prepared graph, so it is freed after the compiled-graph handle and
  // the nodes are given back.
  OskDeleteCompiledGraph(cg);
  for (OskNodeHandle node : nodes) OskDeleteNode(node);
  halide_ipu_free_precompiled_graphs();
  EXPECT_EQ(*get_precompiled_graphs_handle(), nullptr);
  unsetenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH");
}

}  // namespace
