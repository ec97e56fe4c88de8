// Chooses the line-buffer size of every buffer of a pipeline after its image
// regions are known: full-width rows, a sliding window, or, for constant-like
// buffers, a number of entries. Image buffers are sized from the pipeline
// runner's line statistics, in two passes because marking buffers as sliding
// changes the schedule. Writes only the buffers' preferred sizes.
#ifndef COMPILER_MAPPING_BUFFER_SIZE_CALCULATOR_H_
#define COMPILER_MAPPING_BUFFER_SIZE_CALCULATOR_H_

#include <cstdint>
#include <memory>
#include <set>

#include "compiler/analysis/sliding_buffer_analyzer.h"
#include "compiler/common/hardware/linebuffer_size.h"
#include "compiler/mapping/pipeline_runner.h"
#include "compiler/translation/translator_options.h"
#include "hardware/interfaces/ipu_description.h"

class Pipeline;
class PipelineBuffer;

class BufferSizeCalculator {
 public:
  // `pipeline` is not owned and must outlive the calculator; the stencil
  // processor description (its ALU array is simd_width_ x simd_height_) and
  // the options are copied.
  BufferSizeCalculator(Pipeline* pipeline, const hardware::StpDescription& stp_desc,
                       const TranslatorOptions& options);
  BufferSizeCalculator(const BufferSizeCalculator&) = delete;
  BufferSizeCalculator& operator=(const BufferSizeCalculator&) = delete;

  // Sizes the INOUT and ACCUM buffers whose size is not valid yet (two
  // runner passes), gives CONST, LOCAL, BLOCK_CONST and GROUP_LOCAL buffers
  // their constant size, and aligns every size to the NoC block when
  // align_linebuffer_params is on. Every failure is fatal.
  void Calculate();

 private:
  void BuildAndRunRunners(const std::set<const PipelineBuffer*>& sliding_buffers);
  LinebufferSize ComputeImageBufferSize(PipelineBuffer* buffer);
  // A sliding size, or the unknown size when a constraint refuses it.
  LinebufferSize ComputeSlidingSize(const PipelineBuffer* buffer);
  int64_t ApplyFractionalResampling(const PipelineBuffer* buffer, int64_t rows) const;
  int32_t ConsumeAndCommitReuseRows(const PipelineBuffer* buffer, int32_t reuse_rows) const;
  void ComputeConstantSize(PipelineBuffer* buffer) const;
  void AlignSize(PipelineBuffer* buffer) const;
  int64_t NumLaneGroups(bool with_halo) const;

  Pipeline* pipeline_;
  hardware::StpDescription stp_desc_;
  TranslatorOptions options_;
  SlidingBufferAnalyzer analyzer_;
  std::unique_ptr<PipelineRunner> column_runner_;
  std::unique_ptr<PipelineRunner> row_runner_;
};

#endif  // COMPILER_MAPPING_BUFFER_SIZE_CALCULATOR_H_
