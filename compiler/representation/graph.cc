/*
 * Builds a directed graph of pipeline stages and derives topological orders, cycles and longest
 * path lengths from it. Each vertex has a dense index, its position in nodes_, through which the
 * algorithms address flat arrays. Edges are held as a list and again as outgoing and incoming
 * adjacency, and the three have to stay in step. A pipeline's stage order comes from building this
 * graph, testing it for cycles and then sorting it.
 */
#include "compiler/representation/graph.h"

#include <algorithm>
#include <deque>
#include <sstream>

#include "base/logging.h"
#include "compiler/representation/pipeline.h"

Graph::Graph(const std::vector<PipelineStage*>& stages) {
  for (PipelineStage* stage : stages) AddNode(stage);
}

void Graph::AddNode(PipelineStage* node) {
  CHECK_EQ(source_to_dest_map_.count(node), 0) << "Duplicate node: " << node->name();
  // Taken before the push_back, so the size is the position the node is about to get.
  node_index_map_[node] = static_cast<int32_t>(nodes_.size());
  nodes_.push_back(node);
  // Indexing creates empty lists, so the later at() lookups also succeed for a vertex without
  // edges.
  source_to_dest_map_[node];
  dest_to_source_map_[node];
}

void Graph::AddEdge(PipelineStage* source, PipelineStage* dest) {
  CHECK_GT(source_to_dest_map_.count(source), 0)
      << "Source doesn't exist in graph: " << static_cast<const void*>(source);
  CHECK_GT(source_to_dest_map_.count(dest), 0) << "Dest doesn't exist in graph";
  edges_.emplace_back(source, dest);
  source_to_dest_map_[source].PushBack(dest);
  dest_to_source_map_[dest].PushBack(source);
}

std::vector<PipelineStage*> Graph::TopologicalOrder() const {
  std::vector<PipelineStage*> topological_order;
  std::vector<bool> visited(nodes_.size(), false);
  const auto is_visited = [&](PipelineStage* node) { return visited[node_index_map_.at(node)]; };
  std::deque<PipelineStage*> queue;
  // Emits a vertex and queues its successors. A successor is queued once per incoming edge,
  // whether or not it is ready yet.
  const auto place = [&](PipelineStage* node) {
    topological_order.push_back(node);
    visited[node_index_map_.at(node)] = true;
    for (PipelineStage* dest : source_to_dest_map_.at(node)) queue.push_back(dest);
  };
  for (PipelineStage* node : nodes_) {
    if (dest_to_source_map_.at(node).empty()) place(node);
  }
  while (!queue.empty()) {
    PipelineStage* w = queue.front();
    queue.pop_front();
    // A vertex may be queued again after it was placed, for instance through a repeated edge.
    if (is_visited(w)) continue;
    const auto& sources = dest_to_source_map_.at(w);
    const bool ready = std::all_of(sources.begin(), sources.end(), is_visited);
    // An unready vertex is simply dropped: its last source to be placed queues it again. With a ->
    // c and b -> c, the c queued by a is already ready if both are roots, and the second c is
    // skipped.
    if (ready) place(w);
  }
  // Vertices on a cycle, or behind one, never become ready and leave the order short.
  CHECK_EQ(topological_order.size(), nodes_.size());
  return topological_order;
}

std::vector<std::vector<PipelineStage*>> Graph::FindStronglyConnectedComponents() const {
  TarjanState state;
  state.info.resize(nodes_.size());
  for (PipelineStage* node : nodes_) {
    if (!state.info[node_index_map_.at(node)].IsIndexDefined()) StrongConnect(node, &state);
  }
  // The explicit move is needed because a member of a local is not moved implicitly.
  return std::move(state.components);
}

void Graph::StrongConnect(PipelineStage* v, TarjanState* state) const {
  const auto info_of = [&](PipelineStage* node) -> TarjanInfo& {
    return state->info[node_index_map_.at(node)];
  };
  // This reference stays valid through the recursion because the info vector was sized up front
  // and does not grow.
  TarjanInfo& info = info_of(v);
  CHECK(!info.IsIndexDefined());
  info.index = info.lowlink = state->counter++;
  state->stack.push_back(v);
  info.on_stack = true;
  // The outgoing list holds the edges from v in edge insertion order: the
  // same walk as over the whole edge list, without scanning it per vertex.
  // Depth is bounded by the vertex count: the stages of one pipeline.
  for (PipelineStage* w : source_to_dest_map_.at(v)) {
    if (!info_of(w).IsIndexDefined()) {
      StrongConnect(w, state);
      info.lowlink = std::min(info.lowlink, info_of(w).lowlink);
    } else if (info_of(w).on_stack) {
      // An edge to a vertex off the stack leads into a finished component and must not lower the
      // lowlink.
      info.lowlink = std::min(info.lowlink, info_of(w).index);
    }
  }
  // Only the root of a component pops it. For a -> b -> a, b gets index 1 and lowlink 0 and
  // returns, then a with 0 and 0 pops b and a.
  if (info.lowlink != info.index) return;
  std::vector<PipelineStage*> component;
  PipelineStage* popped;
  do {
    popped = state->stack.back();
    state->stack.pop_back();
    info_of(popped).on_stack = false;
    component.push_back(popped);
  } while (popped != v);
  if (component.size() >= 2) state->components.push_back(std::move(component));
}

int32_t Graph::IndexOf(PipelineStage* node) const {
  const auto it = node_index_map_.find(node);
  CHECK(it != node_index_map_.end()) << "not a vertex: " << static_cast<const void*>(node);
  return it->second;
}

void Graph::ComputeLongestPathLengths() {
  const size_t n = nodes_.size();
  // -1 marks an unreachable pair.
  longest_path_matrix_ = std::make_unique<std::vector<int32_t>>(n * n, -1);
  std::vector<int32_t>& m = *longest_path_matrix_;
  const auto at = [&](int32_t to, int32_t from) -> int32_t& { return m[to * n + from]; };
  const std::vector<PipelineStage*> order = TopologicalOrder();
  for (size_t i = 0; i < order.size(); ++i) {
    const int32_t u = IndexOf(order[i]);
    at(u, u) = 0;
    for (PipelineStage* dest : source_to_dest_map_.at(order[i])) {
      const int32_t d = IndexOf(dest);
      at(d, u) = 1;
      // Extends the paths that reach u from earlier vertices by the edge to dest. Topological
      // order guarantees that u's own row is final by now. With a -> b, b -> c and a -> c, the
      // entry from a to c is first 1 and becomes 2 when b is handled.
      for (size_t j = 0; j < i; ++j) {
        const int32_t h = IndexOf(order[j]);
        if (at(u, h) >= 0 && at(u, h) >= at(d, h)) at(d, h) = at(u, h) + 1;
      }
    }
  }
}

int32_t Graph::GetLongestPathLength(PipelineStage* from, PipelineStage* to) const {
  CHECK(longest_path_matrix_ != nullptr) << "ComputeLongestPathLengths has not run";
  // The row width is the current vertex count, so the matrix has to be computed after the last
  // AddNode.
  const size_t n = nodes_.size();
  const size_t index = static_cast<size_t>(IndexOf(to)) * n + IndexOf(from);
  CHECK_LT(index, longest_path_matrix_->size());
  return (*longest_path_matrix_)[index];
}

std::string Graph::DebugString() const {
  std::ostringstream os;
  os << "Graph: \n";
  for (PipelineStage* node : nodes_) os << "  node: " << node->name() << "\n";
  for (const auto& edge : edges_) {
    os << "  edge: " << edge.first->name() << " -> " << edge.second->name() << "\n";
  }
  return os.str();
}

std::unique_ptr<Graph> BuildStageGraph(const Pipeline& pipeline) {
  auto graph = std::make_unique<Graph>(pipeline.stages());
  for (PipelineStage* stage : pipeline.stages()) {
    for (PipelineStage* consumer : stage->GetConsumerStages()) {
      // A stage that consumes its own output would otherwise be a self-loop, which HasCycle does
      // not report but TopologicalOrder dies on.
      if (consumer != stage) graph->AddEdge(stage, consumer);
    }
  }
  return graph;
}

// A member of the pipeline, defined with the graph it is computed from: the
// graph's unit includes the pipeline's, not the other way round.
void Pipeline::ComputeTopologicalOrder() {
  const std::unique_ptr<Graph> graph = BuildStageGraph(*this);
  if (graph->HasCycle()) {
    CheckMappingConsistency();
    CHECK(IsMapped()) << "Pipeline shouldn't have cycles except in HISA path.";
    // A cyclic graph has no topological order, so a mapped pipeline keeps its stages in their
    // existing order.
    topological_order_ = stages_;
  } else {
    topological_order_ = graph->TopologicalOrder();
  }
  CHECK_EQ(topological_order_.size(), stages_.size());
}
