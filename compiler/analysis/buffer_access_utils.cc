/*
 * Builds the ordered access list of a stage from one of three sources: a fixed default, the lists
 * stored with the program, or a scan of the program's instructions. The scan yields start accesses
 * only, without duplicates, because no instruction says when a buffer is done with. The finishes
 * are therefore appended afterwards from the program's declared buffers. The order of the pairs is
 * the result, so moving a loop or an append changes what callers see.
 */
#include "compiler/analysis/buffer_access_utils.h"

#include "base/logging.h"
#include "compiler/representation/instruction.h"
#include "compiler/representation/pipeline.h"
#include "compiler/representation/program.h"
#include "compiler/representation/program_properties.h"

namespace analysis {
namespace {

using AccessList = base::IndexedList<BufferAccessPair>;

// Properties-word bits and opcodes of the instructions that touch buffers.
constexpr uint32_t kLoadBit = 0x80;
constexpr uint32_t kStoreBit = 0x1000;
constexpr uint32_t kReadBit = 0x40000;
constexpr uint32_t kReadModifyWriteBit = 0x80000;
constexpr int32_t kLoadOpcodeA = 140;
constexpr int32_t kLoadOpcodeB = 141;
constexpr int32_t kIgnoredOpcode = 162;

// The key is buffer plus type, so one buffer can hold both a read start and a write start. Null
// counts as a buffer here: two stores to unknown names leave a single null pair.
void AppendOnce(AccessList* list, PipelineBuffer* buffer, BufferAccessType type) {
  const BufferAccessPair pair{buffer, type};
  if (!list->Contains(pair)) list->PushBack(pair);
}

AccessList DefaultAccessList(const PipelineStage* stage) {
  AccessList list;
  for (PipelineBuffer* buffer : stage->output_buffers()) {
    if (!buffer->IsImageBuffer()) continue;
    list.PushBack({buffer, BUFFER_WRITE_START});
    list.PushBack({buffer, BUFFER_WRITE_FINISH});
  }
  for (PipelineBuffer* buffer : stage->input_buffers()) {
    if (!buffer->IsImageBuffer()) continue;
    list.PushBack({buffer, BUFFER_READ_START});
    list.PushBack({buffer, BUFFER_READ_FINISH});
  }
  return list;
}

void AddInstructionAccesses(const PipelineStage* stage, const Instruction& instruction,
                            AccessList* list) {
  const uint32_t properties = instruction.properties();
  const int32_t opcode = instruction.opcode();
  const bool is_load =
      (properties & kLoadBit) != 0 || opcode == kLoadOpcodeA || opcode == kLoadOpcodeB;
  const bool is_store = (properties & kStoreBit) != 0;
  // Has to return before operand 0 is touched, since an instruction without a buffer access may
  // have no operands. The ignored opcode wins over any load or store bit.
  if ((!is_load && !is_store) || opcode == kIgnoredOpcode) return;
  const std::string& name = instruction.input_operand(0).name();
  // Direction comes from the read bit alone; the load and store tests above only decide whether
  // the instruction counts.
  const bool reads = (properties & kReadBit) != 0;
  if (reads && (properties & kReadModifyWriteBit) != 0) {
    PipelineBuffer* buffer = stage->FindInputBuffer(name);
    AppendOnce(list, buffer, BUFFER_READ_START);
    AppendOnce(list, buffer, BUFFER_WRITE_START);
  } else if (reads) {
    AppendOnce(list, stage->FindInputBuffer(name), BUFFER_READ_START);
  } else {
    AppendOnce(list, stage->FindOutputBuffer(name), BUFFER_WRITE_START);
  }
}

}  // namespace

AccessList BufferAccessList(const PipelineStage* stage, bool x_dimension) {
  // Decided before the program is looked at, so nothing below runs for a DMA stage.
  if (stage->IsDmaStage()) return DefaultAccessList(stage);
  const Program* program = stage->program();
  AccessList list;
  if (program->has_buffer_access_list()) {
    // Entries are copied as they stand: repeated pairs are kept, and an empty list is returned
    // empty instead of falling back to the default.
    for (const BufferAccessEntry& entry : program->buffer_access_list(x_dimension)) {
      const bool is_write = entry.type == BUFFER_WRITE_START || entry.type == BUFFER_WRITE_FINISH;
      PipelineBuffer* buffer = is_write ? stage->FindOutputBuffer(entry.buffer_name)
                                        : stage->FindInputBuffer(entry.buffer_name);
      CHECK(buffer != nullptr) << "no buffer " << entry.buffer_name << " in " << stage->name();
      list.PushBack({buffer, static_cast<BufferAccessType>(entry.type)});
    }
    return list;
  }
  CHECK(stage->IsComputeStage());
  CHECK(!program->IsOptionSet(representation::kOptionConsumeAndCommit));
  CHECK(!program->IsOptionSet(representation::kOptionTraversalLoops));
  for (const auto& item : program->code()) {
    if (program->code_form() == 0) {
      AddInstructionAccesses(stage, *item, &list);
    } else {
      for (const auto& instruction : item->block_instructions()) {
        AddInstructionAccesses(stage, *instruction, &list);
      }
    }
  }
  // Must be tested before the finishes are added, or a program without loads and stores would get
  // finishes with no starts.
  if (list.empty()) return DefaultAccessList(stage);
  // Walks declared buffers, not scanned ones, so a buffer that no instruction touched still gets
  // its finish. An accumulator passes both loops.
  for (const ProgramBuffer& buffer : program->buffers()) {
    if (buffer.type_ == ProgramBuffer::IO_INPUT || buffer.type_ == ProgramBuffer::IO_ACCUM) {
      list.PushBack({stage->FindInputBuffer(buffer.name_), BUFFER_READ_FINISH});
    }
  }
  for (const ProgramBuffer& buffer : program->buffers()) {
    if (buffer.type_ == ProgramBuffer::IO_ACCUM || buffer.type_ == ProgramBuffer::IO_OUTPUT) {
      list.PushBack({stage->FindOutputBuffer(buffer.name_), BUFFER_WRITE_FINISH});
    }
  }
  return list;
}

}  // namespace analysis
