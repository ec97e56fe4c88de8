/*
 * Exercises the lane-stepping processor model with two small helpers: a register whose value
 * encodes its lane, and an instruction that counts its runs and can halt. Together they let one
 * Run show the lane loop, the halt and the exact register trace. Other tests check lane numbering,
 * fatal messages and the reset after a failed assertion. The last one looks at process-wide state:
 * the registered memory flag and the open file descriptors.
 */
#include "compiler/representation/processor.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <sstream>

#include "base/flag_registry.h"
#include "compiler/representation/memory.h"
#include "compiler/representation/program.h"
#include "gtest/gtest.h"

namespace {

// A register whose value on lane (x, y) is 10 * y + x.
class LaneRegister : public Operand {
 public:
  explicit LaneRegister(const std::string& name, uint32_t properties = 0)
      : Operand(name, 1, properties) {}
  bool IsRegister() const override { return true; }
  bool IsValueOperand() const override { return true; }
  // Differs on each lane of a 2 by 2 array, so a trace with x and y swapped would not match: lane
  // (1, 0) holds 1 and lane (0, 1) holds 10.
  int64_t ValueOnLane(const Processor&, int32_t x, int32_t y) const override { return 10 * y + x; }
};

// Counts its runs; halts the processor when `halts`.
class CountingInstruction : public Instruction {
 public:
  CountingInstruction(int* runs, bool halts) : Instruction(7, 0), runs_(runs), halts_(halts) {}
  void Execute(const LaneContext& lane, Processor* processor) override {
    ++*runs_;
    // Halting on lane (0, 0), the first one run, shows that a halt ends the stepping and not the
    // instruction: the other three lanes still run.
    if (halts_ && lane.x == 0 && lane.y == 0) processor->Halt();
  }

 private:
  int* runs_;
  bool halts_;
};

TEST(ProcessorTest, RunsEveryLaneAndLogsRegisters) {
  Program program("kernel");
  int runs = 0;
  auto first = std::make_unique<CountingInstruction>(&runs, false);
  first->AddInputOperand(std::make_unique<LaneRegister>("v0"));
  first->AddInputOperand(std::make_unique<LaneRegister>("hidden", Operand::kUnloggedPropertyBits));
  program.AddCode(std::move(first));
  program.AddCode(std::make_unique<CountingInstruction>(&runs, true));

  Processor processor(3, 2, 2, 0, 0);
  std::ostringstream log;
  // The stream must be attached before Run, since Run loads the program and SetLogStream is fatal
  // from then on.
  processor.SetLogStream(&log);
  processor.Run(&program);
  EXPECT_EQ(runs, 8);  // Two instructions on four lanes.
  EXPECT_TRUE(processor.IsHalted());
  EXPECT_EQ(processor.GetLastPc(), 1);
  // The 16-bit values print as four hex digits, one line per y, so 10 and 11 in the second row
  // become 000a and 000b. The hidden operand leaves no record, and the second instruction, having
  // no operands, leaves just its pc.
  EXPECT_EQ(log.str(),
            "LAUNCH stp_id:3\n"
            "REGISTER stage:3 pc:0 reg:pc bits:16 0000\n"
            "REGISTER stage:3 pc:0 reg:v0 bits:16\n0000 0001\n000a 000b\n"
            "REGISTER stage:3 pc:1 reg:pc bits:16 0001\n");
  EXPECT_TRUE(processor.Step());  // Halted: nothing more runs.
  EXPECT_EQ(runs, 8);
}

TEST(ProcessorTest, LanesAndDimensions) {
  Processor processor(1, 4, 2, 2, 1);
  // With width 4 and halo 2 a row takes 6 numbers, so 5 is the last lane of row 0, inside the
  // halo, and 6 is the first of row 1.
  for (int64_t id : {0, 1, 5, 6, 11}) {
    EXPECT_EQ(processor.LaneIndex(processor.LaneFromIndex(id)), id);
  }
  EXPECT_EQ(processor.LaneIndex(LaneContext{1, 1}), 7);  // x + y * (width + halo x)
  EXPECT_EQ(processor.LaneRegion(8, 4), base::ImageRegion(8, 11, 4, 5));
  processor.SetDimensionValues(5, 9);
  EXPECT_EQ(processor.GetDimensionValue(1), 9);
  EXPECT_DEATH(processor.GetDimensionValue(2), "dim < MAX_DIMENSIONS");
  EXPECT_DEATH(processor.GetDimensionFlag(-1), "dim >= 0");
  EXPECT_DEATH(processor.LaneFromIndex(-1), "Check failed: id >= 0 ");
}

TEST(ProcessorDeathTest, InaccessibleMemoryAndLateLogging) {
  Processor processor(1, 1, 1, 0, 0);
  EXPECT_EQ(processor.GetMemory(0), InaccessibleMemory::Get());
  EXPECT_EQ(processor.GetMemory(17), InaccessibleMemory::Get());
  // Kind 5 lies within 1 to 16, but the base processor has no memories, so it gets the shared one
  // too.
  EXPECT_EQ(processor.GetMemory(5), InaccessibleMemory::Get());
  EXPECT_FALSE(InaccessibleMemory::Get()->IsAccessibleAt(1, 2, 0, 0));
  EXPECT_DEATH(processor.ReadMemory(3, 12, 4, 5),
               "Check failed: false Trying to read from inaccessible memory, index=12, x=4, y=5 "
               "from unknown");
  EXPECT_DEATH(InaccessibleMemory::Get()->WriteAt(10, 2, 0, 1, 99, "test"),
               "Trying to write to inaccessible memory, index=12, x=0, y=1 from test");

  Program program("p");
  processor.Load(&program);
  std::ostringstream log;
  EXPECT_DEATH(processor.SetLogStream(&log),
               "Check failed: !program_ Logging must begin before the program is set");
  EXPECT_DEATH(program.processor()->Execute(Instruction(1, 0)), "Unimplemented code ");
}

TEST(ProcessorTest, AssertionFailureHalts) {
  Processor processor(1, 1, 1, 0, 0);
  testing::internal::CaptureStdout();
  processor.Assert(true, "fine");
  processor.Assert(false, "lane overflow");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Assertion Failure: lane overflow\n");
  EXPECT_TRUE(processor.IsHalted());
  EXPECT_TRUE(processor.IsInstructionAborted());
  processor.Reset();
  EXPECT_FALSE(processor.IsHalted());
  EXPECT_EQ(processor.GetMark(), -1);
}

TEST(MemoryModuleTest, FlagRegisteredAndRandomDeviceNotOpened) {
  bool found = false;
  for (const base::FlagInfo& info : base::GetAllFlagInfo()) {
    if (info.name != "randomize_memory") continue;
    found = true;
    EXPECT_EQ(info.type, "bool");
    EXPECT_EQ(info.default_value, "true");
    EXPECT_EQ(info.description, "Randomize memory to detect unsafe use of uninitialized memory");
    EXPECT_NE(info.filename.find("compiler/representation/memory"), std::string::npos)
        << info.filename;
  }
  EXPECT_TRUE(found);
  // Nothing has asked for random bytes, so the device must not be open.
  DIR* dir = opendir("/proc/self/fd");
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = readdir(dir)) {
    // readlink writes no terminator; the zeroed array and the size less one keep the target a
    // valid C string.
    char target[PATH_MAX] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(path.c_str(), target, sizeof(target) - 1) > 0) {
      EXPECT_STRNE(target, "/dev/urandom") << path;
    }
  }
  closedir(dir);
}

}  // namespace
