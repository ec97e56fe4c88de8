/*
 * Decides whether a buffer suits a sliding line buffer and computes its fb_offset, using pairs of
 * stage cursors, one for the writer and one for a reader. CanUseSlidingBuffer runs
 * CheckAccessPattern as one of several tests and stops at the first refusal. CalculateFbOffset
 * does not repeat those tests; it has its own fatal checks. The cursors are local to each call, so
 * moving them leaves the pipeline unchanged.
 */
#include "compiler/analysis/sliding_buffer_analyzer.h"

#include <memory>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/analysis/stage_cursor.h"
#include "compiler/common/hardware/linebuffer_size.h"
#include "compiler/representation/pipeline.h"

bool SlidingBufferAnalyzer::CheckAccessPattern(const PipelineBuffer* buffer) const {
  const std::unique_ptr<StageCursor> writer =
      CreateWriteCursor(x_dimension_, buffer->GetUniqueWriter(), buffer, false);
  for (const PipelineStage* stage : buffer->readers()) {
    const std::unique_ptr<StageCursor> reader =
        CreateReadCursor(x_dimension_, stage, buffer, false);
    if (writer->AccessStride() != reader->AccessStride()) {
      VLOG(2) << "Stride mismatch " << *writer << " " << *reader;
      return false;
    }
    reader->SyncTo(*writer);
    // Steps back on a copy, because the writer must stay at its first step for the next reader.
    // Example: a writer on rows 0:3 with stride 4 was on -4:-1 before; a reader synced to -5:0
    // starts above -4 and is refused.
    StageCursor previous = *writer;
    previous.Retreat();
    if (reader->access_range().start < previous.access_range().start) {
      VLOG(2) << "Early read start " << *writer << " " << *reader;
      return false;
    }
    if (writer->access_range().end < reader->access_range().end) {
      VLOG(2) << "Late read start " << *writer << " " << *reader;
      return false;
    }
  }
  return true;
}

bool SlidingBufferAnalyzer::CanUseSlidingBuffer(const PipelineBuffer* buffer) const {
  for (const PipelineStage* reader : buffer->readers()) {
    // Only compute stages are asked for a reader program buffer, which is where the scale is kept.
    if (!reader->IsComputeStage()) continue;
    if (buffer->GetReaderProgramBuffer(reader)->scale_buffer_name_x_.is_late_bound_) return false;
  }
  if (!CheckAccessPattern(buffer)) {
    VLOG(2) << "No sliding buffer for " << buffer->name() << ": access pattern mismatch";
    return false;
  }
  for (const PipelineStage* reader : buffer->readers()) {
    // A new cursor is needed at the reader's first access; those in CheckAccessPattern were moved
    // by syncing.
    const std::unique_ptr<StageCursor> cursor =
        CreateReadCursor(x_dimension_, reader, buffer, false);
    if (buffer->image_region().top < cursor->access_range().start) {
      VLOG(2) << "No sliding buffer for " << buffer->name()
              << ": input region not covering buffer region";
      return false;
    }
  }
  const hardware::PaddingMethod method = buffer->padding().method;
  if (method != hardware::DO_NOT_PAD && method != hardware::CONSTANT) {
    VLOG(2) << "No sliding buffer for " << buffer->name() << ": padding constraint violated";
    return false;
  }
  if (buffer->GetUniqueWriter()->IsMipiDmaStage()) {
    VLOG(2) << "No sliding buffer for " << buffer->name()
            << ": MIPI input cannot use sliding buffer.";
    return false;
  }
  // Comes last, so a buffer with two readers may already have been refused, and logged, for
  // another reason. A buffer without readers passes.
  if (buffer->readers().size() >= 2) {
    VLOG(2) << "Disabling sliding buffer for " << buffer->name()
            << " due to DAG constraints: multiple readers or multiple buffers between writer and "
               "reader.";
    return false;
  }
  VLOG(2) << "Can use sliding buffer: " << buffer->name();
  return true;
}

int32_t SlidingBufferAnalyzer::CalculateFbOffset(const PipelineBuffer* buffer,
                                                 int32_t sb_rows) const {
  // Skipping puts the writer at its first step whose rows reach the buffer's top; that step may
  // start above the top.
  const std::unique_ptr<StageCursor> writer =
      CreateWriteCursor(x_dimension_, buffer->GetUniqueWriter(), buffer, true);
  const int64_t buffer_top = buffer->image_region().top;
  CHECK(base::remainder_round_minus_inf(buffer_top, NOC_DATA_BLOCK_HEIGHT) == 0)
      << buffer->DebugString();
  VLOG(2) << "Calculating fb_offset for " << buffer->DebugString();
  VLOG(2) << "  initial writer cursor " << *writer;
  int64_t fb_offset = int64_t{sb_rows} + writer->access_range().start - buffer_top;
  // At most one stride is taken off. With 4 sliding rows, a writer starting at row -2, top 0 and
  // stride 4, the sum is 2 and the offset becomes -2.
  if (fb_offset > 0) fb_offset -= writer->AccessStride();
  // Only an offset of exactly 0 depends on the reader, so the unique reader is not requested in
  // other cases. A reader that starts above the top moves the offset up by one more stride.
  if (fb_offset == 0) {
    const std::unique_ptr<StageCursor> reader =
        CreateReadCursor(x_dimension_, buffer->GetUniqueReader(), buffer, true);
    if (reader->access_range().start < buffer_top) fb_offset = -int64_t{writer->AccessStride()};
  }
  CHECK(fb_offset <= 0) << buffer->DebugString();
  VLOG(1) << "fb_offset = " << fb_offset;
  return base::CheckedInt32(fb_offset);
}
