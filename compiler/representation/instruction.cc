/*
 * Default behaviour of operands and instructions: a base operand reads as 0, a plain instruction
 * has no nested ones, and a block runs its children in order.
 */
#include "compiler/representation/instruction.h"

#include <sstream>

#include "base/logging.h"

int64_t Operand::ValueOnLane(const Processor& processor, int32_t x, int32_t y) const { return 0; }

const Operand& Instruction::input_operand(int32_t index) const {
  CHECK_LT(static_cast<size_t>(index), input_operands_.size()) << DebugString();
  return *input_operands_[index];
}

const std::vector<std::unique_ptr<Instruction>>& Instruction::block_instructions() const {
  // A static empty list, because the method returns a reference that must outlive the call.
  static const std::vector<std::unique_ptr<Instruction>> kNone;
  return kNone;
}

std::string Instruction::DebugString() const {
  std::ostringstream os;
  os << "op" << opcode_;
  for (const auto& operand : input_operands_) os << " " << operand->name();
  return os.str();
}

void InstructionBlock::Execute(const LaneContext& lane, Processor* processor) {
  for (const auto& instruction : instructions_) instruction->Execute(lane, processor);
}
