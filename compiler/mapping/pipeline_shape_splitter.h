// Cuts a target pipeline shape into vertical stripes that each fit the
// geometry the pipeline was compiled for, and computes the full shape of
// every stripe.
#ifndef COMPILER_MAPPING_PIPELINE_SHAPE_SPLITTER_H_
#define COMPILER_MAPPING_PIPELINE_SHAPE_SPLITTER_H_

#include <cstdint>
#include <map>
#include <vector>

#include "base/range.h"
#include "compiler/mapping/pipeline_shape_calculator.h"
#include "compiler/pipeline_ir/proto/pipeline_reshape_info.pb.h"
#include "compiler/pipeline_ir/proto/pipeline_shape.pb.h"

namespace mapping {

// Seed stage id -> the range it must produce in one dimension.
using SeedRanges = std::map<int32_t, base::Range>;

class PipelineShapeSplitter {
 public:
  // Neither is owned; both must outlive the splitter and stay unchanged.
  // `base_shape` is the shape the pipeline was compiled for.
  PipelineShapeSplitter(const pipeline_ir::PipelineReshapeInfo& reshape_info,
                        const pipeline_ir::PipelineShape& base_shape)
      : reshape_info_(reshape_info), base_shape_(base_shape) {}
  // Both are kept by reference: temporaries would dangle.
  PipelineShapeSplitter(pipeline_ir::PipelineReshapeInfo&&,
                        const pipeline_ir::PipelineShape&) = delete;
  PipelineShapeSplitter(const pipeline_ir::PipelineReshapeInfo&,
                        pipeline_ir::PipelineShape&&) = delete;

  PipelineShapeSplitter(const PipelineShapeSplitter&) = delete;
  PipelineShapeSplitter& operator=(const PipelineShapeSplitter&) = delete;

  // One shape per stripe, leftmost first: copies of the base shape with the x
  // and y ranges of every mapped stage and buffer recomputed for `target`.
  // Empty when the reshape info has no seed stage. A target that would need
  // more than kMaxNumSplits stripes, or whose coordinates would not fit in
  // int32, is fatal, as is every inconsistency of the reshape info.
  std::vector<pipeline_ir::PipelineShape> Split(const pipeline_ir::PipelineShape& target) const;

  // Each seed stage's range in `dimension` of `shape`; fatal when the shape
  // lacks a seed stage or that dimension.
  SeedRanges FindSeedRanges(const pipeline_ir::PipelineShape& shape, int32_t dimension) const;

  // The x seed ranges of every stripe.
  std::vector<SeedRanges> ComputeSplitSeedRanges(const pipeline_ir::PipelineShape& target) const;

  // The number of stripes for the aligned x seed ranges: the largest ratio of
  // aligned target width to compiled width, rounded up. Fatal when a seed
  // stage's compiled width is not positive or the count exceeds kMaxNumSplits.
  int32_t ComputeNumSplits(const SeedRanges& aligned_ranges) const;

 private:
  const pipeline_ir::PipelineReshapeInfo& reshape_info_;
  const pipeline_ir::PipelineShape& base_shape_;
};

// Writes the calculator's ranges of its current dimension into the stages
// and buffers of `shape` that the reshape info maps; adds no entry. Fatal
// when a mapped entry lacks that dimension.
void UpdatePipelineShape(const PipelineShapeCalculator& calculator,
                         pipeline_ir::PipelineShape* shape);

// True when both shapes hold the same stages and buffers with equal ranges
// (values only, not field presence). A stage or buffer of `a` missing from a
// `b` of the same size is fatal.
bool PipelineShapesEqual(const pipeline_ir::PipelineShape& a, const pipeline_ir::PipelineShape& b);

}  // namespace mapping

#endif  // COMPILER_MAPPING_PIPELINE_SHAPE_SPLITTER_H_
