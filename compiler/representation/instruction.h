// The least instruction interface the program representation needs. This
// system carries no instruction set: programs of stored graphs hold no code,
// and nothing runs one. The processor model and the buffer access lists walk
// code through this interface, and tests give it small instructions of their own.
#ifndef COMPILER_REPRESENTATION_INSTRUCTION_H_
#define COMPILER_REPRESENTATION_INSTRUCTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Processor;

// Where an instruction runs: one lane of the lane array, or (-32768, -32768)
// for an instruction that runs once for the whole processor.
struct LaneContext {
  int32_t x = -32768;
  int32_t y = -32768;
};

class Operand {
 public:
  // Operand property bits whose operands the register log leaves out.
  static constexpr uint32_t kUnloggedPropertyBits = 0x40 | 0x80;
  // Operands of this kind are never logged.
  static constexpr int32_t kUnloggedKind = 15;

  Operand(std::string name, int32_t kind, uint32_t properties)
      : name_(std::move(name)), kind_(kind), properties_(properties) {}
  virtual ~Operand() = default;

  const std::string& name() const { return name_; }
  int32_t kind() const { return kind_; }
  uint32_t properties() const { return properties_; }

  // A register the processor logs.
  virtual bool IsRegister() const { return false; }
  // An operand that carries a value of its own (not an immediate or a label).
  virtual bool IsValueOperand() const { return false; }
  // One value for the whole processor rather than one per lane.
  virtual bool IsScalar() const { return false; }
  // The register covers the halo as well as the lane array.
  virtual bool UsesHalo() const { return false; }
  // Bits of the operand's value in the register trace.
  virtual int32_t bits() const { return 16; }
  // The operand's value on lane (x, y).
  virtual int64_t ValueOnLane(const Processor& processor, int32_t x, int32_t y) const;

 private:
  std::string name_;
  int32_t kind_;
  uint32_t properties_;
};

// One instruction: a code item of a program. Owns its operands.
class Instruction {
 public:
  // A block of instructions is itself an instruction of this opcode.
  static constexpr int32_t kBlockOpcode = 3;
  // Logs only its last value operand.
  static constexpr int32_t kLastOperandLoggedOpcode = 141;

  Instruction(int32_t opcode, uint32_t properties) : opcode_(opcode), properties_(properties) {}
  virtual ~Instruction() = default;
  Instruction(const Instruction&) = delete;
  Instruction& operator=(const Instruction&) = delete;

  int32_t opcode() const { return opcode_; }
  uint32_t properties() const { return properties_; }

  // Appends an input operand (owned).
  void AddInputOperand(std::unique_ptr<Operand> operand) {
    input_operands_.push_back(std::move(operand));
  }
  const std::vector<std::unique_ptr<Operand>>& input_operands() const { return input_operands_; }
  // Fatal "static_cast<size_t>(index) < input_operands_.size()" followed by
  // the instruction's text when `index` is out of range.
  const Operand& input_operand(int32_t index) const;

  // Runs once for the whole processor instead of once per lane.
  virtual bool IsScalar() const { return false; }
  // The instructions of a block; empty for any other instruction.
  virtual const std::vector<std::unique_ptr<Instruction>>& block_instructions() const;
  // Does the instruction's work on one lane; the base does nothing.
  virtual void Execute(const LaneContext& lane, Processor* processor) {}

  // "op<opcode>" and the operand names.
  virtual std::string DebugString() const;

 private:
  int32_t opcode_;
  uint32_t properties_;
  std::vector<std::unique_ptr<Operand>> input_operands_;
};

// A block of instructions (opcode kBlockOpcode); owns them.
class InstructionBlock : public Instruction {
 public:
  InstructionBlock() : Instruction(kBlockOpcode, 0) {}
  void AddInstruction(std::unique_ptr<Instruction> instruction) {
    instructions_.push_back(std::move(instruction));
  }
  const std::vector<std::unique_ptr<Instruction>>& block_instructions() const override {
    return instructions_;
  }
  // Runs the instructions of the block in order on the lane.
  void Execute(const LaneContext& lane, Processor* processor) override;

 private:
  std::vector<std::unique_ptr<Instruction>> instructions_;
};

#endif  // COMPILER_REPRESENTATION_INSTRUCTION_H_
