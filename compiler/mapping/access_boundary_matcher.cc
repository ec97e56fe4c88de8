/*
 * Adjusts stage image regions in up to three passes, with an alignment check before and after. The
 * first pass shifts consumers in topological order, so the producers they are compared with have
 * already had their turn. The second derives region edges from the outputs but keeps each start's
 * phase within the stride, which carries the shift over. The last only grows regions, so it has to
 * follow the fitting, which could undo it. The alignments collected at the start serve both checks
 * and the shift amounts.
 */
#include "compiler/mapping/access_boundary_matcher.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/image_region.h"
#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/analysis/stage_cursor.h"
#include "compiler/mapping/pipeline_helpers.h"
#include "compiler/representation/arithmetic.h"
#include "compiler/representation/pipeline.h"

namespace mapping {
namespace {

using representation::FloorDiv;

int64_t RoundUpTo4(int64_t value) { return base::round_up_to_remainder(value, 4, 0); }
int64_t RoundDownTo4(int64_t value) { return base::round_down_to_remainder(value, 4, 0); }

// The region's range along the axis; fatal when it is empty there.
base::Range AxisRange(const base::ImageRegion& region, bool x_axis) {
  return x_axis ? region.XRange() : region.YRange();
}

// The inputs whose coverage a stage answers for: image buffers it does not
// also write.
bool IsCoveredInput(const PipelineStage* stage, const PipelineBuffer* buffer) {
  return buffer->IsImageBuffer() && !buffer->HasWriter(stage);
}

}  // namespace

void ShiftAmount::Merge(const ShiftAmount& other) {
  // Only x and y are combined, so a total with left or top set is refused. The maximum lets one
  // shift serve several inputs: (4x0) merged with (2x8) gives (4x8). A total that starts at zero
  // cannot become negative.
  CHECK_EQ(0, left);
  CHECK_EQ(0, top);
  x = std::max(x, other.x);
  y = std::max(y, other.y);
}

std::ostream& operator<<(std::ostream& os, const ShiftAmount& shift) {
  os << "(" << shift.x << "x" << shift.y << ")";
  if (shift.left != 0 || shift.top != 0) os << "[" << shift.left << "," << shift.top << "]";
  return os;
}

AccessBoundaryMatcher::AccessBoundaryMatcher(Pipeline* pipeline, bool x_axis, bool y_axis,
                                             bool match_boundaries, bool allow_shifted_dma_stages,
                                             bool cover_input_regions)
    : pipeline_(pipeline),
      x_axis_(x_axis),
      y_axis_(y_axis),
      match_boundaries_(match_boundaries),
      allow_shifted_dma_stages_(allow_shifted_dma_stages),
      cover_input_regions_(cover_input_regions) {}

void AccessBoundaryMatcher::Apply() {
  // This has to come first, since both checks and the consumer shifts look stages up in this map.
  alignments_ = CollectStartAddressAlignments(*pipeline_);
  CheckAlignments();
  if (match_boundaries_) AlignConsumersToProducers();
  FitRegionsToOutputs();
  if (cover_input_regions_) CoverInputRegions();
  CheckAlignments();
  VLOG(2) << "After access boundary matcher: " << pipeline_->DebugString();
}

void AccessBoundaryMatcher::CheckAlignments() const {
  for (const PipelineStage* stage : pipeline_->compute_stages()) {
    const auto it = alignments_.find(stage);
    // A stage without an entry has no start constraint.
    if (it == alignments_.end()) continue;
    const StartAddressAlignment& alignment = it->second;
    CHECK(alignment.IsAligned(stage->image_region()))
        << "Kernel " << stage->program()->name() << " start address not aligned: "
        << " alu_region " << stage->image_region() << ", alignment " << alignment.x << ":"
        << alignment.y << "/" << alignment.x_offset << ":" << alignment.y_offset;
  }
}

void AccessBoundaryMatcher::AlignConsumersToProducers() {
  // AlignConsumer asks this graph for longest path lengths, so they are computed before the first
  // call.
  stage_graph_ = BuildStageGraph(*pipeline_);
  stage_graph_->ComputeLongestPathLengths();
  std::map<const PipelineStage*, int32_t> number;
  for (const PipelineStage* stage : pipeline_->topological_order()) {
    // The size is read before the insertion, so the stages are numbered 0, 1, 2 in topological
    // order.
    number.emplace(stage, static_cast<int32_t>(number.size()));
  }
  for (PipelineStage* consumer : pipeline_->topological_order()) {
    std::vector<PipelineStage*> producers = consumer->GetProducerStages();
    // The producer nearest to the consumer goes first.
    std::stable_sort(producers.begin(), producers.end(),
                     [&number](const PipelineStage* a, const PipelineStage* b) {
                       return number.at(a) > number.at(b);
                     });
    // The order matters because the first call that shifts the consumer makes the later ones
    // return early.
    for (PipelineStage* producer : producers) AlignConsumer(producer, consumer);
  }
}

void AccessBoundaryMatcher::AlignConsumer(PipelineStage* producer, PipelineStage* consumer) {
  const auto skip = [producer, consumer](const char* reason) {
    VLOG(2) << reason << " producer " << producer->name() << ", consumer " << consumer->name();
  };
  // This and the checks below leave the consumer unmarked, so a call for another producer can
  // still shift it.
  if (!allow_shifted_dma_stages_ && consumer->IsDmaStage()) return;
  bool mapped_link = false;
  for (const PipelineBuffer* output : producer->output_buffers()) {
    // One mapped buffer between the two stages is enough to go on.
    if (output->HasReader(consumer) && DoesRequireMapping(output)) mapped_link = true;
  }
  if (!mapped_link) return skip("SKipping since buffers in-between don't require mapping: ");
  if (shifted_stages_.count(consumer) > 0) {
    return skip("Skipping since consumer was already shifted: ");
  }
  if (producer->GetTraversalMethod().type != consumer->GetTraversalMethod().type) {
    return skip("Skipping since traversal doesn't match: ");
  }
  if (ReadsOwnPaddedOutput(consumer)) {
    return skip("Skipping since consumer has padded accumulator buffer: ");
  }

  // Every input written by the consumer itself or by a direct producer,
  // whichever producer this call is for.
  std::vector<const PipelineBuffer*> inputs;
  for (const PipelineBuffer* input : consumer->input_buffers()) {
    if (!input->IsImageBuffer()) continue;
    // The longest path counts, not the shortest: a writer that feeds the consumer directly and
    // also through another stage has length 2 and is left out.
    if (stage_graph_->GetLongestPathLength(input->GetUniqueWriter(), consumer) <= 1) {
      inputs.push_back(input);
    }
  }
  VLOG(2) << "Aligning consumer " << consumer->name() << " to producer " << producer->name();

  ShiftAmount total;
  for (const PipelineBuffer* input : inputs) {
    const PipelineStage* writer = input->GetUniqueWriter();
    const Point32 stride = writer->GetStrideInBuffer(input);
    int64_t delta[2] = {0, 0};
    std::unique_ptr<StageCursor> writes[2], reads[2];
    for (int axis = 0; axis < 2; ++axis) {
      const bool x_dimension = axis == 0 ? x_axis_ : y_axis_;
      writes[axis] = CreateWriteCursor(x_dimension, writer, input, false);
      reads[axis] = CreateReadCursor(x_dimension, consumer, input, false);
      // The reader is first lined up with the writer's current range. If the two still end on
      // different lines, one further read step shows by how much the reader overshoots.
      reads[axis]->SyncTo(*writes[axis]);
      if (reads[axis]->access_range().end != writes[axis]->access_range().end) {
        reads[axis]->Advance();
        delta[axis] = int64_t{reads[axis]->access_range().end} - writes[axis]->access_range().end;
      }
      // Rounds the overshoot up to 4 and then keeps its remainder modulo the writer's stride,
      // which lies in 0 to s - 1 for a positive stride. An overshoot of 2 becomes 4; with stride 8
      // the shift is 4, with stride 4 it is 0. The floor division keeps a negative difference from
      // giving a negative shift: -5 becomes -4, then 4 with stride 8.
      delta[axis] = RoundUpTo4(delta[axis]);
      const int64_t s = axis == 0 ? stride.x : stride.y;
      delta[axis] -= s * FloorDiv(delta[axis], s);
    }
    ShiftAmount shift;
    shift.x = base::CheckedInt32(delta[0]);
    shift.y = base::CheckedInt32(delta[1]);
    if (consumer->IsComputeStage()) {
      // The shift is in buffer lines; the stage moves in its own coordinates.
      Extent2D size;
      size.width = shift.x;
      size.height = shift.y;
      const Extent2D unscaled = input->GetReaderProgramBuffer(consumer)->UnscaleSize(size);
      shift.x = unscaled.width;
      shift.y = unscaled.height;
    }
    VLOG(2) << "Shift amount for " << input->name() << ": " << shift << " writer x " << *writes[0]
            << ", reader x " << *reads[0] << ", writer y " << *writes[1] << ", reader y "
            << *reads[1];
    total.Merge(shift);
  }
  // DMA transfers never move sideways.
  if (producer->IsDmaStage() || consumer->IsDmaStage()) total.x = 0;
  // Nothing to move, and the consumer stays unmarked. A call for another producer can end
  // differently, because a DMA producer forces x to 0 and a compute producer does not.
  if (total.x <= 0 && total.y <= 0) return;
  // Unscaling can leave a value that is not a multiple of 4, so the total is rounded again.
  int64_t x = RoundUpTo4(total.x), y = RoundUpTo4(total.y);
  if (consumer->IsComputeStage()) {
    const auto it = alignments_.find(consumer);
    if (it != alignments_.end()) {
      // Moving by a whole multiple of the alignment keeps an aligned start aligned. A total of 6
      // becomes 8 above and, with an alignment of 16, 16 here.
      x = base::round_up_to_remainder(x, it->second.x, 0);
      y = base::round_up_to_remainder(y, it->second.y, 0);
    }
  }
  total.x = base::CheckedInt32(x);
  total.y = base::CheckedInt32(y);
  VLOG(1) << "Aligning " << producer->GetProgramOrDmaName() << " & "
          << consumer->GetProgramOrDmaName() << ": " << producer->image_region() << " "
          << consumer->image_region() << ", shift by " << total;
  ShiftStage(consumer, total);
}

void AccessBoundaryMatcher::ShiftStage(PipelineStage* stage, const ShiftAmount& shift) {
  base::ImageRegion region = stage->image_region();
  // Only the left and top edges move, so the region grows toward the top-left rather than sliding;
  // right and bottom stay in place.
  region.left -= shift.x;
  region.top -= shift.y;
  stage->set_image_region(region);
  VLOG(1) << "Shifting stage to top-left: " << stage->GetProgramOrDmaName() << " by " << shift
          << "\n";
  // Nothing here empties this set, so a stage counts as shifted for the lifetime of the matcher.
  shifted_stages_.insert(stage);
}

void AccessBoundaryMatcher::FitRegionsToOutputs() {
  for (PipelineStage* stage : pipeline_->stages()) {
    const base::ImageRegion old_region = stage->image_region();
    // A region that is already empty is left as it is.
    if (old_region.right < old_region.left || old_region.bottom < old_region.top) continue;
    if (HasGlobalReductions(stage)) continue;

    base::ImageRegion outputs;
    if (stage->IsOutputDmaStage()) {
      // A transfer out of the IPU covers what it writes outside.
      const DmaOperation* dma = stage->dma_operation();
      CHECK(dma->buffer_desc != nullptr) << stage->DebugString();
      // The start is rounded down to 4 but the end is exact: origin 6 with width 100 gives 4 to
      // 105.
      outputs.left = RoundDownTo4(dma->origin_x);
      outputs.top = RoundDownTo4(dma->origin_y);
      outputs.right = dma->origin_x + dma->buffer_desc->width_ - 1;
    } else {
      for (const PipelineBuffer* output : stage->output_buffers()) {
        // A DMA stage uses the buffer's region as it stands, while a compute stage needs it mapped
        // back through its write access into its own coordinates.
        const base::ImageRegion written =
            stage->IsDmaStage()
                ? output->image_region()
                : output->GetWriterProgramBuffer(stage)->InverseWriteRegion(output->image_region());
        if (written.right < written.left || written.bottom < written.top) continue;
        // The first non-empty region replaces the initial one instead of being joined with it, so
        // the starting coordinates do not widen the result.
        if (outputs.right < outputs.left || outputs.bottom < outputs.top) {
          outputs = written;
        } else {
          // The bounding box of both: columns 0 to 9 and 4 to 20 give 0 to 20.
          outputs = base::ImageRegion(
              std::min(outputs.left, written.left), std::max(outputs.right, written.right),
              std::min(outputs.top, written.top), std::max(outputs.bottom, written.bottom));
        }
      }
    }
    // Keep the phase of the old start modulo the stride.
    const Point32 stride = stage->GetStride();
    // With stride 4 and an old left of -2 the phase is -2 + 4 = 2, so an output starting at 0 puts
    // the new left back at -2. Rounding straight to a multiple of the stride would lose the shift.
    const int32_t px = base::CheckedInt32(old_region.left -
                                          int64_t{stride.x} * FloorDiv(old_region.left, stride.x));
    const int32_t py =
        base::CheckedInt32(old_region.top - int64_t{stride.y} * FloorDiv(old_region.top, stride.y));
    // Left, top and right follow the outputs; the bottom edge is carried over from the old region.
    stage->set_image_region(base::ImageRegion(
        base::round_down_to_remainder(outputs.left, stride.x, px), outputs.right,
        base::round_down_to_remainder(outputs.top, stride.y, py), old_region.bottom));
  }
}

void AccessBoundaryMatcher::CoverInputRegions() {
  for (PipelineStage* stage : pipeline_->stages()) {
    const base::ImageRegion old_region = stage->image_region();
    const Point32 stride = stage->GetStride();
    // Moves one side outward (direction -1 or +1) by whole strides until
    // `covered` holds.
    const auto extend = [stage](int64_t base::ImageRegion::*side, int32_t step, int64_t direction,
                                bool x_axis, const auto& covered) {
      // The test runs again after each step because it reads the stage's current region, which the
      // loop body has just changed.
      for (int64_t steps = 0; !covered(); ++steps) {
        // A stride below 1 would never reach the input's edge.
        CHECK_GT(step, 0) << "stride along " << (x_axis ? "x" : "y") << " of "
                          << stage->DebugString();
        CHECK_LT(steps, kMaxCoverSteps)
            << "Cover input region makes no progress: " << stage->DebugString();
        base::ImageRegion region = stage->image_region();
        // The chosen side moves by one stride: with stride 4 a left edge at 0 goes to -4, a right
        // edge at 9 to 13.
        region.*side += direction * step;
        stage->set_image_region(region);
      }
    };
    // The literal flag only selects the axis name in the fatal message; the axis actually tested
    // is the one passed to the predicate.
    extend(&base::ImageRegion::left, stride.x, -1, true,
           [&] { return ReadStartCovered(stage, x_axis_); });
    // The end is tested after the start has settled, since moving the left edge also changes the
    // steps the reader takes.
    extend(&base::ImageRegion::right, stride.x, 1, true,
           [&] { return ReadEndCovered(stage, x_axis_); });
    extend(&base::ImageRegion::top, stride.y, -1, false,
           [&] { return ReadStartCovered(stage, y_axis_); });
    extend(&base::ImageRegion::bottom, stride.y, 1, false,
           [&] { return ReadEndCovered(stage, y_axis_); });
    // An untouched region skips the validity check, so a stage that was empty and needed no cover
    // passes through.
    if (stage->image_region() == old_region) continue;
    CHECK(stage->image_region().IsValid());
    VLOG(1) << "Cover input region: extend " << stage->name() << " " << old_region << " to "
            << stage->image_region();
  }
}

bool AccessBoundaryMatcher::ReadStartCovered(const PipelineStage* stage, bool x_axis) const {
  // An input DMA reads from outside the pipeline's buffers, so its origin is compared with the
  // region of its first step.
  if (stage->IsInputDmaStage()) {
    const DmaOperation* dma = stage->dma_operation();
    return (x_axis ? dma->origin_x : dma->origin_y) >=
           AxisRange(stage->GetFirstStepRegion(), x_axis).start;
  }
  for (const PipelineBuffer* input : stage->input_buffers()) {
    if (!IsCoveredInput(stage, input)) continue;
    const std::unique_ptr<StageCursor> reader = CreateReadCursor(x_axis, stage, input, false);
    // The cursor is not advanced, so this is the range at its starting position. One input that
    // begins before it is enough to fail.
    if (reader->access_range().start > AxisRange(input->image_region(), x_axis).start) {
      return false;
    }
  }
  return true;
}

bool AccessBoundaryMatcher::ReadEndCovered(const PipelineStage* stage, bool x_axis) const {
  // With no inputs there is no end to reach, so the iteration count is not needed.
  if (stage->input_buffers().empty()) return true;
  const Point32 counts = stage->GetIterationCount();
  const int32_t num_iterations = x_axis ? counts.x : counts.y;
  for (const PipelineBuffer* input : stage->input_buffers()) {
    if (!IsCoveredInput(stage, input)) continue;
    const std::unique_ptr<StageCursor> reader = CreateReadCursor(x_axis, stage, input, false);
    // A stage without iterations stops here instead of having a meaningless range compared.
    CHECK_LT(reader->iteration(), num_iterations);
    while (reader->iteration() < num_iterations - 1) reader->Advance();
    // The reader now stands on its last iteration, number 4 of 0 to 4 when there are 5. The walk
    // is repeated for each input and after each widening step, so covering a distant edge gets
    // slow.
    if (reader->access_range().end < AxisRange(input->image_region(), x_axis).end) return false;
  }
  return true;
}

}  // namespace mapping
