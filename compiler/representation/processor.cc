/*
 * Executes a program one instruction at a time over a grid of lanes, optionally logging each
 * completed step. Load fills the instruction table and sets the pc, and Run then calls Step until
 * the processor is halted. Step chooses the following pc before it executes, and a scalar
 * instruction runs once, any other on each lane. Instructions act back on the processor they are
 * given, so the halt and abort flags set during execution decide whether remaining lanes, logging
 * and further steps take place. A log stream has to be attached before a program is loaded.
 */
#include "compiler/representation/processor.h"

#include <iostream>

#include "base/logging.h"
#include "compiler/representation/arithmetic.h"

using representation::CeilDiv;
using representation::FloorDiv;

Processor::Processor(int32_t id, int32_t lane_width, int32_t lane_height, int32_t halo_x,
                     int32_t halo_y)
    : id_(id),
      lane_width_(lane_width),
      lane_height_(lane_height),
      halo_x_(halo_x),
      halo_y_(halo_y) {}

Processor::~Processor() = default;

Memory* Processor::GetMemory(int32_t kind) {
  // A kind outside 1 to 16, such as 0 or 17, gets the shared inaccessible memory instead of a null
  // pointer.
  if (kind >= 1 && kind <= 16) return MemoryOfKind(kind);
  return InaccessibleMemory::Get();
}

int64_t Processor::ReadMemory(int32_t kind, int64_t index, int32_t x, int32_t y) {
  return GetMemory(kind)->Read(index, x, y, "unknown");
}

void Processor::Halt() {
  halted_ = true;
  // Step has already advanced pc_ by the time an instruction runs, so in straight-line code pc_ -
  // 1 is the instruction being executed. The abort flag is left alone, so the remaining lanes
  // still run and the step is logged.
  last_pc_ = pc_ - 1;
}

void Processor::Assert(bool condition, const std::string& message) {
  if (condition) return;
  halted_ = true;
  // Unlike Halt, a failed assertion also cuts the current instruction short: later lanes are
  // skipped, and so are AfterStep and the log entry.
  abort_instruction_ = true;
  last_pc_ = pc_ - 1;
  std::cout << "Assertion Failure: " << message << std::endl;
}

void Processor::AbortInstruction() {
  // halted_ isn't touched, so only this instruction is given up and the next Step carries on.
  abort_instruction_ = true;
  last_pc_ = pc_ - 1;
}

void Processor::PrintArray(const base::ValueArray& array, const base::ValueMask* mask) {
  std::cout << base::FormatValueArray(array, array.is_float, array.bits, mask);
}

void Processor::Print(const std::string& text) { std::cout << text; }

void Processor::Reset() {
  pc_ = 0;
  // -1 means that no jump is pending. mark_ at -1 together with pc_ at 0 makes the next Step log a
  // launch again.
  jump_target_ = -1;
  mark_ = -1;
  last_pc_ = -1;
  abort_instruction_ = false;
  halted_ = false;
}

void Processor::ClearFlags() {
  // pc_ stays where it is, so Step can continue after the instruction that halted.
  halted_ = false;
  third_flag_ = false;
}

void Processor::SetDimensionValues(int64_t value0, int64_t value1) {
  dimension_values_[0] = value0;
  dimension_values_[1] = value1;
}

int64_t Processor::GetDimensionValue(int32_t dim) const {
  CHECK_LT(dim, MAX_DIMENSIONS);
  CHECK_GE(dim, 0);
  return dimension_values_[dim];
}

void Processor::SetDimensionFlags(bool flag0, bool flag1) {
  dimension_flags_[0] = flag0;
  dimension_flags_[1] = flag1;
}

bool Processor::GetDimensionFlag(int32_t dim) const {
  CHECK_LT(dim, MAX_DIMENSIONS);
  CHECK_GE(dim, 0);
  return dimension_flags_[dim];
}

void Processor::SetInstruction(int64_t index, const Instruction* instruction) {
  CHECK_GE(index, 0);
  // Growing the table leaves null entries in any gap, and Step refuses to execute those.
  if (static_cast<size_t>(index) >= instructions_.size()) instructions_.resize(index + 1);
  instructions_[index] = instruction;
}

base::ImageRegion Processor::LaneRegion(int32_t x, int32_t y) const {
  // Ends are inclusive: x = 4 with a width of 16 gives 4 to 19. The sum is widened to 64 bits
  // first so that it can't overflow int32.
  return base::ImageRegion(x, int64_t{x} + lane_width_ - 1, y, int64_t{y} + lane_height_ - 1);
}

// Numbers lanes block by block, and row by row inside a block. With 4 x 4 blocks, a width of 16
// and a halo of 4, a row holds 20 / 4 = 5 blocks. Lane (5, 6) is in block (1, 1), so its index is
// (1 + 1 * 5) * 16 + 1 + 2 * 4 = 105.
int64_t Processor::LaneIndex(const LaneContext& lane) const {
  const int64_t bw = block_width(), bh = block_height();
  const int64_t blocks_per_row = CeilDiv(int64_t{lane_width_} + halo_x_, bw);
  // Rounding down, not toward zero, keeps the offset in the block non-negative: with a width of 4,
  // x = -1 is block -1, offset 3.
  const int64_t bx = FloorDiv(lane.x, bw), by = FloorDiv(lane.y, bh);
  return (bx + by * blocks_per_row) * bw * bh + (lane.x - bw * bx) + (lane.y - bh * by) * bw;
}

// Inverse of LaneIndex for non-negative ids, and it must use the same blocks per row. With the
// sizes from the example there, 105 is block 6 with 9 left over, hence block (1, 1), offset (1, 2)
// and lane (5, 6).
LaneContext Processor::LaneFromIndex(int64_t id) const {
  CHECK(id >= 0);
  const int64_t bw = block_width(), bh = block_height();
  const int64_t blocks_per_row = CeilDiv(int64_t{lane_width_} + halo_x_, bw);
  const int64_t block = FloorDiv(id, bw * bh);
  const int64_t within = id - block * bw * bh;
  const int64_t block_y = FloorDiv(block, blocks_per_row);
  const int64_t block_x = block - block_y * blocks_per_row;
  LaneContext lane;
  lane.x = static_cast<int32_t>(block_x * bw + within % bw);
  lane.y = static_cast<int32_t>(block_y * bh + within / bw);
  return lane;
}

void Processor::Run(const ProgramCode* program) {
  Load(program);
  // Only halted_ ends the loop. A program that runs past its last instruction fails the pc check
  // in Step.
  while (!Step()) {
  }
}

void Processor::Load(const ProgramCode* program) {
  AfterStep();
  halted_ = false;
  program_ = program;
  pc_ = 0;
  instructions_.clear();
  const auto& code = program->code();
  // The table holds plain pointers into the program, so the program must outlive its execution
  // here.
  for (size_t i = 0; i < code.size(); ++i) SetInstruction(i, code[i].get());
}

bool Processor::Step() {
  if (halted_) return true;
  abort_instruction_ = false;
  if (log_stream_ != nullptr && mark_ == -1 && pc_ == 0) LogLaunch();
  mark_ = pc_;
  CHECK(pc_ >= 0 && static_cast<size_t>(pc_) < instructions_.size())
      << "pc " << pc_ << " outside the program";
  const Instruction* instruction = instructions_[pc_];
  CHECK(instruction != nullptr);
  // A jump takes effect one step late. If the instruction at 5 sets the target to 9, the one at 6
  // is still fetched and executed, and only then does 9 follow.
  if (jump_target_ != -1) {
    pc_ = jump_target_;
    jump_target_ = -1;
  } else {
    ++pc_;
  }
  Execute(*instruction);
  if (!abort_instruction_) {
    AfterStep();
    if (log_stream_ != nullptr) LogInstruction(*instruction, mark_);
  }
  return halted_;
}

void Processor::Execute(const Instruction& instruction) {
  if (instruction.IsScalar()) {
    ExecuteOnLane(LaneContext(), instruction);
    return;
  }
  // Lanes run column by column. After an abort the loops still finish, but ExecuteOnLane returns
  // at once.
  for (int32_t i = 0; i < lane_width_; ++i) {
    for (int32_t j = 0; j < lane_height_; ++j) ExecuteOnLane(LaneContext{i, j}, instruction);
  }
}

void Processor::ExecuteOnLane(const LaneContext& lane, const Instruction& instruction) {
  if (abort_instruction_) return;
  current_instruction_ = &instruction;
  // Instructions change processor state through the processor they are given.
  const_cast<Instruction&>(instruction).Execute(lane, this);
  // Checked again after execution, so the observer isn't told about a lane that aborted the
  // instruction.
  if (observer_ != nullptr && !abort_instruction_)
    observer_->InstructionExecuted(instruction, lane);
}

void Processor::SetLogStream(std::ostream* stream) {
  CHECK(!program_) << "Logging must begin before the program is set";
  log_stream_ = stream;
}

void Processor::LogLaunch() { *log_stream_ << "LAUNCH stp_id:" << id_ << "\n"; }

void Processor::LogOperand(int64_t pc, const Operand& operand, int32_t bits) {
  int32_t columns = 1, rows = 1;
  if (!operand.IsScalar()) {
    columns = lane_width_ + (operand.UsesHalo() ? halo_x_ : 0);
    rows = lane_height_ + (operand.UsesHalo() ? halo_y_ : 0);
  }
  // Lane sizes may be -1, so each factor is raised to at least 1. The loops below then do nothing
  // and a single zero remains.
  std::vector<int64_t> values(static_cast<size_t>(std::max(columns, 1)) * std::max(rows, 1), 0);
  for (int32_t j = 0; j < rows; ++j) {
    for (int32_t i = 0; i < columns; ++i) {
      values[i + static_cast<size_t>(j) * columns] = operand.ValueOnLane(*this, i, j);
    }
  }
  LogRegister(pc, operand.name(), bits, columns, rows, std::move(values));
}

void Processor::LogOperands(const Instruction& instruction, int64_t pc) {
  if (instruction.opcode() == Instruction::kLastOperandLoggedOpcode) {
    int32_t count = 0;
    // Counts the value operands to find the last one, which relies on their standing ahead of the
    // other inputs.
    for (const auto& operand : instruction.input_operands()) count += operand->IsValueOperand();
    const Operand& last = instruction.input_operand(count - 1);
    LogOperand(pc, last, last.bits());
    return;
  }
  for (const auto& operand : instruction.input_operands()) {
    if (!operand->IsRegister()) continue;
    if ((operand->properties() & Operand::kUnloggedPropertyBits) != 0) continue;
    if (operand->kind() == Operand::kUnloggedKind) continue;
    LogOperand(pc, *operand, operand->bits());
  }
}

void Processor::LogInstruction(const Instruction& instruction, int64_t index) {
  LogRegister(index, "pc", 16, 1, 1, {index});
  if (instruction.opcode() == Instruction::kBlockOpcode) {
    // The inner instructions have no pc of their own in the log; their operands are recorded under
    // that of the block.
    for (const auto& inner : instruction.block_instructions()) LogOperands(*inner, index);
  } else {
    LogOperands(instruction, index);
  }
}

void Processor::LogRegister(int64_t pc, const std::string& name, int32_t bits, int32_t columns,
                            int32_t rows, std::vector<int64_t> values) {
  RegisterTraceRecord record;
  record.location.stage = std::to_string(id_);
  record.location.pc = static_cast<uint64_t>(pc);
  record.location.reg = name;
  record.launch = -1;
  record.bits = bits;
  record.columns = columns;
  record.rows = rows;
  record.values = std::move(values);
  *log_stream_ << "REGISTER " << record << "\n";
  // Flushing after each record keeps the log complete up to the last step even if a failed check
  // ends the process.
  log_stream_->flush();
}

// Negative lane sizes describe an empty grid, since this processor has no lanes to run on.
ConstantProcessor::ConstantProcessor(const ProgramCode* program) : Processor(1, -1, -1, 0, 0) {
  SetProgram(program);
}

void ConstantProcessor::Execute(const Instruction& instruction) { LOG_UNIMPLEMENTED(); }
