// The execution model of one stencil processor: a program stepped instruction
// by instruction over the lanes of the lane array, with an optional register
// trace. Every program embeds a ConstantProcessor; nothing in this system runs
// it, but the model keeps its bookkeeping and its trace format.
#ifndef COMPILER_REPRESENTATION_PROCESSOR_H_
#define COMPILER_REPRESENTATION_PROCESSOR_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/fp.h"
#include "base/image_region.h"
#include "compiler/representation/instruction.h"
#include "compiler/representation/memory.h"
#include "compiler/representation/program_code.h"
#include "compiler/trace/trace_analysis.h"

// Told of every instruction that ran to completion.
class ProcessorObserver {
 public:
  virtual ~ProcessorObserver() = default;
  virtual void InstructionExecuted(const Instruction& instruction, const LaneContext& lane) = 0;
};

class Processor {
 public:
  static constexpr int32_t MAX_DIMENSIONS = 2;
  static constexpr int32_t kNumMemoryKinds = 26;

  Processor(int32_t id, int32_t lane_width, int32_t lane_height, int32_t halo_x, int32_t halo_y);
  virtual ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // The memory of `kind` (1 to 16); the shared InaccessibleMemory for any
  // other kind, and for every kind this processor does not have.
  Memory* GetMemory(int32_t kind);
  // One accessor per memory kind (0 to kNumMemoryKinds - 1); the base has no memories.
  virtual Memory* MemoryOfKind(int32_t kind) { return InaccessibleMemory::Get(); }
  // GetMemory(kind)->Read with source "unknown".
  virtual int64_t ReadMemory(int32_t kind, int64_t index, int32_t x, int32_t y);

  virtual void Halt();
  // With a false condition: halts, aborts the instruction and writes
  // "Assertion Failure: <message>" to standard output.
  virtual void Assert(bool condition, const std::string& message);
  virtual void AbortInstruction();
  // FormatValueArray of the array with its own float flag and width, to standard output.
  virtual void PrintArray(const base::ValueArray& array, const base::ValueMask* mask);
  virtual void Print(const std::string& text);

  // pc 0, no jump target, mark and last pc -1, abort and halted cleared.
  virtual void Reset();
  virtual void ClearFlags();

  void SetDimensionValues(int64_t value0, int64_t value1);
  // Fatal "dim < MAX_DIMENSIONS" / "dim >= 0" outside 0..1.
  int64_t GetDimensionValue(int32_t dim) const;
  void SetDimensionFlags(bool flag0, bool flag1);
  bool GetDimensionFlag(int32_t dim) const;

  void SetJumpTarget(int64_t target) { jump_target_ = target; }
  void SetPc(int64_t pc) { pc_ = pc; }
  int64_t GetPc() const { return pc_; }
  void SetMark(int64_t mark) { mark_ = mark; }
  int64_t GetMark() const { return mark_; }
  int64_t GetLastPc() const { return last_pc_; }
  void SetLastPc(int64_t last_pc) { last_pc_ = last_pc; }
  // The program, through its code: that is all a processor reads of it.
  void SetProgram(const ProgramCode* program) { program_ = program; }
  const ProgramCode* GetProgram() const { return program_; }
  bool IsHalted() const { return halted_; }
  bool IsInstructionAborted() const { return abort_instruction_; }

  // Grows the instruction table to index + 1 when needed. Not owned.
  void SetInstruction(int64_t index, const Instruction* instruction);

  int32_t lane_array_width() const { return lane_width_; }
  int32_t lane_array_height() const { return lane_height_; }
  // (x, x + width - 1, y, y + height - 1).
  base::ImageRegion LaneRegion(int32_t x, int32_t y) const;
  int32_t halo_x() const { return halo_x_; }
  int32_t halo_y() const { return halo_y_; }
  // Block-major number of a lane; LaneFromIndex inverts it (fatal
  // "Check failed: id >= 0 " for a negative id).
  int64_t LaneIndex(const LaneContext& lane) const;
  LaneContext LaneFromIndex(int64_t id) const;
  virtual int32_t block_width() const { return 1; }
  virtual int32_t block_height() const { return 1; }
  int32_t block_size() const { return block_width() * block_height(); }

  // Load, then Step until halted.
  void Run(const ProgramCode* program);
  // Takes the program's instructions, numbered from 0; clears the halted flag.
  void Load(const ProgramCode* program);
  // Runs the instruction at pc; answers the halted flag (true at once when halted).
  bool Step();
  // A scalar instruction runs once; any other once per lane, x outer.
  virtual void Execute(const Instruction& instruction);
  void ExecuteOnLane(const LaneContext& lane, const Instruction& instruction);

  void set_id(int32_t id) { id_ = id; }
  int32_t id() const { return id_; }
  // Fatal "Check failed: !program_ " "Logging must begin before the program
  // is set" once a program is set. Not owned.
  void SetLogStream(std::ostream* stream);
  void ClearLogStream() { log_stream_ = nullptr; }
  // Not owned.
  void SetObserver(ProcessorObserver* observer) { observer_ = observer; }

  // Register trace: "LAUNCH stp_id:<id>" and "REGISTER <record>" lines.
  void LogLaunch();
  void LogInstruction(const Instruction& instruction, int64_t index);
  void LogRegister(int64_t pc, const std::string& name, int32_t bits, int32_t columns, int32_t rows,
                   std::vector<int64_t> values);

 protected:
  // Called after Load and after every completed step; the base does nothing.
  virtual void AfterStep() {}

 private:
  void LogOperand(int64_t pc, const Operand& operand, int32_t bits);
  void LogOperands(const Instruction& instruction, int64_t pc);

  int32_t id_;
  std::ostream* log_stream_ = nullptr;
  bool abort_instruction_ = false;
  bool halted_ = false;
  bool third_flag_ = false;
  int32_t lane_width_;
  int32_t lane_height_;
  int32_t halo_x_;
  int32_t halo_y_;
  int64_t dimension_values_[MAX_DIMENSIONS] = {0, 0};
  bool dimension_flags_[MAX_DIMENSIONS] = {false, false};
  int64_t jump_target_ = -1;
  int64_t pc_ = 0;
  int64_t mark_ = -1;
  int64_t last_pc_ = -1;
  const ProgramCode* program_ = nullptr;
  std::vector<const Instruction*> instructions_;
  ProcessorObserver* observer_ = nullptr;
  const Instruction* current_instruction_ = nullptr;
};

// The processor every program embeds: id 1, no lane array, no halo. It cannot
// execute: Execute is fatal "Unimplemented code ".
class ConstantProcessor : public Processor {
 public:
  explicit ConstantProcessor(const ProgramCode* program);
  void Execute(const Instruction& instruction) override;
};

#endif  // COMPILER_REPRESENTATION_PROCESSOR_H_
