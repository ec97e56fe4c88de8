// Graph names count the creations of the process from 0: a process of its
// own, so that no other test has created a graph before.
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "host_sw/api/graph_static_compilation.h"

namespace {

TEST(GraphStaticNamingTest, TheEighthCreationIsGraph7) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/copy_cluster.pb", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string blob = bytes.str();
  // Creations 0-5 and 8 without a cluster name, 6 and 7 with one: the name
  // uses the count before the call, with or without the suffix.
  const char* kNames[] = {nullptr, nullptr, nullptr,         nullptr, nullptr,
                          nullptr, "first", "IpuX_cluster3", nullptr};
  const char* kExpected[] = {"graph0", "graph1", "graph2",       "graph3",
                             "graph4", "graph5", "graph6_first", "graph7_IpuX_cluster3",
                             "graph8"};
  for (int i = 0; i < 9; ++i) {
    OskGraphHandle graph = nullptr;
    ASSERT_EQ(
        OskQuarnStaticCreateGraphFromPipelineIr(
            kNames[i], blob.data(), static_cast<int32_t>(blob.size()), nullptr, nullptr, 0, &graph),
        OSK_SUCCESS);
    EXPECT_EQ(graph->name, kExpected[i]);
    OskDeleteGraph(graph);
  }
}

}  // namespace
