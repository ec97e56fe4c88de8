#include "compiler/mapping/pipeline_utils.h"

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/representation/arithmetic.h"
#include "compiler/representation/pipeline.h"

namespace mapping {

bool DoesRequireMapping(const PipelineBuffer* buffer) {
  switch (buffer->kind()) {
    case PipelineBuffer::INOUT:
      return !buffer->IsPassedToDependentStage();
    case PipelineBuffer::ACCUM:
    case PipelineBuffer::GROUP_LOCAL:
      return true;
    case PipelineBuffer::LUT:
    case PipelineBuffer::CONST:
    case PipelineBuffer::BLOCK_CONST:
      if (buffer->writers().empty()) return false;
      return !buffer->IsDmaPreloaded();
    case PipelineBuffer::LOCAL:
      for (const PipelineStage* reader : buffer->readers()) {
        const ProgramBuffer* program_buffer = buffer->GetReaderProgramBuffer(reader);
        if (program_buffer->fixed_storage_ != 0) continue;
        // Formed in 64 bits and checked to fit: scales come from stored graphs.
        const int32_t size = base::CheckedInt32(representation::CheckedMulAdd(
            representation::CheckedMulAdd(program_buffer->ComponentRange().length(),
                                          program_buffer->scale_x_, 0),
            program_buffer->scale_y_, 0));
        if (size > 0) return true;
      }
      return false;
    case PipelineBuffer::INST:
      return false;
    default:
      LOG_UNREACHABLE();
      return false;
  }
}

bool DoesRequireMapping(const PipelineStage* stage) {
  if (stage->IsComputeStage()) return true;
  if (!stage->GetProducerStages().empty()) {
    if (stage->dependent_stages().empty()) {
      for (const PipelineBuffer* buffer : stage->input_buffers()) {
        CHECK(DoesRequireMapping(buffer));
      }
    }
    return true;
  }
  bool require_line_buffer = false;
  bool first = true;
  for (const PipelineBuffer* buffer : stage->output_buffers()) {
    if (first) {
      require_line_buffer = DoesRequireMapping(buffer);
      first = false;
    } else {
      CHECK_EQ(require_line_buffer, DoesRequireMapping(buffer));
    }
  }
  return require_line_buffer;
}

}  // namespace mapping
