// Whether a buffer can live in a sliding line buffer (a window of rows and
// columns that moves with its writer) and how far its full-buffer part
// starts above the buffer's top (fb_offset). A sliding buffer serves only a
// buffer whose writer and single reader walk it in lock-step. Reads the
// pipeline only; refusals are answers, logged at verbose level 2.
#ifndef COMPILER_ANALYSIS_SLIDING_BUFFER_ANALYZER_H_
#define COMPILER_ANALYSIS_SLIDING_BUFFER_ANALYZER_H_

#include <cstdint>

class PipelineBuffer;

class SlidingBufferAnalyzer {
 public:
  // Every cursor the analyzer creates runs along x (true) or y (false).
  explicit SlidingBufferAnalyzer(bool x_dimension) : x_dimension_(x_dimension) {}

  // The writer and every reader step through the buffer at the same stride,
  // and after syncing each reader to the writer, the reader starts no earlier
  // than the writer's previous step and ends no later than the writer.
  bool CheckAccessPattern(const PipelineBuffer* buffer) const;
  // No reader resamples x through a late-bound scale, the access pattern
  // matches, every reader's first access starts at or above the buffer's top,
  // the padding is no_pad or constant, the writer is not a MIPI transfer and
  // there is at most one reader.
  bool CanUseSlidingBuffer(const PipelineBuffer* buffer) const;
  // The fb_offset of a sliding buffer with `sb_rows` sliding rows; never
  // above 0. Fatal when the buffer's top is not a multiple of 4, when the
  // offset needs the reader and the buffer has not exactly one, and
  // "fb_offset <= 0" for a positive result.
  int32_t CalculateFbOffset(const PipelineBuffer* buffer, int32_t sb_rows) const;

 private:
  bool x_dimension_;
};

#endif  // COMPILER_ANALYSIS_SLIDING_BUFFER_ANALYZER_H_
