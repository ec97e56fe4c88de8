/*
 * Works out, for one image dimension at a time, which range the nodes of a pipeline must cover so
 * that the seed stages can produce their given ranges. Stages and buffers are both mapped to node
 * numbers, and ranges are kept per node. Calculate seeds the nodes of the seed stages, walks the
 * edges from consumers to producers to widen each source by what its destination needs, then
 * applies alignments and repeat buffers. The getters report on the latest Calculate only, since
 * each call drops the earlier ranges.
 */
#include "compiler/mapping/pipeline_shape_calculator.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "base/logging.h"
#include "compiler/mapping/pipeline_shape_utils.h"
#include "compiler/pipeline_ir/pipeline_ir_util.h"
#include "compiler/pipeline_ir/stream_operators.h"

namespace mapping {
namespace {

using pipeline_ir::PipelineReshapeInfo;

// Dimension `k` of a reshape-info list; the IR is stored outside, so an
// index it lacks must not be read.
template <typename Repeated>
const typename Repeated::value_type& DimensionOf(const Repeated& dimensions, int32_t k) {
  CHECK_LT(k, dimensions.size());
  return dimensions.Get(k);
}

}  // namespace

PipelineShapeCalculator::PipelineShapeCalculator(const PipelineReshapeInfo& reshape_info,
                                                 const pipeline_ir::PipelineShape& max_shape)
    : reshape_info_(reshape_info) {
  for (const auto& entry : max_shape.stage_shapes()) {
    auto nodes = reshape_info_.stage_node_map().find(entry.first);
    if (nodes == reshape_info_.stage_node_map().end()) continue;
    for (int32_t node : nodes->second.entry()) max_shape_map_.emplace(node, entry.second);
  }
  // Stages were entered first and emplace keeps an existing entry, so where a stage and a buffer
  // share a node, the stage's shape is its maximum.
  for (const auto& entry : max_shape.buffer_shapes()) {
    auto node = reshape_info_.buffer_node_map().find(entry.first);
    if (node == reshape_info_.buffer_node_map().end()) continue;
    max_shape_map_.emplace(node->second, entry.second);
  }
}

void PipelineShapeCalculator::Calculate(const std::map<int32_t, base::Range>& seed_ranges,
                                        int32_t dimension) {
  CHECK_GE(dimension, 0);
  dimension_ = dimension;
  // UpdateNodeRange merges into what is stored, so ranges left from another dimension would be
  // joined with the new ones.
  node_range_map_.clear();

  for (const auto& seed_stage : reshape_info_.seed_stage()) {
    auto node_id_list_iter = reshape_info_.stage_node_map().find(seed_stage.stage_id());
    CHECK(node_id_list_iter != reshape_info_.stage_node_map().end());
    const int32_t num_nodes = node_id_list_iter->second.entry_size();
    auto iter = seed_ranges.find(seed_stage.stage_id());
    CHECK(iter != seed_ranges.end());
    // Only x is divided among a stage's nodes: 0 to 95 over three nodes with alignment 32 gives 0
    // to 31, 32 to 63 and 64 to 95. In other dimensions each node gets the full seed range.
    if (dimension_ == 0) {
      ApplySeedRanges(seed_stage,
                      SplitRangeEvenly(iter->second, num_nodes, seed_stage.split_alignment()));
    } else {
      ApplySeedRanges(seed_stage, std::vector<base::Range>(num_nodes, iter->second));
    }
  }

  PropagateRanges();

  // Done after propagation, so widening these buffers to their maximum puts no extra demand on
  // their producers. A maximum that lacks this dimension comes back empty and is fatal in
  // UpdateNodeRange.
  for (int32_t buffer_id : reshape_info_.repeat_image_buffer_id()) {
    const int32_t node = pipeline_ir::FindOrDie(reshape_info_.buffer_node_map(), buffer_id);
    auto max_iter = max_shape_map_.find(node);
    CHECK(max_iter != max_shape_map_.end());
    UpdateNodeRange(node, MaxRange(node));
  }
}

void PipelineShapeCalculator::ApplySeedRanges(const PipelineReshapeInfo::SeedStage& seed_stage,
                                              std::vector<base::Range> ranges) {
  const auto& nodes = reshape_info_.stage_node_map().at(seed_stage.stage_id()).entry();
  const int64_t alignment = seed_stage.split_alignment();
  const int n = static_cast<int>(ranges.size());

  for (int i = 0; i < n; ++i) {
    if (max_shape_map_.count(nodes.Get(i)) == 0) continue;
    const base::Range max_range = MaxRange(nodes.Get(i));
    if (!max_range.IsValid()) continue;
    VLOG(2) << "Applying max range " << max_range << " to seed range " << ranges[i];
    ranges[i] =
        ranges[i].Overlaps(max_range) ? IntersectRanges(ranges[i], max_range) : base::Range();
  }

  // A node whose share lies outside its maximum still has to run: it repeats
  // the edge of its nearest non-empty neighbour.
  const base::Range* last_valid = nullptr;
  for (int i = 0; i < n; ++i) {
    if (ranges[i].IsValid()) {
      last_valid = &ranges[i];
      UpdateNodeRange(nodes.Get(i), ranges[i]);
    } else if (last_valid != nullptr) {
      // Takes the last alignment coordinates of the neighbour before it: after 32 to 63, alignment
      // 16 gives 48 to 63 and alignment 32 the whole share. The result is not written back to
      // ranges, so a fill never serves as a neighbour.
      UpdateNodeRange(nodes.Get(i), MakeRange(std::max<int64_t>(last_valid->start,
                                                                last_valid->end - alignment + 1),
                                              last_valid->end));
    } else {
      // Nothing valid came before, so the first valid share after it lends its start: 32 to 63
      // with alignment 16 gives 32 to 47. If every share was clamped away, fill stays empty and
      // UpdateNodeRange stops the program.
      base::Range fill;
      for (int j = i + 1; j < n; ++j) {
        if (!ranges[j].IsValid()) continue;
        fill = MakeRange(ranges[j].start,
                         std::min<int64_t>(ranges[j].start + alignment - 1, ranges[j].end));
        break;
      }
      UpdateNodeRange(nodes.Get(i), fill);
    }
  }
}

void PipelineShapeCalculator::PropagateRanges() {
  VLOG(2) << "Calculating pipeline shape: dimension " << dimension_ << "\n"
          << "  Initial state: " << DebugString();
  // One pass suffices because the edges run from consumers to producers.
  for (const DataEdge& edge : reshape_info_.edge()) ProcessEdge(edge);
  // Waits until the first pass has merged the demands on each destination, because the start is
  // aligned from the complete range.
  for (const DataEdge& edge : reshape_info_.edge()) {
    if (edge.kind() == DataEdge::OUTPUT_EDGE) AlignOutputEdge(edge);
  }
  for (const auto& entry : reshape_info_.stage_node_map()) {
    for (int32_t node : entry.second.entry()) ApplyPostAlignment(node);
  }
}

void PipelineShapeCalculator::ProcessEdge(const DataEdge& edge) {
  VLOG(2) << "  Processing edge: " << edge;
  const int32_t k = dimension_;
  const base::Range dest = GetNodeRange(edge.dest_id());
  const auto& params = DimensionOf(edge.coordinate_parameters().dimension(), k);
  const int64_t scale = params.scale();
  const int64_t divisor = params.divisor();
  // Both divide below; an IR with a zero transform is refused, not divided by.
  CHECK_NE(scale, 0);
  CHECK_NE(divisor, 0);
  const int64_t offset_start = params.offset().start();
  const int64_t offset_end = params.offset().end();

  int64_t start;
  int64_t end;
  if (edge.kind() == DataEdge::INPUT_EDGE) {
    // Floor division matters below zero: with divisor 2, -3 must go to -2, where plain integer
    // division would give -1 and miss a coordinate.
    start = FloorDiv(dest.start * scale + offset_start, divisor);
    end = FloorDiv(dest.end * scale + offset_end, divisor);
    if (k == 0 && scale != 1 && divisor != 1) {
      // Fractional resampling in x reads a margin around its taps and starts
      // on a 4-column block.
      const int64_t margin = start - Floor4(start);
      start -= margin;
      end += 20 - margin;
    }
  } else {
    // The inverse mapping, rounded outwards. (end + 1) * divisor - 1 is the largest numerator that
    // still divides down to end. With scale 2, divisor 1, no offsets and destination 10 to 21,
    // this gives 5 and CeilDiv(21, 2) = 11.
    start = FloorDiv(dest.start * divisor - offset_start, scale);
    end = CeilDiv((dest.end + int64_t{1}) * divisor - 1 - offset_end, scale);
    auto pre = reshape_info_.stage_pre_alignments().find(edge.source_id());
    if (pre != reshape_info_.stage_pre_alignments().end()) {
      const auto& alignment = DimensionOf(pre->second.dimension(), k);
      start = base::round_down_to_remainder(start, alignment.stride(), alignment.offset());
    }
  }

  // Clamping is done on the 64-bit values, so that only a result that still
  // does not fit after it is refused.
  base::Range range;
  const base::Range max_range = MaxRange(edge.source_id());
  if (max_range.IsValid()) {
    // A source range wholly outside the maximum becomes up to four coordinates at the nearer edge:
    // -10 to -5 against 0 to 99 gives 0 to 3. If neither side is passed but start exceeds end,
    // range stays empty and UpdateNodeRange refuses it.
    if (end < max_range.start) {
      range = MakeRange(max_range.start,
                        std::min<int64_t>(max_range.start + int64_t{3}, max_range.end));
    } else if (start > max_range.end) {
      range =
          MakeRange(std::max<int64_t>(max_range.start, max_range.end - int64_t{3}), max_range.end);
    } else if (start <= end) {
      range = MakeRange(std::max<int64_t>(start, max_range.start),
                        std::min<int64_t>(end, max_range.end));
    }
  } else {
    range = MakeRange(start, end);
  }
  UpdateNodeRange(edge.source_id(), range);
}

void PipelineShapeCalculator::AlignOutputEdge(const DataEdge& edge) {
  VLOG(2) << "  align output edge: " << edge;
  const base::Range dest = GetNodeRange(edge.dest_id());
  // The buffer is written in 4-column blocks, so its writer must start on one.
  node_range_map_[edge.dest_id()] = MakeRange(Floor4(dest.start), dest.end);
  ProcessEdge(edge);
}

// Only the start moves, down to the nearest value with the given remainder: 10 with stride 16 and
// offset 3 becomes 3. Repeating it for a node that several stages share changes nothing.
void PipelineShapeCalculator::ApplyPostAlignment(int32_t node) {
  auto post = reshape_info_.stage_post_alignments().find(node);
  if (post == reshape_info_.stage_post_alignments().end()) return;
  const auto& alignment = DimensionOf(post->second.dimension(), dimension_);
  const base::Range range = GetNodeRange(node);
  node_range_map_[node] =
      MakeRange(base::round_down_to_remainder(range.start, alignment.stride(), alignment.offset()),
                range.end);
}

// Ranges only grow here. A new entry starts as the empty range, which adds nothing to the union,
// and refusing an empty new_range keeps the merged range valid.
void PipelineShapeCalculator::UpdateNodeRange(int32_t node, const base::Range& new_range) {
  CHECK(new_range.IsValid());
  base::Range& entry = node_range_map_[node];
  entry.Union(new_range);
  VLOG(2) << "    updating node " << node << " with " << new_range << ", new range " << entry;
}

bool PipelineShapeCalculator::HasValidRange(int32_t node) const {
  auto node_range_iter = node_range_map_.find(node);
  if (node_range_iter == node_range_map_.end()) return false;
  CHECK_AS(node_range_iter->second.IsValid(), "(node_range_iter->second).IsValid()");
  return true;
}

// A missing range is fatal here, which catches an edge list that visits a producer before its
// consumer; HasValidRange is for callers that accept an absent one.
base::Range PipelineShapeCalculator::GetNodeRange(int32_t node) const {
  auto node_range_iter = node_range_map_.find(node);
  CHECK(node_range_iter != node_range_map_.end()) << "No valid range: node " << node;
  return node_range_iter->second;
}

base::Range PipelineShapeCalculator::MaxRange(int32_t node) const {
  auto max_iter = max_shape_map_.find(node);
  if (max_iter == max_shape_map_.end()) return base::Range();
  // Some stages have fewer dimensions (a constant buffer's writer has only x):
  // they set no bound in the missing ones.
  if (dimension_ >= max_iter->second.dimension_size()) return base::Range();
  return pipeline_ir::GetDimensionRange(max_iter->second, dimension_);
}

base::Range PipelineShapeCalculator::GetStageRange(int32_t stage_id) const {
  auto node_id_list_iter = reshape_info_.stage_node_map().find(stage_id);
  CHECK(node_id_list_iter != reshape_info_.stage_node_map().end());
  base::Range range;
  // Nodes without a range are skipped. The hull also covers any gap between the nodes' ranges.
  for (int32_t node : node_id_list_iter->second.entry()) {
    if (HasValidRange(node)) range.Union(node_range_map_.at(node));
  }
  return range;
}

base::Range PipelineShapeCalculator::GetBufferRange(int32_t buffer_id) const {
  auto node_id_iter = reshape_info_.buffer_node_map().find(buffer_id);
  CHECK(node_id_iter != reshape_info_.buffer_node_map().end());
  return HasValidRange(node_id_iter->second) ? node_range_map_.at(node_id_iter->second)
                                             : base::Range();
}

bool PipelineShapeCalculator::HasStage(int32_t stage_id) const {
  return reshape_info_.stage_node_map().count(stage_id) > 0;
}

bool PipelineShapeCalculator::HasBuffer(int32_t buffer_id) const {
  return reshape_info_.buffer_node_map().count(buffer_id) > 0;
}

std::string PipelineShapeCalculator::DebugString() const {
  std::vector<int32_t> nodes;
  nodes.reserve(node_range_map_.size());
  for (const auto& entry : node_range_map_) nodes.push_back(entry.first);
  std::sort(nodes.begin(), nodes.end());
  std::ostringstream os;
  os << "### Pipeline Shape Calculator ###\n";
  for (int32_t node : nodes) {
    os << "node " << std::setw(2) << node << " : " << node_range_map_.at(node) << "\n";
  }
  return os.str();
}

}  // namespace mapping
