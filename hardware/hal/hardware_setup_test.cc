/*
 * Checks that a hardware setup takes its counts, versions and execution platform from what the
 * driver reports, and that failures come back as null, a negated errno or a fatal check. A FakeIpu
 * is built from an id or a set of options and gives the tests a device path, a configured setup, a
 * HAL and the fake driver behind them. The tests then change the options, make one command fail,
 * or read the journal of commands. The debug-file test at the end needs no device, only a scratch
 * directory.
 */
#include "hardware/hal/hardware_setup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "gtest/gtest.h"
#include "hardware/hal/hal_test_fixture.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "util/testing/scratch_dir.h"

namespace hardware {
namespace {

using testing::FakeIpu;
using testing::Logged;

struct SetupCase {
  uint32_t hardware_id;
  uint32_t reported_stps;  // 0: as built in.
  int32_t version_major;
};

class SetupByHardwareId : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupByHardwareId, DriverCountsOverrideTheBuiltInConfiguration) {
  const SetupCase c = GetParam();
  platform::FakeMosaroOptions options = platform::FakeMosaroOptionsForHardwareId(c.hardware_id);
  // Zero keeps the count that the options already hold for this hardware id.
  if (c.reported_stps) options.num_stps = c.reported_stps;
  // Moves the reported channel count away from the default for this id, so a setup that kept its
  // built-in number would fail below.
  options.num_dma_channels += 2;
  options.num_interrupts = 60;
  options.version_increment = 7;
  FakeIpu ipu(options);
  ASSERT_NE(ipu.setup, nullptr);
  const IpuHardwareSetup& s = *ipu.setup;
  EXPECT_EQ(s.GetHardwareId(), static_cast<int32_t>(c.hardware_id));
  EXPECT_EQ(s.GetNumStencilProcessors(), static_cast<int32_t>(options.num_stps));
  EXPECT_EQ(s.GetNumDmaChannels(), static_cast<int32_t>(options.num_dma_channels));
  EXPECT_EQ(s.GetNumInterrupts(), 60);
  EXPECT_EQ(s.GetNumLineBufferPools(), static_cast<int32_t>(options.num_lbps));
  EXPECT_EQ(s.GetVersionMajor(), static_cast<uint32_t>(c.version_major));
  EXPECT_EQ(s.GetVersionIncrement(), 7u);
  EXPECT_EQ(s.GetExecutionPlatform(), kPlatformDevice);
  // Interrupt ids: DMA channels from 0, then the STPs, BIF, MMU.
  const auto* irq = s.GetInterruptDescription();
  EXPECT_EQ(irq->dma_channel_interrupt_base, 0);
  // With 16 DMA channels and 4 STPs the bases are 0, 16, 20 and 21: each block starts where the
  // one before it ends, and the BIF takes a single id.
  EXPECT_EQ(irq->stp_interrupt_base, s.GetNumDmaChannels());
  EXPECT_EQ(irq->bif_interrupt_base, irq->stp_interrupt_base + s.GetNumStencilProcessors());
  EXPECT_EQ(irq->mmu_interrupt_base, irq->bif_interrupt_base + 1);
  EXPECT_EQ(s.GetIpuDescription()->hardware_version_major, c.version_major);
  for (int32_t i = 0; i < s.GetNumMipiInputInterfaces(); ++i) {
    EXPECT_EQ(s.GetMipiInputInterface(i).interface_index, i);
  }
}

// Ids 6 and 14 also override the STP count, with 4 and 3; the other ids keep their default.
INSTANTIATE_TEST_SUITE_P(Ids, SetupByHardwareId,
                         ::testing::Values(SetupCase{3, 0, 0}, SetupCase{6, 4, 0},
                                           SetupCase{8, 0, 1}, SetupCase{12, 0, 2},
                                           SetupCase{14, 3, 2}));

// The simulator flag outranks the FPGA flag: with both set the platform is emulation.
TEST(HardwareSetup, ExecutionPlatformFromTheDriverFlags) {
  struct {
    bool simulator, fpga;
    int32_t platform;
  } cases[] = {{true, true, kPlatformEmulation},
               {true, false, kPlatformEmulation},
               {false, true, kPlatformFpga},
               {false, false, kPlatformDevice}};
  for (const auto& c : cases) {
    platform::FakeMosaroOptions options = platform::FakeMosaroOptionsForHardwareId(6);
    options.is_simulator = c.simulator;
    options.is_fpga = c.fpga;
    FakeIpu ipu(options);
    ASSERT_NE(ipu.setup, nullptr);
    EXPECT_EQ(ipu.setup->GetExecutionPlatform(), c.platform) << c.simulator << c.fpga;
  }
}

TEST(HardwareSetup, MissingNodeGivesNullWithTheErrorLines) {
  // Drops lines logged by earlier tests, which could otherwise satisfy the checks below.
  android_log::Clear();
  EXPECT_EQ(CreateIpuHardwareSetup("/dev/mosaro_absent_node"), nullptr);
  EXPECT_TRUE(
      Logged("Failed to open IPU device. Error: No such file or directory File: "
             "/dev/mosaro_absent_node",
             ANDROID_LOG_ERROR));
  EXPECT_TRUE(Logged("ConfigureHardware failed with return code -1\n", ANDROID_LOG_ERROR));
}

TEST(HardwareSetup, CapabilitiesFailureIsNegatedErrno) {
  FakeIpu ipu(6);
  IpuHardwareSetup setup;
  // Armed after FakeIpu has configured its own setup, so the failure lands on the separate setup.
  // EIO goes in positive and comes back as -EIO.
  ipu.fake.FailNext(mosaro_driver::MO_GET_IPU_CAPABILITIES, EIO);
  EXPECT_EQ(setup.ConfigureHardware(ipu.path), -EIO);
  EXPECT_TRUE(Logged("Failed to get IPU capabilities. Error: Input/output error"));
}

TEST(HardwareSetup, HalGetsADescriptorOfItsOwnOnTheSamePath) {
  FakeIpu ipu(6);
  EXPECT_EQ(ipu.setup->device_path(), ipu.path);
  std::unique_ptr<HalInterface> second(ipu.setup->CreateHal());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ipu.hal->ResetIpu(), 0);
  EXPECT_EQ(second->ResetIpu(), 0);
  auto resets = ipu.fake.JournalOf(mosaro_driver::MO_RESET_IPU);
  ASSERT_EQ(resets.size(), 2u);
  // Two different descriptors in the journal show that CreateHal did not share the first HAL's
  // one.
  EXPECT_NE(resets[0].fd, resets[1].fd);
}

TEST(HardwareSetupDeathTest, HalOfAnUnconfiguredSetupIsFatal) {
  IpuHardwareSetup setup;
  // The text is a regular expression, matched against what the dying child process prints.
  EXPECT_DEATH(setup.CreateHal(), "ipu_desc_.stp_desc.scalar_memory_entries_ > 0");
}

TEST(DebugFiles, PathsAndDirectReads) {
  EXPECT_EQ(IpuDmaChannelDebugPath(3, "regs"), "/sys/kernel/debug/mosaro/dma/channel3/regs");
  // A name that a shell would take apart is read as the file it names.
  const util::ScratchDir scratch("ipu_debug_");
  ASSERT_FALSE(scratch.path().empty());
  const std::string dir = scratch.path();
  const std::string path = dir + "/stats;echo $(id)";
  { std::ofstream(path) << "dma stats\n"; }
  std::string content;
  // The stream above was a temporary, closed at the end of its own statement, so the text is in
  // the file by now.
  EXPECT_TRUE(ReadIpuDebugFile(path, &content));
  EXPECT_EQ(content, "dma stats\n");
  EXPECT_FALSE(ReadIpuDebugFile(dir + "/missing", &content));
}

}  // namespace
}  // namespace hardware
