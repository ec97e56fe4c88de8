/*
 * Tracks a stage's position along one axis and derives from it the buffer lines touched at that
 * position. The Create functions fill in stride, start position and program buffer, then call
 * Update; after that, Advance and Retreat move the position and call Update again, so the access
 * range matches the position. SyncTo and AdvanceUntilAccessReaches are loops over these single
 * steps that look at the end of the access range. Both first make sure that steps move forward,
 * since they would not end otherwise.
 */
#include "compiler/analysis/stage_cursor.h"

#include "base/image_region.h"
#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/representation/pipeline.h"
#include "compiler/representation/program.h"

namespace {

base::Range AxisRange(const base::ImageRegion& region, bool x_dimension) {
  return x_dimension ? region.XRange() : region.YRange();
}

// Region coordinates are narrowed with a check, because cursor positions are 32-bit.
int32_t AxisStart(const base::ImageRegion& region, bool x_dimension) {
  return base::CheckedInt32(x_dimension ? region.left : region.top);
}

}  // namespace

// Sets the stage and axis only. The stride is still 0 and the access range is not yet computed, so
// a cursor is usable only after a Create function has completed it.
StageCursor::StageCursor(const PipelineStage* stage, bool x_dimension)
    : stage_(stage), x_dimension_(x_dimension) {}

void StageCursor::Advance() {
  ++iteration_;
  // The sum is formed in 64 bits so that the checked narrowing sees an overflow instead of a
  // wrapped value.
  position_.start = base::CheckedInt32(int64_t{position_.start} + stride_);
  position_.end = base::CheckedInt32(int64_t{position_.end} + stride_);
  fresh_ = false;
  Update();
}

// Leaves fresh_ alone: only a forward step ends freshness, so a cursor that has just moved back
// still counts as fresh.
void StageCursor::Retreat() {
  --iteration_;
  position_.start = base::CheckedInt32(int64_t{position_.start} - stride_);
  position_.end = base::CheckedInt32(int64_t{position_.end} - stride_);
  Update();
}

base::Range StageCursor::NextAccessRange() const {
  // Works on a copy, so iteration, position and freshness of this cursor stay as they are.
  StageCursor next = *this;
  next.Advance();
  return next.buffer_range_;
}

base::Range StageCursor::PreviousAccessRange() const {
  StageCursor previous = *this;
  previous.Retreat();
  return previous.buffer_range_;
}

int32_t StageCursor::AccessStride() const {
  if (program_buffer_ == nullptr) return stride_;
  // ScaleSize takes a two-dimensional extent. The stride goes in as the height and only the height
  // is read back; the width of 1 is a filler.
  Extent2D size;
  size.width = 1;
  size.height = stride_;
  return program_buffer_->ScaleSize(size).height;
}

bool StageCursor::MovesForward() const {
  if (stride_ <= 0) return false;
  if (program_buffer_ == nullptr) return true;
  const int64_t scale = x_dimension_ ? program_buffer_->scale_x_ : program_buffer_->scale_y_;
  const int64_t divisor = x_dimension_ ? program_buffer_->divisor_x_ : program_buffer_->divisor_y_;
  // Both must be positive on their own: a negative scale with a negative divisor is refused too,
  // even though their quotient is positive.
  return scale > 0 && divisor > 0;
}

void StageCursor::CheckMovesForward() const {
  CHECK(MovesForward()) << "cursor of " << stage_->DebugString()
                        << " does not move forward: " << *this;
}

void StageCursor::AdvanceUntilAccessReaches(int32_t line) {
  if (buffer_range_.end < line) CheckMovesForward();
  while (buffer_range_.end < line) Advance();
}

// Overshoots first, then steps back. With stride 4, own end 3 and other end 7, it advances to 7
// and on to 11, then retreats to 7. Going one step too far matters when scaling gives several
// positions the same end: coming from above, the cursor stops at the last of them.
void StageCursor::SyncTo(const StageCursor& other) {
  // One of the loops always runs, and they end only when steps move.
  CheckMovesForward();
  while (other.buffer_range_.end >= buffer_range_.end) Advance();
  while (other.buffer_range_.end < buffer_range_.end) Retreat();
}

void StageCursor::Update() {
  if (program_buffer_ == nullptr) {
    // Without a program buffer, stage coordinates are buffer coordinates.
    buffer_range_ = position_;
  } else {
    const ProgramBuffer& p = *program_buffer_;
    const base::ImageRegion& access_region = is_read_ ? p.in_access_region_ : p.out_access_region_;
    if (!access_region.IsValid()) {
      // An access region that is not valid must be exactly this empty one, which stands for "not
      // set"; the range is then derived from the step itself.
      CHECK(access_region == base::ImageRegion(0, -1, 0, -1))
          << "Access region partially set: " << access_region;
      // The position is used for both axes because a region needs two. Only the cursor's own axis
      // is taken from the result.
      const base::ImageRegion step(position_.start, position_.end, position_.start, position_.end);
      const base::ImageRegion accessed = is_read_ ? p.AccessRegion(step) : p.WriteRegion(step);
      buffer_range_ = AxisRange(accessed, x_dimension_);
    } else {
      // The stored region is relative to position 0 and moves with the start of the current step.
      // For rows -1:4 and a start of 4, it becomes 3:8.
      const int64_t shift = position_.start;
      const base::ImageRegion shifted(access_region.left + shift, access_region.right + shift,
                                      access_region.top + shift, access_region.bottom + shift);
      // Only the top-left corner is mapped; the extent is converted separately. If the mapping and
      // scaling change nothing, rows 3:8 give origin 3, height 6 and the range 3:8.
      const Point32 origin = p.MapExecutionToBufferCoord(shifted.left, shifted.top);
      Extent2D size;
      size.width = base::CheckedInt32(shifted.right - shifted.left + 1);
      size.height = base::CheckedInt32(shifted.bottom - shifted.top + 1);
      // A fractionally resampled buffer keeps the unscaled extent; only its origin is mapped.
      if (!p.IsFractionallyResampled()) size = p.ScaleSize(size);
      buffer_range_ =
          x_dimension_
              ? base::Range(origin.x, base::CheckedInt32(int64_t{origin.x} + size.width - 1))
              : base::Range(origin.y, base::CheckedInt32(int64_t{origin.y} + size.height - 1));
    }
  }
  CHECK(buffer_range_.IsValid()) << buffer_range_;
}

// Tests compare log lines that contain this text, so a change of format affects them.
std::ostream& operator<<(std::ostream& os, const StageCursor& cursor) {
  return os << "s(" << cursor.position().start << ":" << cursor.position().end << "),b("
            << cursor.access_range().start << ":" << cursor.access_range().end << ")["
            << cursor.stride() << "]";
}

std::unique_ptr<StageCursor> CreateComputeCursor(bool x_dimension, const PipelineStage* stage,
                                                 const PipelineBuffer* buffer, bool is_read,
                                                 bool skip_to_buffer) {
  auto cursor = std::make_unique<StageCursor>(stage, x_dimension);
  cursor->program_buffer_ =
      is_read ? buffer->GetReaderProgramBuffer(stage) : buffer->GetWriterProgramBuffer(stage);
  const Point32 stride = stage->program()->GetTraversalStride();
  cursor->stride_ = x_dimension ? stride.x : stride.y;
  cursor->position_ = AxisRange(stage->GetFirstStepRegion(), x_dimension);
  cursor->is_read_ = is_read;
  if (x_dimension) {
    // The initial steps in one move: a stored minimum iteration may be large.
    const int32_t steps = is_read ? cursor->program_buffer_->in_min_iteration_
                                  : cursor->program_buffer_->out_min_iteration_;
    // With a stride of 4 and -2 steps, a first step at 0:3 moves to -8:-5 and the iteration
    // becomes -2.
    const int64_t shift = int64_t{steps} * cursor->stride_;
    cursor->iteration_ = steps;
    cursor->position_.start = base::CheckedInt32(cursor->position_.start + shift);
    cursor->position_.end = base::CheckedInt32(cursor->position_.end + shift);
    // Matches Advance and Retreat: initial steps forward end freshness, while zero or negative
    // ones keep it.
    if (steps > 0) cursor->fresh_ = false;
  }
  // Has to follow the shift and precede the skip, which reads the access range computed here.
  cursor->Update();
  if (skip_to_buffer) {
    cursor->AdvanceUntilAccessReaches(AxisStart(buffer->image_region(), x_dimension));
  }
  return cursor;
}

std::unique_ptr<StageCursor> CreateDmaCursor(bool x_dimension, const PipelineStage* stage,
                                             const PipelineBuffer* buffer, bool skip_to_buffer) {
  // The read flag stays false and the program buffer null, even when the cursor is requested
  // through CreateReadCursor, so is_read() does not tell the direction of a DMA stage.
  auto cursor = std::make_unique<StageCursor>(stage, x_dimension);
  const Point32 stride = stage->GetStride();
  cursor->stride_ = x_dimension ? stride.x : stride.y;
  const int32_t start = AxisStart(stage->image_region(), x_dimension);
  // Ranges include their end, hence the -1: start 16 with stride 8 gives 16:23.
  cursor->position_ = base::Range(start, base::CheckedInt32(int64_t{start} + cursor->stride_ - 1));
  cursor->Update();
  if (skip_to_buffer) {
    cursor->AdvanceUntilAccessReaches(AxisStart(buffer->image_region(), x_dimension));
  }
  return cursor;
}

std::unique_ptr<StageCursor> CreateWriteCursor(bool x_dimension, const PipelineStage* stage,
                                               const PipelineBuffer* buffer, bool skip_to_buffer) {
  if (stage->IsDmaStage()) return CreateDmaCursor(x_dimension, stage, buffer, skip_to_buffer);
  return CreateComputeCursor(x_dimension, stage, buffer, /*is_read=*/false, skip_to_buffer);
}

std::unique_ptr<StageCursor> CreateReadCursor(bool x_dimension, const PipelineStage* stage,
                                              const PipelineBuffer* buffer, bool skip_to_buffer) {
  // The direction is dropped here, since a DMA stage covers the same lines whether it reads or
  // writes.
  if (stage->IsDmaStage()) return CreateDmaCursor(x_dimension, stage, buffer, skip_to_buffer);
  return CreateComputeCursor(x_dimension, stage, buffer, /*is_read=*/true, skip_to_buffer);
}
