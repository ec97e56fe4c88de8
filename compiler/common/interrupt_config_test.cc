#include "compiler/common/interrupt_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace osk_hal {
namespace {

using ::testing::HasSubstr;

// 8 DMA channels (0-7), 4 STPs (8-11), BIF 12, MMU 13, MIPI in 14-15, out 16-17.
common::hardware::InterruptDescription Description() {
  common::hardware::InterruptDescription desc;
  desc.num_interrupt_ids = 18;
  desc.dma_channel_interrupt_base = 0;
  desc.stp_interrupt_base = 8;
  desc.bif_interrupt_base = 12;
  desc.mmu_interrupt_base = 13;
  desc.mipi_input_interrupt_base = 14;
  desc.mipi_output_interrupt_base = 16;
  return desc;
}

TEST(InterruptIdToMaskDeathTest, RangeIsChecked) {
  EXPECT_EQ(InterruptIdToMask(63), uint64_t{1} << 63);
  EXPECT_DEATH(InterruptIdToMask(-1), HasSubstr("interrupt_id >= 0"));
  EXPECT_DEATH(InterruptIdToMask(64), HasSubstr("interrupt_id < 64"));
}

TEST(WaitInterruptsTest, MasksAndFlags) {
  const auto desc = Description();
  WaitInterrupts wait;
  wait.interrupt_description = &desc;
  wait.AddWaitInterrupt(3, 1, false);
  wait.AddWaitStpInterrupt(2, 0);
  wait.AddWaitMipiInputInterrupt(1);
  wait.AddWaitMipiOutputInterrupt(0);
  EXPECT_EQ(wait.interrupts_mask(), (1u << 3) | (1u << 9) | (1u << 15) | (1u << 16));
  EXPECT_EQ(wait.required_interrupts_mask(), (1u << 3) | (1u << 15) | (1u << 16));
  EXPECT_TRUE(wait.wait_list()[2].priority);
  EXPECT_FALSE(wait.wait_list()[3].priority);
  EXPECT_DEATH(wait.AddWaitInterrupt(3, 0, false),
               HasSubstr("AddWaitInterrupt called for already added interrupt id: 3"));
  EXPECT_DEATH(wait.id(), HasSubstr("Check failed: initialized_ "));
  wait.set_initialized();
  EXPECT_DEATH(wait.AddWaitInterrupt(4, 1, false), HasSubstr("Check failed: !initialized_ "));
  WaitInterrupts later;
  later.set_initialized();
  EXPECT_GT(later.id(), wait.id());
}

TEST(TriggeredInterruptsTest, StpRecordsAndRemoval) {
  const auto desc = Description();
  TriggeredInterrupts triggered;
  triggered.interrupt_description = &desc;
  triggered.set_num_stps(4);
  EXPECT_TRUE(triggered.ContainsAll(0));
  triggered.AddInterrupt(9, 100, 0, 7);
  triggered.AddInterrupt(9, 200, 0, 8);
  triggered.AddInterrupt(1, 300, 0, 0);
  ASSERT_EQ(triggered.stp_interrupts().size(), 2u);
  EXPECT_EQ(triggered.stp_interrupts()[0].stp_id, 2);
  EXPECT_TRUE(triggered.ContainsAll((1u << 9) | (1u << 1)));
  triggered.RemoveInterrupt(9);
  EXPECT_EQ(triggered.interrupts().size(), 2u);
  EXPECT_EQ(triggered.stp_interrupts().size(), 1u);
  EXPECT_FALSE(triggered.HasInterrupt(9));
  EXPECT_DEATH(triggered.RemoveInterrupt(9),
               HasSubstr("0 != interrupts_mask_ & InterruptIdToMask(interrupt_id)"));
  triggered.Reset();
  EXPECT_EQ(triggered.num_stps(), 4);
  EXPECT_TRUE(triggered.interrupts().empty());

  TriggeredInterrupts without_stps;
  without_stps.interrupt_description = &desc;
  without_stps.AddInterrupt(9, 1, 0, 0);
  EXPECT_EQ(without_stps.interrupts().size(), 1u);
  EXPECT_DEATH(without_stps.stp_interrupts(), HasSubstr("num_stps_ > 0"));
}

}  // namespace
}  // namespace osk_hal
