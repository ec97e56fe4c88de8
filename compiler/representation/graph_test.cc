/*
 * Checks Graph in two ways: small hand-drawn graphs with exact expected text and order, and seeded
 * random graphs compared with the Boost Graph Library as an independent reference. Pipeline stages
 * made by a builder serve as the vertices, and one-character program names let an order be read as
 * a string. The random test builds the same edges into a Graph and a Boost graph, then compares
 * components, topological order and longest paths. The last test checks the edges that
 * BuildStageGraph derives from ready-made pipelines.
 */
#include "compiler/representation/graph.h"

#include <algorithm>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dag_shortest_paths.hpp>
#include <boost/graph/strong_components.hpp>
#include <boost/graph/topological_sort.hpp>
#include <map>
#include <random>
#include <set>

#include "compiler/representation/testing/fixtures.h"
#include "compiler/representation/testing/pipeline_builder.h"
#include "gtest/gtest.h"

namespace {

using representation_testing::PipelineBuilder;

// Stages named A, B, C ... (programs of those names) as graph vertices.
class GraphTest : public testing::Test {
 protected:
  // Uses the fixture's own builder; the static overload lets a test give each case of a table a
  // fresh one.
  std::vector<PipelineStage*> Stages(int n) { return Stages(&builder_, n); }
  static std::vector<PipelineStage*> Stages(PipelineBuilder* builder, int n) {
    std::vector<PipelineStage*> stages;
    for (int i = 0; i < n; ++i) {
      // Names run on through the character set: i = 0 gives "A", and i = 39, the last of the
      // random test's 40 stages, gives "h".
      stages.push_back(builder->AddComputeStage(std::string(1, static_cast<char>('A' + i))));
    }
    return stages;
  }
  // Joins the program names in vector order, so stages made by Stages give one character each and
  // "CAB" reads as C, then A, then B.
  static std::string Names(const std::vector<PipelineStage*>& stages) {
    std::string names;
    for (const PipelineStage* stage : stages) names += stage->program()->name();
    return names;
  }
  PipelineBuilder builder_;
};

// The expected strings pin the order among vertices that are ready together, not just some valid
// order. In the second case only C has no incoming edge, so it comes first, releases A, and A
// releases B: "CAB".
TEST_F(GraphTest, TopologicalOrderTable) {
  struct Case {
    std::vector<std::pair<int, int>> edges;
    std::string order;
  };
  const Case cases[] = {
      {{{0, 2}, {1, 2}}, "ABC"},
      {{{2, 0}, {0, 1}}, "CAB"},
      // Diamond: D is queued twice and placed once.
      {{{0, 1}, {0, 2}, {1, 3}, {2, 3}}, "ABCD"},
      // Roots first, then breadth-first readiness.
      {{{3, 0}, {0, 1}, {1, 2}}, "DABC"},
  };
  for (const Case& c : cases) {
    PipelineBuilder builder;
    // The length of the expected order doubles as the vertex count, since each vertex must appear
    // in it exactly once.
    const std::vector<PipelineStage*> s = Stages(&builder, c.order.size());
    Graph graph(s);
    // Edges hold indices into `s`, so {2, 0} is an edge from C to A.
    for (const auto& e : c.edges) graph.AddEdge(s[e.first], s[e.second]);
    EXPECT_EQ(Names(graph.TopologicalOrder()), c.order);
    EXPECT_FALSE(graph.HasCycle());
  }
}

TEST_F(GraphTest, CyclesAndSelfLoops) {
  const std::vector<PipelineStage*> s = Stages(3);
  Graph two({s[0], s[1]});
  two.AddEdge(s[0], s[1]);
  two.AddEdge(s[1], s[0]);
  const auto components = two.FindStronglyConnectedComponents();
  ASSERT_EQ(components.size(), 1u);
  EXPECT_EQ(Names(components[0]), "BA");  // Pop order, the root last.
  EXPECT_TRUE(two.HasCycle());
  // Each of the two vertices waits for the other, so nothing can be placed first and the order
  // stays empty: hence 0 vs. 2.
  EXPECT_DEATH(two.TopologicalOrder(),
               "topological_order.size\\(\\) == nodes_.size\\(\\) \\(0 vs. 2\\)");

  // A self-loop is treated unevenly: it is neither a reported component nor a cycle for HasCycle,
  // yet the vertex waits for itself and cannot be ordered. A false HasCycle therefore does not
  // promise that TopologicalOrder succeeds.
  Graph self({s[2]});
  self.AddEdge(s[2], s[2]);
  EXPECT_TRUE(self.FindStronglyConnectedComponents().empty());
  EXPECT_FALSE(self.HasCycle());
  EXPECT_DEATH(self.TopologicalOrder(), "topological_order.size\\(\\) == nodes_.size\\(\\)");
  // The longest paths fail with the same check text as the order, so they too need a graph that
  // can be ordered.
  EXPECT_DEATH(self.ComputeLongestPathLengths(),
               "topological_order.size\\(\\) == nodes_.size\\(\\)");
}

TEST_F(GraphTest, LongestPaths) {
  const std::vector<PipelineStage*> s = Stages(3);
  Graph graph(s);
  graph.AddEdge(s[0], s[1]);
  graph.AddEdge(s[1], s[2]);
  // The direct edge A to C competes with A to B to C; the expected length of 2 shows that the
  // longer route wins.
  graph.AddEdge(s[0], s[2]);
  // Lengths can be asked for only after ComputeLongestPathLengths; asking earlier is fatal.
  EXPECT_DEATH(graph.GetLongestPathLength(s[0], s[2]), "ComputeLongestPathLengths has not run");
  graph.ComputeLongestPathLengths();
  EXPECT_EQ(graph.GetLongestPathLength(s[0], s[2]), 2);
  EXPECT_EQ(graph.GetLongestPathLength(s[0], s[1]), 1);
  // -1 marks a vertex that cannot be reached, which keeps it apart from the 0 of a vertex to
  // itself.
  EXPECT_EQ(graph.GetLongestPathLength(s[2], s[0]), -1);
  EXPECT_EQ(graph.GetLongestPathLength(s[1], s[1]), 0);
}

TEST_F(GraphTest, TextAndBadVertices) {
  EXPECT_EQ(Graph().DebugString(), "Graph: \n");
  const std::vector<PipelineStage*> s = Stages(3);
  Graph graph({s[0], s[1]});
  // The edge runs against the insertion order, so the dump shows that nodes keep their order while
  // the edge keeps its direction.
  graph.AddEdge(s[1], s[0]);
  EXPECT_EQ(graph.DebugString(),
            "Graph: \n  node: stage0\n  node: stage1\n  edge: stage1 -> stage0\n");
  EXPECT_DEATH(graph.AddNode(s[0]),
               "source_to_dest_map_.count\\(node\\) == 0 \\(1 vs. 0\\) Duplicate node: stage0");
  // s[2] was never given to this graph. The message prints it as a pointer, so only the shape of
  // the hexadecimal number can be matched.
  EXPECT_DEATH(graph.AddEdge(s[2], s[0]),
               "source_to_dest_map_.count\\(source\\) > 0 \\(0 vs. 0\\) Source doesn't exist in "
               "graph: 0x[0-9a-f]+");
  EXPECT_DEATH(graph.AddEdge(s[0], s[2]), "Dest doesn't exist in graph");
}

using BoostGraph =
    boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                          boost::property<boost::edge_weight_t, int>>;

// The components of two or more vertices, as sets of vertex numbers.
std::set<std::set<int>> BoostComponents(const BoostGraph& g) {
  // Boost fills component[v] with the component number of vertex v, from 0 to count - 1; the loop
  // below turns that around into one set per component.
  std::vector<int> component(boost::num_vertices(g));
  const int count = boost::strong_components(
      g, boost::make_iterator_property_map(component.begin(), boost::get(boost::vertex_index, g)));
  std::vector<std::set<int>> members(count);
  for (size_t v = 0; v < component.size(); ++v) members[component[v]].insert(v);
  std::set<std::set<int>> result;
  for (const auto& m : members) {
    // Single vertices are dropped because Graph does not report them, not even with a self-loop.
    if (m.size() >= 2) result.insert(m);
  }
  return result;
}

// Only the exception matters: topological_sort throws not_a_dag when it meets a cycle, self-loops
// included, and the order it writes is thrown away.
bool BoostIsDag(const BoostGraph& g) {
  std::vector<size_t> order;
  try {
    boost::topological_sort(g, std::back_inserter(order));
  } catch (const boost::not_a_dag&) {
    return false;
  }
  return true;
}

TEST_F(GraphTest, AgreesWithBoostOnRandomGraphs) {
  // The fixed seed repeats the same sequence of random numbers on each run of the same build.
  std::mt19937 random(37);
  const std::vector<PipelineStage*> pool = Stages(40);
  // Maps a stage back to its vertex number, so results given as stage pointers can be compared
  // with Boost's integer vertices.
  std::map<const PipelineStage*, int> number;
  for (size_t i = 0; i < pool.size(); ++i) number[pool[i]] = i;
  int dags = 0, cyclic_checked = 0;
  for (int round = 0; round < 300; ++round) {
    const int n = std::uniform_int_distribution<int>(2, 40)(random);
    // Rounds 0, 1 and 2 of each five are forced to be acyclic, which makes 180 of the 300.
    const bool make_dag = round % 5 < 3;
    const double density = std::uniform_real_distribution<double>(0.02, 0.3)(random);
    // A random permutation. Keeping only edges that climb in rank rules out cycles and self-loops,
    // while the vertex numbers themselves stay unrelated to the topological order.
    std::vector<int> rank(n);
    for (int i = 0; i < n; ++i) rank[i] = i;
    std::shuffle(rank.begin(), rank.end(), random);
    std::vector<PipelineStage*> stages(pool.begin(), pool.begin() + n);
    Graph graph(stages);
    BoostGraph reference(n);
    std::vector<std::pair<int, int>> edges;
    for (int u = 0; u < n; ++u) {
      for (int v = 0; v < n; ++v) {
        // The draw comes before the rank test, so a round uses up one draw per vertex pair whether
        // or not it makes a DAG. Each ordered pair is visited once, so there are no parallel
        // edges.
        if (std::bernoulli_distribution(density)(random) && (!make_dag || rank[u] < rank[v])) {
          edges.emplace_back(u, v);
        }
      }
    }
    // Shuffled so that the results cannot lean on edges arriving sorted by source.
    std::shuffle(edges.begin(), edges.end(), random);
    for (const auto& e : edges) {
      graph.AddEdge(stages[e.first], stages[e.second]);
      // With weight -1 on each edge, the shortest path is the longest one negated: two edges in a
      // row cost -2, for a length of 2.
      boost::add_edge(e.first, e.second, -1, reference);
    }
    SCOPED_TRACE(graph.DebugString());

    std::set<std::set<int>> ours;
    for (const auto& component : graph.FindStronglyConnectedComponents()) {
      std::set<int> members;
      for (const PipelineStage* stage : component) members.insert(number[stage]);
      // A vertex listed twice in a component would vanish in the set; comparing the sizes exposes
      // it.
      EXPECT_EQ(members.size(), component.size());
      ours.insert(members);
    }
    EXPECT_EQ(ours, BoostComponents(reference));

    if (!BoostIsDag(reference)) {
      // Dying is slow: check the refusal on a sample of the cyclic graphs.
      if (cyclic_checked++ < 10) {
        EXPECT_DEATH(graph.TopologicalOrder(), "topological_order.size\\(\\) == nodes_.size\\(\\)");
      }
      // A cyclic graph has no order and no longest paths to compare, so the round ends here.
      continue;
    }
    ++dags;
    const std::vector<PipelineStage*> order = graph.TopologicalOrder();
    // Must stop the test on a mismatch, because the loop below indexes `order` up to n.
    ASSERT_EQ(order.size(), static_cast<size_t>(n));
    std::vector<int> position(n, -1);
    for (int i = 0; i < n; ++i) position[number[order[i]]] = i;
    for (const auto& e : edges) EXPECT_LT(position[e.first], position[e.second]);

    graph.ComputeLongestPathLengths();
    for (int from = 0; from < n; ++from) {
      std::vector<int> distance(n);
      boost::dag_shortest_paths(reference, from,
                                boost::distance_map(boost::make_iterator_property_map(
                                    distance.begin(), boost::get(boost::vertex_index, reference))));
      for (int to = 0; to < n; ++to) {
        // Boost leaves the largest int on vertices it cannot reach, which corresponds to Graph's
        // -1.
        const int expected = distance[to] == std::numeric_limits<int>::max() ? -1 : -distance[to];
        ASSERT_EQ(graph.GetLongestPathLength(stages[from], stages[to]), expected)
            << from << " -> " << to;
      }
    }
  }
  // The 180 forced rounds alone exceed this bound; the two counts guard against a generator that
  // exercises only one of the branches.
  EXPECT_GT(dags, 150);
  EXPECT_GT(cyclic_checked, 0);
}

TEST(StageGraphTest, EdgesFollowConsumers) {
  // From the expected edges, stage0 feeds two separate chains: stage1 then stage2, and stage3 then
  // stage4.
  auto two = representation_testing::MakeTwoReaderPipeline();
  EXPECT_EQ(BuildStageGraph(*two->pipeline())->DebugString(),
            "Graph: \n  node: stage0\n  node: stage1\n  node: stage2\n  node: stage3\n"
            "  node: stage4\n  edge: stage0 -> stage1\n  edge: stage0 -> stage3\n"
            "  edge: stage1 -> stage2\n  edge: stage3 -> stage4\n");
  // A stage that reads its own output gets no self-loop.
  auto acc = representation_testing::MakeAccumulatorPipeline();
  const auto graph = BuildStageGraph(*acc->pipeline());
  for (const auto& edge : graph->edges()) {
    EXPECT_NE(edge.first, edge.second);
  }
}

}  // namespace
