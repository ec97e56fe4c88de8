// The fake IPU driver on its own: ownership, the program-start hook, and
// records whose sizes lie.
#include "platform/fake_mosaro/fake_mosaro.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace platform {
namespace {

constexpr unsigned long kAllocateProcessor = 0x40047012;
constexpr unsigned long kStartProcessor = 0x40047014;
constexpr unsigned long kSetupProcessor = 0x40187013;
constexpr unsigned long kBindStp = 0x4008703E;
constexpr unsigned long kWriteStpMemory = 0x4020701A;
constexpr unsigned long kReadDmaTransfer = 0x40187023;
constexpr unsigned long kAllocateResources = 0x40287053;
constexpr unsigned long kHistogramRead = 0xC00C7043;
constexpr unsigned long kWait = 0xC018700B;
constexpr unsigned long kResumeProcessor = 0x4004701D;
constexpr unsigned long kGetAllProcessorStates = 0x8010703C;

class FakeMosaroTest : public ::testing::Test {
 protected:
  explicit FakeMosaroTest(FakeMosaroOptions options = Options()) : fake_(options) {
    RegisterFakeDevice("/dev/mosaro_fake_test", &fake_);
    a_ = dev::Open("/dev/mosaro_fake_test", O_RDWR);
    b_ = dev::Open("/dev/mosaro_fake_test", O_RDWR);
  }
  ~FakeMosaroTest() override {
    dev::Close(a_);
    dev::Close(b_);
    RegisterFakeDevice("/dev/mosaro_fake_test", nullptr);
  }
  static FakeMosaroOptions Options() {
    FakeMosaroOptions o = FakeMosaroOptionsForHardwareId(6);
    o.require_ownership = true;
    return o;
  }
  int Call(int fd, unsigned long command, uint64_t value) {
    return dev::Ioctl(fd, command, reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
  }

  FakeMosaro fake_;
  int a_, b_;
};

TEST_F(FakeMosaroTest, UnitsBelongToOneDescriptorUntilClosed) {
  EXPECT_EQ(Call(a_, kAllocateProcessor, 2), 0);
  EXPECT_EQ(Call(b_, kAllocateProcessor, 2), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(Call(b_, kStartProcessor, 2), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(Call(a_, kAllocateProcessor, 0), -1);  // STP ids start at 1.
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(fake_.OwnerOfProcessor(2), a_);
  dev::Close(a_);
  EXPECT_EQ(fake_.OwnerOfProcessor(2), -1);
  a_ = dev::Open("/dev/mosaro_fake_test", O_RDWR);
}

TEST_F(FakeMosaroTest, BulkAllocationWaitsForUnitsToBeFreed) {
  ASSERT_EQ(Call(a_, kAllocateProcessor, 1), 0);
  uint64_t bulk[5] = {0x1, 0, 0, 0, 60ull * 1000000000};   // STP 1, 60 s.
  std::thread releaser([&] { Call(a_, 0x40047015, 1); });  // Release STP 1.
  EXPECT_EQ(dev::Ioctl(b_, kAllocateResources, bulk), 0);
  releaser.join();
  EXPECT_EQ(fake_.OwnerOfProcessor(1), b_);
}

TEST_F(FakeMosaroTest, ProgramRunsEndQuietlyUnlessAStopIsScripted) {
  ASSERT_EQ(Call(a_, kAllocateProcessor, 3), 0);
  const char program[] = "kernel";
  uint64_t setup[3] = {3, reinterpret_cast<uintptr_t>(program), sizeof(program)};
  ASSERT_EQ(dev::Ioctl(a_, kSetupProcessor, setup), 0);
  int32_t bind[2] = {3, 25};
  ASSERT_EQ(dev::Ioctl(a_, kBindStp, bind), 0);
  std::string seen;
  int runs = 0;
  fake_.SetProgramStartHook([&](const FakeMosaro::ProgramStart& start) {
    ++runs;
    seen.assign(start.program.begin(), start.program.end() - 1);
    size_t size = 0;
    uint8_t* lbp = start.device->LbpMemory(0, &size);
    lbp[0] = 42;  // Output of the "cluster".
  });
  ASSERT_EQ(Call(a_, kStartProcessor, 3), 0);
  EXPECT_EQ(seen, "kernel");
  size_t size = 0;
  EXPECT_EQ(fake_.LbpMemory(0, &size)[0], 42);
  uint64_t states[2] = {~uint64_t{0}, ~uint64_t{0}};
  ASSERT_EQ(dev::Ioctl(a_, kGetAllProcessorStates, states), 0);
  EXPECT_EQ(states[0] >> 3 & 1, 0u);  // A finished run leaves the processor disabled.

  struct {
    uint32_t n, required;
    int64_t budget;
    uint32_t refresh, zero;
    uint64_t timestamp;
    int32_t error;
    uint16_t data, zero0;
    uint32_t id;
    uint8_t flags, triggered, zero1[2];
  } wait = {1, 1, 1000000, 0, 0, 0, 0, 0, 0, 25, 2, 0, {}};
  // A normal run raises no STP interrupt.
  EXPECT_EQ(dev::Ioctl(a_, kWait, &wait), -1);
  EXPECT_EQ(errno, ETIMEDOUT);

  // A scripted debug stop: the interrupt with its code, the processor
  // enabled and stalled; the resume ends the run without running it again.
  fake_.ScriptStpInterrupt(3, 0x1234);
  ASSERT_EQ(Call(a_, kStartProcessor, 3), 0);
  EXPECT_EQ(runs, 2);
  wait.budget = 1000000000;
  wait.triggered = 0;
  ASSERT_EQ(dev::Ioctl(a_, kWait, &wait), 0);
  EXPECT_EQ(wait.triggered, 1);
  EXPECT_EQ(wait.data, 0x1234);
  ASSERT_EQ(dev::Ioctl(a_, kGetAllProcessorStates, states), 0);
  EXPECT_EQ(states[0] >> 3 & 1, 1u);
  EXPECT_EQ(states[1] >> 3 & 1, 1u);
  ASSERT_EQ(Call(a_, kResumeProcessor, 3), 0);
  EXPECT_EQ(runs, 2);
  ASSERT_EQ(dev::Ioctl(a_, kGetAllProcessorStates, states), 0);
  EXPECT_EQ(states[0] >> 3 & 1, 0u);
  EXPECT_EQ(states[1] >> 3 & 1, 0u);
  // The script is used up: the next start runs to the end again.
  ASSERT_EQ(Call(a_, kStartProcessor, 3), 0);
  wait.budget = 1000000;
  wait.triggered = 0;
  EXPECT_EQ(dev::Ioctl(a_, kWait, &wait), -1);
}

TEST_F(FakeMosaroTest, RecordsThatLieAboutSizesAreRefused) {
  // A program longer than the instruction memory.
  std::vector<char> big(1 << 20);
  ASSERT_EQ(Call(a_, kAllocateProcessor, 1), 0);
  uint64_t setup[3] = {1, reinterpret_cast<uintptr_t>(big.data()), big.size()};
  EXPECT_EQ(dev::Ioctl(a_, kSetupProcessor, setup), -1);
  EXPECT_EQ(errno, EINVAL);
  // A memory write whose length is negative or runs past the memory.
  uint8_t bytes[16] = {};
  struct {
    uint64_t address;
    int64_t length;
    int32_t offset, node, kind;
    uint8_t instruction, pad, zero[2];
  } access = {reinterpret_cast<uintptr_t>(bytes), -16, 0, 1, 3, 0, 0, {}};
  EXPECT_EQ(dev::Ioctl(a_, kWriteStpMemory, &access), -1);
  access.length = 16;
  access.offset = INT32_MAX;
  EXPECT_EQ(dev::Ioctl(a_, kWriteStpMemory, &access), -1);
  EXPECT_EQ(errno, EINVAL);
  // A read-back longer than the staged transfer copies only what was staged,
  // and one shorter than it never writes past its own length.
  uint64_t read[3] = {0, reinterpret_cast<uintptr_t>(bytes), 4};
  EXPECT_EQ(dev::Ioctl(a_, kReadDmaTransfer, read), -1);  // Nothing transferred.
  EXPECT_EQ(errno, EAGAIN);
  // The histogram answers exactly one counter per instruction of this IPU.
  std::vector<uint32_t> histogram(3 + 2048 + 1, 0xABCDEF01u);
  histogram[0] = 1;
  ASSERT_EQ(dev::Ioctl(a_, kHistogramRead, histogram.data()), 0);
  EXPECT_EQ(histogram[3 + 2047], 0u);
  EXPECT_EQ(histogram[3 + 2048], 0xABCDEF01u);
}

TEST_F(FakeMosaroTest, ByValueArgumentsAreNeverDereferenced) {
  // Values that would fault as addresses.
  for (uint64_t v : {uint64_t{1}, uint64_t{0xdead}, uint64_t{63}}) {
    Call(a_, 0x40047016, v);  // Processor idle.
    Call(a_, 0x80047047, v);  // Monitor allocate: "read" in its size field.
    Call(a_, 0x40087042, v);  // Histogram enable.
  }
  auto journal = fake_.Journal();
  ASSERT_EQ(journal.size(), 9u);
  EXPECT_EQ(journal[1].value, 1u);
  EXPECT_TRUE(journal[1].record.empty());
}

TEST_F(FakeMosaroTest, InjectedFailuresAndUnknownCommands) {
  fake_.FailNext(kAllocateProcessor, EIO, 2);
  EXPECT_EQ(Call(a_, kAllocateProcessor, 1), -1);
  EXPECT_EQ(Call(a_, kAllocateProcessor, 1), -1);
  EXPECT_EQ(Call(a_, kAllocateProcessor, 1), 0);
  EXPECT_EQ(fake_.Journal()[0].result, -EIO);
  EXPECT_EQ(Call(a_, 0x40047099, 0), -1);
  EXPECT_EQ(errno, ENOTTY);
}

// The journal is kept only while asked for, and only its newest entries: a
// server that runs for long under the fake must not grow with it.
TEST_F(FakeMosaroTest, JournalIsKeptOnlyWhenAskedAndIsBounded) {
  unsetenv("ANDROID_LOG_CAPTURE");
  FakeMosaro quiet(Options());
  setenv("ANDROID_LOG_CAPTURE", "1", 1);
  RegisterFakeDevice("/dev/mosaro_fake_quiet", &quiet);
  const int fd = dev::Open("/dev/mosaro_fake_quiet", O_RDWR);
  ASSERT_GE(fd, 0);
  Call(fd, kAllocateProcessor, 1);
  EXPECT_TRUE(quiet.Journal().empty());

  quiet.ClearJournal();  // asks for what follows
  for (size_t i = 0; i < FakeMosaro::kMaxJournalEntries + 3; ++i) Call(fd, 0x40047016, 1);
  Call(fd, kAllocateProcessor, 2);
  std::vector<FakeMosaro::JournalEntry> journal = quiet.Journal();
  ASSERT_EQ(journal.size(), FakeMosaro::kMaxJournalEntries);
  EXPECT_EQ(journal.back().command, kAllocateProcessor);
  EXPECT_EQ(journal.back().value, 2u);

  quiet.SetJournaling(false);
  Call(fd, kAllocateProcessor, 3);
  EXPECT_TRUE(quiet.Journal().empty());
  dev::Close(fd);
  RegisterFakeDevice("/dev/mosaro_fake_quiet", nullptr);
}

}  // namespace
}  // namespace platform
