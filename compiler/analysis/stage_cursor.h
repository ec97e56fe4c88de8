// Follows one stage's traversal of one buffer along one axis: where the
// stage is in its iteration (its position, in stage coordinates) and which
// lines of the buffer (rows along y, columns along x) it reads or writes
// there. The pipeline runner, the sliding-buffer analyzer and the size
// calculator compare writers and readers through these cursors.
#ifndef COMPILER_ANALYSIS_STAGE_CURSOR_H_
#define COMPILER_ANALYSIS_STAGE_CURSOR_H_

#include <cstdint>
#include <memory>
#include <ostream>

#include "base/range.h"

class PipelineBuffer;
class PipelineStage;
class ProgramBuffer;

// A plain value: copies share the (not owned) stage and program buffer,
// which must outlive every copy.
class StageCursor {
 public:
  StageCursor(const PipelineStage* stage, bool x_dimension);

  // One step forward (iteration + 1) or back; the access range follows.
  void Advance();
  void Retreat();
  // The access range one step ahead or back; this cursor does not move.
  base::Range NextAccessRange() const;
  base::Range PreviousAccessRange() const;
  // How far the access range moves per step (asked along y only): the
  // stride, scaled into the buffer through the program buffer when there is one.
  int32_t AccessStride() const;
  // Moves this cursor to the last position whose access end does not pass
  // the other cursor's access end. Fatal (naming the stage) when a step
  // would not move this cursor forward.
  void SyncTo(const StageCursor& other);
  // Recomputes the access range from the position. Fatal "Access region
  // partially set: " for a program buffer whose access region is neither
  // valid nor the empty region, and fatal for an empty access range.
  void Update();
  // Steps forward while the access range ends before `line`; fatal (naming
  // the stage) when a step does not move the cursor forward.
  void AdvanceUntilAccessReaches(int32_t line);

  const PipelineStage* stage() const { return stage_; }
  bool x_dimension() const { return x_dimension_; }
  int32_t iteration() const { return iteration_; }
  const base::Range& position() const { return position_; }
  // The buffer lines accessed at the current position.
  const base::Range& access_range() const { return buffer_range_; }
  int32_t stride() const { return stride_; }
  bool is_read() const { return is_read_; }
  bool fresh() const { return fresh_; }
  // Null for DMA stages.
  const ProgramBuffer* program_buffer() const { return program_buffer_; }

 private:
  friend std::unique_ptr<StageCursor> CreateComputeCursor(bool, const PipelineStage*,
                                                          const PipelineBuffer*, bool, bool);
  friend std::unique_ptr<StageCursor> CreateDmaCursor(bool, const PipelineStage*,
                                                      const PipelineBuffer*, bool);

  // Whether Advance moves the access range forward (eventually strictly):
  // a positive stride and, through a program buffer, a positive scale and
  // divisor on the axis. Strides and scales come from stored programs.
  bool MovesForward() const;
  void CheckMovesForward() const;

  const PipelineStage* stage_;
  bool x_dimension_;
  int32_t iteration_ = 0;
  base::Range position_;
  base::Range buffer_range_;
  int32_t stride_ = 0;
  bool is_read_ = false;
  bool fresh_ = true;
  const ProgramBuffer* program_buffer_ = nullptr;
};

// "s(<position>),b(<access range>)[<stride>]", e.g. "s(16:23),b(16:23)[8]".
std::ostream& operator<<(std::ostream& os, const StageCursor& cursor);

// The cursor of the buffer's writer `stage` (reader `stage`) along x (true)
// or y. A DMA stage gets CreateDmaCursor. A compute stage goes through its
// program buffer for the buffer and starts at its first-step region; along
// x it then takes the program buffer's minimum iteration of the out (in)
// access as initial steps (negative: steps back). With `skip_to_buffer`
// the cursor advances until its access range reaches the buffer's first line.
std::unique_ptr<StageCursor> CreateWriteCursor(bool x_dimension, const PipelineStage* stage,
                                               const PipelineBuffer* buffer, bool skip_to_buffer);
std::unique_ptr<StageCursor> CreateReadCursor(bool x_dimension, const PipelineStage* stage,
                                              const PipelineBuffer* buffer, bool skip_to_buffer);
// A DMA stage's cursor: one stride from its region's start; the access
// range is the position.
std::unique_ptr<StageCursor> CreateDmaCursor(bool x_dimension, const PipelineStage* stage,
                                             const PipelineBuffer* buffer, bool skip_to_buffer);

#endif  // COMPILER_ANALYSIS_STAGE_CURSOR_H_
