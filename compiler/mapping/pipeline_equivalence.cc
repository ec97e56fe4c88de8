/*
 * Checks that two pipelines agree in what matters to mapping, and stops at the first difference
 * with a fatal message. MatchPipelines pairs the stages and buffers that need mapping by id.
 * CheckProgramsEquivalent then walks the pairs three times: stage identity and alignment, buffer
 * identity and padding method, and finally the sizing of the program buffers that join stages to
 * buffers. The last pass needs both maps, because a program buffer is looked up through a buffer
 * and the stage that reads or writes it.
 */
#include "compiler/mapping/pipeline_equivalence.h"

#include <ostream>
#include <string>

#include "base/logging.h"
#include "compiler/representation/pipeline.h"
#include "compiler/representation/program_properties.h"

namespace mapping {
namespace {

// Comparison operands with the text forms the equivalence check prints.
struct AlignmentText {
  StartAddressAlignment alignment;
  bool operator==(const AlignmentText& o) const { return alignment == o.alignment; }
};

// Prints x:y/x_offset:y_offset, the form that appears for both operands when alignments differ.
std::ostream& operator<<(std::ostream& os, const AlignmentText& text) {
  return os << text.alignment.x << ":" << text.alignment.y << "/" << text.alignment.x_offset << ":"
            << text.alignment.y_offset;
}

// Holds a minimum and a maximum as one operand, so a mismatch in either bound prints both, for
// example (-1:1) against (-1:2).
struct OffsetPairText {
  int32_t first;
  int32_t second;
  bool operator==(const OffsetPairText& o) const { return first == o.first && second == o.second; }
};

std::ostream& operator<<(std::ostream& os, const OffsetPairText& text) {
  return os << "(" << text.first << ":" << text.second << ")";
}

}  // namespace

// A comparison check whose text names an expression other than the operands
// compared (wrapped for printing, or read through another accessor).
#define EQUIVALENCE_CHECK_EQ(expression, val1, val2)                  \
  while (std::string* equivalence_check_result =                      \
             ::base_logging::CheckEqImpl((val1), (val2), expression)) \
  ::base_logging::LogMessageFatal(__FILE__, __LINE__, equivalence_check_result)

// Walks the stages and buffers of `one` and looks up each partner in `two`. A partner that is
// missing or does not itself need mapping is fatal. The result holds plain pointers into both
// pipelines, so both must outlive it.
PipelineMatching MatchPipelines(const Pipeline& one, const Pipeline& two) {
  PipelineMatching matching;
  matching.one = &one;
  matching.two = &two;
  for (const PipelineStage* stage : one.stages()) {
    if (!DoesRequireMapping(stage)) continue;
    const PipelineStage* other_stage = two.FindStageById(stage->stage_id());
    CHECK(other_stage != nullptr) << stage->name();
    CHECK(mapping::DoesRequireMapping(other_stage)) << stage->name();
    matching.stages[stage] = other_stage;
  }
  for (const PipelineBuffer* buffer : one.buffers()) {
    if (!DoesRequireMapping(buffer)) continue;
    const PipelineBuffer* other_buffer = two.FindBufferById(buffer->buffer_id());
    CHECK(other_buffer != nullptr) << buffer->name();
    CHECK(mapping::DoesRequireMapping(other_buffer)) << buffer->name();
    matching.buffers[buffer] = other_buffer;
  }
  return matching;
}

// Compares the sizing factors first, then the write offsets in x and y as minimum and maximum
// pairs.
void CheckSameSizing(const ProgramBuffer& one, const ProgramBuffer& two) {
  CHECK(one.HasSameSizingFactors(two));
  EQUIVALENCE_CHECK_EQ("one.write_offset_x_ == two.write_offset_x_",
                       (OffsetPairText{one.write_min_x_, one.write_max_x_}),
                       (OffsetPairText{two.write_min_x_, two.write_max_x_}))
      << one.DebugString();
  EQUIVALENCE_CHECK_EQ("one.write_offset_y_ == two.write_offset_y_",
                       (OffsetPairText{one.write_min_y_, one.write_max_y_}),
                       (OffsetPairText{two.write_min_y_, two.write_max_y_}))
      << one.DebugString();
}

void CheckProgramsEquivalent(const Pipeline& pipeline_one, const Pipeline& pipeline_two) {
  const PipelineMatching matching = MatchPipelines(pipeline_one, pipeline_two);
  for (const auto& [stage_one, stage_two] : matching.stages) {
    const PipelineStage& one = *stage_one;
    const PipelineStage& two = *stage_two;
    CHECK_EQ(one.kind(), two.kind()) << one.name();
    CHECK_EQ(one.stage_id(), two.stage_id()) << one.name();
    CHECK_EQ(one.GetProgramOrDmaName(), two.GetProgramOrDmaName()) << one.name();
    // Everything below reads program(), which is done for compute stages only.
    if (!one.IsComputeStage()) continue;
    CHECK_EQ(one.program()->HasStartAddressAlignment(), two.program()->HasStartAddressAlignment())
        << one.name();
    // The check above has made sure that both programs have an alignment or neither does, so
    // testing one is enough before reading both.
    if (one.program()->HasStartAddressAlignment()) {
      EQUIVALENCE_CHECK_EQ(
          "one.program()->GetStartAddressAlignment() == two.program()->GetStartAddressAlignment()",
          AlignmentText{one.program()->GetStartAddressAlignment()},
          AlignmentText{two.program()->GetStartAddressAlignment()})
          << one.name();
    }
  }
  for (const auto& [buffer_one, buffer_two] : matching.buffers) {
    const PipelineBuffer& one = *buffer_one;
    const PipelineBuffer& two = *buffer_two;
    CHECK_EQ(one.kind(), two.kind()) << one.name();
    CHECK_EQ(one.buffer_id(), two.buffer_id()) << one.name();
    CHECK_EQ(one.program_buffer_name(), two.program_buffer_name()) << one.name();
    // Only the method takes part in the comparison; the padding value and region do not.
    EQUIVALENCE_CHECK_EQ("one.padding_parameter().method == two.padding_parameter().method",
                         one.padding().method, two.padding().method)
        << one.name();
  }
  for (const auto& [stage_one, stage_two] : matching.stages) {
    if (stage_one->IsDmaStage()) continue;
    for (const PipelineBuffer* input : stage_one->input_buffers()) {
      const auto it = matching.buffers.find(input);
      // A buffer that needs no mapping has no entry in the map, so its sizing is not compared.
      if (it == matching.buffers.end()) continue;
      // Each side is asked with its own stage: the input with stage_one, its partner with
      // stage_two. Swapping them would look up a reader from the other pipeline.
      CheckSameSizing(*input->GetReaderProgramBuffer(stage_one),
                      *it->second->GetReaderProgramBuffer(stage_two));
    }
    for (const PipelineBuffer* output : stage_one->output_buffers()) {
      const auto it = matching.buffers.find(output);
      if (it == matching.buffers.end()) continue;
      // The same comparison from the writing side, so a buffer between two compute stages is
      // checked once for its writer and once for its reader.
      CheckSameSizing(*output->GetWriterProgramBuffer(stage_one),
                      *it->second->GetWriterProgramBuffer(stage_two));
    }
  }
}

#undef EQUIVALENCE_CHECK_EQ

}  // namespace mapping
