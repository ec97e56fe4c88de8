/*
 * Splits a target shape along x into stripes and works out the shape of each one. Split first
 * computes y for the whole target and stores it in a copy of the base shape, then copies that
 * template per stripe and fills in x from the stripe's seed ranges. The one
 * PipelineShapeCalculator is reused throughout and UpdatePipelineShape reads its current dimension
 * and ranges, so each Calculate must be followed by its update before the next Calculate.
 * Dimension 0 is x and dimension 1 is y, and range ends are inclusive. Two helpers at the end
 * write calculated ranges into a shape and compare shapes.
 */
#include "compiler/mapping/pipeline_shape_splitter.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "base/logging.h"
#include "compiler/mapping/pipeline_shape_utils.h"
#include "compiler/pipeline_ir/pipeline_ir_util.h"
#include "compiler/pipeline_ir/stream_operators.h"

namespace mapping {
namespace {

using pipeline_ir::ImageShape;
using pipeline_ir::PipelineShape;

bool ImageShapesEqual(const ImageShape& a, const ImageShape& b) {
  if (a.dimension_size() != b.dimension_size()) return false;
  for (int i = 0; i < a.dimension_size(); ++i) {
    if (a.dimension(i).start() != b.dimension(i).start() ||
        a.dimension(i).end() != b.dimension(i).end()) {
      return false;
    }
  }
  return true;
}

// Looks up only the keys of `a`, so extra entries in `b` go unnoticed; callers must compare the
// sizes first. With equal sizes, finding each key of `a` in `b` means the key sets match.
template <typename Map>
bool ShapeMapsEqual(const Map& a, const Map& b) {
  for (const auto& entry : a) {
    if (!ImageShapesEqual(entry.second, pipeline_ir::FindOrDie(b, entry.first))) return false;
  }
  return true;
}

// a / b for an `a` that must be a multiple of `b` (checked before dividing).
int64_t ExactDiv(int64_t a, int64_t b) {
  // Zero is ruled out first because the remainder below would be undefined. Negative multiples are
  // fine: -8 by 4 gives -2.
  CHECK_NE(b, 0);
  CHECK(0 == a % b);
  return a / b;
}

}  // namespace

std::vector<PipelineShape> PipelineShapeSplitter::Split(const PipelineShape& target) const {
  PipelineShape shape = base_shape_;
  PipelineShapeCalculator calculator(reshape_info_, target);
  VLOG(2) << "Base shape: " << base_shape_;
  VLOG(2) << "Target shape: " << target;

  // y is the same for every stripe: compute it once.
  calculator.Calculate(FindSeedRanges(target, 1), 1);
  UpdatePipelineShape(calculator, &shape);

  const std::vector<SeedRanges> seeds = ComputeSplitSeedRanges(target);
  std::vector<PipelineShape> stripes;
  stripes.reserve(seeds.size());
  for (size_t i = 0; i < seeds.size(); ++i) {
    // Starting from the template gives the stripe its y ranges, and leaves the base ranges in
    // entries that the calculator does not cover.
    stripes.push_back(shape);
    calculator.Calculate(seeds[i], 0);
    UpdatePipelineShape(calculator, &stripes.back());
    VLOG(2) << "Split shape " << i << " : " << stripes.back();
  }
  return stripes;
}

SeedRanges PipelineShapeSplitter::FindSeedRanges(const PipelineShape& pipeline_shape,
                                                 int32_t dimension) const {
  VLOG(2) << "Find seed range: dimension " << dimension << ", shape " << pipeline_shape;
  CHECK_GE(dimension, 0);
  SeedRanges ranges;
  for (const auto& seed_stage : reshape_info_.seed_stage()) {
    auto iter = pipeline_shape.stage_shapes().find(seed_stage.stage_id());
    CHECK(iter != pipeline_shape.stage_shapes().end()) << seed_stage.stage_id();
    CHECK_LT(dimension, iter->second.dimension_size());
    ranges.emplace(seed_stage.stage_id(), pipeline_ir::GetDimensionRange(iter->second, dimension));
  }
  return ranges;
}

std::vector<SeedRanges> PipelineShapeSplitter::ComputeSplitSeedRanges(
    const PipelineShape& target) const {
  const SeedRanges target_x = FindSeedRanges(target, 0);

  // Groups are bounded in alignment units, not positions, so seed stages of
  // different resolutions are cut on the same unit boundaries.
  std::map<int32_t, int64_t> group_lo;
  std::map<int32_t, int64_t> group_hi;
  for (const auto& seed_stage : reshape_info_.seed_stage()) {
    const base::Range& range = target_x.at(seed_stage.stage_id());
    const int32_t alignment = seed_stage.split_alignment();
    const int64_t lo =
        ExactDiv(base::round_down_to_remainder(range.start, alignment, 0), alignment);
    // This is the index of the last unit touched, not one past it: an end of 69 with alignment 4
    // rounds down to 68 and gives unit 17.
    const int64_t hi = ExactDiv(base::round_down_to_remainder(range.end, alignment, 0), alignment);
    // The emplace either starts the group with this stage's bound or finds the existing one, and
    // the next line then merges the two.
    auto lo_iter = group_lo.emplace(seed_stage.group_id(), lo).first;
    lo_iter->second = std::min(lo_iter->second, lo);
    auto hi_iter = group_hi.emplace(seed_stage.group_id(), hi).first;
    hi_iter->second = std::max(hi_iter->second, hi);
  }

  // A unit count from a coarse stage, times a finer stage's alignment, can
  // leave int32: MakeRange refuses that rather than wrapping.
  SeedRanges aligned;
  for (const auto& seed_stage : reshape_info_.seed_stage()) {
    if (aligned.count(seed_stage.stage_id()) > 0) continue;
    const int64_t alignment = seed_stage.split_alignment();
    // The last unit is included in full, hence one unit more and then one coordinate less: 4 * (17
    // + 1) - 1 = 71.
    aligned.emplace(seed_stage.stage_id(),
                    MakeRange(alignment * group_lo.at(seed_stage.group_id()),
                              alignment * (group_hi.at(seed_stage.group_id()) + 1) - 1));
  }

  const int32_t num_splits = ComputeNumSplits(aligned);
  VLOG(2) << "Seed ranges:";
  // With no seed stage the count is still the int32 minimum; clamping it to zero keeps a negative
  // number from turning into a huge vector size.
  std::vector<SeedRanges> seeds(std::max(num_splits, 0));
  if (seeds.empty()) return seeds;
  for (const auto& seed_stage : reshape_info_.seed_stage()) {
    // All stages are cut with the same count, and piece i of each goes into stripe i, so one
    // stripe holds matching parts of the different stages.
    const std::vector<base::Range> pieces = SplitRangeEvenly(
        aligned.at(seed_stage.stage_id()), num_splits, seed_stage.split_alignment());
    if (VLOG_IS_ON(2)) {
      std::ostringstream os;
      os << "  stage " << seed_stage.stage_id() << ": target range "
         << target_x.at(seed_stage.stage_id()) << ", splits";
      for (const base::Range& piece : pieces) os << " " << piece;
      VLOG(2) << os.str() << "\n";
    }
    for (size_t i = 0; i < pieces.size(); ++i) seeds[i].emplace(seed_stage.stage_id(), pieces[i]);
  }
  return seeds;
}

// Takes the maximum over the seed stages, since a stripe has to fit the compiled width of the most
// demanding one. Aligned widths of 72 and 36 against compiled widths of 32 and 16 both give 2.25,
// so three stripes.
int32_t PipelineShapeSplitter::ComputeNumSplits(const SeedRanges& aligned_ranges) const {
  int64_t num_splits = std::numeric_limits<int32_t>::min();
  for (const auto& seed_stage : reshape_info_.seed_stage()) {
    const base::Range base_range = pipeline_ir::GetDimensionRange(
        pipeline_ir::FindOrDie(base_shape_.stage_shapes(), seed_stage.stage_id()), 0);
    // Widened to 64 bits before adding one, because an end at the int32 maximum would overflow.
    const int64_t base_width = int64_t{base_range.end} + 1 - base_range.start;
    // The base shape is read from a stored IR: a stage compiled with no width
    // would divide by zero or ask for any number of stripes.
    CHECK_GT(base_width, 0);
    const base::Range& target_range = aligned_ranges.at(seed_stage.stage_id());
    const int64_t target_width = int64_t{target_range.end} + 1 - target_range.start;
    num_splits = std::max(num_splits, CeilDiv(target_width, base_width));
  }
  // This bound also makes the narrowing cast below lossless, and it stops an excessive count
  // before the stripe vector is allocated.
  CHECK_LE(num_splits, kMaxNumSplits);
  return static_cast<int32_t>(num_splits);
}

// Replaces a single dimension and leaves the others alone, which is what lets Split apply y and x
// to the same shape in separate steps.
void UpdatePipelineShape(const PipelineShapeCalculator& calculator, PipelineShape* shape) {
  CHECK(shape != nullptr);
  const int32_t dimension = calculator.dimension();
  CHECK_GE(dimension, 0);
  for (auto& entry : *shape->mutable_stage_shapes()) {
    // An entry the calculator does not know keeps the range it already had.
    if (!calculator.HasStage(entry.first)) continue;
    const base::Range range = calculator.GetStageRange(entry.first);
    ImageShape& stage_shape = entry.second;
    // The dimension must already exist, as the assignment below overwrites an element and does not
    // append one.
    CHECK(stage_shape.dimension_size() > dimension);
    *stage_shape.mutable_dimension(dimension) = pipeline_ir::MakeRangeMessage(range);
  }
  for (auto& entry : *shape->mutable_buffer_shapes()) {
    if (!calculator.HasBuffer(entry.first)) continue;
    const base::Range range = calculator.GetBufferRange(entry.first);
    ImageShape& buffer_shape = entry.second;
    CHECK(buffer_shape.dimension_size() > dimension);
    *buffer_shape.mutable_dimension(dimension) = pipeline_ir::MakeRangeMessage(range);
  }
}

// Each size comparison has to come before its map comparison, which checks in one direction only
// and is fatal on a missing id. Differing stages return false before any buffer is looked up.
bool PipelineShapesEqual(const PipelineShape& a, const PipelineShape& b) {
  if (a.stage_shapes_size() != b.stage_shapes_size()) return false;
  if (!ShapeMapsEqual(a.stage_shapes(), b.stage_shapes())) return false;
  if (a.buffer_shapes_size() != b.buffer_shapes_size()) return false;
  return ShapeMapsEqual(a.buffer_shapes(), b.buffer_shapes());
}

}  // namespace mapping
