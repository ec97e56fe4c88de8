// A small directed graph over pipeline stages: built once, then queried for
// a topological order, strongly connected components and longest paths.
// Vertices keep insertion order, which every result follows; pointer order
// is used for lookups only.
#ifndef COMPILER_REPRESENTATION_GRAPH_H_
#define COMPILER_REPRESENTATION_GRAPH_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/indexed_list.h"

class Pipeline;
class PipelineStage;

class Graph {
 public:
  Graph() = default;
  // AddNode of every stage in order.
  explicit Graph(const std::vector<PipelineStage*>& stages);
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // Fatal "source_to_dest_map_.count(node) == 0" "Duplicate node: " when the
  // stage is already a vertex.
  void AddNode(PipelineStage* node);
  // Both ends must be vertices (fatal "Source doesn't exist in graph: " with
  // the source's address, "Dest doesn't exist in graph"). Repeated edges and
  // self-loops are stored like any other.
  void AddEdge(PipelineStage* source, PipelineStage* dest);

  // Kahn's algorithm, breadth first: the roots in insertion order, then the
  // other vertices as they become ready. Fatal
  // "topological_order.size() == nodes_.size()" on a cycle (self-loops included).
  std::vector<PipelineStage*> TopologicalOrder() const;
  // Tarjan's algorithm (recursive, one level per vertex on a path): the components of two or more
  // vertices in the order they complete, each in stack-pop order.
  std::vector<std::vector<PipelineStage*>> FindStronglyConnectedComponents() const;
  // Some component of two or more vertices exists (a self-loop alone is none).
  bool HasCycle() const { return !FindStronglyConnectedComponents().empty(); }

  // Longest path lengths in edges between every pair; fatal on a cycle.
  void ComputeLongestPathLengths();
  // The length from `from` to `to`: 0 for the same vertex, -1 when `to`
  // cannot be reached. Needs ComputeLongestPathLengths and both vertices.
  int32_t GetLongestPathLength(PipelineStage* from, PipelineStage* to) const;

  // "Graph: ", then "  node: <name>" per vertex and "  edge: <a> -> <b>" per edge.
  std::string DebugString() const;

  const std::vector<PipelineStage*>& nodes() const { return nodes_; }
  const std::vector<std::pair<PipelineStage*, PipelineStage*>>& edges() const { return edges_; }

 private:
  struct TarjanInfo {
    int32_t index = -1;
    int32_t lowlink = -1;
    bool on_stack = false;
    bool IsIndexDefined() const { return index != -1; }
  };
  struct TarjanState {
    std::vector<TarjanInfo> info;  // by vertex index
    std::vector<PipelineStage*> stack;
    int32_t counter = 0;
    std::vector<std::vector<PipelineStage*>> components;
  };
  void StrongConnect(PipelineStage* v, TarjanState* state) const;
  int32_t IndexOf(PipelineStage* node) const;

  std::vector<PipelineStage*> nodes_;
  std::map<PipelineStage*, int32_t> node_index_map_;
  std::vector<std::pair<PipelineStage*, PipelineStage*>> edges_;
  std::map<PipelineStage*, base::IndexedList<PipelineStage*>> source_to_dest_map_;
  std::map<PipelineStage*, base::IndexedList<PipelineStage*>> dest_to_source_map_;
  // n x n, row = to, column = from; absent until ComputeLongestPathLengths.
  std::unique_ptr<std::vector<int32_t>> longest_path_matrix_;
};

// The stage graph of `pipeline`: a vertex per stage (stages() order) and an
// edge from each stage to each of its consumer stages other than itself.
// The graph refers to the pipeline's stages, which must outlive it.
std::unique_ptr<Graph> BuildStageGraph(const Pipeline& pipeline);

#endif  // COMPILER_REPRESENTATION_GRAPH_H_
