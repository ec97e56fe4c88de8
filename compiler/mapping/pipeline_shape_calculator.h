// Re-fits the ranges of a pipeline's stages and buffers to a new image size,
// one image dimension at a time, from the coordinate transforms of its
// reshape info.
#ifndef COMPILER_MAPPING_PIPELINE_SHAPE_CALCULATOR_H_
#define COMPILER_MAPPING_PIPELINE_SHAPE_CALCULATOR_H_

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/range.h"
#include "compiler/pipeline_ir/proto/pipeline_reshape_info.pb.h"
#include "compiler/pipeline_ir/proto/pipeline_shape.pb.h"

namespace mapping {

class PipelineShapeCalculator {
 public:
  // `reshape_info` is not owned and must outlive the calculator and stay
  // unchanged. `max_shape` (the target shape) is copied: every node of a
  // stage or buffer it lists gets that shape as its maximum extent (the first
  // shape seen for a node wins; unknown stages and buffers are skipped).
  PipelineShapeCalculator(const pipeline_ir::PipelineReshapeInfo& reshape_info,
                          const pipeline_ir::PipelineShape& max_shape);
  // The reshape info is kept by reference: a temporary would dangle.
  PipelineShapeCalculator(pipeline_ir::PipelineReshapeInfo&&,
                          const pipeline_ir::PipelineShape&) = delete;

  PipelineShapeCalculator(const PipelineShapeCalculator&) = delete;
  PipelineShapeCalculator& operator=(const PipelineShapeCalculator&) = delete;

  // Computes every node's range in `dimension` (0 = x, 1 = y) from the range
  // each seed stage must produce (`seed_ranges` needs an entry per seed
  // stage), discarding the previous results. The edge list must run from
  // consumers to producers. Every inconsistency of the reshape info, and any
  // coordinate that would not fit in int32, is fatal.
  void Calculate(const std::map<int32_t, base::Range>& seed_ranges, int32_t dimension);

  // The hull of the ranges of the stage's nodes; (0, -1) when none has one.
  // Fatal when the stage has no node list.
  base::Range GetStageRange(int32_t stage_id) const;
  // The range of the buffer's node, (0, -1) when it has none. Fatal when the
  // buffer has no node.
  base::Range GetBufferRange(int32_t buffer_id) const;

  bool HasStage(int32_t stage_id) const;
  bool HasBuffer(int32_t buffer_id) const;

  // The dimension of the last Calculate; -1 before the first.
  int32_t dimension() const { return dimension_; }

  // "### Pipeline Shape Calculator ###" and one line per node, ascending.
  std::string DebugString() const;

 private:
  using DataEdge = pipeline_ir::PipelineReshapeInfo::DataEdge;

  void ApplySeedRanges(const pipeline_ir::PipelineReshapeInfo::SeedStage& seed_stage,
                       std::vector<base::Range> ranges);
  void PropagateRanges();
  void ProcessEdge(const DataEdge& edge);
  void AlignOutputEdge(const DataEdge& edge);
  void ApplyPostAlignment(int32_t node);
  void UpdateNodeRange(int32_t node, const base::Range& new_range);
  bool HasValidRange(int32_t node) const;
  base::Range GetNodeRange(int32_t node) const;
  // The node's maximum range in the current dimension; (0, -1) when it has no
  // maximum shape or the shape lacks that dimension.
  base::Range MaxRange(int32_t node) const;

  int32_t dimension_ = -1;
  const pipeline_ir::PipelineReshapeInfo& reshape_info_;
  std::unordered_map<int32_t, pipeline_ir::ImageShape> max_shape_map_;
  std::unordered_map<int32_t, base::Range> node_range_map_;
};

}  // namespace mapping

#endif  // COMPILER_MAPPING_PIPELINE_SHAPE_CALCULATOR_H_
