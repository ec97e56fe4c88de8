// The start-up preload with HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH=load and a
// graph tree named by HL_IPU_PRECOMPILED_GRAPH_PATH: the tree's graphs go
// into the handle first, the built-in programs after them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "host_sw/api/testing/encode_graph.h"
#include "host_sw/api/testing/precompiled_graph_loader_fixtures.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_api_helpers.h"
#include "runtime/ipu/ipu_internal.h"
#include "runtime/ipu/testing/runtime_fake_device.h"

namespace {

namespace fs = std::filesystem;

// Registers a single built-in program, so a handle with 2 graphs means one from the tree and one
// from here.
const bool kRegistered = [] {
  osk_testing::RegisterLoaderFixture(osk_testing::LoaderFixture("test_copy_cluster"));
  return true;
}();

// One program for STP 1, read from the root's shared program directory.
constexpr char kTreeGraph[] = R"pb(
  name: "tree_graph"
  program_blobs {
    blob {
      name: "tree_stp1"
      type: BINARY_TYPE_BLOB
      stp_id: 1
      filename: "tree_stp1.bin"
      size_bytes: 16
    }
  }
)pb";

class TreePreloadTest : public ipu_testing::RuntimeFakeDeviceTest {
 protected:
  void SetUp() override {
    RuntimeFakeDeviceTest::SetUp();
    // mkdtemp replaces the X characters in place, so the template has to be a writable array, and
    // root_ is copied from it only after the call has succeeded.
    char tmpl[] = "/tmp/pcg_runtime_tree_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // Cleared first, so that no later preload in this process is pointed at the directory removed
    // below. The graphs loaded from the tree are freed before their files go.
    unsetenv("HL_IPU_PRECOMPILED_GRAPH_PATH");
    halide_ipu_free_precompiled_graphs();
    fs::remove_all(root_);
    RuntimeFakeDeviceTest::TearDown();
  }

  std::string root_;
};

// Builds the smallest tree the loader accepts here: a directory per graph holding the encoded
// graph file, and a shared directory with the program that the graph names.
TEST_F(TreePreloadTest, TreeGraphsFirstThenTheBuiltInPrograms) {
  fs::create_directories(root_ + "/tree_key");
  fs::create_directories(root_ + "/osk_bpisa_dir");
  std::ofstream(root_ + "/graph.textproto") << kTreeGraph;
  // The graph is written as text and turned into its binary form by an outside command, so its
  // exit status is checked before the preload relies on the file.
  const std::string command = osk_testing::EncodeGraphCommand(
      root_ + "/graph.textproto", root_ + "/tree_key/" + OSK_kPcgFileName);
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The length has to agree with size_bytes in the graph text, which is 16.
  std::ofstream(root_ + "/osk_bpisa_dir/tree_stp1.bin") << std::string(16, 'p');

  ASSERT_STREQ(getenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH"), "load");
  // Must be set before the preload, which takes the tree's location from the environment.
  setenv("HL_IPU_PRECOMPILED_GRAPH_PATH", root_.c_str(), 1);
  halide_ipu_preload_precompiled_graphs();

  OskPrecompiledGraphsHandle handle = *get_precompiled_graphs_handle();
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(handle->graphs.size(), 2u);
  // The key is the directory name, "tree_key", while the graph keeps the name from its own text,
  // "tree_graph".
  const OskCompiledGraph& tree = *handle->graphs.at("tree_key").compiled_graph;
  EXPECT_EQ(tree.name, "tree_graph");
  EXPECT_TRUE(tree.is_cached);
  // Program 1 comes from stp_id 1, and its bytes are those of the shared file.
  EXPECT_EQ(tree.stp_programs.at(1).bytes, std::string(16, 'p'));
  EXPECT_TRUE(handle->graphs.at("IpuTestCopyHalide_cluster0").compiled_graph->is_cached);

  // The tree's closing line comes before the built-in preload begins.
  int tree_line = -1, built_in_line = -1, i = 0;
  // Remembers the position of the first record that matches each text; -1 means that none did.
  for (const auto& r : android_log::Records()) {
    if (tree_line < 0 && r.text.find("Preloaded 1 PCGs! Elapsed time(us): ") != std::string::npos)
      tree_line = i;
    if (built_in_line < 0 && r.text.find("Creating PCG from Pipeline IRs") != std::string::npos)
      built_in_line = i;
    ++i;
  }
  // Needed beside the comparison below: with tree_line still at -1, any built-in line would pass
  // as the later one. A missing built-in line fails there by itself, since -1 is not greater than
  // a found position.
  EXPECT_GE(tree_line, 0);
  EXPECT_GT(built_in_line, tree_line);
}

}  // namespace
