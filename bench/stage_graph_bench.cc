// The stage graph's algorithms on 64-stage pipeline graphs against Boost's
// graph library on the same graphs: topological order against
// topological_sort, strongly connected components against strong_components,
// and the all-pairs longest paths against dag_shortest_paths with negated
// weights from every source. Reported as our time over Boost's.
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dag_shortest_paths.hpp>
#include <boost/graph/strong_components.hpp>
#include <boost/graph/topological_sort.hpp>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "compiler/representation/graph.h"
#include "compiler/representation/testing/pipeline_builder.h"

namespace {

// Builds one random pipeline-shaped graph in two representations and times the same graph
// algorithms on each. Stage i in the stage list corresponds to vertex i in the Boost graph, and
// both receive their edges from a single list in the same order. The pair is built on first use
// and shared, so construction stays outside the timed loops.
constexpr int kStages = 64;

using BoostGraph =
    boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                          boost::property<boost::edge_weight_t, int>>;

// A pipeline-shaped DAG: every stage feeds one to three of the next eight.
std::vector<std::pair<int, int>> PipelineEdges() {
  // The fixed seed makes the edge list repeatable, so results from different runs refer to the
  // same graph.
  std::mt19937 random(64);
  std::vector<std::pair<int, int>> edges;
  for (int u = 0; u + 1 < kStages; ++u) {
    const int fan_out = std::uniform_int_distribution<int>(1, 3)(random);
    for (int k = 0; k < fan_out; ++k) {
      // Targets past the end are clamped: from stage 60 a step of 8 gives 63, not 68. Since u is
      // at most 62, v is always greater than u, so the graph has no cycle. Two draws may give the
      // same edge twice.
      const int v = std::min(kStages - 1, u + std::uniform_int_distribution<int>(1, 8)(random));
      edges.emplace_back(u, v);
    }
  }
  return edges;
}

struct Graphs {
  Graphs() : reference(kStages) {
    for (int i = 0; i < kStages; ++i) stages.push_back(builder.AddComputeStage("s"));
    graph = std::make_unique<Graph>(stages);
    for (const auto& e : PipelineEdges()) {
      graph->AddEdge(stages[e.first], stages[e.second]);
      // With weight -1 per edge the shortest path is the longest one negated: a route of 5 edges
      // costs -5 and beats one of 3 edges at -3. Negative weights are allowed here because the
      // graph is acyclic.
      boost::add_edge(e.first, e.second, -1, reference);
    }
  }
  // Declared first, so it is destroyed after the graph and the list of stage pointers.
  representation_testing::PipelineBuilder builder;
  std::vector<PipelineStage*> stages;
  std::unique_ptr<Graph> graph;
  BoostGraph reference;
};

Graphs& Shared() {
  // Never deleted, so there is no destruction order to consider at exit.
  static Graphs* graphs = new Graphs();
  return *graphs;
}

void BM_TopologicalOrder(benchmark::State& state) {
  Graph& graph = *Shared().graph;
  for (auto _ : state) benchmark::DoNotOptimize(graph.TopologicalOrder());
}
BENCHMARK(BM_TopologicalOrder);

void BM_BoostTopologicalSort(benchmark::State& state) {
  const BoostGraph& g = Shared().reference;
  for (auto _ : state) {
    std::vector<size_t> order;
    order.reserve(kStages);
    // Boost emits the vertices in reverse topological order. The order is not flipped, as only the
    // sorting is being timed.
    boost::topological_sort(g, std::back_inserter(order));
    benchmark::DoNotOptimize(order);
  }
}
BENCHMARK(BM_BoostTopologicalSort);

void BM_FindStronglyConnectedComponents(benchmark::State& state) {
  Graph& graph = *Shared().graph;
  for (auto _ : state) benchmark::DoNotOptimize(graph.FindStronglyConnectedComponents());
}
BENCHMARK(BM_FindStronglyConnectedComponents);

void BM_BoostStrongComponents(benchmark::State& state) {
  const BoostGraph& g = Shared().reference;
  for (auto _ : state) {
    std::vector<int> component(kStages);
    // In an acyclic graph each vertex is its own component, so the count returned is 64.
    benchmark::DoNotOptimize(boost::strong_components(
        g,
        boost::make_iterator_property_map(component.begin(), boost::get(boost::vertex_index, g))));
  }
}
BENCHMARK(BM_BoostStrongComponents);

void BM_ComputeLongestPathLengths(benchmark::State& state) {
  Graph& graph = *Shared().graph;
  for (auto _ : state) {
    graph.ComputeLongestPathLengths();
    // Every stage but the last has a forward edge, so stage 63 can be reached from stage 0 and
    // this pair has a path.
    benchmark::DoNotOptimize(graph.GetLongestPathLength(Shared().stages[0], Shared().stages[63]));
  }
}
BENCHMARK(BM_ComputeLongestPathLengths);

void BM_BoostDagShortestPathsFromEverySource(benchmark::State& state) {
  const BoostGraph& g = Shared().reference;
  // One row of 64 per source: source 2 fills entries 128 to 191. Boost resets the distances of a
  // row at each call, so reusing the buffer carries nothing over.
  std::vector<int> distances(kStages * kStages);
  for (auto _ : state) {
    for (int from = 0; from < kStages; ++from) {
      // Each call sorts topologically again from its own source, so that work is repeated 64 times
      // per iteration.
      boost::dag_shortest_paths(
          g, from,
          boost::distance_map(boost::make_iterator_property_map(
              distances.begin() + from * kStages, boost::get(boost::vertex_index, g))));
    }
    benchmark::DoNotOptimize(distances);
  }
}
BENCHMARK(BM_BoostDagShortestPathsFromEverySource);

}  // namespace
